// The association journal (ASSOCHIST) as the stores of "PXR05300.rdmProdutoCliente" and
// "PXR05300.rdmAssociacoes" write it, through a real appserver process, once on SQLite and once
// on PostgreSQL (global data rows). Every test starts from fixtures/storage/base.sql.

#include "tst_storage_backend.h"

#include "contracts/associacoes.h"
#include "db/database.h"
#include "server/schema.h"
#include "support/appserver_process.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <vector>

using testsupport::AppServerProcess;
using testsupport::CallResult;
using testsupport::HeaderList;

using storagetest::column;
using storagetest::produtoClieDelta;

namespace {

const QString kProdutoCliente = QStringLiteral("PXR05300.rdmProdutoCliente");
const QString kAssociacoes = QStringLiteral("PXR05300.rdmAssociacoes");

}  // namespace

class tst_AssocJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void cleanupTestCase();

    void everySaveIsJournaledAsOneChange();
    void concurrentSavesAreOneChangeEach();
    void crossingChangeLogsAllCommit();
    void rolledBackChangeLeavesNoRow_data();
    void rolledBackChangeLeavesNoRow();
    void claimedUserHeaderIsChecked_data();
    void claimedUserHeaderIsChecked();
    void tokenUserIsRecordedAsVerified();
    void initAddsTheJournalToAnOlderDatabase();

private:
    CallResult call(const QString& object, const QString& method, const QJsonArray& args,
                    const HeaderList& headers = {{"X-Usuario", "Jos%C3%A9"}})
    {
        return m_current->server->call(object, method, args, headers);
    }
    // The journal in writing order, one "change:op client/product user verified origin" per row,
    // changes numbered 1, 2, ... in order of appearance.
    QStringList journal(StorageBackend& b)
    {
        const auto t = b.session->queryTable(
            "SELECT CDALTERACAO, IDOPERACAO, CDCLIENTE, CDPRODUTO, NMUSUARIO, IDUSUVERIF, IDORIGEM "
            "FROM ASSOCHIST ORDER BY NRSEQHIST");
        std::map<std::string, int> numbers;
        QStringList out;
        for (std::size_t r = 0; r < t.rowCount(); ++r) {
            const int n = numbers.emplace(std::string(t.at(r, 0)), int(numbers.size()) + 1).first->second;
            auto s = [&](int c) {
                return QString::fromUtf8(t.at(r, c).data(), qsizetype(t.at(r, c).size()));
            };
            out << QStringLiteral("%1:%2 %3/%4 %5 %6 %7").arg(n).arg(s(1), s(2), s(3), s(4), s(5), s(6));
        }
        return out;
    }

    StorageBackends m_backends;
    StorageBackend* m_current = nullptr;
};

void tst_AssocJournal::initTestCase_data() { StorageBackends::addGlobalRows(); }

void tst_AssocJournal::init() { m_current = m_backends.prepareCurrent(); }

// After every test: each client's kept number of products (SQLite) is still its number of
// associations, whatever path the test changed them by.
void tst_AssocJournal::cleanup()
{
    if (m_current && m_current->session)
        QCOMPARE(m_current->wrongCounts(), QString());
}

void tst_AssocJournal::cleanupTestCase() { m_backends.shutdown(); }

void tst_AssocJournal::everySaveIsJournaledAsOneChange()
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QCOMPARE(call(kProdutoCliente, "SetProdutoClie",
                  {produtoClieDelta({{"insert", "0000003", "000002"}, {"insert", "0000003", "000005"}})})
                 .status,
             200);
    // A delete of a pair not stored changes nothing and records nothing; the stored one does.
    QCOMPARE(call(kProdutoCliente, "SetProdutoClie",
                  {produtoClieDelta({{"delete", "0000005", "000001"}, {"delete", "0000001", "000001"}})})
                 .status,
             200);
    // A save without the header is nobody's, and a bulk call is one change of its own.
    QCOMPARE(
        call(kAssociacoes, "AdicionaClientes", {"000004", column("CDCLIENTE", {"0000001", "0000002"})}, {})
            .status,
        200);
    QCOMPARE(
        journal(*m_current),
        (QStringList{"1:I 0000003/000002 José N S", "1:I 0000003/000005 José N S",
                     "2:E 0000001/000001 José N S", "3:I 0000001/000004  N L", "3:I 0000002/000004  N L"}));
    // UTC time of the change, with milliseconds.
    const auto times = m_current->session->queryTable(
        "SELECT DISTINCT CAST(DTALTERACAO AS VARCHAR(30)) FROM ASSOCHIST WHERE CDCLIENTE = '0000003'");
    QCOMPARE(times.rowCount(), std::size_t{1});
    const QString text = QString::fromUtf8(times.at(0, 0).data(), qsizetype(times.at(0, 0).size()));
    const QDateTime at = QDateTime::fromString(QString(text).replace(' ', 'T') + 'Z', Qt::ISODateWithMs);
    QVERIFY2(at.isValid() && at >= before && at <= QDateTime::currentDateTimeUtc().addSecs(1),
             qPrintable(text));
}

// Saves from several keep-alive connections at once, each toggling a pair of its own: on SQLite
// they meet the one writer from several IO threads, some run there while the writer is idle and
// the rest queue for it. Every save commits as its own change, in its connection's order.
void tst_AssocJournal::concurrentSavesAreOneChangeEach()
{
    const QList<QStringList> pairs{
        {"0000003", "000002"}, {"0000003", "000005"}, {"0000001", "000004"}, {"0000002", "000004"}};
    constexpr int kRounds = 25;  // an insert and a delete each
    const QString before = m_current->associations();
    const QByteArray path = "/rpc/" + kProdutoCliente.toUtf8() + "/SetProdutoClie";
    const quint16 port = m_current->server->port();
    std::vector<QList<int>> statuses(pairs.size());
    storagetest::onConnectionsAtOnce(port, int(pairs.size()), [&](int i, testsupport::HttpConnection& conn) {
        for (int r = 0; r < 2 * kRounds; ++r)
            statuses[i] << storagetest::postArgs(
                conn, path, {produtoClieDelta({{r % 2 ? "delete" : "insert", pairs[i][0], pairs[i][1]}})});
    });
    for (const auto& s : statuses)
        QCOMPARE(s, QList<int>(2 * kRounds, 200));
    QCOMPARE(m_current->associations(), before);
    QCOMPARE(m_current->scalar("SELECT COUNT(DISTINCT CDALTERACAO) FROM ASSOCHIST"),
             QString::number(2 * kRounds * pairs.size()));
    for (const auto& pair : pairs) {
        const auto t = m_current->session->queryTable(
            "SELECT IDOPERACAO FROM ASSOCHIST WHERE CDCLIENTE = :C AND CDPRODUTO = :P ORDER BY CDALTERACAO",
            {{"C", pair[0].toStdString()}, {"P", pair[1].toStdString()}});
        QString ops;
        for (std::size_t r = 0; r < t.rowCount(); ++r)
            ops += QString::fromUtf8(t.at(r, 0).data(), qsizetype(t.at(r, 0).size()));
        QCOMPARE(ops, QString("IE").repeated(kRounds));
    }
}

// Two connections at once, each moving its own product between the same two clients with a
// change log of two changes (a removal from one client and an addition to the other), the two
// moving in opposite directions: no save is refused (a lock on a client taken in each log's own
// order would deadlock them), the associations end as they began and every client's number of
// products (checked after every test) holds.
void tst_AssocJournal::crossingChangeLogsAllCommit()
{
    const QStringList clients{"0000003", "0000005"};
    const QStringList products{"000004", "000005"};
    for (int i = 0; i < 2; ++i)
        m_current->session->execute("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES (:C, :P)",
                                    {{"C", clients[i].toStdString()}, {"P", products[i].toStdString()}});
    const QString before = m_current->associations();
    constexpr int kMoves = 30;  // an even number: each product ends where it started
    const QByteArray path = "/rpc/" + kProdutoCliente.toUtf8() + "/SetProdutoClie";
    const quint16 port = m_current->server->port();
    std::vector<QList<int>> statuses(2);
    storagetest::onConnectionsAtOnce(port, 2, [&](int i, testsupport::HttpConnection& conn) {
        QString from = clients[i], to = clients[1 - i];
        for (int m = 0; m < kMoves; ++m) {
            statuses[i] << storagetest::postArgs(
                conn, path, {produtoClieDelta({{"delete", from, products[i]}, {"insert", to, products[i]}})});
            std::swap(from, to);
        }
    });
    for (const auto& st : statuses)
        QCOMPARE(st, QList<int>(kMoves, 200));
    QCOMPARE(m_current->associations(), before);
}

void tst_AssocJournal::rolledBackChangeLeavesNoRow_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("save: an insert, a delete, then a duplicate")
        << kProdutoCliente << "SetProdutoClie"
        << QJsonArray{produtoClieDelta({{"insert", "0000003", "000002"},
                                        {"delete", "0000001", "000001"},
                                        {"insert", "0000001", "000003"}})}
        << 409;
    QTest::newRow("save: a delete, then an unknown client")
        << kProdutoCliente << "SetProdutoClie"
        << QJsonArray{produtoClieDelta({{"delete", "0000002", "000003"}, {"insert", "0000099", "000002"}})}
        << 400;
    QTest::newRow("bulk add: the last client unknown")
        << kAssociacoes << "AdicionaClientes"
        << QJsonArray{"000002", column("CDCLIENTE", {"0000001", "0000002", "0000099"})} << 400;
}

void tst_AssocJournal::rolledBackChangeLeavesNoRow()
{
    QFETCH(QString, object);
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(int, status);
    const QString before = m_current->associations();
    const CallResult r = call(object, method, args);
    QCOMPARE(r.status, status);
    QCOMPARE(m_current->associations(), before);
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST"), QStringLiteral("0"));
}

void tst_AssocJournal::claimedUserHeaderIsChecked_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("user");
    QTest::newRow("plain, blanks trimmed") << QByteArray("  maria  ") << 200 << "maria";
    QTest::newRow("percent-encoded UTF-8") << QByteArray("Jo%C3%A3o%20Silva") << 200 << "João Silva";
    QTest::newRow("a domain's slash") << QByteArray("LOJA%2Fana") << 200 << "LOJA/ana";
    QTest::newRow("sixty bytes") << QByteArray(60, 'a') << 200 << QString(60, 'a');
    QTest::newRow("sixty-one bytes") << QByteArray(61, 'a') << 400 << "";
    QTest::newRow("broken escape") << QByteArray("ana%G1") << 400 << "";
    QTest::newRow("encoded line feed") << QByteArray("ana%0Abeto") << 400 << "";
    QTest::newRow("not UTF-8") << QByteArray("ana%FF%FE") << 400 << "";
    QTest::newRow("half a character") << QByteArray("Jo%C3") << 400 << "";
}

void tst_AssocJournal::claimedUserHeaderIsChecked()
{
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    QFETCH(QString, user);
    const CallResult r = call(kProdutoCliente, "SetProdutoClie",
                              {produtoClieDelta({{"insert", "0000005", "000002"}})}, {{"X-Usuario", header}});
    QCOMPARE(r.status, status);
    if (status != 200) {
        QVERIFY2(r.errorMessage().contains("X-Usuario"), qPrintable(r.errorMessage()));
        QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM PRODUTOCLIENTE WHERE CDCLIENTE = '0000005'"),
                 QStringLiteral("0"));
        return;
    }
    QCOMPARE(journal(*m_current), QStringList{"1:I 0000005/000002 " + user + " N S"});
}

void tst_AssocJournal::tokenUserIsRecordedAsVerified()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != "sqlite")
        QSKIP("the token is the server's, not the database's: checked once");
    AppServerProcess::Options o;
    o.token = QStringLiteral("ana tokA-1");
    o.fixtureSql = QString::fromUtf8(StorageBackends::fixture("base.sql"));
    AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QByteArray body = QJsonDocument(QJsonArray{produtoClieDelta({{"insert", "0000005", "000002"}})})
                                .toJson(QJsonDocument::Compact);
    // The token names ana: the header's claim is not taken.
    const auto r = server.request(
        "POST", "/rpc/PXR05300.rdmProdutoCliente/SetProdutoClie", body,
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer tokA-1"}, {"X-Usuario", "beto"}});
    QCOMPARE(r.status, 200);
    auto session = db::Session::open(server.dbUrl().toStdString());
    StorageBackend view;
    view.session = std::move(session);
    QCOMPARE(journal(view), QStringList{"1:I 0000005/000002 ana S S"});
    server.stop();
}

void tst_AssocJournal::initAddsTheJournalToAnOlderDatabase()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != "sqlite")
        QSKIP("the migration runs the same way on PostgreSQL: checked on a file");
    QTemporaryDir dir;
    const QString url = "sqlite:" + dir.filePath("old.sqlite");
    {
        // A database of version 1, with associations stored.
        auto s = db::Session::open(url.toStdString());
        db::Transaction tx(*s);
        s->executeScript(server::schemaScripts(db::Kind::SQLite).front().sql);
        s->execute("INSERT INTO SCHEMAVERSAO (VERSAO) VALUES (1)");
        tx.commit();
        // The fixture without its emptying of the journal, which version 1 does not have.
        s->executeScript(
            StorageBackends::fixture("base.sql").replace("DELETE FROM ASSOCHIST;", "").toStdString());
    }
    QByteArray out;
    QCOMPARE(AppServerProcess::runTool({"init", "--db", url}, &out), 0);
    auto s = db::Session::open(url.toStdString());
    QCOMPARE(s->queryValue("SELECT MAX(VERSAO) FROM SCHEMAVERSAO").value_or(""),
             std::to_string(server::latestSchemaVersion(db::Kind::SQLite)));
    QCOMPARE(s->queryValue("SELECT COUNT(*) FROM PRODUTOCLIENTE").value_or(""), std::string("5"));
    QCOMPARE(
        s->queryValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ASSOCHIST'")
            .value_or(""),
        std::string("6"));
}

QTEST_GUILESS_MAIN(tst_AssocJournal)
#include "tst_assoc_journal.moc"
