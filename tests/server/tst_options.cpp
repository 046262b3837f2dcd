// The option-set object "Framework.Opcoes" served by a real appserver on loopback: saving,
// listing, loading (names padded to 12) and deleting sets, per screen and user; refusals.
// Every case runs on SQLite (a fresh file) and on PostgreSQL (a database of its own on the
// server named by PC_PG_URL; skipped without it, failed under CI=true).

#include "db/database.h"
#include "support/appserver_process.h"

#include <QCoreApplication>

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <map>
#include <memory>

using testsupport::AppServerProcess;
using testsupport::CallResult;

namespace {

// Each test saves, reads and deletes option sets through calls to a running appserver and looks
// only at the answers. The global data rows repeat every test for each backend: init() starts a
// backend's server on first use, points m_server at it and empties the OPCAOFILTRO table, so tests
// may reuse names. pairsPacket builds the packet a save sends and rowsOf flattens the one a list
// or load returns. The servers live until cleanupTestCase, which stops them before it drops the
// PostgreSQL database.
const QString kObject = QStringLiteral("Framework.Opcoes");

// The two columns are described even when `pairs` is empty, so an empty set is still a well-formed
// packet, with no rows.
QJsonObject pairsPacket(const QList<QPair<QString, QString>>& pairs)
{
    QJsonArray rows;
    for (const auto& [n, v] : pairs)
        rows.append(QJsonArray{n, v});
    return QJsonObject{{"fields",
                        QJsonArray{QJsonObject{{"name", "NMOPCAO"}, {"type", "string"}, {"size", 60}},
                                   QJsonObject{{"name", "VLOPCAO"}, {"type", "string"}, {"size", 4000}}}},
                       {"rows", rows}};
}

// Rows of an answer's packet, each as a list of values.
QList<QStringList> rowsOf(const CallResult& r)
{
    // Missing or null data converts to empty JSON values, so a refused call reads as no rows, just
    // like an empty set; check the status where the difference matters. Values that are not text
    // become empty strings.
    QList<QStringList> out;
    for (const auto& row : r.body.value("data").toObject().value("rows").toArray()) {
        QStringList values;
        for (const auto& v : row.toArray())
            values << v.toString();
        out << values;
    }
    return out;
}

}  // namespace

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();
    void setsSavedListedLoadedAndDeletedPerScreenAndUser();
    void savingReplacesTheWholeSetAndAnEmptySetIsKept();
    void refusedRequests_data();
    void refusedRequests();
    void refusedSaveLeavesStoredSetIntact();

private:
    // Goes to the server of the current backend, so init() must have set m_server.
    CallResult call(const QString& method, const QJsonArray& args)
    {
        return m_server->call(kObject, method, args);
    }
    // One server per backend name, started on first use and kept for the later tests.
    std::map<QString, std::unique_ptr<AppServerProcess>> m_servers;
    // Not owned; points into m_servers.
    AppServerProcess* m_server = nullptr;
    QString m_pgAdmin;
    // Stays empty until PostgreSQL is set up, and so tells cleanupTestCase whether there is a
    // database to drop.
    QString m_pgDatabase;
};

void TestOptions::initTestCase_data()
{
    // Rows added in initTestCase_data are global: Qt Test runs each test function once per
    // backend.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestOptions::init()
{
    QFETCH_GLOBAL(QString, backend);
    // The index operator inserts a null pointer for a new backend, and the reference lets the code
    // below fill that entry in place.
    auto& slot = m_servers[backend];
    if (!slot) {
        AppServerProcess::Options o;
        if (backend == QLatin1String("postgresql")) {
            m_pgAdmin = qEnvironmentVariable("PC_PG_URL");
            // Skipping leaves the entry null, so each later PostgreSQL case comes back here and is
            // skipped as well.
            if (m_pgAdmin.isEmpty()) {
                if (qEnvironmentVariable("CI") == QLatin1String("true"))
                    QFAIL("PC_PG_URL is not set (required under CI)");
                QSKIP("PC_PG_URL is not set: the PostgreSQL rows are skipped");
            }
            // The process id keeps test runs going on at the same time on one server apart.
            m_pgDatabase = QStringLiteral("pc_options_%1").arg(QCoreApplication::applicationPid());
            auto admin = db::Session::open(m_pgAdmin.toStdString());
            // An earlier run with the same process id may have left its database behind.
            admin->execute("DROP DATABASE IF EXISTS " + m_pgDatabase.toStdString());
            admin->execute("CREATE DATABASE " + m_pgDatabase.toStdString());
            // The same server, this process's database.
            const int scheme = m_pgAdmin.indexOf(QLatin1String("://"));
            // Searching from scheme + 3 passes over the two slashes of "://". If the part behind
            // them is `h/adm?x=1`, `slash` is the one before adm and `end` the question mark, and
            // the result is `h/pc_options_42?x=1` for process 42.
            const int query = m_pgAdmin.indexOf(QLatin1Char('?'), scheme + 3);
            const int end = query < 0 ? m_pgAdmin.size() : query;
            int slash = m_pgAdmin.indexOf(QLatin1Char('/'), scheme + 3);
            // Covers a URL without a database name, and one whose only slash is inside the query;
            // the new name then goes right before the query.
            if (slash < 0 || slash > end)
                slash = end;
            o.dbUrl = m_pgAdmin.left(slash) + QLatin1Char('/') + m_pgDatabase + m_pgAdmin.mid(end);
        }
        slot = std::make_unique<AppServerProcess>(o);
        QVERIFY2(slot->start(), qPrintable(slot->errorString()));
    }
    m_server = slot.get();
    // Each case starts from no stored set.
    QVERIFY(db::Session::open(m_server->dbUrl().toStdString())->execute("DELETE FROM OPCAOFILTRO") >= 0);
}

void TestOptions::cleanupTestCase()
{
    // Destroys the server objects first, so that their sessions do not stand in the way of the
    // drop; FORCE ends any that remain.
    m_servers.clear();
    if (!m_pgDatabase.isEmpty())
        db::Session::open(m_pgAdmin.toStdString())
            ->execute("DROP DATABASE IF EXISTS " + m_pgDatabase.toStdString() + " WITH (FORCE)");
}

void TestOptions::setsSavedListedLoadedAndDeletedPerScreenAndUser()
{
    // Holds quotes, doubled quotes, commas and an accented letter, and must come back unchanged.
    const QString lista = QStringLiteral("'1058','0639','D''ÁVILA'");
    CallResult r =
        call("SaveSet",
             {"PXR05301", "ana", "Clientes do Sul",
              pairsPacket({{"stCliente  ", lista}, {"stMunicipio", "'4314902'"}, {"stPais", "'1058'"}})});
    QVERIFY2(r.status == 200, r.raw.constData());
    // A successful save returns null data.
    QVERIFY(r.body.value("data").isNull());
    // The next three sets differ from the first in name, user or screen, so the listings below
    // show that each part of the key separates sets.
    QCOMPARE(call("SaveSet", {"PXR05301", "ana", "Apenas SP", pairsPacket({{"stEstado   ", "'SP'"}})}).status,
             200);
    QCOMPARE(call("SaveSet", {"PXR05301", "bia", "Da Bia", pairsPacket({{"stPais", "'0639'"}})}).status, 200);
    QCOMPARE(call("SaveSet", {"PXR09999", "ana", "Outra tela", pairsPacket({{"x", "1"}})}).status, 200);

    r = call("ListSets", {"PXR05301", "ana"});
    QCOMPARE(r.status, 200);
    // Sorted by name, not by time of saving: "Clientes do Sul" was saved first but comes second.
    // The set of the other screen is absent.
    QCOMPARE(rowsOf(r), (QList<QStringList>{{"Apenas SP"}, {"Clientes do Sul"}}));
    QCOMPARE(rowsOf(call("ListSets", {"PXR05301", "bia"})), (QList<QStringList>{{"Da Bia"}}));
    QCOMPARE(rowsOf(call("ListSets", {"PXR05301", "caio"})), QList<QStringList>{});

    // Names come back padded to 12 characters, values unchanged; the set name loses its blanks.
    r = call("LoadSet", {"PXR05301", "ana", "  Clientes do Sul "});
    QVERIFY2(r.status == 200, r.raw.constData());
    const QJsonArray fields = r.body.value("data").toObject().value("fields").toArray();
    // rowsOf drops the column names, so the column order is checked here before rows are compared
    // by position.
    QCOMPARE(fields.at(0).toObject().value("name").toString(), QStringLiteral("NMOPCAO"));
    QCOMPARE(fields.at(1).toObject().value("name").toString(), QStringLiteral("VLOPCAO"));
    // "stCliente" was saved with two trailing blanks, 11 characters, and returns with three;
    // "stPais" gains six.
    QCOMPARE(rowsOf(r),
             (QList<QStringList>{
                 {"stCliente   ", lista}, {"stMunicipio ", "'4314902'"}, {"stPais      ", "'1058'"}}));

    // Another user's or another screen's set of the same name is not reachable.
    QCOMPARE(call("LoadSet", {"PXR05301", "bia", "Clientes do Sul"}).status, 404);
    QCOMPARE(call("LoadSet", {"PXR09999", "ana", "Clientes do Sul"}).status, 404);

    QCOMPARE(call("DeleteSet", {"PXR05301", "ana", "Clientes do Sul"}).status, 200);
    r = call("LoadSet", {"PXR05301", "ana", "Clientes do Sul"});
    QCOMPARE(r.status, 404);
    QCOMPARE(r.errorCode(), QStringLiteral("not_found"));
    QVERIFY(r.errorMessage().contains(QStringLiteral("Conjunto de opções não encontrado")));
    // Deleting a set that is already gone answers 404, not a silent success.
    QCOMPARE(call("DeleteSet", {"PXR05301", "ana", "Clientes do Sul"}).status, 404);
    // The delete must leave the user's other set and the other user's set alone.
    QCOMPARE(rowsOf(call("ListSets", {"PXR05301", "ana"})), (QList<QStringList>{{"Apenas SP"}}));
    QCOMPARE(rowsOf(call("ListSets", {"PXR05301", "bia"})), (QList<QStringList>{{"Da Bia"}}));
}

void TestOptions::savingReplacesTheWholeSetAndAnEmptySetIsKept()
{
    QCOMPARE(call("SaveSet",
                  {"PXR05301", "dora", "Semanal", pairsPacket({{"stPais", "'1058'"}, {"stRamo", "'12'"}})})
                 .status,
             200);
    // stPais is not sent again and must be gone afterwards: a save replaces the set, it does not
    // merge pairs.
    QCOMPARE(call("SaveSet", {"PXR05301", "dora", "Semanal", pairsPacket({{"stRamo", "'13'"}})}).status, 200);
    QCOMPARE(rowsOf(call("LoadSet", {"PXR05301", "dora", "Semanal"})),
             (QList<QStringList>{{"stRamo      ", "'13'"}}));

    // A set saved with no pairs still exists: it is listed and loads as no pairs.
    QCOMPARE(call("SaveSet", {"PXR05301", "dora", "Semanal", pairsPacket({})}).status, 200);
    CallResult r = call("LoadSet", {"PXR05301", "dora", "Semanal"});
    QCOMPARE(r.status, 200);
    QCOMPARE(rowsOf(r), QList<QStringList>{});
    QCOMPARE(rowsOf(call("ListSets", {"PXR05301", "dora"})), (QList<QStringList>{{"Semanal"}}));

    // Quotes and SQL in names and values are data.
    const QString odd = QStringLiteral("x'); DELETE FROM OPCAOFILTRO; --");
    QCOMPARE(call("SaveSet", {"PXR05301", "dora", odd, pairsPacket({{odd, odd}})}).status, 200);
    // The name is longer than 12 characters, so it is neither padded nor cut.
    QCOMPARE(rowsOf(call("LoadSet", {"PXR05301", "dora", odd})), (QList<QStringList>{{odd, odd}}));
    // "Semanal" and the odd name; had the text run as SQL, the table would have been emptied.
    QCOMPARE(rowsOf(call("ListSets", {"PXR05301", "dora"})).size(), 2);
}

void TestOptions::refusedRequests_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QString>("messagePart");

    // A valid packet, so that in the rows using it only the other argument can be the cause of the
    // refusal.
    const QJsonObject ok = pairsPacket({{"stPais", "'1058'"}});
    QTest::newRow("list: missing user") << "ListSets" << QJsonArray{"PXR05301"} << "Número de argumentos";
    QTest::newRow("list: user not text") << "ListSets" << QJsonArray{"PXR05301", 7} << "deve ser um texto";
    QTest::newRow("load: empty set name")
        << "LoadSet" << QJsonArray{"PXR05301", "ana", "   "} << "Nome do conjunto de opções não informado";
    QTest::newRow("save: empty screen")
        << "SaveSet" << QJsonArray{"", "ana", "A", ok} << "Código da tela não informado";
    // One character over the limit of 20, as the next row is one over 60.
    QTest::newRow("save: screen too long")
        << "SaveSet" << QJsonArray{QString(21, 'P'), "ana", "A", ok} << "excede 20";
    QTest::newRow("save: set name too long")
        << "SaveSet" << QJsonArray{"PXR05301", "ana", QString(61, u'ç'), ok} << "excede 60";
    QTest::newRow("save: control character")
        << "SaveSet" << QJsonArray{"PXR05301", "ana\n", "A", ok} << "caracteres inválidos";
    QTest::newRow("save: pairs not a packet")
        << "SaveSet" << QJsonArray{"PXR05301", "ana", "A", "stPais=1058"} << "pacote de dados";
    QTest::newRow("save: packet without VLOPCAO")
        << "SaveSet"
        << QJsonArray{"PXR05301", "ana", "A",
                      QJsonObject{
                          {"fields",
                           QJsonArray{QJsonObject{{"name", "NMOPCAO"}, {"type", "string"}, {"size", 60}}}},
                          {"rows", QJsonArray{QJsonArray{"stPais"}}}}}
        << "NMOPCAO e VLOPCAO";
    // An empty part accepts any message, as long as there is one.
    QTest::newRow("save: malformed packet")
        << "SaveSet" << QJsonArray{"PXR05301", "ana", "A", QJsonObject{{"fields", 3}}} << "";
    // Names are compared without regard to case or trailing blanks, so these two count as the same
    // pair.
    QTest::newRow("save: same pair twice, case and padding")
        << "SaveSet"
        << QJsonArray{"PXR05301", "ana", "A", pairsPacket({{"stPais", "1"}, {"STPAIS      ", "2"}})}
        << "aparece mais de uma vez";
    QTest::newRow("save: empty pair name")
        << "SaveSet" << QJsonArray{"PXR05301", "ana", "A", pairsPacket({{"  ", "1"}})}
        << "nome da opção não informado";
    // The NUL is added as a QChar because a QString built from a C string ends at the first NUL.
    QTest::newRow("save: NUL in a value")
        << "SaveSet"
        << QJsonArray{"PXR05301", "ana", "A", pairsPacket({{"stPais", QString("'10") + QChar(0) + "58'"}})}
        << "caractere nulo";
}

void TestOptions::refusedRequests()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(QString, messagePart);
    const CallResult r = call(method, args);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode(), QStringLiteral("bad_request"));
    // contains() is true for an empty part, so the separate check for a non-empty message is what
    // tests the malformed packet row.
    QVERIFY2(!r.errorMessage().isEmpty() && r.errorMessage().contains(messagePart),
             qPrintable(r.errorMessage()));
}

void TestOptions::refusedSaveLeavesStoredSetIntact()
{
    QCOMPARE(call("SaveSet", {"PXR05301", "eva", "Fixo", pairsPacket({{"stPais", "'1058'"}})}).status, 200);
    // The first pair is valid on its own and only the second repeats it. If pairs were stored
    // before the whole packet was checked, the value 1 or a missing set would show up below.
    QCOMPARE(
        call("SaveSet", {"PXR05301", "eva", "Fixo", pairsPacket({{"stPais", "1"}, {"stpais", "2"}})}).status,
        400);
    // The value from the first save must still be there, not the refused 1 or 2.
    QCOMPARE(rowsOf(call("LoadSet", {"PXR05301", "eva", "Fixo"})),
             (QList<QStringList>{{"stPais      ", "'1058'"}}));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
