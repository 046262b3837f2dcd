// appserver's --config FILE: the file's "key = value" lines stand for the long options, the
// command line wins over the file, a file shared by init and serve serves both, and a broken
// file is refused with its line named.

#include "support/appserver_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Runs the appserver tool against configuration files written into a fresh temporary directory,
// and judges the outcome by HTTP statuses, the server log, exit codes and printed messages. One
// test talks to a running server, while the others run the tool to its end through runTool. The
// class keeps no state, so its tests do not depend on one another. Qt Test calls brokenFileRefused
// once for each row that brokenFileRefused_data adds.
class tst_ConfigFile : public QObject {
    Q_OBJECT

private slots:
    void fileOptionsApplyAndCommandLineWins();
    void initTakesItsKeysFromAServeFile();
    void brokenFileRefused_data();
    void brokenFileRefused();
};

namespace {

// A failed or short write aborts the whole run through qFatal, because QVERIFY can only return
// from a void function. The file is closed as the function returns, so the text is on disk before
// a caller passes the path on.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.path() + '/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

}  // namespace

void tst_ConfigFile::fileOptionsApplyAndCommandLineWins()
{
    QTemporaryDir dir;
    // The helper passes --threads 4 itself: the file's 2 must lose to it; max-body only the
    // file gives.
    const QString config = writeFile(dir, "appserver.conf",
                                     "# a comment\n"
                                     "\n"
                                     "  max-body = 64  \n"
                                     "threads=2\n");
    testsupport::AppServerProcess server;
    server.options().extraServeArgs = {"--config", config};
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY2(server.serverLog().contains(", 4 threads"), server.serverLog().constData());

    // An array with one empty string fits in 64 bytes, while 200 letters alone exceed them. The
    // 413 also shows that the blanks around the key and the value were dropped.
    auto small = server.call("PXR05300.rdmProdutoCliente", "GetProduto", {""});
    QCOMPARE(small.status, 200);
    auto big = server.call("PXR05300.rdmProdutoCliente", "GetProduto", {QString(200, 'x')});
    QCOMPARE(big.status, 413);
}

void tst_ConfigFile::initTakesItsKeysFromAServeFile()
{
    QTemporaryDir dir;
    const QString db = dir.path() + "/site.sqlite";
    const QString config = writeFile(dir, "appserver.conf",
                                     "db = sqlite:" + db.toUtf8() + "\nlisten = 127.0.0.1:0\nthreads = 2\n");
    QByteArray out;
    QCOMPARE(testsupport::AppServerProcess::runTool({"init", "--config", config}, &out), 0);
    // Only the file names this database, so its existence proves that init read the key.
    QVERIFY2(QFile::exists(db), out.constData());
    QVERIFY2(out.contains("pronto"), out.constData());
}

void tst_ConfigFile::brokenFileRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown key") << QByteArray("threads = 2\nthread = 3\n")
                                 << "appserver.conf:2: chave desconhecida: thread";
    QTest::newRow("no equals sign") << QByteArray("# x\nthreads 2\n")
                                    << "appserver.conf:2: linha sem \"chave = valor\"";
    QTest::newRow("repeated key") << QByteArray("threads = 2\nthreads = 3\n")
                                  << "appserver.conf:2: chave repetida: threads";
    QTest::newRow("empty value") << QByteArray("token-file =\n")
                                 << "appserver.conf:1: falta o valor de token-file";
    QTest::newRow("config inside config")
        << QByteArray("config = other.conf\n") << "appserver.conf:1: chave desconhecida: config";
    QTest::newRow("bad value names the option")
        << QByteArray("threads = many\n") << "valor inválido para --threads: many";
}

void tst_ConfigFile::brokenFileRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString db = "sqlite:" + dir.path() + "/db.sqlite";
    QByteArray out;
    // The database is created first, so that a missing one cannot be the reason serve refuses.
    QCOMPARE(testsupport::AppServerProcess::runTool({"init", "--db", db}, &out), 0);
    const QString config = writeFile(dir, "appserver.conf", text);
    const int rc = testsupport::AppServerProcess::runTool(
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--config", config}, &out, 20000);
    QVERIFY2(QString::fromUtf8(out).contains(message), out.constData());
    QCOMPARE(rc, 2);
}

QTEST_GUILESS_MAIN(tst_ConfigFile)
#include "tst_config_file.moc"
