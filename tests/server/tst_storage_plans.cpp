// The query plans of the product-client table's reads on the medium demo data set (100,000
// clients, about 300,000 associations), built by "appserver init --demo medium", once on SQLite
// and once on PostgreSQL (global data rows): every filter criterion and the common combinations
// read the index made for them, no read scans CLIENTE or PRODUTOCLIENTE whole, and whether a
// client has products (IDPOSSUI) is read from the client's own row. The plans are asked of the
// database itself (EXPLAIN QUERY PLAN, EXPLAIN) for the very SQL the server runs, with values
// bound as the server binds them. The country is no such criterion: one country often holds most
// clients, and the databases may then rightly read CLIENTE whole.

#include "db/database.h"
#include "server/associacoes.h"
#include "server/produto_cliente.h"
#include "support/appserver_process.h"
#include "support/pg_scratch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <map>
#include <memory>

namespace {

// A filter criterion as the server's lists are numbered (argument order), with codes that the
// medium demo data holds.
struct CriterionCodes {
    const char* param;
    const char* codes;  // JSON array
};
const CriterionCodes kCodes[9] = {
    {"LCLIENTE", R"(["00000101","00020202","00040303","00060404","00080505"])"},
    {"LRAMO", R"(["4"])"},
    {"LPAIS", R"(["0639"])"},
    {"LESTADO", R"(["1058SP","1058MG","1058RJ"])"},
    {"LMUNICIPIO", R"(["1058SP0001"])"},
    {"LOPERRESP", R"(["OP002"])"},
    {"LSEGMENTO", R"(["GOV"])"},
    {"LORIGEM", R"(["TEL"])"},
    {"LQUALIFICA", R"(["D"])"},
};
enum : int { Cliente, Ramo, Pais, Estado, Municipio, Operador, Segmento, Origem, Qualifica };

// The plan of `sql` as lines of text: SQLite's EXPLAIN QUERY PLAN details, PostgreSQL's EXPLAIN.
QStringList planOf(db::Session& s, const std::string& sql, const db::Params& params)
{
    const bool pg = s.kind() == db::Kind::PostgreSQL;
    const ds::Table t = s.queryTable((pg ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, params);
    QStringList out;
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        out << QString::fromStdString(std::string(t.at(r, pg ? 0 : t.fieldCount() - 1)));
    return out;
}

// PostgreSQL's plan of `sql` as run (EXPLAIN ANALYZE without timing), to see the rows and the
// table pages each node visited.
QStringList analyzedPlanOf(db::Session& s, const std::string& sql, const db::Params& params = {})
{
    const ds::Table t = s.queryTable("EXPLAIN (ANALYZE, TIMING OFF) " + sql, params);
    QStringList out;
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        out << QString::fromStdString(std::string(t.at(r, 0)));
    return out;
}

// The filter's arguments for the criteria `lists` (kCodes, each list bound as the server binds
// it) and, with `dates`, the year 2020 of "Cliente desde"; `used` marks the lists in use.
db::Params filterParams(const QList<int>& lists, bool dates, std::array<bool, 9>& used)
{
    db::Params params;
    for (int i : lists) {
        used[static_cast<std::size_t>(i)] = true;
        db::ValueList list;
        for (const auto& c : QJsonDocument::fromJson(kCodes[i].codes).array())
            list.values.push_back(c.toString().toStdString());
        params.push_back({kCodes[i].param, std::move(list)});
    }
    if (dates) {
        params.push_back({"DTINI", std::string("2020-01-01")});
        params.push_back({"DTFIM", std::string("2020-12-31")});
    }
    return params;
}

// Lines of `plan` that read `table` (aliased `alias` in the SQL) whole: a SQLite SCAN (of the
// table or a full walk of one of its indexes), a PostgreSQL sequential scan.
QStringList fullScans(const QStringList& plan, const QString& table, const QString& alias)
{
    QStringList out;
    const QRegularExpression sqlite(QStringLiteral("^SCAN (%1|%2)\\b").arg(table, alias));
    const QRegularExpression pg(QStringLiteral("Seq Scan on %1\\b").arg(table.toLower()));
    for (const QString& line : plan)
        if (sqlite.match(line.trimmed()).hasMatch() || pg.match(line).hasMatch())
            out << line;
    return out;
}

bool readsIndex(const QStringList& plan, const QString& index)
{
    const QRegularExpression re(QStringLiteral("\\b%1\\b").arg(index),
                                QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : plan)
        if (re.match(line).hasMatch() && !line.trimmed().startsWith("SCAN"))
            return true;
    return false;
}

}  // namespace

class tst_StoragePlans : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void cleanupTestCase();
    void filterReadsTheIndexOfItsCriteria_data();
    void filterReadsTheIndexOfItsCriteria();
    void ownershipIsReadFromTheClientRow_data();
    void ownershipIsReadFromTheClientRow();
    void demoCountsEachClientsProducts();
    void productListReadsOneIndexAlone();
    void tableReadsReadByKey_data();
    void tableReadsReadByKey();
    void journalChangesReadTheirIndex_data();
    void journalChangesReadTheirIndex();

private:
    // The session on the backend of the current global row; nullptr (the test skipped or
    // failed) when there is none.
    db::Session* session();

    QTemporaryDir m_dir;
    testsupport::ScratchPgDatabase m_pg;
    QString m_pgWhy;
    std::map<QString, std::unique_ptr<db::Session>> m_sessions;
};

void tst_StoragePlans::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void tst_StoragePlans::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QMap<QString, QString> urls{{"sqlite", "sqlite:" + m_dir.filePath("medium.db")}};
    if (m_pg.create("plans", &m_pgWhy))
        urls["postgresql"] = m_pg.url();
    for (auto it = urls.begin(); it != urls.end(); ++it) {
        QByteArray out;
        const int rc = testsupport::AppServerProcess::runTool(
            {"init", "--db", it.value(), "--demo", "medium"}, &out, 240000);
        QVERIFY2(rc == 0, out.constData());
        auto s = db::Session::open(it.value().toStdString());
        // A journal of one addition per association, as a bulk load writes it.
        s->execute("INSERT INTO ASSOCHIST (CDALTERACAO, IDOPERACAO, CDCLIENTE, CDPRODUTO, NMUSUARIO, "
                   "IDUSUVERIF, DTALTERACAO, IDORIGEM) SELECT 1, 'I', CDCLIENTE, CDPRODUTO, 'carga', 'N', "
                   "'2026-01-01 00:00:00.000', 'L' FROM PRODUTOCLIENTE");
        s->execute("ANALYZE ASSOCHIST");
        m_sessions[it.key()] = std::move(s);
    }
}

void tst_StoragePlans::cleanupTestCase() { m_sessions.clear(); }

db::Session* tst_StoragePlans::session()
{
    QFETCH_GLOBAL(QString, backend);
    auto it = m_sessions.find(backend);
    if (it != m_sessions.end())
        return it->second.get();
    if (m_pgWhy.startsWith("skip:"))
        QTest::qSkip(qPrintable(m_pgWhy.mid(5)), __FILE__, __LINE__);
    else
        QTest::qFail(qPrintable("no PostgreSQL database: " + m_pgWhy), __FILE__, __LINE__);
    return nullptr;
}

void tst_StoragePlans::filterReadsTheIndexOfItsCriteria_data()
{
    QTest::addColumn<QList<int>>("lists");
    QTest::addColumn<bool>("dates");
    // The index that the plan reads CLIENTE by, on each database (alternatives separated by |).
    QTest::addColumn<QString>("sqliteIndex");
    QTest::addColumn<QString>("pgIndex");

    struct Row {
        const char* name;
        QList<int> lists;
        const char* index;  // without dates; with dates it is <index>_DESDE on SQLite
        // PostgreSQL, which estimates every code from its statistics: another index that may
        // drive the read (<other>_DESDE), or none.
        const char* pgOther = nullptr;
    };
    const Row rows[] = {
        {"state", {Estado}, "IXCLIENTE_ESTADO"},
        {"municipality", {Municipio}, "IXCLIENTE_MUNICIPIO"},
        {"line of business", {Ramo}, "IXCLIENTE_CDATIVCLI"},
        {"segment", {Segmento}, "IXCLIENTE_CDSEGMER"},
        {"origin", {Origem}, "IXCLIENTE_CDMODODIVULG"},
        {"qualification", {Qualifica}, "IXCLIENTE_CDQUALIF"},
        {"operator", {Operador}, "IXCLIENTE_CDOPERADOR"},
        // With several criteria the most selective one's index drives the read.
        {"municipality and segment", {Municipio, Segmento}, "IXCLIENTE_MUNICIPIO"},
        // The three states hold 38% of the clients, the qualification 20%.
        {"state and qualification", {Estado, Qualifica}, "IXCLIENTE_ESTADO", "IXCLIENTE_CDQUALIF"},
    };
    for (const Row& r : rows) {
        const QString desde = QString(r.index) + "_DESDE";
        const QString pg = r.pgOther ? desde + "|" + r.pgOther + "_DESDE" : desde;
        QTest::newRow(r.name) << r.lists << false << QString(r.index) << pg;
        QTest::newRow(qPrintable(QString(r.name) + ", dates")) << r.lists << true << desde << pg;
    }
    const QString key = "sqlite_autoindex_CLIENTE_1|cliente_pkey";
    QTest::newRow("client list") << QList<int>{Cliente} << false << key << key;
    QTest::newRow("client list, dates") << QList<int>{Cliente} << true << key << key;
    QTest::newRow("client list and state") << QList<int>{Cliente, Estado} << false << key << key;
    QTest::newRow("dates") << QList<int>{} << true << "IXCLIENTE_DTCLIEDESDE"
                           << "IXCLIENTE_DTCLIEDESDE";
}

// The plan of the filter of each row: CLIENTE read through `index` (one of the names separated
// by |), never whole.
void tst_StoragePlans::filterReadsTheIndexOfItsCriteria()
{
    QFETCH(QList<int>, lists);
    QFETCH(bool, dates);
    QFETCH(QString, sqliteIndex);
    QFETCH(QString, pgIndex);
    db::Session* s = session();
    if (!s)
        return;
    const QString index = s->kind() == db::Kind::PostgreSQL ? pgIndex : sqliteIndex;
    std::array<bool, 9> used{};
    const db::Params params = filterParams(lists, dates, used);
    const QStringList plan = planOf(*s, server::aplicaFiltroSql(*s, used, dates), params);
    const QString text = plan.join('\n');
    QVERIFY2(fullScans(plan, "CLIENTE", "C").isEmpty(), qPrintable(text));
    bool found = false;
    for (const QString& name : index.split('|'))
        found = found || readsIndex(plan, name);
    QVERIFY2(found, qPrintable("expected " + index + " in:\n" + text));
}

void tst_StoragePlans::ownershipIsReadFromTheClientRow_data()
{
    QTest::addColumn<QList<int>>("lists");
    QTest::addColumn<bool>("dates");
    QTest::addColumn<int>("ownership");
    const std::pair<const char*, server::Ownership> choices[] = {
        {"todos", server::Ownership::Any},
        {"com produtos", server::Ownership::WithProducts},
        {"sem produtos", server::Ownership::WithoutProducts}};
    for (const auto& [name, o] : choices) {
        QTest::addRow("states and dates, %s", name) << QList<int>{Estado} << true << int(o);
        QTest::addRow("segment, %s", name) << QList<int>{Segmento} << false << int(o);
        QTest::addRow("client list, %s", name) << QList<int>{Cliente} << false << int(o);
    }
}

// Whether a client has products (IDPOSSUI, and the "com produtos" / "sem produtos" choice): on
// SQLite read from the client's row (QTPRODUTOS), the filter's plan never reading PRODUTOCLIENTE;
// on PostgreSQL
// PRODUTOCLIENTE is searched by its key from the index alone (an index-only scan that visits no
// table page on the freshly loaded data).
void tst_StoragePlans::ownershipIsReadFromTheClientRow()
{
    QFETCH(QList<int>, lists);
    QFETCH(bool, dates);
    QFETCH(int, ownership);
    db::Session* s = session();
    if (!s)
        return;
    std::array<bool, 9> used{};
    const db::Params params = filterParams(lists, dates, used);
    const std::string sql = server::aplicaFiltroSql(*s, used, dates, server::Ownership(ownership));
    if (s->kind() == db::Kind::PostgreSQL) {
        const QString text = analyzedPlanOf(*s, sql, params).join('\n');
        QVERIFY2(text.contains(QRegularExpression("Index Only Scan using \\w+ on produtocliente pc")),
                 qPrintable(text));
        QVERIFY2(!text.contains(QRegularExpression("Seq Scan on produtocliente|Heap Fetches: [1-9]")),
                 qPrintable(text));
        return;
    }
    const QString text = planOf(*s, sql, params).join('\n');
    QVERIFY2(!text.contains(QRegularExpression("\\bPRODUTOCLIENTE\\b|\\bPC\\b",
                                               QRegularExpression::CaseInsensitiveOption)),
             qPrintable(text));
}

// SQLite: the demo loader wrote each client's number of products equal to its associations.
void tst_StoragePlans::demoCountsEachClientsProducts()
{
    db::Session* s = session();
    if (!s)
        return;
    if (s->kind() != db::Kind::SQLite)
        QSKIP("PostgreSQL keeps no count");
    QCOMPARE(s->queryValue("SELECT COUNT(*) FROM CLIENTE C WHERE C.QTPRODUTOS <> (SELECT COUNT(*) FROM "
                           "PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = C.CDCLIENTE)"),
             std::optional<std::string>("0"));
    QVERIFY(s->queryValue("SELECT COUNT(*) FROM CLIENTE WHERE QTPRODUTOS > 0")
            != std::optional<std::string>("0"));
}

// The list of every product in tree order (GetProduto) reads one index that holds all its
// columns in that order: no visit of PRODUTO's rows, no sort (PostgreSQL: an index-only scan
// that fetches no table page on the freshly loaded data).
void tst_StoragePlans::productListReadsOneIndexAlone()
{
    db::Session* s = session();
    if (!s)
        return;
    const std::string& sql = server::produtoClienteSql(s->kind()).getProduto;
    if (s->kind() == db::Kind::SQLite) {
        const QString text = planOf(*s, sql, {}).join('\n');
        QVERIFY2(text.contains(QRegularExpression("^SCAN P USING COVERING INDEX IXPRODUTO_ARVORE$")),
                 qPrintable(text));
        QVERIFY2(!text.contains("TEMP B-TREE"), qPrintable(text));
        return;
    }
    const QString text = analyzedPlanOf(*s, sql).join('\n');
    QVERIFY2(text.contains(QRegularExpression("^Index Only Scan using ixproduto_arvore on produto p")),
             qPrintable(text));
    QVERIFY2(text.contains("Heap Fetches: 0"), qPrintable(text));
    QVERIFY2(!text.contains("Sort"), qPrintable(text));
}

void tst_StoragePlans::tableReadsReadByKey_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("index");  // the index that PRODUTOCLIENTE is read by
    QTest::newRow("GetProdutoClie") << "GetProdutoClie"
                                    << "sqlite_autoindex_PRODUTOCLIENTE_1|produtocliente_pkey";
    QTest::newRow("GetCliProduto") << "GetCliProduto"
                                   << "IXPRODUTOCLIENTE_CDPRODUTO";
    QTest::newRow("GetVCdCliProduto") << "GetVCdCliProduto"
                                      << "sqlite_autoindex_PRODUTOCLIENTE_1|produtocliente_pkey|"
                                         "IXPRODUTOCLIENTE_CDPRODUTO";
}

// The reads of one client's or one product's associations search PRODUTOCLIENTE by its key or
// its product index and read CLIENTE and PRODUTO by key, never whole.
void tst_StoragePlans::tableReadsReadByKey()
{
    QFETCH(QString, method);
    QFETCH(QString, index);
    db::Session* s = session();
    if (!s)
        return;
    const auto& sql = server::produtoClienteSql(s->kind());
    const db::Params params{{"CDCLIENTE", std::string("00050000")}, {"CDPRODUTO", std::string("000577")}};
    const std::string& text = method == "GetProdutoClie" ? sql.getProdutoClie
        : method == "GetCliProduto"                      ? sql.getCliProduto
                                                         : sql.getVCdCliProduto;
    const QStringList plan = planOf(*s, text, params);
    const QString all = plan.join('\n');
    for (const auto& [table, alias] :
         {std::pair{"PRODUTOCLIENTE", "PC"}, std::pair{"CLIENTE", "C"}, std::pair{"PRODUTO", "P"}})
        QVERIFY2(fullScans(plan, table, alias).isEmpty(), qPrintable(all));
    bool found = false;
    for (const QString& name : index.split('|'))
        found = found || readsIndex(plan, name);
    QVERIFY2(found, qPrintable("expected " + index + " in:\n" + all));
}

void tst_StoragePlans::journalChangesReadTheirIndex_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("after");
    QTest::addColumn<QString>("index");
    for (bool after : {true, false}) {
        const char* suffix = after ? ", after a change" : ", newest";
        QTest::newRow(qPrintable(QString("client") + suffix))
            << "CDCLIENTE"
            << "00050000" << after << "IXASSOCHIST_CLIENTE_SEQ";
        QTest::newRow(qPrintable(QString("product") + suffix))
            << "CDPRODUTO"
            << "000577" << after << "IXASSOCHIST_PRODUTO_SEQ";
    }
}

// The changes of one client (one product) after a change id, or its newest change, read one
// range of the index that leads with the side and goes on with NRSEQHIST: ASSOCHIST is never
// read whole, and SQLite sorts nothing.
void tst_StoragePlans::journalChangesReadTheirIndex()
{
    QFETCH(QString, column);
    QFETCH(QString, key);
    QFETCH(bool, after);
    QFETCH(QString, index);
    db::Session* s = session();
    if (!s)
        return;
    db::Params params{{"K", key.toStdString()}, {"U", std::string("carga")}, {"V", std::string("N")}};
    if (after)
        params.push_back({"D", std::int64_t{1000}});
    const QStringList plan = planOf(*s, server::alteracoesSql(qPrintable(column), after), params);
    const QString text = plan.join('\n');
    QVERIFY2(fullScans(plan, "ASSOCHIST", "H").isEmpty(), qPrintable(text));
    QVERIFY2(readsIndex(plan, index), qPrintable("expected " + index + " in:\n" + text));
    QVERIFY2(!text.contains("TEMP B-TREE"), qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_StoragePlans)
#include "tst_storage_plans.moc"
