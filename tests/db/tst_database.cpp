// Every case runs twice: on a fresh SQLite file and on PostgreSQL (PC_PG_URL, one schema per
// case so runs can share the server).
#include "db/database.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <thread>

using namespace std::string_literals;

namespace QTest {
template <>
inline char* toString(const std::string& s)
{
    return qstrdup(s.c_str());
}
template <>
inline char* toString(const std::string_view& s)
{
    return qstrdup(std::string(s).c_str());
}
template <>
inline char* toString(const std::optional<std::string>& s)
{
    return qstrdup(s ? ("\"" + *s + "\"").c_str() : "(nada)");
}
}  // namespace QTest

namespace {

std::string envText(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Fails the calling test with the database's detail when `f` throws.
#define DB_CHECK(expr)                                                                                       \
    do {                                                                                                     \
        try {                                                                                                \
            expr;                                                                                            \
        } catch (const db::Error& e_) {                                                                      \
            QFAIL(qPrintable(QString::fromStdString(std::string(e_.what()) + " | " + e_.detail())));         \
        }                                                                                                    \
    } while (false)

class ThrowingSink : public ds::RowSink {
public:
    explicit ThrowingSink(int after) : m_after(after) {}
    void fields(const std::vector<ds::FieldDesc>&) override {}
    void row(std::span<const std::string_view>) override
    {
        if (++m_rows == m_after)
            throw std::runtime_error("destino recusou a linha");
    }

private:
    int m_after;
    int m_rows = 0;
};

}  // namespace

class tst_Database : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void invalidUrlIsRejected_data();
    void invalidUrlIsRejected();
    void redactUrlHidesPassword_data();
    void redactUrlHidesPassword();
    void unreachableDatabaseReportsWithoutPassword();

    void namedParameters_data();
    void namedParameters();
    void missingParameterIsAnError();
    void parameterNamesAsTheDatabaseReadsThem_data();
    void parameterNamesAsTheDatabaseReadsThem();
    void valueListOf50000Codes();
    void injectionStringsStayValues_data();
    void injectionStringsStayValues();
    void nulInsideAValueIsABadRequest();
    void nullsBindAndReadAsEmpty();
    void utf8RoundTrips();

    void queryTableNamesSizesAndText();
    void queryValueFirstValueOrNothing();
    void executeCountsAffectedRows();
    void errorsCarryDatabaseMessage();
    void sinkFailureLeavesSessionUsable();
    void executeScriptRunsAllOrReportsError();

    void transactionRollsBackUnlessCommitted();
    void commitAfterFailedStatementNeverFakesSuccess();
    void foreignKeysAreEnforced();
    void sqlitePragmasInForce();
    void secondWriterWaitsForFirst();

    void repeatedStatementRebindsEveryCall();
    void failedStatementLeavesCacheUsable();
    void schemaChangeShowsInRepeatedQuery_data();
    void schemaChangeShowsInRepeatedQuery();
    void repeatedQuerySeesOtherSessionsWrites();
    void sinkRunningSameQueryGetsItsOwn();
    void manyDistinctStatementsStayBounded();

    void slotReplacesOnlyABrokenSession();

private:
    std::unique_ptr<db::Session> openSession();
    bool isPg() const { return m_kind == db::Kind::PostgreSQL; }

    QTemporaryDir m_dir;
    int m_case = 0;
    db::Kind m_kind = db::Kind::SQLite;
    std::string m_url;
    std::string m_schema;
    std::unique_ptr<db::Session> m_db;
};

void tst_Database::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void tst_Database::initTestCase() { QVERIFY(m_dir.isValid()); }

void tst_Database::init()
{
    QFETCH_GLOBAL(QString, backend);
    ++m_case;
    m_schema.clear();
    if (backend == "sqlite") {
        m_kind = db::Kind::SQLite;
        m_url = "sqlite:" + m_dir.filePath(QStringLiteral("caso %1.db").arg(m_case)).toStdString();
    } else {
        m_kind = db::Kind::PostgreSQL;
        m_url = envText("PC_PG_URL");
        if (m_url.empty()) {
            if (envText("CI") == "true")
                QFAIL("PC_PG_URL não definido na integração contínua");
            QSKIP("PC_PG_URL não definido");
        }
        m_schema =
            "tst_db_" + std::to_string(QCoreApplication::applicationPid()) + "_" + std::to_string(m_case);
    }
    DB_CHECK(m_db = openSession());
    QVERIFY(m_db);
}

std::unique_ptr<db::Session> tst_Database::openSession()
{
    auto s = db::Session::open(m_url);
    if (!m_schema.empty()) {
        s->executeScript("CREATE SCHEMA IF NOT EXISTS " + m_schema + "; SET search_path TO " + m_schema);
    }
    return s;
}

void tst_Database::cleanup()
{
    if (m_db && !m_schema.empty()) {
        try {
            m_db->executeScript("ROLLBACK; DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
        } catch (const db::Error& e) {
            qWarning("limpeza: %s", e.what());
        }
    }
    m_db.reset();
}

void tst_Database::invalidUrlIsRejected_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("other scheme") << "mysql://u:segredo@host/db";
    QTest::newRow("sqlite without path") << "sqlite:";
    QTest::newRow("key=value form") << "host=/tmp dbname=x password=segredo";
    QTest::newRow("bare path") << "/tmp/x.db";
}

void tst_Database::invalidUrlIsRejected()
{
    QFETCH(QString, url);
    try {
        db::Session::open(url.toStdString());
        QFAIL("URL aceita");
    } catch (const db::Error& e) {
        const std::string what = e.what();
        QVERIFY2(what.starts_with("Endereço de banco de dados inválido"), e.what());
        QVERIFY2(what.find("segredo") == std::string::npos, e.what());
    }
}

void tst_Database::redactUrlHidesPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("user and password") << "postgresql://ana:s3nh@@db.local:5432/prod"
                                       << "postgresql://ana:***@db.local:5432/prod";
    QTest::newRow("password in query") << "postgresql://ana@/prod?host=/tmp/pg&password=s3nh&sslmode=disable"
                                       << "postgresql://ana@/prod?host=/tmp/pg&password=***&sslmode=disable";
    QTest::newRow("both") << "postgres://ana:x@h/d?PASSWORD=y"
                          << "postgres://ana:***@h/d?PASSWORD=***";
    QTest::newRow("no password") << "postgresql://ana@h/d"
                                 << "postgresql://ana@h/d";
    QTest::newRow("sqlite path untouched") << "sqlite:/tmp/a:b@c.db"
                                           << "sqlite:/tmp/a:b@c.db";
    QTest::newRow("key=value") << "host=h password='a b' user=u"
                               << "host=h password=*** user=u";
}

void tst_Database::redactUrlHidesPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(db::redactUrl(url.toStdString())), expected);
}

void tst_Database::unreachableDatabaseReportsWithoutPassword()
{
    std::string url;
    std::string dbWords;  // what the database's own message names
    if (isPg()) {
        // A reachable server and a role that does not exist: the server's own message comes
        // back, the password (as written and decoded) does not.
        const std::size_t at = m_url.find('@');
        QVERIFY(at != std::string::npos);
        url = "postgresql://papel_inexistente:S3gr3d0%21xy" + m_url.substr(at) + "&password=Outr0S3gr3d0";
        dbWords = "papel_inexistente";
    } else {
        url = "sqlite:" + m_dir.filePath("pasta inexistente/x.db").toStdString();
        dbWords = "unable to open";
    }
    try {
        db::Session::open(url);
        QFAIL("conexão aceita");
    } catch (const db::Error& e) {
        const std::string all = std::string(e.what()) + "\n" + e.detail();
        QVERIFY2(all.starts_with("Não foi possível"), all.c_str());
        QVERIFY2(all.find(dbWords) != std::string::npos, all.c_str());
        for (const char* secret : {"S3gr3d0%21xy", "S3gr3d0!xy", "Outr0S3gr3d0"})
            QVERIFY2(all.find(secret) == std::string::npos, all.c_str());
        QCOMPARE(e.code(), "unavailable"s);
    }
}

void tst_Database::namedParameters_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("pgOnly");
    QTest::newRow("used twice") << "SELECT :V || '-' || :V"
                                << "ab-ab" << false;
    QTest::newRow("names ignore case") << "SELECT :v || :V"
                                       << "abab" << false;
    QTest::newRow("integer") << "SELECT :N + 1"
                             << "42" << false;
    QTest::newRow("colon inside literal") << "SELECT ':W' || :V || 'it''s :W'"
                                          << ":Wabit's :W" << false;
    QTest::newRow("comments") << "SELECT /* :W */ :V -- :W\n"
                              << "ab" << false;
    QTest::newRow("quoted identifier") << "SELECT :V AS \":W\""
                                       << "ab" << false;
    QTest::newRow("cast") << "SELECT :V::text || :N::text"
                          << "ab41" << true;
    QTest::newRow("dollar quote") << "SELECT $q$:W$q$ || :V"
                                  << ":Wab" << true;
    QTest::newRow("escape string") << "SELECT E'\\' :W' || :V"
                                   << "' :Wab" << true;
}

void tst_Database::namedParameters()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(bool, pgOnly);
    if (pgOnly && !isPg())
        QSKIP("sintaxe só do PostgreSQL");
    std::optional<std::string> v;
    DB_CHECK(v = m_db->queryValue(sql.toStdString(),
                                  {{"V", "ab"s}, {"N", std::int64_t{41}}, {"UNUSED", db::Null{}}}));
    QVERIFY(v);
    QCOMPARE(QString::fromStdString(*v), expected);
}

void tst_Database::missingParameterIsAnError()
{
    try {
        m_db->queryValue("SELECT :A || :FALTA", {{"A", "x"s}});
        QFAIL("consulta sem parâmetro aceita");
    } catch (const db::Error& e) {
        QCOMPARE(std::string(e.what()), "Parâmetro não informado: FALTA"s);
    }
    // A positional mark would take a named parameter's value.
    const std::string positional = isPg() ? "SELECT :A || $1" : "SELECT :A || ?";
    QVERIFY_THROWS_EXCEPTION(db::Error, m_db->queryValue(positional, {{"A", "x"s}}));
}

// The one reading of parameters, checked against the database running the text. The rows
// marked "framework" are those where the framework's own reading found other names before it
// took them from here.
void tst_Database::parameterNamesAsTheDatabaseReadsThem_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("database");  // the one the row is for; empty for both
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");  // with V = "ab"
    QTest::newRow("doubled quote stays in the literal") << "SELECT 'it''s :W' || :V"
                                                        << "" << QStringList{"V"} << "it's :Wab";
    QTest::newRow("quoted identifier") << "SELECT :V AS \":W\""
                                       << "" << QStringList{"V"} << "ab";
    QTest::newRow("comments") << "SELECT /* :W */ :V -- :W\n"
                              << "" << QStringList{"V"} << "ab";
    QTest::newRow("names in order of first use") << "SELECT :V || :w || :V"
                                                 << "" << QStringList{"V", "w"} << "ababab";
    QTest::newRow("framework: first spelling kept, not upper-cased") << "SELECT :v || :V"
                                                                     << "" << QStringList{"v"} << "abab";
    QTest::newRow("cast after a parameter") << "SELECT :V::text"
                                            << "postgresql" << QStringList{"V"} << "ab";
    QTest::newRow("framework: E string with an escaped quote")
        << "SELECT E'it\\'s :W' || :V"
        << "postgresql" << QStringList{"V"} << "it's :Wab";
    QTest::newRow("framework: dollar-quoted string") << "SELECT $q$ :W $q$ || :V"
                                                     << "postgresql" << QStringList{"V"} << " :W ab";
    QTest::newRow("framework: bracket identifier") << "SELECT :V AS [:W]"
                                                   << "sqlite" << QStringList{"V"} << "ab";
    QTest::newRow("framework: backquoted identifier") << "SELECT :V AS `:W`"
                                                      << "sqlite" << QStringList{"V"} << "ab";
}

void tst_Database::parameterNamesAsTheDatabaseReadsThem()
{
    QFETCH(QString, sql);
    QFETCH(QString, database);
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    if (!database.isEmpty() && database != (isPg() ? "postgresql" : "sqlite"))
        QSKIP("sintaxe de outro banco de dados");
    QStringList found;
    for (const std::string& n : db::paramNames(sql.toStdString(), m_kind))
        found << QString::fromStdString(n);
    QCOMPARE(found, names);
    std::optional<std::string> v;
    DB_CHECK(v = m_db->queryValue(sql.toStdString(), {{"V", "ab"s}, {"W", "ab"s}}));
    QVERIFY(v);
    QCOMPARE(QString::fromStdString(*v), expected);
}

void tst_Database::valueListOf50000Codes()
{
    DB_CHECK(m_db->executeScript(
        "CREATE TABLE CODIGO (CD VARCHAR(10) PRIMARY KEY);"
        "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 100000) "
        "INSERT INTO CODIGO (CD) SELECT CAST(I AS VARCHAR(10)) FROM N;"));
    db::ValueList list;
    for (int i = 2; i <= 100000; i += 2)
        list.values.push_back(std::to_string(i));
    // Codes that match nothing, including ones that would break a spliced list.
    list.values.insert(list.values.end(), {"0", "1') OR ('1'='1", "O'Brien", "\"x\"", "\\", ""});
    QCOMPARE(list.values.size(), std::size_t{50006});
    const std::string sql =
        "SELECT COUNT(*), MIN(CAST(CD AS INTEGER)) FROM CODIGO WHERE " + m_db->inList("CD", "LISTA");
    ds::Table t;
    DB_CHECK(t = m_db->queryTable(sql, {{"LISTA", list}}));
    QCOMPARE(t.at(0, 0), "50000");
    QCOMPARE(t.at(0, 1), "2");

    std::optional<std::string> none;
    DB_CHECK(none = m_db->queryValue("SELECT COUNT(*) FROM CODIGO WHERE " + m_db->inList("CD", "L"),
                                     {{"L", db::ValueList{}}}));
    QCOMPARE(*none, "0"s);
}

void tst_Database::injectionStringsStayValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("drop table") << "'; DROP TABLE PESSOA; --";
    QTest::newRow("or true") << "x' OR '1'='1";
    QTest::newRow("backslash quote") << "\\'; DELETE FROM PESSOA; --";
    QTest::newRow("parameter marks") << ":NOME $1 ? @x";
    QTest::newRow("comment opener") << "/* -- */ */";
    QTest::newRow("dollar quote") << "$$; DROP TABLE PESSOA; $$";
}

void tst_Database::injectionStringsStayValues()
{
    QFETCH(QString, value);
    const std::string v = value.toStdString();
    DB_CHECK(m_db->executeScript("CREATE TABLE PESSOA (NOME VARCHAR(100));"
                                 "INSERT INTO PESSOA VALUES ('ana'), ('bia');"));
    long long n = 0;
    DB_CHECK(n = m_db->execute("INSERT INTO PESSOA (NOME) VALUES (:NOME)", {{"NOME", v}}));
    QCOMPARE(n, 1LL);
    ds::Table t;
    DB_CHECK(
        t = m_db->queryTable("SELECT NOME FROM PESSOA WHERE NOME = :NOME OR NOME = :NOME", {{"NOME", v}}));
    QCOMPARE(t.rowCount(), std::size_t{1});
    QCOMPARE(t.at(0, 0), std::string_view(v));
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM PESSOA"), "3"s);
}

// A NUL inside a value is the caller's fault, refused before the database sees it and told as
// such (code bad_request), so a server answers 400 rather than an internal error.
void tst_Database::nulInsideAValueIsABadRequest()
{
    const std::string withNul("a\0b", 3);
    const auto codeOf = [&](const db::Params& params, std::string_view sql) -> std::string {
        try {
            m_db->queryTable(sql, params);
        } catch (const db::Error& e) {
            return e.code();
        }
        return "accepted";
    };
    const std::string sql = "SELECT COUNT(*) FROM (SELECT 'a' AS X) T WHERE " + m_db->inList("X", "L");
    QCOMPARE(codeOf({{"L", db::ValueList{{"a", withNul}}}}, sql), "bad_request"s);
    if (isPg())
        QCOMPARE(codeOf({{"V", withNul}}, "SELECT CAST(:V AS TEXT)"), "bad_request"s);
    // the session goes on
    QCOMPARE(*m_db->queryValue(sql, {{"L", db::ValueList{{"a"}}}}), "1"s);
}

void tst_Database::nullsBindAndReadAsEmpty()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE T (ID INTEGER, X VARCHAR(10));"));
    DB_CHECK(m_db->execute("INSERT INTO T VALUES (1, :X)", {{"X", db::Null{}}}));
    DB_CHECK(m_db->execute("INSERT INTO T VALUES (2, NULL)"));
    DB_CHECK(m_db->execute("INSERT INTO T VALUES (3, :X)", {{"X", ""s}}));
    // A bound Null is SQL NULL, not an empty string (PostgreSQL keeps '' distinct).
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM T WHERE X IS NULL"), "2"s);
    const ds::Table t = m_db->queryTable("SELECT X, ID FROM T ORDER BY ID");
    QCOMPARE(t.rowCount(), std::size_t{3});
    for (std::size_t r = 0; r < 3; ++r)
        QCOMPARE(t.at(r, 0), "");
    QCOMPARE(t.at(2, 1), "3");
}

void tst_Database::utf8RoundTrips()
{
    const std::string text = "Açaí & Pão de Queijo — São João, ÇÑÜ 日本 😀";
    DB_CHECK(m_db->executeScript("CREATE TABLE T (NOME VARCHAR(100));"));
    DB_CHECK(m_db->execute("INSERT INTO T VALUES (:N)", {{"N", text}}));
    QCOMPARE(*m_db->queryValue("SELECT NOME FROM T"), text);
    // Stored as characters, not as bytes re-read in another encoding.
    QCOMPARE(*m_db->queryValue("SELECT LENGTH(NOME) FROM T"), "41"s);
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM T WHERE NOME = :N", {{"N", text}}), "1"s);
}

void tst_Database::queryTableNamesSizesAndText()
{
    DB_CHECK(
        m_db->executeScript("CREATE TABLE CLIENTE (CdCliente VARCHAR(21), nmfantclie VARCHAR(60), DTCAD DATE,"
                            " VLLIM NUMERIC(10,2));"
                            "INSERT INTO CLIENTE VALUES ('0001', 'ACME', '2024-03-05', 2.5);"
                            "INSERT INTO CLIENTE VALUES ('0002', 'Beta', NULL, 1000);"));
    ds::Table t;
    DB_CHECK(t = m_db->queryTable("SELECT CdCliente, nmfantclie AS Fantasia, DTCAD, VLLIM, 7 * 6 AS calc"
                                  " FROM CLIENTE ORDER BY CdCliente",
                                  {}, {{"cdcliente", 21}, {"DTCAD", 10, ds::FieldType::Date}}));
    const std::vector<ds::FieldDesc> expected{{"CDCLIENTE", ds::FieldType::String, 21},
                                              {"FANTASIA", ds::FieldType::String, 20},
                                              {"DTCAD", ds::FieldType::Date, 10},
                                              {"VLLIM", ds::FieldType::String, 20},
                                              {"CALC", ds::FieldType::String, 20}};
    QCOMPARE(t.fields(), expected);
    QCOMPARE(t.rowCount(), std::size_t{2});
    QCOMPARE(t.at(0, 0), "0001");
    QCOMPARE(t.at(0, 1), "ACME");
    QCOMPARE(t.at(0, 2), "2024-03-05");
    QCOMPARE(t.at(0, 3), "2.5" + std::string(isPg() ? "0" : ""));
    QCOMPARE(t.at(0, 4), "42");
    QCOMPARE(t.at(1, 2), "");
    QCOMPARE(t.at(1, 3), isPg() ? "1000.00" : "1000");

    // An empty result still describes its columns.
    DB_CHECK(t = m_db->queryTable("SELECT CdCliente FROM CLIENTE WHERE 1 = 0"));
    QCOMPARE(t.fieldCount(), std::size_t{1});
    QCOMPARE(t.fields()[0].name, "CDCLIENTE"s);
    QCOMPARE(t.rowCount(), std::size_t{0});
}

void tst_Database::queryValueFirstValueOrNothing()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE T (A VARCHAR(5), B INTEGER);"
                                 "INSERT INTO T VALUES ('x', 1), ('y', 2);"));
    QCOMPARE(m_db->queryValue("SELECT A FROM T ORDER BY B DESC"), std::optional("y"s));
    QCOMPARE(m_db->queryValue("SELECT A FROM T WHERE B > :B", {{"B", std::int64_t{5}}}),
             std::optional<std::string>());
    QCOMPARE(m_db->queryValue("SELECT NULL"), std::optional(""s));
}

void tst_Database::executeCountsAffectedRows()
{
    long long n = -1;
    DB_CHECK(n = m_db->execute("CREATE TABLE T (A INTEGER)"));
    QCOMPARE(n, 0LL);
    DB_CHECK(n = m_db->execute("INSERT INTO T VALUES (1), (2), (3)"));
    QCOMPARE(n, 3LL);
    DB_CHECK(n = m_db->execute("UPDATE T SET A = A + 10 WHERE A >= :A", {{"A", std::int64_t{2}}}));
    QCOMPARE(n, 2LL);
    // DDL after DML reports nothing changed, not the previous statement's count.
    DB_CHECK(n = m_db->execute("CREATE TABLE U (A INTEGER)"));
    QCOMPARE(n, 0LL);
    DB_CHECK(n = m_db->execute("DELETE FROM T WHERE A = 99"));
    QCOMPARE(n, 0LL);
}

void tst_Database::errorsCarryDatabaseMessage()
{
    DB_CHECK(m_db->execute("CREATE TABLE T (A VARCHAR(5) PRIMARY KEY)"));
    DB_CHECK(m_db->execute("INSERT INTO T VALUES ('x')"));
    try {
        m_db->execute("INSERT INTO T VALUES (:A)", {{"A", "x"s}});
        QFAIL("chave duplicada aceita");
    } catch (const db::Error& e) {
        QCOMPARE(e.code(), "conflict"s);
        QVERIFY2(std::string(e.what()).starts_with("Registro já existe"), e.what());
        QVERIFY2(e.detail().find("INSERT INTO T") != std::string::npos, e.detail().c_str());
    }
    try {
        m_db->queryValue("SELEC 1");
        QFAIL("SQL inválido aceito");
    } catch (const db::Error& e) {
        QVERIFY2(std::string(e.what()).starts_with("Erro no banco de dados: "), e.what());
        QVERIFY2(std::string(e.what()).find("SELEC") != std::string::npos, e.what());
        QVERIFY(e.code().empty());
    }
    try {
        m_db->execute("INSERT INTO T VALUES ('y'); INSERT INTO T VALUES ('z')");
        QFAIL("dois comandos aceitos");
    } catch (const db::Error&) {}
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM T"), "1"s);
}

void tst_Database::sinkFailureLeavesSessionUsable()
{
    DB_CHECK(
        m_db->executeScript("CREATE TABLE T (A INTEGER);"
                            "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 5000) "
                            "INSERT INTO T SELECT I FROM N;"));
    ThrowingSink sink(10);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_db->query("SELECT A FROM T", {}, sink));
    // The rest of the result was discarded: the session answers the next statement.
    QCOMPARE(m_db->queryValue("SELECT COUNT(*) FROM T WHERE A > :A", {{"A", std::int64_t{4990}}}),
             std::optional("10"s));
}

void tst_Database::executeScriptRunsAllOrReportsError()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE A1 (X INTEGER PRIMARY KEY);\n"
                                 "-- comentário; com ponto e vírgula\n"
                                 "CREATE TABLE A2 (X INTEGER REFERENCES A1 (X));\n"
                                 "INSERT INTO A1 VALUES (1);"));
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM A1"), "1"s);
    try {
        m_db->executeScript("INSERT INTO A1 VALUES (2); CREATE TABEL X (Y INTEGER);");
        QFAIL("script inválido aceito");
    } catch (const db::Error& e) {
        QVERIFY2(std::string(e.what()).starts_with("Erro ao executar script"), e.what());
    }
}

void tst_Database::transactionRollsBackUnlessCommitted()
{
    DB_CHECK(m_db->execute("CREATE TABLE T (A INTEGER)"));
    {
        db::Transaction tx(*m_db);
        m_db->execute("INSERT INTO T VALUES (1)");
    }
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM T"), "0"s);
    try {
        db::Transaction tx(*m_db);
        m_db->execute("INSERT INTO T VALUES (2)");
        m_db->execute("INSERT INTO NAO_EXISTE VALUES (3)");
        tx.commit();
        QFAIL("comando inválido aceito");
    } catch (const db::Error&) {}
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM T"), "0"s);
    {
        db::Transaction tx(*m_db);
        m_db->execute("INSERT INTO T VALUES (4)");
        tx.commit();
        QVERIFY_THROWS_EXCEPTION(db::Error, tx.commit());
    }
    QCOMPARE(*m_db->queryValue("SELECT A FROM T"), "4"s);
    // Committed work is visible to another session.
    std::unique_ptr<db::Session> other;
    DB_CHECK(other = openSession());
    QCOMPARE(*other->queryValue("SELECT COUNT(*) FROM T"), "1"s);
}

void tst_Database::commitAfterFailedStatementNeverFakesSuccess()
{
    DB_CHECK(m_db->execute("CREATE TABLE T (A INTEGER PRIMARY KEY)"));
    bool committed = false;
    {
        db::Transaction tx(*m_db);
        m_db->execute("INSERT INTO T VALUES (1)");
        QVERIFY_THROWS_EXCEPTION(db::Error, m_db->execute("INSERT INTO T VALUES (1)"));
        try {
            tx.commit();
            committed = true;
        } catch (const db::Error& e) {
            QVERIFY2(std::string(e.what()).starts_with("Transação desfeita"), e.what());
        }
    }
    // PostgreSQL aborts the whole transaction, SQLite only the failed statement: either way
    // a commit reported as done has stored its work, and one that failed stored nothing.
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM T"), committed ? "1"s : "0"s);
    QCOMPARE(committed, !isPg());
    DB_CHECK(m_db->execute("INSERT INTO T VALUES (2)"));
}

void tst_Database::foreignKeysAreEnforced()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE PAI (ID INTEGER PRIMARY KEY);"
                                 "CREATE TABLE FILHO (PAI INTEGER REFERENCES PAI (ID));"
                                 "INSERT INTO PAI VALUES (1);"));
    DB_CHECK(m_db->execute("INSERT INTO FILHO VALUES (1)"));
    QVERIFY_THROWS_EXCEPTION(db::Error, m_db->execute("INSERT INTO FILHO VALUES (2)"));
    QCOMPARE(*m_db->queryValue("SELECT COUNT(*) FROM FILHO"), "1"s);
}

void tst_Database::sqlitePragmasInForce()
{
    if (isPg())
        QSKIP("só SQLite");
    QCOMPARE(m_db->backendName(), "sqlite3"s);
    QCOMPARE(*m_db->queryValue("PRAGMA journal_mode"), "wal"s);
    QCOMPARE(*m_db->queryValue("PRAGMA synchronous"), "2"s);
    QCOMPARE(*m_db->queryValue("PRAGMA foreign_keys"), "1"s);
    QCOMPARE(*m_db->queryValue("PRAGMA busy_timeout"), "5000"s);
}

void tst_Database::secondWriterWaitsForFirst()
{
    QCOMPARE(m_db->backendName(), isPg() ? "postgresql"s : "sqlite3"s);
    DB_CHECK(m_db->executeScript("CREATE TABLE CONTADOR (N INTEGER);"
                                 "INSERT INTO CONTADOR VALUES (0);"));
    std::unique_ptr<db::Session> second;
    DB_CHECK(second = openSession());

    auto first = std::make_unique<db::Transaction>(*m_db);
    m_db->execute("UPDATE CONTADOR SET N = N + 1");

    QAtomicInt finished = 0;
    std::string failure;
    std::thread writer([&] {
        try {
            // Reads, then writes: on SQLite a plain BEGIN would fail here at once with
            // SQLITE_BUSY instead of waiting for the first writer.
            db::Transaction tx(*second);
            second->queryValue("SELECT N FROM CONTADOR");
            second->execute("UPDATE CONTADOR SET N = N + 1");
            tx.commit();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        finished = 1;
    });
    QTest::qWait(300);
    const bool waited = finished.loadAcquire() == 0;
    first->commit();
    first.reset();
    writer.join();
    QVERIFY2(failure.empty(), failure.c_str());
    QVERIFY(waited);
    QCOMPARE(*m_db->queryValue("SELECT N FROM CONTADOR"), "2"s);
}

// Rows of a query as "a|b" lines, for comparing whole results.
class LinesSink : public ds::RowSink {
public:
    std::vector<std::string> columns;
    std::vector<std::string> lines;
    void fields(const std::vector<ds::FieldDesc>& f) override
    {
        columns.clear();
        for (const auto& d : f)
            columns.push_back(d.name);
    }
    void row(std::span<const std::string_view> values) override
    {
        std::string line;
        for (std::size_t i = 0; i < values.size(); ++i)
            line += (i ? "|" : "") + std::string(values[i]);
        lines.push_back(std::move(line));
    }
};

void tst_Database::repeatedStatementRebindsEveryCall()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE T (CD VARCHAR(10) PRIMARY KEY, N INTEGER)"));
    const std::string insert = "INSERT INTO T (CD, N) VALUES (:CD, :N)";
    for (int i = 1; i <= 20; ++i)
        DB_CHECK(QCOMPARE(
            m_db->execute(insert, {{"CD", "c" + std::to_string(i)}, {"N", std::int64_t{i * 10}}}), 1LL));
    DB_CHECK(m_db->execute(insert, {{"CD", "nulo"s}, {"N", db::Null{}}}));
    const std::string byCode = "SELECT N FROM T WHERE CD = :CD";
    const std::string inList = "SELECT CD FROM T WHERE " + m_db->inList("CD", "L") + " ORDER BY N";
    // Each call sees its own values only, also when other statements run in between and when
    // a call binds NULL or finds nothing.
    for (int i = 20; i >= 1; --i) {
        QCOMPARE(m_db->queryValue(byCode, {{"CD", "c" + std::to_string(i)}}),
                 std::optional(std::to_string(i * 10)));
        LinesSink rows;
        m_db->query(inList, {{"L", db::ValueList{{"c" + std::to_string(i), "c1", "zz"}}}}, rows);
        QCOMPARE(rows.lines.size(), i == 1 ? 1u : 2u);
    }
    QCOMPARE(m_db->queryValue(byCode, {{"CD", "nenhum"s}}), std::nullopt);
    QCOMPARE(m_db->queryValue(byCode, {{"CD", "nulo"s}}), std::optional(""s));
    QCOMPARE(m_db->queryValue("SELECT COUNT(*) FROM T WHERE N IS NULL"), std::optional("1"s));
}

void tst_Database::failedStatementLeavesCacheUsable()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE T (CD VARCHAR(10) PRIMARY KEY)"));
    const std::string insert = "INSERT INTO T (CD) VALUES (:CD)";
    DB_CHECK(m_db->execute(insert, {{"CD", "a"s}}));
    for (int round = 0; round < 3; ++round) {
        try {
            m_db->execute(insert, {{"CD", "a"s}});
            QFAIL("chave repetida aceita");
        } catch (const db::Error& e) {
            QCOMPARE(e.code(), "conflict"s);
        }
        // A missing parameter fails before the statement runs.
        QVERIFY_THROWS_EXCEPTION(db::Error, m_db->execute(insert, {}));
        QCOMPARE(m_db->execute(insert, {{"CD", "b" + std::to_string(round)}}), 1LL);
    }
    // A sink failing mid-result, then the same query in a transaction that commits.
    DB_CHECK(
        m_db->executeScript("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 100) "
                            "INSERT INTO T SELECT 'n' || CAST(I AS VARCHAR(5)) FROM N"));
    const std::string all = "SELECT CD FROM T ORDER BY CD";
    ThrowingSink failing(5);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_db->query(all, {}, failing));
    {
        db::Transaction tx(*m_db);
        DB_CHECK(m_db->execute(insert, {{"CD", "tx"s}}));
        LinesSink rows;
        DB_CHECK(m_db->query(all, {}, rows));
        QCOMPARE(rows.lines.size(), 105u);
        DB_CHECK(tx.commit());
    }
    QCOMPARE(m_db->queryValue("SELECT COUNT(*) FROM T"), std::optional("105"s));
}

void tst_Database::schemaChangeShowsInRepeatedQuery_data()
{
    QTest::addColumn<bool>("otherSession");
    QTest::newRow("same session") << false;
    QTest::newRow("other session") << true;
}

void tst_Database::schemaChangeShowsInRepeatedQuery()
{
    QFETCH(bool, otherSession);
    DB_CHECK(m_db->executeScript("CREATE TABLE T (A VARCHAR(5)); INSERT INTO T VALUES ('a')"));
    const std::string star = "SELECT * FROM T";
    LinesSink before;
    DB_CHECK(m_db->query(star, {}, before));
    QCOMPARE(before.columns, std::vector<std::string>{"A"});
    std::unique_ptr<db::Session> other;
    if (otherSession)
        DB_CHECK(other = openSession());
    db::Session& changer = otherSession ? *other : *m_db;
    DB_CHECK(changer.executeScript("ALTER TABLE T ADD COLUMN B VARCHAR(5) DEFAULT 'b'"));
    LinesSink after;
    DB_CHECK(m_db->query(star, {}, after));
    QCOMPARE(after.columns, (std::vector<std::string>{"A", "B"}));
    QCOMPARE(after.lines, std::vector<std::string>{"a|b"});
    // A table dropped under the statement is an error, and one made anew is found again.
    DB_CHECK(changer.executeScript("DROP TABLE T"));
    QVERIFY_THROWS_EXCEPTION(db::Error, m_db->queryValue(star));
    DB_CHECK(changer.executeScript("CREATE TABLE T (C VARCHAR(5)); INSERT INTO T VALUES ('c')"));
    QCOMPARE(m_db->queryValue(star), std::optional("c"s));
}

void tst_Database::repeatedQuerySeesOtherSessionsWrites()
{
    DB_CHECK(m_db->executeScript("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (1)"));
    std::unique_ptr<db::Session> writer;
    DB_CHECK(writer = openSession());
    const std::string count = "SELECT COUNT(*) FROM T";
    for (int i = 1; i <= 5; ++i) {
        // A kept statement must not hold the snapshot of its last run.
        QCOMPARE(m_db->queryValue(count), std::optional(std::to_string(i)));
        DB_CHECK(writer->execute("INSERT INTO T VALUES (:A)", {{"A", std::int64_t{i}}}));
    }
    // The reader holds no lock that keeps a writer out.
    db::Transaction tx(*writer);
    DB_CHECK(writer->execute("DELETE FROM T"));
    DB_CHECK(tx.commit());
    QCOMPARE(m_db->queryValue(count), std::optional("0"s));
}

namespace {
// For every row, runs the query it is reading again with the row's value.
class NestedSink : public ds::RowSink {
public:
    NestedSink(db::Session& s, std::string sql) : m_s(s), m_sql(std::move(sql)) {}
    std::vector<std::string> inner;
    void fields(const std::vector<ds::FieldDesc>&) override {}
    void row(std::span<const std::string_view> values) override
    {
        LinesSink rows;
        m_s.query(m_sql, {{"A", std::string(values[0])}}, rows);
        inner.push_back(std::to_string(rows.lines.size()));
    }

private:
    db::Session& m_s;
    std::string m_sql;
};
}  // namespace

void tst_Database::sinkRunningSameQueryGetsItsOwn()
{
    if (isPg())
        QSKIP("uma conexão PostgreSQL roda um comando por vez");
    DB_CHECK(m_db->executeScript("CREATE TABLE T (A INTEGER);"
                                 "INSERT INTO T VALUES (1), (2), (3)"));
    const std::string sql = "SELECT A FROM T WHERE A >= :A ORDER BY A";
    NestedSink sink(*m_db, sql);
    DB_CHECK(m_db->query(sql, {{"A", "1"s}}, sink));
    QCOMPARE(sink.inner, (std::vector<std::string>{"3", "2", "1"}));
    QCOMPARE(m_db->queryValue(sql, {{"A", "2"s}}), std::optional("2"s));
}

void tst_Database::manyDistinctStatementsStayBounded()
{
    // More distinct texts than the session keeps: old ones leave, and come back correctly.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 300; ++i) {
            const std::string sql = "SELECT :V + " + std::to_string(i);
            QCOMPARE(m_db->queryValue(sql, {{"V", std::int64_t{round}}}),
                     std::optional(std::to_string(i + round)));
        }
    }
    if (isPg()) {
        // Statements that left the cache are released on the server too.
        QCOMPARE(m_db->queryValue("SELECT 1"), std::optional("1"s));
        const auto held = m_db->queryValue("SELECT COUNT(*) FROM pg_prepared_statements");
        QVERIFY(held);
        QVERIFY2(std::stoi(*held) <= 130, held->c_str());
        QVERIFY(std::stoi(*held) >= 100);
    }
}

// A slot hands out its session until a fault breaks it; then the next use opens a new one with
// the URL and options the slot was given. A statement's own error keeps the session. On
// PostgreSQL a backend the server ended while the session was idle is noticed before any
// statement is sent.
void tst_Database::slotReplacesOnlyABrokenSession()
{
    db::SessionOptions options;
    options.busyTimeout = std::chrono::milliseconds(4321);
    options.statementTimeout = std::chrono::milliseconds(4321);
    db::SessionSlot slot(m_url, options);
    QVERIFY(!slot.current());
    db::Session* first = nullptr;
    DB_CHECK(first = &slot.session());
    QCOMPARE(slot.opened(), 1u);
    DB_CHECK(first->execute("CREATE TEMP TABLE MARCA (X INTEGER)"));  // lives as long as its session

    QVERIFY_THROWS_EXCEPTION(db::Error, first->execute("SELECT * FROM TABELA_QUE_NAO_EXISTE"));
    QCOMPARE(&slot.session(), first);
    QCOMPARE(slot.opened(), 1u);

    const std::string table = isPg() ? m_schema + ".T" : "T";
    DB_CHECK(first->execute(isPg() ? "SET default_transaction_read_only = on" : "PRAGMA query_only = ON"));
    try {
        first->execute("CREATE TABLE " + table + " (A INTEGER)");
        QFAIL("a write was accepted on a read-only session");
    } catch (const db::Error& e) {
        QCOMPARE(e.fault(), db::Fault::ReadOnly);
    }
    QVERIFY(first->broken());

    db::Session* second = nullptr;
    DB_CHECK(second = &slot.session());
    QCOMPARE(slot.opened(), 2u);
    QVERIFY(!second->broken());
    QVERIFY_THROWS_EXCEPTION(db::Error, second->execute("SELECT * FROM MARCA"));
    QCOMPARE(second->queryValue(isPg() ? "SHOW statement_timeout" : "PRAGMA busy_timeout"),
             std::optional(isPg() ? "4321ms"s : "4321"s));
    DB_CHECK(second->execute("CREATE TABLE " + table + " (A INTEGER)"));  // the refused write, now allowed

    if (!isPg()) {
        QVERIFY(second->stillOpen());
        return;
    }
    const std::string backend = second->queryValue("SELECT pg_backend_pid()").value_or("");
    const db::Params pid{{"P", backend}};
    QCOMPARE(m_db->queryValue("SELECT pg_terminate_backend(CAST(:P AS integer))", pid), std::optional("t"s));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !m_db->queryValue("SELECT 1 FROM pg_stat_activity WHERE pid = CAST(:P AS integer)", pid);
        },
        5000));
    QVERIFY(!second->broken());  // nothing was read from the connection yet
    QVERIFY(!second->stillOpen());
    QVERIFY(second->broken());
    std::optional<std::string> now;
    DB_CHECK(now = slot.session().queryValue("SELECT pg_backend_pid()"));
    QVERIFY(now && *now != backend);
    QCOMPARE(slot.opened(), 3u);
}

QTEST_GUILESS_MAIN(tst_Database)
#include "tst_database.moc"
