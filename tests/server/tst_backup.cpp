// appserver backup: a copy of a SQLite database taken while a real server stores a stream of
// associations is sound, holds every save acknowledged before the backup began and nothing torn,
// and serves as a database of its own; what the command refuses.

#include "db/database.h"
#include "server/backup.h"
#include "storage_fixture.h"
#include "support/appserver_process.h"
#include "wire/rpc.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

// Drives a real server over HTTP from a writer thread while the test thread takes the copy, then
// compares three sets: the saves acknowledged before the backup, the products in the copy, and the
// products stored in unbroken sequence. A second server is then started on the copy. The refusals
// run the command alone, against a database made by init.
class tst_Backup : public QObject {
    Q_OBJECT

private slots:
    void copyUnderWriteLoadHoldsAcknowledgedSaves_data();
    void copyUnderWriteLoadHoldsAcknowledgedSaves();
    void refusals_data();
    void refusals();
};

namespace {

// Opens a session of its own on the URL, so the result is what the file holds. The order of rows
// does not matter, as callers compare sets.
std::set<std::string> productsOf0000001(const std::string& url)
{
    auto session = db::Session::open(url);
    auto table = session->queryTable("SELECT CDPRODUTO FROM PRODUTOCLIENTE WHERE CDCLIENTE = '0000001'");
    std::set<std::string> out;
    for (std::size_t row = 0; row < table.rowCount(); ++row)
        out.insert(std::string(table.at(row, 0)));
    return out;
}

}  // namespace

// How the copy is taken: the command, or the routine with one page a step, so the copy spans
// many steps while the server commits between them.
using BackupRunner = std::function<QString(const QString& source, const QString& target)>;
// QtTest carries column values in a QVariant, so the function type must be a known metatype before
// addColumn and QFETCH can use it. A runner reports success as an empty string and failure as the
// text to show.
Q_DECLARE_METATYPE(BackupRunner)

void tst_Backup::copyUnderWriteLoadHoldsAcknowledgedSaves_data()
{
    QTest::addColumn<BackupRunner>("runBackup");
    QTest::newRow("appserver backup") << BackupRunner([](const QString& source, const QString& target) {
        QByteArray out;
        const int rc = testsupport::AppServerProcess::runTool(
            {"backup", "--db", "sqlite:" + source, "--to", target}, &out);
        return rc == 0 ? QString() : QStringLiteral("exit %1: %2").arg(rc).arg(QString::fromUtf8(out));
    });
    // A step of one page leaves gaps for the server's commits. The check on more than 10 pages
    // keeps a tiny database, copied in a handful of steps, from passing as a real test of that.
    // Exceptions become text because one escaping here would unwind past the running writer thread
    // before its join.
    QTest::newRow("one page a step") << BackupRunner([](const QString& source, const QString& target) {
        try {
            const auto result = server::backupSqlite(source.toStdString(), target.toStdString(), 1);
            return result.pages > 10 ? QString() : QStringLiteral("only %1 pages").arg(result.pages);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    });
}

void tst_Backup::copyUnderWriteLoadHoldsAcknowledgedSaves()
{
    QFETCH(BackupRunner, runBackup);
    testsupport::AppServerProcess server;
    server.options().fixtureSql = QString::fromUtf8(fixture("durability.sql"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Drops the 7 characters of "sqlite:", since the runners take a plain path and add the prefix
    // themselves where it is needed.
    const QString source = server.dbUrl().mid(7);
    const QString copy = server.tempPath() + "/copy.sqlite";

    std::mutex mutex;
    // Shared between the writer and the test thread; insertions and the copies made by ackedNow
    // are done under the mutex.
    std::set<std::string> acked;
    std::atomic<bool> stop{false};
    QByteArray failure;
    const quint16 port = server.port();
    std::thread writer([&] {
        testsupport::HttpConnection conn("127.0.0.1", port, 10000);
        for (int i = 1; i <= 5000 && !stop; ++i) {
            auto r = conn.request("POST", "/rpc/PXR05300.rdmProdutoCliente/SetProdutoClie", insertBody(i),
                                  {{"Content-Type", "application/json"}});
            std::lock_guard lock(mutex);
            if (r.status != 200) {
                failure = QByteArray::number(r.status) + ' ' + r.body + r.error.toUtf8();
                break;
            }
            // Reached only after a 200, so the set can lag behind the database by the one request
            // in flight, but does not run ahead of it.
            acked.insert(produto(i));
        }
    });
    const auto ackedNow = [&] {
        std::lock_guard lock(mutex);
        return acked;
    };
    // Waits for a real backlog of saves before copying. A failed request ends the wait early, and
    // its text is reported once the writer has been joined.
    QTRY_VERIFY_WITH_TIMEOUT(ackedNow().size() >= 200 || !failure.isEmpty(), 30000);

    // Taken before the backup starts: each of these saves must be in the copy. Later ones may or
    // may not be.
    const std::set<std::string> ackedBefore = ackedNow();
    const QString error = runBackup(source, copy);
    const std::size_t ackedAfterBackup = ackedNow().size();
    // The server goes on storing after the copy.
    QTRY_VERIFY_WITH_TIMEOUT(ackedNow().size() >= ackedAfterBackup + 50 || !failure.isEmpty(), 30000);
    stop = true;
    writer.join();
    // Checked after the join, because a failing QVERIFY2 returns from the function and destroying
    // a thread that is still joinable ends the process.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(failure.isEmpty(), failure.constData());

    {
        auto session = db::Session::open("sqlite:" + copy.toStdString());
        QCOMPARE(QString::fromStdString(session->queryValue("PRAGMA integrity_check").value_or("")),
                 QString("ok"));
        QCOMPARE(QString::fromStdString(session->queryValue("PRAGMA foreign_key_check").value_or("none")),
                 QString("none"));
    }
    const std::set<std::string> inCopy = productsOf0000001("sqlite:" + copy.toStdString());
    for (const auto& p : ackedBefore)
        QVERIFY2(inCopy.count(p), p.c_str());
    // One writer stores 1, 2, 3, ... in turn: a consistent copy holds exactly the first k.
    std::set<std::string> prefix;
    // The size of the copy decides k. A copy with products 1, 2 and 4 has size 3 and is compared
    // with 1, 2 and 3, so the gap shows.
    for (int i = 1; i <= static_cast<int>(inCopy.size()); ++i)
        prefix.insert(produto(i));
    QVERIFY2(inCopy == prefix, "the copy is not one moment of the database");
    // The 50 further saves awaited after the backup make this strict: the copy can hold at most
    // one save beyond those acknowledged when the backup returned.
    QVERIFY(inCopy.size() < ackedNow().size());
    server.stop();

    // The copy serves: a server on it answers with exactly the copy's associations.
    testsupport::AppServerProcess restored;
    restored.options().dbUrl = "sqlite:" + copy;
    QVERIFY2(restored.start(), qPrintable(restored.errorString()));
    auto r = restored.call("PXR05300.rdmProdutoCliente", "GetProdutoClie", {"0000001"});
    QCOMPARE(r.status, 200);
    auto reply = wire::decodeReply(r.raw.toStdString());
    QVERIFY(reply.data);
    QCOMPARE(reply.data->rowCount(), inCopy.size());
}

void tst_Backup::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("postgresql names pg_dump")
        << QStringList{"backup", "--db", "postgresql://u@/x?host=/nowhere", "--to", "@DIR@/c.sqlite"} << 1
        << "pg_dump";
    QTest::newRow("copy over the database itself")
        << QStringList{"backup", "--db", "sqlite:@DIR@/db.sqlite", "--to", "@DIR@/db.sqlite"} << 1
        << "sobre o próprio banco";
    QTest::newRow("missing database")
        << QStringList{"backup", "--db", "sqlite:@DIR@/none.sqlite", "--to", "@DIR@/c.sqlite"} << 1
        << "não existe";
    // Wrong usage exits with 2, while the well-formed commands above that cannot be carried out
    // exit with 1.
    QTest::newRow("without --to") << QStringList{"backup", "--db", "sqlite:@DIR@/db.sqlite"} << 2
                                  << "backup precisa de --db URL e --to ARQUIVO";
}

void tst_Backup::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QByteArray out;
    // Creates db.sqlite, so the rows that name it fail for their own reason and not for a missing
    // source. Nothing creates none.sqlite.
    QCOMPARE(
        testsupport::AppServerProcess::runTool({"init", "--db", "sqlite:" + dir.path() + "/db.sqlite"}, &out),
        0);
    // The data function has no access to this directory, so its rows carry a placeholder that is
    // filled in here.
    args.replaceInStrings("@DIR@", dir.path());
    const int rc = testsupport::AppServerProcess::runTool(args, &out);
    QVERIFY2(QString::fromUtf8(out).contains(message), out.constData());
    QCOMPARE(rc, exitCode);
    // A refused backup must not leave a file at the target, not even an empty one.
    QVERIFY(!QFile::exists(dir.path() + "/c.sqlite"));
}

QTEST_GUILESS_MAIN(tst_Backup)
#include "tst_backup.moc"
