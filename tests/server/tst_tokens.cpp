// The token file of a real appserver on loopback: its forms (one bare token, `USER TOKEN` lines,
// comments) and the refusal of a malformed one at start; the option sets of "Framework.Opcoes"
// scoped by the token's user whatever user the client sends; reloading on SIGHUP (a user
// added, another revoked; a bad file keeping the tokens in force).

#include "support/appserver_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <memory>

using testsupport::AppServerProcess;
using testsupport::HttpResponse;

namespace {

// The bare path serves as a probe in tokenFileForms(), a GET that succeeds or fails on the token
// alone, while call() appends "/" and a method name for the real RPCs.
const QByteArray kObjectPath = "/rpc/Framework.Opcoes";

// Replaces `path` with `text` at once (written aside, then renamed over it).
bool writeFile(const QString& path, const QByteArray& text)
{
    // The side file lies in the same folder as the target, so the rename stays within one file
    // system and swaps the content in one step. A server that reloads meanwhile reads either the
    // old text or the new one, not a half-written mix.
    QFile f(path + ".novo");
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    // Closing flushes QFile's buffer. It must come before the rename, or the new name could point
    // to a file whose text is not yet written.
    f.close();
    return ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

// Builds a one-row packet. Row values match `fields` by position, so the value lands at index 1,
// where userCannotReachAnothersSets() reads it back.
QJsonObject pairsPacket(const QString& name, const QString& value)
{
    return QJsonObject{{"fields",
                        QJsonArray{QJsonObject{{"name", "NMOPCAO"}, {"type", "string"}, {"size", 60}},
                                   QJsonObject{{"name", "VLOPCAO"}, {"type", "string"}, {"size", 4000}}}},
                       {"rows", QJsonArray{QJsonArray{name, value}}}};
}

// The first column of every row of an answer's packet.
QStringList firstColumn(const HttpResponse& r)
{
    // Missing keys and a body that isn't JSON come out of Qt's accessors as empty values, so an
    // answer without data.rows gives an empty list.
    QStringList out;
    const auto data = QJsonDocument::fromJson(r.body).object().value("data").toObject();
    for (const auto& row : data.value("rows").toArray())
        out << row.toArray().at(0).toString().trimmed();
    return out;
}

}  // namespace

// Each test starts its own server through startWith(), and each AppServerProcess has its own temp
// dir and database, so sets saved by one test don't show up in another.
class TestTokens : public QObject {
    Q_OBJECT

private slots:
    void tokenFileForms_data();
    void tokenFileForms();
    void userCannotReachAnothersSets();
    void hangupReloadsTheTokenFile();

private:
    // Starts a server whose token file (at tokenFile()) holds `text`.
    bool startWith(const QByteArray& text);
    QString tokenFile() const { return m_dir.filePath("tokens"); }
    // The token goes in by hand here because AppServerProcess::request() adds none; that lets one
    // test speak as several users to the same server.
    HttpResponse call(const QByteArray& token, const QByteArray& method, const QJsonArray& args) const
    {
        return m_server->request(
            "POST", kObjectPath + "/" + method, QJsonDocument(args).toJson(),
            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }

    // Declared before m_server, so it is destroyed after it: the server is stopped before the
    // folder with its token file disappears.
    QTemporaryDir m_dir;
    std::unique_ptr<AppServerProcess> m_server;
};

// The file has to be in place before start(), as the server reads it while starting. Assigning
// m_server destroys the previous helper, whose destructor stops a server left running by a test
// that ended early.
bool TestTokens::startWith(const QByteArray& text)
{
    if (!writeFile(tokenFile(), text))
        return false;
    AppServerProcess::Options o;
    o.threads = 2;
    // Options::token stays empty, so serve() writes no token file of its own and this is the one
    // --token-file argument.
    o.extraServeArgs = {"--token-file", tokenFile()};
    m_server = std::make_unique<AppServerProcess>(o);
    return m_server->start();
}

void TestTokens::tokenFileForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("presented");
    QTest::addColumn<int>("status");       // of GET /rpc/Framework.Opcoes; 0: the server refuses to start
    QTest::addColumn<QString>("message");  // in the refusal

    QTest::newRow("single word") << QByteArray("  k1-Abc.9\n") << QByteArray("k1-Abc.9") << 200 << QString();
    // The presented text is a prefix of the real token; 401 shows that the whole token has to
    // match.
    QTest::newRow("single word, other token")
        << QByteArray("k1-Abc.9\n") << QByteArray("k1-Abc") << 401 << QString();
    QTest::newRow("single word after a comment")
        << QByteArray("# token da instalação\nk1-Abc.9\n") << QByteArray("k1-Abc.9") << 200 << QString();
    // beto's line uses a tab as separator and ends in CRLF, and his token must still match without
    // the carriage return.
    QTest::newRow("user lines") << QByteArray("ana tokA-1\nbeto\ttokB-2\r\n") << QByteArray("tokB-2") << 200
                                << QString();
    QTest::newRow("user name is no token")
        << QByteArray("ana tokA-1\nbeto tokB-2\n") << QByteArray("beto") << 401 << QString();
    // The `#` of the last comment is indented, so leading blanks must not turn it into a user
    // line. The next row uses the same text to show that the token behind it is refused.
    QTest::newRow("comments and blank lines") << QByteArray("# equipe\n\nana tokA-1\n   # beto tokB-2\n\n")
                                              << QByteArray("tokA-1") << 200 << QString();
    QTest::newRow("commented-out token refused") << QByteArray("# equipe\n\nana tokA-1\n   # beto tokB-2\n\n")
                                                 << QByteArray("tokB-2") << 401 << QString();
    // The first line is valid, yet one bad line refuses the whole file, and the message must give
    // its number.
    QTest::newRow("line without token")
        << QByteArray("ana tokA-1\nbeto\n") << QByteArray("tokA-1") << 0 << QStringLiteral("linha 2");
    QTest::newRow("line with three words")
        << QByteArray("ana tokA-1 sobra\n") << QByteArray("tokA-1") << 0 << QStringLiteral("linha 1");
    QTest::newRow("token given twice") << QByteArray("ana tokA-1\nbeto tokA-1\n") << QByteArray("tokA-1") << 0
                                       << QStringLiteral("token repetido");
    QTest::newRow("only comments") << QByteArray("# ninguém\n\n") << QByteArray() << 0
                                   << QStringLiteral("está vazio");
}

void TestTokens::tokenFileForms()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, presented);
    QFETCH(int, status);
    QFETCH(QString, message);

    if (status == 0) {
        QVERIFY(!startWith(text));
        // serve.log holds the stderr of `serve` alone, so a start that failed earlier, in init for
        // instance, would not pass the message check.
        const QString log = QString::fromUtf8(m_server->serverLog());
        QVERIFY2(log.contains(message), qPrintable(log));
        QVERIFY2(log.contains("Arquivo de token") || log.contains("arquivo de token"), qPrintable(log));
        // The empty row must be skipped: every string contains the empty string, so the check
        // would fail there.
        if (!presented.isEmpty())
            QVERIFY2(!log.contains(QString::fromLatin1(presented)), "a token was logged");
        return;
    }
    QVERIFY2(startWith(text), qPrintable(m_server->errorString()));
    const HttpResponse r =
        m_server->request("GET", kObjectPath, {}, {{"Authorization", "Bearer " + presented}});
    QCOMPARE(r.status, status);
    m_server->stop();
}

void TestTokens::userCannotReachAnothersSets()
{
    QVERIFY2(startWith("ana tokA-1\nbeto tokB-2\n"), qPrintable(m_server->errorString()));

    // ana saves while claiming to be beto: the set is ana's.
    QCOMPARE(call("tokA-1", "SaveSet", {"TELA1", "beto", "Mensal", pairsPacket("FILIAL", "01")}).status, 200);
    // The user named in the call is made up, yet ana's list comes back: the token decides whose
    // sets are read.
    QCOMPARE(firstColumn(call("tokA-1", "ListSets", {"TELA1", "qualquer"})), QStringList{"Mensal"});
    QCOMPARE(firstColumn(call("tokB-2", "ListSets", {"TELA1", "beto"})), QStringList());
    QCOMPARE(firstColumn(call("tokB-2", "ListSets", {"TELA1", "ana"})), QStringList());

    // beto, naming ana, can neither read, delete nor overwrite her set.
    QCOMPARE(call("tokB-2", "LoadSet", {"TELA1", "ana", "Mensal"}).status, 404);
    QCOMPARE(call("tokB-2", "DeleteSet", {"TELA1", "ana", "Mensal"}).status, 404);
    // The save succeeds because it creates a set of the same name under beto; the checks below
    // show that ana's value is still "01", not "99".
    QCOMPARE(call("tokB-2", "SaveSet", {"TELA1", "ana", "Mensal", pairsPacket("FILIAL", "99")}).status, 200);
    const HttpResponse hers = call("tokA-1", "LoadSet", {"TELA1", "ana", "Mensal"});
    QCOMPARE(hers.status, 200);
    const auto rows =
        QJsonDocument::fromJson(hers.body).object().value("data").toObject().value("rows").toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toArray().at(1).toString(), QStringLiteral("01"));
    // beto's own write went to his own set.
    QCOMPARE(firstColumn(call("tokB-2", "ListSets", {"TELA1", "ana"})), QStringList{"Mensal"});

    // The user argument is still checked.
    const HttpResponse empty = call("tokA-1", "ListSets", {"TELA1", ""});
    // An empty user is refused even though the token already settles who is calling.
    QCOMPARE(empty.status, 400);
    QVERIFY2(empty.body.contains("Usu\xc3\xa1rio n\xc3\xa3o informado"), empty.body.constData());
    m_server->stop();
}

void TestTokens::hangupReloadsTheTokenFile()
{
    QVERIFY2(startWith("ana tokA-1\nbeto tokB-2\n"), qPrintable(m_server->errorString()));
    QCOMPARE(call("tokB-2", "ListSets", {"TELA1", "beto"}).status, 200);
    // Refused before the reload, so the 200 further down can only come from the new file.
    QCOMPARE(call("tokC-3", "ListSets", {"TELA1", "carla"}).status, 401);

    // carla added, beto revoked.
    QVERIFY(writeFile(tokenFile(), "ana tokA-1\ncarla tokC-3\n"));
    QCOMPARE(::kill(static_cast<pid_t>(m_server->pid()), SIGHUP), 0);
    // The signal is handled asynchronously, so the test polls the log before it tries the tokens;
    // calling at once could still meet the old ones.
    QTRY_VERIFY(m_server->serverLog().contains("arquivo de token recarregado"));
    QCOMPARE(call("tokC-3", "ListSets", {"TELA1", "carla"}).status, 200);
    QCOMPARE(call("tokB-2", "ListSets", {"TELA1", "beto"}).status, 401);
    QCOMPARE(call("tokA-1", "ListSets", {"TELA1", "ana"}).status, 200);

    // A bad file changes nothing, and the log says why without a token.
    QVERIFY(writeFile(tokenFile(), "ana tokA-1\ndaniel\n"));
    QCOMPARE(::kill(static_cast<pid_t>(m_server->pid()), SIGHUP), 0);
    // The log accumulates, so this waits for a text that the first, successful reload did not
    // write.
    QTRY_VERIFY(m_server->serverLog().contains("arquivo de token n\xc3\xa3o recarregado"));
    // carla is missing from the bad file and beto stays revoked, so the tokens in force are those
    // of the last good file as a whole.
    QCOMPARE(call("tokC-3", "ListSets", {"TELA1", "carla"}).status, 200);
    QCOMPARE(call("tokA-1", "ListSets", {"TELA1", "ana"}).status, 200);
    QCOMPARE(call("tokB-2", "ListSets", {"TELA1", "beto"}).status, 401);
    const QByteArray log = m_server->serverLog();
    QVERIFY(log.contains("linha 2"));
    QVERIFY2(!log.contains("tokA-1") && !log.contains("tokC-3") && !log.contains("tokB-2"),
             "a token was logged");
    QVERIFY(m_server->isRunning());
    // Exit code 0 means the server ended normally on SIGTERM; a crash or a forced kill would give
    // -1.
    QCOMPARE(m_server->stop(), 0);
}

QTEST_GUILESS_MAIN(TestTokens)
#include "tst_tokens.moc"
