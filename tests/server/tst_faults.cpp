// The application server under database faults and resource abuse, against real appserver
// processes and real databases: a frozen PostgreSQL (its own throwaway cluster, stopped with
// SIGSTOP), a SQLite file that cannot be written, SQLite's write lock held by another
// connection, connections holding large bodies, a change log over the cap, and a shutdown with a
// long log in flight. Every answer is bounded in time and nothing acknowledged is lost.

#include "db/database.h"
#include "storage_fixture.h"
#include "support/appserver_process.h"
#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

using testsupport::AppServerProcess;
using testsupport::CallResult;
using testsupport::HttpConnection;
using testsupport::rawConnect;

namespace {

const QString kObject = QStringLiteral("PXR05300.rdmProdutoCliente");

// SetProdutoClie's argument: a change log of `op` on (0000001, products first..first+n-1).
QJsonArray associationLog(ds::Change::Op op, int first, int n)
{
    ds::Delta d;
    d.fields = {{"CDARVPROD", ds::FieldType::String, 20},
                {"NMPRODUTO", ds::FieldType::String, 50},
                {"CDPRODUTO", ds::FieldType::String, 10},
                {"CDCLIENTE", ds::FieldType::String, 21}};
    // The values follow the order of d.fields: the two descriptive ones stay empty, and the
    // product and client codes identify the association. With first 10 and n 1 the log holds the
    // single product produto(10).
    for (int i = first; i < first + n; ++i)
        d.changes.push_back({op, {"", "", produto(i), "0000001"}, {}});
    return QJsonArray{QJsonDocument::fromJson(QByteArray::fromStdString(wire::encodeDelta(d))).object()};
}

// Builds only the request head. The caller sends the body itself and may hold part of it back,
// while the server still expects `length` bytes.
QByteArray postHead(const QByteArray& path, qint64 length)
{
    return "POST " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(length) + "\r\n\r\n";
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), -1 when unknown.
qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon in the comparison keeps a field from matching a longer name. From "VmHWM:   5120
    // kB" the code cuts the name, trims the blanks and keeps 5120.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a connection closed by the server into a false result instead of a SIGPIPE that would kill
// the test.
bool sendAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// What arrived on `fd` within `ms` (until the peer closed or that much time passed).
QByteArray readFor(int fd, int ms)
{
    // recv gives up after 100 ms, so the loop can look at the clock again even when nothing
    // arrives. The total wait may therefore exceed `ms` by about that much.
    timeval tv{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    QByteArray out;
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (t.elapsed() < ms) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            break;
        if (n > 0)
            out.append(buf, n);
        // The end of the headers and a closing brace are enough for the short JSON errors read
        // here, so a connection left open does not cost the full wait.
        if (out.contains("\r\n\r\n") && out.contains("}"))
            break;
    }
    return out;
}

// The processes of the PostgreSQL cluster in `dir`: its postmaster and the postmaster's children.
QList<pid_t> clusterPids(const QString& dir)
{
    QFile f(dir + "/data/postmaster.pid");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The first line of postmaster.pid is the postmaster's process id.
    const pid_t postmaster = f.readLine().trimmed().toInt();
    QList<pid_t> out{postmaster};
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        QFile stat("/proc/" + entry + "/stat");
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The command name in the stat line stands in parentheses and may itself contain blanks or
        // parentheses, so the split starts after the last one. "42 (postgres) S 17 ..." leaves "S
        // 17 ...", where index 1 is the parent, 17.
        const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (rest.value(1).toInt() == postmaster)
            out << pid;
    }
    return out;
}

// Runs appserver `args` as setpriv would without CAP_DAC_OVERRIDE when this test runs as root,
// so file modes bind the server as they bind any other user.
QStringList withoutDacOverride()
{
    // Root passes over file modes through this capability, so a read-only database file would
    // still be writable. The final "--" ends setpriv's own options, and the server's command line
    // follows it.
    if (::geteuid() != 0)
        return {};
    return {"setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override", "--"};
}

// Gives the database file and its WAL companions (made by a server that opened it read-only,
// with its mode) write permission again, as an administrator would.
bool makeWritable(const QString& file)
{
    const auto mode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    bool ok = QFile::setPermissions(file, mode);
    // The companions exist only while or after a server has used the file, so a missing one is no
    // failure. `ok` is tested after the call, so an earlier failure does not keep the remaining
    // files from being changed.
    for (const char* suffix : {"-wal", "-shm"})
        if (QFile::exists(file + suffix))
            ok = QFile::setPermissions(file + suffix, mode) && ok;
    return ok;
}

// Options of a server on a fresh SQLite file holding the durability fixture (one client, five
// thousand products).
AppServerProcess::Options sqliteOptions(int threads, const QStringList& serveArgs)
{
    AppServerProcess::Options o;
    o.fixtureSql = QString::fromUtf8(fixture("durability.sql"));
    o.threads = threads;
    o.extraServeArgs = serveArgs;
    return o;
}

// The timeout is the client's patience, not the server's; it must be longer than the server limit
// a test wants to see at work.
CallResult save(const AppServerProcess& server, const QJsonArray& log, int timeoutMs = 30000)
{
    return server.call(kObject, "SetProdutoClie", log, timeoutMs);
}

}  // namespace

// Each test starts its own server with limits chosen so that the mechanism under test is the one
// that answers. Elapsed-time checks sit between the server's limit and the client's timeout, so a
// late answer fails the test instead of passing as a slow one.
class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void frozenPostgresAnswers503AndRecovers();
    void unwritableSqliteRefusedAtStartAndSessionsReopened();
    void heldWriteLockLeavesReadsFlowing();
    void heldBodiesStayWithinBudget();
    void changeLogOverCapRefused();
    void sigtermCancelsLongLogAfterGrace();
};

void tst_Faults::frozenPostgresAnswers503AndRecovers()
{
    if (qEnvironmentVariableIsEmpty("PC_PG_URL"))
        QSKIP("PC_PG_URL is not set");
    // A cluster of its own: the suite's shared one must not be frozen under the other tests.
    QTemporaryDir dir(QStringLiteral("/tmp/pc-pg-frozen.XXXXXX"));
    QVERIFY(dir.isValid());
    // QTemporaryDir lets only its owner in. PostgreSQL refuses to run as root, so under root the
    // cluster needs another account, which must be able to enter this directory.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    const QString script = QStringLiteral(PC_SERVER_FIXTURES "/../../../scripts/pg_cluster.sh");
    QProcess start;
    start.start("bash", {script, "start", dir.path() + "/c"});
    QVERIFY(start.waitForFinished(60000));
    QVERIFY2(start.exitCode() == 0, start.readAllStandardError().constData());
    const QString url = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    // Stops the cluster on every way out, including a failed QVERIFY, which returns early. It is
    // declared before the server, so the server is destroyed first and the cluster goes after it.
    struct Stop {
        QString script, dir;
        ~Stop() { QProcess::execute("bash", {script, "stop", dir}); }
    } stopCluster{script, dir.path() + "/c"};

    AppServerProcess::Options o;
    o.dbUrl = url;
    o.threads = 2;
    // The fixture is written for SQLite, so its printf calls are rewritten for PostgreSQL. Both
    // forms pad with zeros: 7 becomes 000007 in the first and 99.99.00007 in the second.
    o.fixtureSql = QString::fromUtf8(fixture("durability.sql"))
                       .replace("printf('%06d', I)", "LPAD(I::text, 6, '0')")
                       .replace("printf('99.99.%05d', I)", "'99.99.' || LPAD(I::text, 5, '0')");
    o.extraServeArgs = {"--call-timeout", "2", "--health-timeout", "2", "--db-connect-timeout", "2"};
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // The products whose save was answered with 200; these must be found again after the freeze.
    std::set<int> acked;
    for (int i = 1; i <= 20; ++i)
        if (save(server, associationLog(ds::Change::Op::Insert, i, 1)).status == 200)
            acked.insert(i);
    QCOMPARE(acked.size(), std::size_t(20));

    const QList<pid_t> pids = clusterPids(dir.path() + "/c");
    // The postmaster alone is not enough: its children run the queries, so they have to be among
    // the stopped processes.
    QVERIFY(pids.size() > 2);
    // Stopped processes keep their sockets open, so the server sees no connection error and only
    // its own time limits can end a call.
    for (pid_t p : pids)
        ::kill(p, SIGSTOP);
    // Destroyed before the server and stopCluster, so after an early return the processes run
    // again before anybody asks them to shut down. A second SIGCONT to a running process does no
    // harm.
    struct Resume {
        QList<pid_t> pids;
        ~Resume()
        {
            for (pid_t p : pids)
                ::kill(p, SIGCONT);
        }
    } resume{pids};

    // Calls in flight while frozen (reads and saves) answer 503 within the call deadline.
    QElapsedTimer t;
    t.start();
    // The read runs beside the save, so both of the server's threads can meet the frozen database
    // at once.
    auto read = std::async(std::launch::async,
                           [&] { return server.call(kObject, "GetProdutoClie", {"0000001"}, 15000); });
    const CallResult frozenSave = save(server, associationLog(ds::Change::Op::Insert, 100, 1), 15000);
    const CallResult frozenRead = read.get();
    QCOMPARE(frozenSave.status, 503);
    QCOMPARE(frozenRead.status, 503);
    QCOMPARE(frozenSave.errorCode(), QStringLiteral("unavailable"));
    // Eight seconds leaves room above the two-second limits, yet stays well below the client's 15
    // seconds.
    QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));

    // /health answers at once, and 503 within about 2 s of the freeze.
    t.restart();
    int health = 0;
    // A probe answered in under 1.5 s cannot have waited out the 2 s health timeout, so /health
    // must not block on the frozen database. The loop polls until the status turns to 503.
    while (t.elapsed() < 6000) {
        QElapsedTimer one;
        one.start();
        health = server.request("GET", "/health", {}, {}, 5000).status;
        QVERIFY2(one.elapsed() < 1500, qPrintable(QString::number(one.elapsed())));
        if (health == 503)
            break;
        QThread::msleep(100);
    }
    QCOMPARE(health, 503);

    for (pid_t p : pids)
        ::kill(p, SIGCONT);
    t.restart();
    while (server.request("GET", "/health", {}, {}, 5000).status != 200 && t.elapsed() < 15000)
        QThread::msleep(100);
    QCOMPARE(server.request("GET", "/health").status, 200);
    CallResult after;
    // Saves may still fail for a moment after /health recovers, so this one is retried. The clock
    // has been running since the SIGCONT, so the 20 s cover both waits.
    while ((after = save(server, associationLog(ds::Change::Op::Insert, 200, 1))).status != 200
           && t.elapsed() < 20000)
        QThread::msleep(200);
    QCOMPARE(after.status, 200);

    const CallResult r = server.call(kObject, "GetProdutoClie", {"0000001"});
    QCOMPARE(r.status, 200);
    const auto reply = wire::decodeReply(r.raw.toStdString());
    QVERIFY(reply.data);
    std::set<std::string> stored;
    for (std::size_t row = 0; row < reply.data->rowCount(); ++row)
        stored.insert(std::string(reply.data->at(row, reply.data->indexOf("CDPRODUTO"))));
    // Nothing is asserted about product 100: its save was answered with 503, so it was never
    // acknowledged.
    for (int i : acked)
        QVERIFY2(stored.count(produto(i)), produto(i).c_str());
    QVERIFY(stored.count(produto(200)));
    QCOMPARE(server.stop(), 0);
}

void tst_Faults::unwritableSqliteRefusedAtStartAndSessionsReopened()
{
    AppServerProcess::Options o = sqliteOptions(1, {});
    o.launcher = withoutDacOverride();
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Drops the seven characters of "sqlite:" to get the plain file path.
    const QString file = server.dbUrl().mid(7);
    QCOMPARE(server.stop(), 0);

    // Started on a file it cannot write: refuses, saying so.
    QVERIFY(QFile::setPermissions(file,
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QProcess refused;
    // Run directly because this server is expected to exit by itself. With a launcher, setpriv is
    // the program and the appserver path follows its arguments; << binds tighter than ?:, so the
    // path is appended in that branch only.
    refused.start(
        o.launcher.isEmpty() ? testsupport::binDir() + "/appserver" : o.launcher.front(),
        (o.launcher.isEmpty() ? QStringList() : o.launcher.mid(1) << testsupport::binDir() + "/appserver")
            << "serve"
            << "--db" << server.dbUrl() << "--listen"
            << "127.0.0.1:0");
    QVERIFY(refused.waitForFinished(20000));
    const QByteArray why = refused.readAllStandardError();
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY2(why.contains("não pode ser gravado"), why.constData());

    // Started writable; the file turns read-only before a worker opens its session: saves answer
    // 503 saying why, and once the file is writable again the session is reopened and saves work.
    QVERIFY(makeWritable(file));
    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    // The mode changes after the start, so the check made at startup has already passed and the
    // failure has to surface in the first save.
    QVERIFY(QFile::setPermissions(file,
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const CallResult ro = save(server, associationLog(ds::Change::Op::Insert, 1, 1));
    QCOMPARE(ro.status, 503);
    QCOMPARE(ro.errorCode(), QStringLiteral("unavailable"));
    QVERIFY2(ro.errorMessage().contains("somente leitura"), qPrintable(ro.errorMessage()));
    QVERIFY(makeWritable(file));
    // There is no restart and no retry before this save, so the only worker must replace its
    // read-only session by itself.
    const CallResult rw = save(server, associationLog(ds::Change::Op::Insert, 2, 1));
    QVERIFY2(rw.status == 200, qPrintable(rw.errorMessage()));
    // Reads the association back, so the 200 is backed by a stored row.
    QCOMPARE(server.call(kObject, "GetVCdCliProduto", {"0000001", QString::fromStdString(produto(2))})
                 .body.value("data")
                 .toObject()
                 .value("rows")
                 .toArray()
                 .size(),
             1);
    QCOMPARE(server.stop(), 0);
}

void tst_Faults::heldWriteLockLeavesReadsFlowing()
{
    // Two threads face four waiting saves below. If every waiting save occupied a thread, none
    // would be left for the reads.
    AppServerProcess server(sqliteOptions(2, {"--db-busy-timeout", "1"}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    auto holder = db::Session::open(server.dbUrl().toStdString());
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    holder->execute("BEGIN IMMEDIATE");  // the write lock, held by another connection

    // Zero means that no write has finished. The time is stored plus one, so a write ending at 0
    // ms still counts, and the exchange lets only the first one store its time.
    std::atomic<int> firstWriteDone{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::future<CallResult>> writes;
    for (int i = 0; i < 4; ++i)
        writes.push_back(std::async(std::launch::async, [&, i] {
            CallResult r = save(server, associationLog(ds::Change::Op::Insert, 10 + i, 1));
            int zero = 0;
            firstWriteDone.compare_exchange_strong(zero, int(t.elapsed()) + 1);
            return r;
        }));
    QThread::msleep(100);  // the writes wait for the lock now
    int reads = 0;
    for (int i = 0; i < 20; ++i)
        reads += server.call(kObject, "GetProdutoClie", {"0000001"}).status == 200;
    // Sampled before any write is collected: all 20 reads must end while the saves are still
    // waiting for their one-second lock timeout.
    const bool readsFirst = firstWriteDone.load() == 0;
    QCOMPARE(reads, 20);
    QVERIFY2(readsFirst, "the reads waited behind the writes");

    for (auto& w : writes) {
        const CallResult r = w.get();
        QCOMPARE(r.status, 503);
        QCOMPARE(r.errorCode(), QStringLiteral("unavailable"));
        QVERIFY2(r.errorMessage().contains("ocupado"), qPrintable(r.errorMessage()));
    }
    // Even one after the other, four waits of a second take about 4 s, well inside the limit.
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    // Sent as a plain request to get at the Retry-After header, with the lock still held.
    const auto head = server.request("POST", "/rpc/PXR05300.rdmProdutoCliente/SetProdutoClie",
                                     QJsonDocument(associationLog(ds::Change::Op::Insert, 20, 1)).toJson(),
                                     {{"Content-Type", "application/json"}});
    QCOMPARE(head.status, 503);
    QVERIFY(head.header("Retry-After").toInt() > 0);

    holder->execute("ROLLBACK");
    QCOMPARE(save(server, associationLog(ds::Change::Op::Insert, 30, 1)).status, 200);
    QCOMPARE(server.stop(), 0);
}

void tst_Faults::heldBodiesStayWithinBudget()
{
    AppServerProcess::Options o;
    o.threads = 1;
    // The budget of 32 MiB holds two bodies of the 16 MiB maximum.
    o.extraServeArgs = {"--body-budget", QString::number(32 << 20), "--max-body", QString::number(16 << 20)};
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // Each connection sends all of a 16 MiB body but its last byte.
    constexpr int kConnections = 16;
    constexpr qint64 kBody = 16 << 20;
    const QByteArray head = postHead("/rpc/PXR05300.rdmProdutoCliente/GetProdutoClie", kBody);
    const QByteArray chunk(1 << 20, ' ');
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = rawConnect(server.port());
        QVERIFY(fd >= 0);
        fds.push_back(fd);
    }
    std::vector<std::thread> senders;
    // Each thread gets its own copy of fd. A failed send is expected here, since the server may
    // close a refused connection in the middle of its body, so the thread just ends.
    for (int fd : fds)
        senders.emplace_back([&, fd] {
            if (!sendAll(fd, head.constData(), head.size()))
                return;
            for (qint64 sent = 0; sent < kBody - 1;) {
                // The last piece is one byte short of 1 MiB, which leaves the request incomplete
                // and its memory held.
                const qint64 n = std::min<qint64>(chunk.size(), kBody - 1 - sent);
                if (!sendAll(fd, chunk.constData(), std::size_t(n)))
                    return;
                sent += n;
            }
        });
    for (auto& s : senders)
        s.join();
    QThread::msleep(200);
    // VmHWM is the peak, so it also counts memory already released. The limit checked below is 128
    // MiB, whereas sixteen held bodies would need 256 MiB.
    const qint64 hwm = statusKiB(server.pid(), "VmHWM");
    int busy = 0;
    // A connection within the budget gets no answer, as its body never ends, and readFor gives up
    // on it after 300 ms.
    for (int fd : fds) {
        const QByteArray answer = readFor(fd, 300);
        if (answer.startsWith("HTTP/1.1 503")) {
            ++busy;
            QVERIFY2(answer.contains("Servidor ocupado"), answer.constData());
            QVERIFY(answer.contains("Retry-After:"));
        }
        ::close(fd);
    }
    // Two bodies fit in the budget, so at least 14 of the 16 connections must have been turned
    // away.
    QVERIFY2(busy >= kConnections - 2, qPrintable(QString::number(busy)));
    // The budget (32 MiB) plus the server's own footprint, whatever the clients hold back.
    QVERIFY2(hwm > 0 && hwm < (32 + 96) * 1024, qPrintable(QString::number(hwm) + " KiB"));

    // A body of two million numbers is refused while it is read, before a document is built.
    QByteArray numbers = "[[";
    // About 4 MB of text, well under the 16 MiB limit, so it is the number of elements and not the
    // size that gets it refused: 400, not 413.
    for (int i = 0; i < 2'000'000; ++i)
        numbers += i ? ",7" : "7";
    numbers += "]]";
    const auto refused = server.request("POST", "/rpc/PXR05300.rdmProdutoCliente/GetProdutoClie", numbers,
                                        {{"Content-Type", "application/json"}});
    QCOMPARE(refused.status, 400);
    QVERIFY2(refused.body.contains("Lista grande demais"), refused.body.constData());
    QCOMPARE(server.call(kObject, "GetProdutoClie", {"0000001"}).status, 200);
    // The peak is read again, since parsing the list must not have raised it past the same limit.
    const qint64 after = statusKiB(server.pid(), "VmHWM");
    QVERIFY2(after < (32 + 96) * 1024, qPrintable(QString::number(after) + " KiB"));
    QCOMPARE(server.stop(), 0);
}

void tst_Faults::changeLogOverCapRefused()
{
    AppServerProcess server(sqliteOptions(1, {"--max-log-changes", "1000"}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // One change over the cap. The log is refused whole, which the empty read below confirms.
    const CallResult over = save(server, associationLog(ds::Change::Op::Insert, 1, 1001));
    QCOMPARE(over.status, 413);
    QCOMPARE(over.errorCode(), QStringLiteral("payload_too_large"));
    QVERIFY2(over.errorMessage().contains("1000"), qPrintable(over.errorMessage()));
    QCOMPARE(server.call(kObject, "GetProdutoClie", {"0000001"})
                 .body.value("data")
                 .toObject()
                 .value("rows")
                 .toArray()
                 .size(),
             0);
    // Exactly at the cap: 1000 changes are still accepted.
    QCOMPARE(save(server, associationLog(ds::Change::Op::Insert, 1, 1000)).status, 200);
    QCOMPARE(server.stop(), 0);
}

void tst_Faults::sigtermCancelsLongLogAfterGrace()
{
    // Both 120 s limits lie far beyond the test, so only the one-second shutdown grace can end the
    // waiting save.
    AppServerProcess server(
        sqliteOptions(1, {"--db-busy-timeout", "120", "--call-timeout", "120", "--shutdown-grace", "1"}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    auto holder = db::Session::open(server.dbUrl().toStdString());
    holder->execute("BEGIN IMMEDIATE");  // the long log waits for this lock
    auto inFlight = std::async(std::launch::async, [&] {
        return save(server, associationLog(ds::Change::Op::Insert, 1, 5000), 30000);
    });
    // Gives the save time to reach the server and start waiting for the lock before the signal is
    // sent.
    QThread::msleep(300);
    QElapsedTimer t;
    t.start();
    QCOMPARE(::kill(pid_t(server.pid()), SIGTERM), 0);
    // The client still gets a proper answer: the cancelled call is answered before the process
    // ends.
    const CallResult r = inFlight.get();
    QCOMPARE(r.status, 503);
    QVERIFY2(r.errorMessage().contains("encerrado"), qPrintable(r.errorMessage()));
    // Exit code 3 marks a shutdown that had to cancel work; the other tests expect 0 from a stop
    // with nothing in flight.
    QCOMPARE(server.waitForExit(10000), 3);
    QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(server.serverLog().contains("cancelada"));
    holder->execute("ROLLBACK");
    // Counted through the holder's own session after the server is gone: none of the 5000 changes
    // was stored.
    QCOMPARE(QString::fromStdString(holder->queryValue("SELECT COUNT(*) FROM PRODUTOCLIENTE").value_or("")),
             QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
