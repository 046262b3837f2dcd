// The application server's HTTP service, driven over loopback against a real appserver process:
// request refusals, limits and deadlines, the token, health, keep-alive, shutdown and the
// command line.

#include "support/appserver_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using testsupport::AppServerProcess;
using testsupport::HttpConnection;
using testsupport::HttpResponse;
using testsupport::rawConnect;

namespace {

// The same object is named twice: as text for AppServerProcess::call(), and below as the raw HTTP
// path for requests built by hand. The two must change together.
const QString kObject = QStringLiteral("PXR05300.rdmProdutoCliente");
const QByteArray kObjectPath = "/rpc/PXR05300.rdmProdutoCliente";

// A raw request from tests/server/fixtures/requests: its head is written with LF line ends and
// sent with CRLF; the body (after the first blank line) is sent byte for byte.
QByteArray fixtureRequest(const QString& name)
{
    // PC_SERVER_FIXTURES is joined to the string at compile time, so it has to be defined as a
    // string literal. A file that can't be opened gives an empty result, which the caller reports
    // as a missing fixture instead of sending nothing.
    QFile f(QStringLiteral(PC_SERVER_FIXTURES "/requests/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.readAll();
    const qsizetype end = all.indexOf("\n\n");
    // The cut at end + 2 leaves both newlines in the head. For "A\n\nB", end is 1, the head is
    // "A\n\n" and the body is "B", so after conversion the head still ends in the blank line that
    // closes it. A file without a blank line is sent whole as a head.
    QByteArray head = end < 0 ? all : all.left(end + 2);
    const QByteArray body = end < 0 ? QByteArray() : all.mid(end + 2);
    // Existing CRLF pairs are first reduced to LF; otherwise the second replacement would turn
    // them into CR CR LF.
    head.replace("\r\n", "\n").replace("\n", "\r\n");
    return head + body;
}

// Resident memory of a process in KiB (VmRSS), -1 when unknown.
qint64 residentKiB(qint64 pid)
{
    // This reads the Linux /proc text. A line such as "VmRSS:   12345 kB" loses its six-character
    // label, is trimmed and split at blanks, and gives 12345. Callers must check for -1 before
    // computing a difference.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QByteArray postRequest(const QByteArray& path, const QByteArray& body)
{
    // The length counts the body's bytes, not characters, because it is a QByteArray. No
    // Connection header is sent, so under HTTP/1.1 the connection stays open and several of these
    // requests can be joined into one write.
    return "POST " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Reads `n` answers (each with Content-Length) from a socket; returns their statuses.
QList<int> readStatuses(QTcpSocket& s, int n, QList<QByteArray>* bodies = nullptr)
{
    // Answers are cut out of one growing buffer, so several that arrive together are handled like
    // ones that arrive apart. On a timeout or a close the list is shorter than n, and callers
    // notice because they compare the whole list.
    QList<int> out;
    QByteArray buf;
    QElapsedTimer t;
    t.start();
    bool open = true;
    while (out.size() < n && t.elapsed() < 10000) {
        buf += s.readAll();  // what came before a close counts too
        const qsizetype head = buf.indexOf("\r\n\r\n");
        if (head >= 0) {
            const QByteArray h = buf.left(head);
            // The head is searched in lower case, since header names ignore case, and 15 is the
            // length of "content-length:". If this is the last header, no CR follows it in h; the
            // computed length is then negative and mid() takes the rest of the head. An answer
            // without the header counts as having an empty body.
            const qsizetype at = h.toLower().indexOf("content-length:");
            const qsizetype len =
                at < 0 ? 0 : h.mid(at + 15, h.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // An answer counts only when its body is complete. With the blank line at offset 100
            // and a length of 20, the buffer must hold 124 bytes: head, four bytes of line ends,
            // and body.
            if (buf.size() >= head + 4 + len) {
                out.append(h.split(' ').value(1).toInt());
                if (bodies)
                    bodies->append(buf.mid(head + 4, len));
                // Only this answer is removed. What follows belongs to the next one, and
                // continuing without a wait matters because that one may already be complete in
                // the buffer, with no further data to wait for.
                buf.remove(0, head + 4 + len);
                continue;
            }
        }
        if (!open)
            break;
        if (!s.waitForReadyRead(1000) && s.state() != QAbstractSocket::ConnectedState)
            open = false;  // one more pass over what is buffered
    }
    return out;
}

}  // namespace

// Drives real server processes over sockets. m_server runs for the whole class and owns the demo
// database; the other servers, except the pinned one, are started on its URL with options of their
// own. Qt Test runs the slots in the order declared here, and that order counts: tokenNeverLogged
// reads the log that tokenGuardsRpc has filled, and the command line rows need m_server still
// listening.
class TestService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void malformedRequestGetsPortugueseError_data();
    void malformedRequestGetsPortugueseError();
    void refusedBodyIsNotRead_data();
    void refusedBodyIsNotRead();
    void slowHeaderConnectionsDoNotDelayCalls();

    void healthAnswersWhenDatabaseDoes();
    void objectListsItsMethods();
    void keepAliveServesSeveralCallsInOrder();
    void smallCallRoundTripHasNoAckDelay();
    void serverOnOneCpuAnswersAsItsWorkersDo();

    void tokenGuardsRpc_data();
    void tokenGuardsRpc();
    void tokenNeverLogged();

    void connectionLimitRefusesExtraConnection();
    void idleKeepAliveConnectionIsClosed();
    void headersMustArriveWithinDeadline();
    void silentConnectionsDoNotHoldSlots();

    void sigtermFinishesRequestInFlight();

    void commandLineFailure_data();
    void commandLineFailure();

private:
    AppServerProcess m_server;
    // These two stay null until a test first needs them, so a run of selected tests starts only
    // the servers it uses.
    std::unique_ptr<AppServerProcess> m_tokenServer;
    std::unique_ptr<AppServerProcess> m_limitServer;
    // The rows of tokenGuardsRpc_data spell this value out, along with near misses derived from
    // it, so a change here has to be repeated there.
    const QByteArray m_token = "k9-Qz_7xT2.vLmW4";
    AppServerProcess& limitServer();
};

void TestService::initTestCase()
{
    m_server.options().demo = QStringLiteral("small");
    // slowHeaderConnectionsDoNotDelayCalls reads this count back to decide how many slow
    // connections it opens.
    m_server.options().threads = 2;
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestService::cleanupTestCase()
{
    // The servers that borrowed m_server's database stop before m_server does. Either pointer can
    // be null when the tests that create it were not run. The exit code is compared for m_server,
    // so an unclean end fails the run even if each test passed.
    if (m_limitServer)
        m_limitServer->stop();
    if (m_tokenServer)
        m_tokenServer->stop();
    QCOMPARE(m_server.stop(), 0);
}

AppServerProcess& TestService::limitServer()
{
    // The server is created once and shared by the connection limit, idle timeout and header
    // deadline tests. QVERIFY can't be used here because it returns without a value, so a failed
    // start is only a warning, and the callers check isRunning() themselves. A failed start is not
    // tried again, since the pointer is already set.
    if (!m_limitServer) {
        AppServerProcess::Options o;
        o.dbUrl = m_server.dbUrl();
        o.threads = 1;
        // The tests' time bounds are built on these values: three connections, 2 s of idling
        // between requests, and 1 s for a request to arrive. Changing one means changing the
        // checks that use it.
        o.extraServeArgs = {"--max-connections", "3", "--idle-timeout", "2", "--request-timeout", "1"};
        m_limitServer = std::make_unique<AppServerProcess>(o);
        if (!m_limitServer->start())
            qWarning("%s", qPrintable(m_limitServer->errorString()));
    }
    return *m_limitServer;
}

// ---------------------------------------------------------------------------------------------

void TestService::malformedRequestGetsPortugueseError_data()
{
    // The message column holds a fragment that must occur in the server's text, not the whole
    // text. The code is coarser than the status: 400, 405, 411 and 415 share "bad_request", while
    // 404 and 413 have codes of their own.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad JSON") << "bad_json.http" << 400 << "bad_request"
                              << "Corpo da requisição inválido: JSON malformado";
    QTest::newRow("object instead of array") << "not_array.http" << 400 << "bad_request"
                                             << "esperado um array JSON";
    QTest::newRow("empty body") << "empty_body.http" << 400 << "bad_request"
                                << "Corpo da requisição inválido";
    QTest::newRow("too few arguments") << "wrong_arg_count.http" << 400 << "bad_request"
                                       << "Número de argumentos inválido";
    QTest::newRow("number for a code") << "wrong_arg_type.http" << 400 << "bad_request"
                                       << "Argumento 1 (CDCLIENTE)";
    QTest::newRow("GET on a method") << "wrong_http_method.http" << 405 << "bad_request"
                                     << "Método HTTP não permitido: GET";
    QTest::newRow("DELETE on an object") << "delete_object.http" << 405 << "bad_request"
                                         << "Método HTTP não permitido: DELETE";
    QTest::newRow("unknown object") << "unknown_object.http" << 404 << "not_found"
                                    << "Objeto desconhecido: PXR09999.rdmNada";
    // A name logged with its line break decoded would start a second log line, which is what the
    // X-Injetado loop at the end of the test looks for.
    QTest::newRow("CR LF encoded in object name") << "encoded_crlf_object.http" << 404 << "not_found"
                                                  << "Objeto desconhecido";
    QTest::newRow("unknown method") << "unknown_method.http" << 404 << "not_found"
                                    << "Método desconhecido: GetNada";
    QTest::newRow("unknown path") << "unknown_path.http" << 404 << "not_found"
                                  << "Recurso desconhecido: /nada";
    QTest::newRow("no content type") << "missing_content_type.http" << 415 << "bad_request"
                                     << "Tipo de conteúdo ausente";
    QTest::newRow("text/plain") << "wrong_content_type.http" << 415 << "bad_request"
                                << "Tipo de conteúdo não aceito: text/plain";
    QTest::newRow("chunked body") << "chunked.http" << 411 << "bad_request"
                                  << "Transfer-Encoding";
    QTest::newRow("gzip body") << "gzip.http" << 415 << "bad_request"
                               << "Codificação do corpo não aceita: gzip";
    QTest::newRow("Content-Length of 1 TiB") << "oversized_content_length.http" << 413 << "payload_too_large"
                                             << "grande demais";
    QTest::newRow("binary garbage") << "header_garbage.http" << 400 << "bad_request"
                                    << "Requisição HTTP malformada";
    QTest::newRow("header line without colon") << "header_line_without_colon.http" << 400 << "bad_request"
                                               << "Requisição HTTP malformada";
    QTest::newRow("Content-Length not a number") << "bad_content_length.http" << 400 << "bad_request"
                                                 << "Requisição HTTP malformada";
}

void TestService::malformedRequestGetsPortugueseError()
{
    QFETCH(QString, fixture);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    const QByteArray raw = fixtureRequest(fixture);
    QVERIFY2(!raw.isEmpty(), qPrintable("missing fixture " + fixture));
    // Each row gets a fresh connection, so it doesn't matter whether the server closes the
    // previous one after refusing its request.
    HttpConnection c(m_server.host(), m_server.port());
    const HttpResponse r = c.sendRaw(raw);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.status, status);
    QVERIFY(r.header("Content-Type").startsWith("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    // The default of true makes an answer without an "ok" member fail here; toBool() alone would
    // give false and let it pass.
    QCOMPARE(body.value("ok").toBool(true), false);
    QCOMPARE(body.value("error").toObject().value("code").toString(), code);
    const QString text = body.value("error").toObject().value("message").toString();
    QVERIFY2(text.contains(message), qPrintable(text));

    // A refusal never takes the server down, and nothing a client sends splits a log line.
    QCOMPARE(m_server.request("GET", "/health").status, 200);
    for (const QByteArray& line : m_server.serverLog().split('\n'))
        QVERIFY2(!line.startsWith("X-Injetado"), line.constData());
}

void TestService::refusedBodyIsNotRead_data()
{
    // Each head is complete, including its blank line, and is followed in the test by plain
    // filler. The filler isn't framed as chunks even for the chunked row, because the refusal is
    // due on the head alone.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");

    const QByteArray start = "POST " + kObjectPath
        + "/GetSegMercado HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\n";
    // The server below takes bodies up to 16 MiB; each client sends 48 MiB.
    QTest::newRow("Content-Length above the limit") << start + "Content-Length: 50331648\r\n\r\n" << 413;
    QTest::newRow("chunked") << start + "Transfer-Encoding: chunked\r\n\r\n" << 411;
    // 12582912 bytes are 12 MiB, below the 16 MiB limit, so the encoding is the only reason to
    // refuse this one and 415 can't be confused with 413.
    QTest::newRow("gzip within the limit")
        << start + "Content-Encoding: gzip\r\nContent-Length: 12582912\r\n\r\n"
        << 415;
}

void TestService::refusedBodyIsNotRead()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);

    // A process of its own gives this test the lower body limit and a memory baseline that earlier
    // requests have not raised.
    AppServerProcess::Options o;
    o.dbUrl = m_server.dbUrl();
    o.threads = 1;
    o.extraServeArgs = {"--max-body", "16777216"};
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const qint64 before = residentKiB(server.pid());
    // This also rejects the -1 of an unreadable status file, which would make the growth computed
    // below meaningless.
    QVERIFY(before > 0);

    QTcpSocket s;
    s.connectToHost(server.host(), server.port());
    QVERIFY(s.waitForConnected(5000));
    QElapsedTimer t;
    t.start();
    s.write(head);
    const QByteArray chunk(256 * 1024, 'a');
    qint64 sent = 0;
    // Send the body while no answer has come; stop at the answer or when the server closes.
    while (sent < 48ll * 1024 * 1024 && s.state() == QAbstractSocket::ConnectedState
           && s.bytesAvailable() == 0) {
        // No event loop runs here, so the wait calls are what move data and update the socket's
        // state. Waiting for the write keeps chunks from piling up in the client, and the 1 ms
        // read wait lets an answer or a close be seen before the next chunk. At most 192 chunks of
        // 256 KiB make up the 48 MiB.
        s.write(chunk);
        sent += chunk.size();
        s.waitForBytesWritten(1000);
        s.waitForReadyRead(1);
    }
    const QList<int> statuses = readStatuses(s, 1);
    const qint64 ms = t.elapsed();
    QCOMPARE(statuses, QList<int>{status});
    // Refused on its head: long before the 10 s body deadline would have ended the request.
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    // The allowed growth is 8 MiB, which is less than even the 12 MiB announced by the gzip row,
    // so a server that kept any of these bodies in memory would go over it.
    const qint64 after = residentKiB(server.pid());
    QVERIFY2(after - before < 8 * 1024,
             qPrintable(QStringLiteral("VmRSS %1 -> %2 KiB").arg(before).arg(after)));
    QCOMPARE(server.request("GET", "/health").status, 200);
}

void TestService::slowHeaderConnectionsDoNotDelayCalls()
{
    // Twice the worker count (2) plus the IO thread, each dripping one header byte at a time.
    const int slowCount = 2 * m_server.options().threads + 1;
    std::vector<int> fds;
    for (int i = 0; i < slowCount; ++i) {
        // Plain descriptors are used because the drip thread writes to them, while a QTcpSocket
        // may be used only in the thread it belongs to.
        const int fd = rawConnect(m_server.port());
        QVERIFY(fd >= 0);
        fds.push_back(fd);
    }
    const QByteArray slowRequest = postRequest(kObjectPath + "/GetSegMercado", "[]");
    std::atomic<bool> done{false};
    std::thread drip([&] {
        // The last byte is never sent, so none of these requests can complete. The request is 133
        // bytes long, and at 40 ms a byte the dripping lasts over 5 s, longer than the three timed
        // calls may take together. MSG_NOSIGNAL keeps a connection closed by the server from
        // ending the test with SIGPIPE.
        for (int i = 0; i < slowRequest.size() - 1 && !done; ++i) {
            for (int fd : fds)
                (void)::send(fd, slowRequest.constData() + i, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    QThread::msleep(200);  // every slow connection is inside its header now
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = m_server.call(kObject, "GetProdutoClie", {"0000000"});
        const qint64 ms = t.elapsed();
        QCOMPARE(r.status, 200);
        QVERIFY2(ms < 1000, qPrintable(QStringLiteral("call took %1 ms").arg(ms)));
    }
    // The flag ends the thread at its next byte instead of after the whole request. The
    // descriptors are closed only after the join, because the thread might otherwise write to a
    // closed or reused number.
    done = true;
    drip.join();
    for (int fd : fds)
        ::close(fd);
}

// ---------------------------------------------------------------------------------------------

void TestService::healthAnswersWhenDatabaseDoes()
{
    const HttpResponse r = m_server.request("GET", "/health");
    QCOMPARE(r.status, 200);
    QCOMPARE(QJsonDocument::fromJson(r.body).object().value("ok").toBool(), true);
    // The request has a valid body and content type, so the verb is the only thing left to refuse.
    QCOMPARE(m_server.request("POST", "/health", "[]", {{"Content-Type", "application/json"}}).status, 405);
}

void TestService::objectListsItsMethods()
{
    const HttpResponse r = m_server.request("GET", kObjectPath);
    QCOMPARE(r.status, 200);
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    QCOMPARE(body.value("ok").toBool(), true);
    // Only the server's list is sorted, so its order doesn't matter, but the expected names must
    // be written in sorted order. A method added to or removed from the object has to be changed
    // here too.
    QStringList methods;
    for (const auto& v : body.value("methods").toArray())
        methods << v.toString();
    methods.sort();
    QStringList expected{"GetAplicaFiltro", "GetCliProduto",    "GetOperResp",    "GetOrigem",
                         "GetPesqProduto",  "GetProduto",       "GetProdutoClie", "GetQualifica",
                         "GetSegMercado",   "GetVCdCliProduto", "SetCliProduto",  "SetProdutoClie"};
    QCOMPARE(methods, expected);

    const HttpResponse unknown = m_server.request("GET", "/rpc/PXR09999.rdmNada");
    QCOMPARE(unknown.status, 404);
    QVERIFY(QJsonDocument::fromJson(unknown.body)
                .object()
                .value("error")
                .toObject()
                .value("message")
                .toString()
                .startsWith("Objeto desconhecido: PXR09999.rdmNada"));
}

// Confined to one CPU, the server answers the short calls of a lone connection on its IO thread
// with a session of its own. Those answers must be byte for byte the ones a server without the
// confinement gives, and must see what a store on the same connection has just committed.
void TestService::serverOnOneCpuAnswersAsItsWorkersDo()
{
    // The affinity mask is saved, narrowed to the current CPU, and put back once the server has
    // started. A child process takes over the mask of the thread that starts it and keeps it, so
    // the server stays confined while the test does not.
    cpu_set_t saved;
    QCOMPARE(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);  // the server inherits it
    AppServerProcess pinned;
    pinned.options().demo = QStringLiteral("small");
    pinned.options().threads = 2;
    // The result is kept and checked only after the mask is restored. A failing QVERIFY returns at
    // once and would leave the remaining tests on one CPU.
    const bool started = pinned.start();
    QCOMPARE(sched_setaffinity(0, sizeof saved, &saved), 0);
    QVERIFY2(started, qPrintable(pinned.errorString()));

    const testsupport::HeaderList json{{"Content-Type", "application/json"}};
    // All calls to the confined server go through this one connection, since its short path is for
    // a lone connection. The second connection leads to m_server, which gives the answers to
    // compare with.
    testsupport::HttpConnection onOne(pinned.host(), pinned.port());
    testsupport::HttpConnection free(m_server.host(), m_server.port());
    const auto post = [&](testsupport::HttpConnection& c, const QByteArray& method, const QByteArray& args) {
        return c.request("POST", kObjectPath + "/" + method, args, json);
    };

    // The same demo data on both: the first clients of the unrestricted filter.
    const auto filter = post(free, "GetAplicaFiltro", R"(["","","","","","","","","",null,null])");
    QCOMPARE(filter.status, 200);
    const QJsonArray clients =
        QJsonDocument::fromJson(filter.body).object()["data"].toObject()["rows"].toArray();
    // The loop below indexes the first five rows, and the store uses the first client again, so a
    // shorter list must stop the test here.
    QVERIFY(clients.size() >= 5);
    for (int i = 0; i < 5; ++i) {
        const QByteArray args = "[\"" + clients[i].toArray()[1].toString().toUtf8() + "\"]";
        const auto expected = post(free, "GetProdutoClie", args);
        QCOMPARE(expected.status, 200);
        for (int round = 0; round < 3; ++round) {  // the first call of a method goes to a worker
            const auto got = post(onOne, "GetProdutoClie", args);
            QCOMPARE(got.status, 200);
            QCOMPARE(got.body, expected.body);
        }
    }

    // A new pair stored through the confined server is seen by its next reads at once.
    const auto products = post(onOne, "GetProduto", R"([""])");
    const QJsonArray rows =
        QJsonDocument::fromJson(products.body).object()["data"].toObject()["rows"].toArray();
    QVERIFY(!rows.isEmpty());
    // Column 1 of a filter row is the client's code. The search below reads product rows as tree
    // code, name and product code, in columns 0, 1 and 2.
    const QString cdCliente = clients[0].toArray()[1].toString();
    QString cdProduto, cdArvProd, nmProduto;
    for (const QJsonValue& r : rows) {  // a product the client does not have yet
        const QJsonArray p = r.toArray();
        const QByteArray pair = "[\"" + cdCliente.toUtf8() + "\",\"" + p[2].toString().toUtf8() + "\"]";
        // An answer without rows means the pair is not stored yet, so inserting it can't collide
        // with an existing one.
        const auto check = post(onOne, "GetVCdCliProduto", pair);
        if (QJsonDocument::fromJson(check.body).object()["data"].toObject()["rows"].toArray().isEmpty()) {
            cdArvProd = p[0].toString();
            nmProduto = p[1].toString();
            cdProduto = p[2].toString();
            break;
        }
    }
    // The code stays empty if the client already has every product listed, and there would then be
    // nothing new to store.
    QVERIFY(!cdProduto.isEmpty());
    const QByteArray pair = "[\"" + cdCliente.toUtf8() + "\",\"" + cdProduto.toUtf8() + "\"]";
    // The pair is read several times while it is still absent, so the session has already answered
    // this very question with no rows. An answer or a database snapshot held over from these reads
    // would then show up after the store.
    for (int round = 0; round < 3; ++round)
        QCOMPARE(post(onOne, "GetVCdCliProduto", pair).status, 200);
    // The values in "row" are matched to "fields" by position: the third value, cdProduto, belongs
    // to the third field, CDPRODUTO. The order of both lists must stay the same.
    const QJsonObject delta{
        {"fields",
         QJsonArray{QJsonObject{{"name", "CDARVPROD"}, {"type", "string"}, {"size", 20}},
                    QJsonObject{{"name", "NMPRODUTO"}, {"type", "string"}, {"size", 50}},
                    QJsonObject{{"name", "CDPRODUTO"}, {"type", "string"}, {"size", 10}},
                    QJsonObject{{"name", "CDCLIENTE"}, {"type", "string"}, {"size", 21}}}},
        {"changes",
         QJsonArray{QJsonObject{{"op", "insert"},
                                {"row", QJsonArray{cdArvProd, nmProduto, cdProduto, cdCliente}}}}}};
    // The delta is the method's single argument, so it is wrapped in an array like the arguments
    // of any other call.
    const auto stored =
        post(onOne, "SetProdutoClie", QJsonDocument(QJsonArray{delta}).toJson(QJsonDocument::Compact));
    QCOMPARE(stored.status, 200);
    const auto seen = post(onOne, "GetVCdCliProduto", pair);
    QCOMPARE(seen.status, 200);
    // The same query gave no rows before the store, so exactly one row shows both that the insert
    // is visible and that it was made once.
    QCOMPARE(QJsonDocument::fromJson(seen.body).object()["data"].toObject()["rows"].toArray().size(), 1);
    QVERIFY(
        post(onOne, "GetProdutoClie", "[\"" + cdCliente.toUtf8() + "\"]").body.contains(cdProduto.toUtf8()));
}

void TestService::keepAliveServesSeveralCallsInOrder()
{
    QTcpSocket s;
    s.connectToHost(m_server.host(), m_server.port());
    QVERIFY(s.waitForConnected(5000));
    const QByteArray ok = postRequest(kObjectPath + "/GetSegMercado", "[]");
    // An unknown method gives a well-formed 404, used below to show that a refused call neither
    // breaks the order of the answers nor closes the connection.
    const QByteArray missing = postRequest(kObjectPath + "/GetNada", "[]");

    QByteArray first;
    for (int i = 0; i < 5; ++i) {
        s.write(ok);
        QList<QByteArray> bodies;
        QCOMPARE(readStatuses(s, 1, &bodies), QList<int>{200});
        QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
        if (i == 0)
            first = bodies.value(0);
        QCOMPARE(bodies.value(0), first);  // the same answer every time
    }
    // Requests sent back to back in one write are answered one by one, in order.
    s.write(ok + missing + ok);
    // The different status in the middle is what proves the order; three equal ones would not. The
    // parentheses around the list keep the preprocessor from splitting the macro's arguments at
    // its commas.
    QCOMPARE(readStatuses(s, 3), (QList<int>{200, 404, 200}));
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
}

void TestService::smallCallRoundTripHasNoAckDelay()
{
    // Three calls are made before measuring, so connecting and the first use of the method don't
    // count in the times.
    HttpConnection c(m_server.host(), m_server.port());
    const QByteArray body = "[\"0000000\"]";
    const testsupport::HeaderList headers{{"Content-Type", "application/json"}};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(c.request("POST", kObjectPath + "/GetProdutoClie", body, headers).status, 200);
    std::vector<qint64> us;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        QCOMPARE(c.request("POST", kObjectPath + "/GetProdutoClie", body, headers).status, 200);
        us.push_back(t.nsecsElapsed() / 1000);
    }
    // With 21 samples the element at index 10 is the true median, so a few slow rounds on a busy
    // machine don't fail the test. The 20 ms bound is half of the 40 ms that a delayed
    // acknowledgement costs.
    std::sort(us.begin(), us.end());
    // Nagle's algorithm with delayed acknowledgements costs 40 ms or more per round trip.
    QVERIFY2(us[us.size() / 2] < 20000, qPrintable(QStringLiteral("median %1 us").arg(us[us.size() / 2])));

    // Answers written back to back (requests sent in one go) are where a socket without
    // TCP_NODELAY holds each small answer until the previous one is acknowledged.
    QTcpSocket s;
    s.connectToHost(m_server.host(), m_server.port());
    QVERIFY(s.waitForConnected(5000));
    // The client's own small writes must not be held back either, or the delay measured could come
    // from this side and not from the server.
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray one = postRequest(kObjectPath + "/GetProdutoClie", body);
    s.write(one);
    QCOMPARE(readStatuses(s, 1), QList<int>{200});
    std::vector<qint64> batches;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        // Eight copies go out in one write and are timed until the last answer is in. The median
        // of five rounds must stay under 30 ms, so even one 40 ms wait in a typical batch is too
        // much.
        s.write(one.repeated(8));
        QCOMPARE(readStatuses(s, 8), QList<int>(8, 200));
        batches.push_back(t.nsecsElapsed() / 1000);
    }
    std::sort(batches.begin(), batches.end());
    QVERIFY2(batches[batches.size() / 2] < 30000,
             qPrintable(QStringLiteral("median of 8 answers: %1 us").arg(batches[batches.size() / 2])));
}

// ---------------------------------------------------------------------------------------------

void TestService::tokenGuardsRpc_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("path");
    // An empty value means that the header is left out altogether, which differs from the row that
    // sends the scheme with nothing after it.
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");

    const QByteArray call = kObjectPath + "/GetSegMercado";
    QTest::newRow("call without token") << QByteArray("POST") << call << QByteArray() << 401;
    // The near misses differ in the last character, stop early, or run on by one character, so a
    // comparison of only a prefix or only the shorter length would let one of them in.
    QTest::newRow("call with wrong token")
        << QByteArray("POST") << call << QByteArray("Bearer k9-Qz_7xT2.vLmW5") << 401;
    QTest::newRow("call with token prefix")
        << QByteArray("POST") << call << QByteArray("Bearer k9-Qz_7xT2") << 401;
    QTest::newRow("call with token and more")
        << QByteArray("POST") << call << QByteArray("Bearer k9-Qz_7xT2.vLmW4x") << 401;
    QTest::newRow("call with other scheme")
        << QByteArray("POST") << call << QByteArray("Basic k9-Qz_7xT2.vLmW4") << 401;
    QTest::newRow("call with empty bearer") << QByteArray("POST") << call << QByteArray("Bearer ") << 401;
    QTest::newRow("call with token") << QByteArray("POST") << call << QByteArray("Bearer k9-Qz_7xT2.vLmW4")
                                     << 200;
    // HTTP authentication schemes ignore case, but the token after them does not.
    QTest::newRow("scheme in lower case")
        << QByteArray("POST") << call << QByteArray("bearer k9-Qz_7xT2.vLmW4") << 200;
    QTest::newRow("method list without token") << QByteArray("GET") << kObjectPath << QByteArray() << 401;
    QTest::newRow("method list with token")
        << QByteArray("GET") << kObjectPath << QByteArray("Bearer k9-Qz_7xT2.vLmW4") << 200;
    // The object doesn't exist, yet 401 is expected and not 404: the token is checked first, so a
    // caller without one can't learn which objects there are.
    QTest::newRow("unknown object without token")
        << QByteArray("GET") << QByteArray("/rpc/X.y") << QByteArray() << 401;
    QTest::newRow("health needs no token")
        << QByteArray("GET") << QByteArray("/health") << QByteArray() << 200;
}

void TestService::tokenGuardsRpc()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);

    // The first row starts the server and the later ones reuse it, so its log collects every
    // refusal for tokenNeverLogged.
    if (!m_tokenServer) {
        AppServerProcess::Options o;
        o.dbUrl = m_server.dbUrl();
        o.threads = 1;
        o.token = QString::fromLatin1(m_token);
        m_tokenServer = std::make_unique<AppServerProcess>(o);
        QVERIFY2(m_tokenServer->start(), qPrintable(m_tokenServer->errorString()));
    }
    testsupport::HeaderList headers;
    if (verb == "POST")
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (!authorization.isEmpty())
        headers.append(qMakePair(QByteArray("Authorization"), authorization));
    const HttpResponse r = m_tokenServer->request(verb, path, verb == "POST" ? "[]" : "", headers);
    QCOMPARE(r.status, status);
    if (status == 401) {
        const QJsonObject e = QJsonDocument::fromJson(r.body).object().value("error").toObject();
        QCOMPARE(e.value("code").toString(), QStringLiteral("unauthorized"));
        QVERIFY(e.value("message").toString().contains("não autorizado"));
    }
}

void TestService::tokenNeverLogged()
{
    // This test needs the server and the log left by tokenGuardsRpc and fails here when it is run
    // alone.
    QVERIFY(m_tokenServer);
    // The helper's own call() sends the token too.
    QCOMPARE(m_tokenServer->call(kObject, "GetSegMercado").status, 200);
    const QByteArray log = m_tokenServer->serverLog();
    // Finding the refusals first shows that the log was really captured; on an empty log the
    // negative checks below would pass without proving anything.
    QVERIFY(log.contains("status=401"));   // the refusals above were logged...
    QVERIFY(!log.contains(m_token));       // ...without any token
    QVERIFY(!log.contains("k9-Qz_7xT2"));  // not even the one that was nearly right
    QVERIFY(!log.toLower().contains("bearer"));
}

// ---------------------------------------------------------------------------------------------

void TestService::connectionLimitRefusesExtraConnection()
{
    AppServerProcess& server = limitServer();
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    std::vector<std::unique_ptr<HttpConnection>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<HttpConnection>(server.host(), server.port()));
        // A finished connect only shows that the kernel has queued the connection. An answer
        // proves that the server has accepted it and counts it, so the fourth connection is
        // certain to be the one over the limit.
        QCOMPARE(open.back()->request("GET", "/health").status, 200);  // accepted and idle now
    }
    HttpConnection extra(server.host(), server.port());
    const HttpResponse refused = extra.request("GET", "/health");
    // The extra client gets a proper HTTP answer with an error body, not just a closed socket.
    QCOMPARE(refused.status, 503);
    QCOMPARE(
        QJsonDocument::fromJson(refused.body).object().value("error").toObject().value("code").toString(),
        QStringLiteral("unavailable"));

    open.front()->close();  // one slot is free again
    QElapsedTimer t;
    t.start();
    int status = 0;
    // The server learns of the close a little later, so the request is repeated, on a new
    // connection each time, until it is served or 3 s have passed.
    while ((status = HttpConnection(server.host(), server.port()).request("GET", "/health").status) != 200
           && t.elapsed() < 3000)
        QThread::msleep(20);
    QCOMPARE(status, 200);
}

void TestService::idleKeepAliveConnectionIsClosed()
{
    AppServerProcess& server = limitServer();
    QVERIFY(server.isRunning());
    QTcpSocket s;
    s.connectToHost(server.host(), server.port());
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(readStatuses(s, 1), QList<int>{200});
    QElapsedTimer t;
    t.start();
    // Kept open while the client may still send (idle timeout 2 s), closed after it.
    QVERIFY(!s.waitForDisconnected(800));
    // The whole wait must reach 1500 ms, not the full 2 s, because the timer starts only after the
    // answer has been read, when the server's own count is already running.
    QVERIFY(s.waitForDisconnected(5000));
    QVERIFY2(t.elapsed() >= 1500, qPrintable(QString::number(t.elapsed())));
}

void TestService::headersMustArriveWithinDeadline()
{
    AppServerProcess& server = limitServer();
    QVERIFY(server.isRunning());
    QTcpSocket s;
    s.connectToHost(server.host(), server.port());
    QVERIFY(s.waitForConnected(5000));
    // A byte every 100 ms keeps the connection busy but never finishes the head: the 1 s
    // request deadline counts from the first byte, not from the last one.
    const QByteArray head =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    QElapsedTimer t;
    t.start();
    int i = 0;
    // The head never gets its closing blank line and, at about 100 ms a byte, would outlast the
    // loop's 4 s, so the loop should end only by the server closing the connection.
    while (s.state() == QAbstractSocket::ConnectedState && i < head.size() && t.elapsed() < 4000) {
        s.write(head.mid(i++, 1));
        s.waitForBytesWritten(100);
        // This wait sets the pace and is also what lets the socket notice the close, since no
        // event loop is running.
        s.waitForDisconnected(100);
    }
    QVERIFY2(s.state() != QAbstractSocket::ConnectedState, "slow head was never cut off");
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
}

void TestService::silentConnectionsDoNotHoldSlots()
{
    // Every slot taken by a socket that never sends a byte; the idle timeout (30 s) is far off,
    // the request deadline (1 s) is what frees them.
    AppServerProcess::Options o;
    o.dbUrl = m_server.dbUrl();
    o.threads = 1;
    o.extraServeArgs = {"--max-connections", "8", "--request-timeout", "1"};
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(rawConnect(server.port()));
    // The server gets time to accept the eight silent connections, so that the first request below
    // finds the slots taken.
    QThread::msleep(100);
    QElapsedTimer t;
    t.start();
    int status = 0;
    while ((status = HttpConnection(server.host(), server.port(), 2000).request("GET", "/health").status)
               != 200
           && t.elapsed() < 10000)
        QThread::msleep(50);
    // The descriptors are closed before the checks, because a failing check returns from the
    // function and would leave them open.
    for (int fd : silent)
        if (fd >= 0)
            ::close(fd);
    QCOMPARE(status, 200);
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

// ---------------------------------------------------------------------------------------------

void TestService::sigtermFinishesRequestInFlight()
{
    AppServerProcess::Options o;
    o.dbUrl = m_server.dbUrl();
    o.threads = 1;
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    QTcpSocket idle;  // a keep-alive connection between requests: closed at shutdown
    idle.connectToHost(server.host(), server.port());
    QVERIFY(idle.waitForConnected(5000));
    idle.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(readStatuses(idle, 1), QList<int>{200});

    const QByteArray request = postRequest(kObjectPath + "/GetProdutoClie", "[\"0000000\"]");
    // The body is 11 bytes long, so seven of them go out with the head and four are held back. The
    // server knows from Content-Length that the request is unfinished.
    const qsizetype cut = request.size() - 4;  // all the head and part of the body
    QTcpSocket busy;
    busy.connectToHost(server.host(), server.port());
    QVERIFY(busy.waitForConnected(5000));
    busy.write(request.left(cut));
    QVERIFY(busy.waitForBytesWritten(1000));
    // The pause lets the server read the partial request before the signal, so that it counts as
    // in progress and not as a new one.
    QThread::msleep(100);

    QCOMPARE(::kill(pid_t(server.pid()), SIGTERM), 0);
    QVERIFY(idle.waitForDisconnected(3000));
    // No new connection is taken any more.
    QElapsedTimer t;
    t.start();
    // A status of 0 means that no HTTP answer came. The loop allows the listening socket up to 3 s
    // to go away, and the check after it decides the result.
    while (HttpConnection(server.host(), server.port(), 500).request("GET", "/health").status != 0
           && t.elapsed() < 3000)
        QThread::msleep(20);
    QCOMPARE(HttpConnection(server.host(), server.port(), 500).request("GET", "/health").status, 0);

    // The missing bytes are sent only after new connections are refused, so the answer shows that
    // a request begun earlier is still served during shutdown. The process must then exit by
    // itself with code 0.
    busy.write(request.mid(cut));
    QList<QByteArray> bodies;
    QCOMPARE(readStatuses(busy, 1, &bodies), QList<int>{200});
    QCOMPARE(QJsonDocument::fromJson(bodies.value(0)).object().value("ok").toBool(), true);
    QCOMPARE(server.waitForExit(5000), 0);
}

// ---------------------------------------------------------------------------------------------

void TestService::commandLineFailure_data()
{
    // The exit codes follow a pattern: 0 for help, 2 for a command line that is wrong in itself,
    // and 1 when the arguments are valid in form but the database, the port or the token file
    // can't be used.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString busyPort = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
    // No row may create a schema in this file. The rows that name it with a bad option are
    // expected to be refused before touching it, and "database without schema" relies on it still
    // being empty.
    const QString empty = QStringLiteral("sqlite:") + QDir(m_server.tempPath()).filePath("vazio.sqlite");

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Uso:";
    QTest::newRow("no command") << QStringList{} << 2 << "Uso:";
    QTest::newRow("unknown command") << QStringList{"migrate"} << 2 << "comando desconhecido: migrate";
    QTest::newRow("init without --db") << QStringList{"init"} << 2 << "init precisa de --db";
    QTest::newRow("unknown demo size")
        << QStringList{"init", "--db", empty, "--demo", "huge"} << 2 << "tamanho de demonstração inválido";
    QTest::newRow("unknown option") << QStringList{"serve", "--db", empty, "--porta", "1"} << 2
                                    << "opção desconhecida: --porta";
    QTest::newRow("zero threads") << QStringList{"serve", "--db", m_server.dbUrl(), "--threads", "0"} << 2
                                  << "valor inválido para --threads";
    QTest::newRow("port out of range")
        << QStringList{"serve", "--db", m_server.dbUrl(), "--listen", "127.0.0.1:70000"} << 2 << "--listen";
    QTest::newRow("URL of no known database") << QStringList{"serve", "--db", "mysql://localhost/x"} << 1
                                              << "Não foi possível abrir o banco de dados";
    // A host that begins with a slash is a socket directory to libpq; this one doesn't exist, so
    // the connection fails without any network. The URL carries a password on purpose, so that the
    // test can check that the error message leaves it out.
    QTest::newRow("unreachable PostgreSQL")
        << QStringList{"serve", "--db",
                       "postgresql://postgres:segredo@/postgres?host=/nao/existe&connect_timeout=2"}
        << 1 << "Não foi possível abrir o banco de dados";
    QTest::newRow("database without schema") << QStringList{"serve", "--db", empty} << 1 << "appserver init";
    // m_server is still listening on this port, which is why it must not be stopped before these
    // rows run.
    QTest::newRow("port in use") << QStringList{"serve", "--db", m_server.dbUrl(), "--listen", busyPort} << 1
                                 << "já está em uso";
    QTest::newRow("missing token file")
        << QStringList{"serve", "--db", m_server.dbUrl(), "--token-file", "/nao/existe/token"} << 1
        << "arquivo de token";
}

void TestService::commandLineFailure()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QByteArray out;
    // The output is captured even when the tool fails, because the message has to be checked as
    // well as the exit code: several rows share the same code and differ only in their text.
    QCOMPARE(AppServerProcess::runTool(args, &out, 20000), exitCode);
    QVERIFY2(QString::fromUtf8(out).contains(message), out.constData());
    QVERIFY2(!out.contains("segredo"), "a password from the URL was printed");
}

// The guiless main provides a QCoreApplication, enough for sockets and processes, so the tests run
// without a display.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
