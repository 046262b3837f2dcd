// The read-only SQL query on the shared database module, on a real SQLite file and on
// PostgreSQL (PC_PG_URL): per-database texts, parameters (one value for every occurrence),
// declared result fields, and the module's opening from settings.

#include "dataset/datasource.h"
#include "dataset/errors.h"
#include "db/database.h"
#include "framework/adoib_query.h"
#include "framework/dialogs.h"
#include "framework/dtm_db_geral.h"
#include "framework/settings.h"
#include "support/gui_driver.h"
#include "support/settings_host.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char* kFixture = "CREATE TABLE PAIS (CDPAIS VARCHAR(4) PRIMARY KEY, NMPAIS VARCHAR(30));"
                       "CREATE TABLE ESTADO (CDPAIS VARCHAR(4), SGESTADO VARCHAR(2), NMESTADO VARCHAR(30),"
                       "  PRIMARY KEY (CDPAIS, SGESTADO));"
                       "CREATE TABLE CLIENTE (CDCLIENTE VARCHAR(21) PRIMARY KEY, NMFANTCLIE VARCHAR(50),"
                       "  NRINSJURCLIE VARCHAR(20), IDTPIJURCLIE VARCHAR(1), IDCLIEATIV VARCHAR(1));"
                       "INSERT INTO PAIS VALUES ('1058', 'BRASIL');"
                       "INSERT INTO PAIS VALUES ('0249', 'ESTADOS UNIDOS');"
                       "INSERT INTO ESTADO VALUES ('1058', 'SP', 'SAO PAULO');"
                       "INSERT INTO ESTADO VALUES ('1058', 'RS', 'RIO GRANDE DO SUL');"
                       "INSERT INTO ESTADO VALUES ('0249', 'TX', 'TEXAS');"
                       "INSERT INTO CLIENTE VALUES ('C1', 'ALFA', '12345678000195', 'J', 'S');"
                       "INSERT INTO CLIENTE VALUES ('C2', 'BETA', '12345678909', 'F', 'S');"
                       "INSERT INTO CLIENTE VALUES ('C3', 'GAMA INATIVA', '98765432000110', 'J', 'N');";

// The state lookup of the filter dialog: P_CDPAIS occurs twice.
void defineEstado(fw::TADOIBQuery& q)
{
    q.SQL = QStringList{"SELECT",
                        "   ES.NMESTADO,",
                        "   ES.SGESTADO,",
                        "   ES.CDPAIS||ES.SGESTADO AS ESTADO,",
                        "   PA.NMPAIS",
                        "FROM",
                        "   ESTADO ES, PAIS PA",
                        "WHERE",
                        "   (PA.CDPAIS = ES.CDPAIS) AND",
                        "   ((INSTR(:P_CDPAIS, ES.CDPAIS) <> 0) OR (:P_CDPAIS = 'T'))",
                        "ORDER BY",
                        "   ES.SGESTADO,ES.CDPAIS"};
    q.SQL_ORACLE = q.SQL;
    q.SQL_MSSQL = q.SQL;
    q.SQL_MSSQL[9] = "   ((CHARINDEX(ES.CDPAIS,:P_CDPAIS) <> 0) OR (:P_CDPAIS = 'T'))";
    q.SQL_IB = q.SQL;
    q.SQL_IB[6] = "   ESTADO ES, PAIS PA, PARAM(:P_CDPAIS) P1";
    q.SQL_IB[9] = "   ((INSTR(P1.PARAM, ES.CDPAIS) <> 0) OR (P1.PARAM= 'T'))";
    q.AddField("NMESTADO", 30, "Estado");
    q.AddField("SGESTADO", 2, "Sigla");
    q.AddField("ESTADO", 6, {}, false);
    q.AddField("NMPAIS", 30, "País");
}

// The client search of the maintenance screen, with its fields declared in another order than
// the SELECT's.
void definePesqCliente(fw::TADOIBQuery& q)
{
    q.SQL = QStringList{"SELECT ",
                        "   CDCLIENTE,",
                        "   NMFANTCLIE,",
                        "   NRINSJURCLIE,",
                        "   IDTPIJURCLIE",
                        "FROM ",
                        "   CLIENTE",
                        "WHERE",
                        "   IDCLIEATIV <> 'N' AND",
                        "   ((NRINSJURCLIE =:P_NRINSJURCLIE) OR",
                        "   (:P_TNRINSJURCLIE = 'T'))",
                        "ORDER BY ",
                        "   NMFANTCLIE"};
    q.AddField("NRINSJURCLIE", 20, "Inscrição");
    q.AddField("CDCLIENTE", 21, "Código", false, true);
    q.AddField("NMFANTCLIE", 50, "Nome");
    q.AddField("IDTPIJURCLIE", 1, {}, false);
}

QStringList column(const fw::TADOIBQuery& q, const char* field)
{
    const ds::RecordSet& rs = q.Query();
    const int col = rs.fieldByName(field).index();
    QStringList out;
    for (int r = 0; r < rs.recordCount(); ++r)
        out << QString::fromStdString(std::string(rs.valueAt(r, col)));
    return out;
}

}  // namespace

class TstAdoibQuery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void oneValueServesEveryOccurrence_data();
    void oneValueServesEveryOccurrence();
    void parametersAreThoseTheDatabaseReads_data();
    void parametersAreThoseTheDatabaseReads();
    void resultHasTheDeclaredFieldsReadOnly_data() { databases(); }
    void resultHasTheDeclaredFieldsReadOnly();
    void parameterValuesNeverChangeTheSql_data() { databases(); }
    void parameterValuesNeverChangeTheSql();
    void failuresLeaveTheQueryClosed_data() { databases(); }
    void failuresLeaveTheQueryClosed();

    void variantChosenPerBackend_data();
    void variantChosenPerBackend();
    void moduleOpensFromSettingWithoutShowingPasswords();
    void lookupOpensAClosedQueryThroughItsSql_data() { databases(); }
    void lookupOpensAClosedQueryThroughItsSql();

    void lostSessionIsReplacedOnTheNextUse_data();
    void lostSessionIsReplacedOnTheNextUse();
    void plainErrorKeepsTheSession_data();
    void plainErrorKeepsTheSession();
    void failedReopeningIsReportedAndTriedAgain();

private:
    void databases();
    // The URL of the database of the current row, its schema (PostgreSQL) chosen in the URL
    // itself, so that every session opened from it sees the fixture.
    QString rowUrl() const;
    QTemporaryDir m_dir;
    QString m_sqliteUrl;
    QString m_pgUrl;
    std::string m_schema;
};

void TstAdoibQuery::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_sqliteUrl = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("geral.sqlite"));
    db::Session::open(m_sqliteUrl.toStdString())->executeScript(kFixture);

    m_pgUrl = qEnvironmentVariable("PC_PG_URL");
    if (!m_pgUrl.isEmpty()) {
        m_schema = "tst_adoib_" + std::to_string(QCoreApplication::applicationPid()) + "_"
            + std::to_string(QRandomGenerator::global()->bounded(1000000));
        auto s = db::Session::open(m_pgUrl.toStdString());
        s->executeScript("CREATE SCHEMA " + m_schema + "; SET search_path TO " + m_schema + ";"
                         + "CREATE FUNCTION " + m_schema + ".INSTR(TEXT, TEXT) RETURNS INTEGER AS "
                         + "$$ SELECT strpos($1, $2) $$ LANGUAGE SQL IMMUTABLE STRICT;" + kFixture);
    }
}

void TstAdoibQuery::cleanupTestCase()
{
    fw::dtmDBGeral().close();
    if (!m_schema.empty())
        db::Session::open(m_pgUrl.toStdString())->executeScript("DROP SCHEMA " + m_schema + " CASCADE");
}

void TstAdoibQuery::databases()
{
    QTest::addColumn<QString>("database");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TstAdoibQuery::init()
{
    const QString database =
        QTest::currentDataTag() ? QString::fromLatin1(QTest::currentDataTag()) : QString();
    if (database.startsWith(QLatin1String("postgresql"))) {
        if (m_pgUrl.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("PC_PG_URL não definido na integração contínua");
            QSKIP("PC_PG_URL não definido");
        }
        fw::dtmDBGeral().open(m_pgUrl);
        fw::dtmDBGeral().session().executeScript("SET search_path TO " + m_schema);
    } else {
        fw::dtmDBGeral().open(m_sqliteUrl);
    }
}

void TstAdoibQuery::cleanup() { fw::dtmDBGeral().close(); }

void TstAdoibQuery::oneValueServesEveryOccurrence_data()
{
    QTest::addColumn<QString>("paises");
    QTest::addColumn<QStringList>("estados");
    for (const char* database : {"sqlite", "postgresql"}) {
        auto row = [&](const char* name) { return std::string(database) + " " + name; };
        QTest::newRow(row("one country").c_str()) << "'1058'" << QStringList{"RS", "SP"};
        QTest::newRow(row("two countries").c_str()) << "'1058','0249'" << QStringList{"RS", "SP", "TX"};
        QTest::newRow(row("all").c_str()) << "T" << QStringList{"RS", "SP", "TX"};
        QTest::newRow(row("empty list").c_str()) << "" << QStringList{};
    }
}

void TstAdoibQuery::oneValueServesEveryOccurrence()
{
    QFETCH(QString, paises);
    QFETCH(QStringList, estados);
    fw::TADOIBQuery qryEstado("qryEstado");
    defineEstado(qryEstado);
    qryEstado.ParamByName("p_cdpais").setAsString(paises);
    qryEstado.Open();
    QVERIFY(qryEstado.Active());
    QCOMPARE(qryEstado.IsEmpty(), estados.isEmpty());
    QCOMPARE(column(qryEstado, "SGESTADO"), estados);
    if (!estados.isEmpty()) {
        QCOMPARE(qryEstado.Query().recNo(), 0);
        QVERIFY(column(qryEstado, "ESTADO").contains(QStringLiteral("1058SP")));
    }
}

// The query's parameters are those its database reads in the text. The framework once read them
// by its own rules: it took a quote escaped in a PostgreSQL E'' string for the literal's end, so
// ParamByName refused the text's real parameter and the query could not be opened.
void TstAdoibQuery::parametersAreThoseTheDatabaseReads_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");  // with P_V = "ab"
    QTest::newRow("sqlite literal with a doubled quote") << "SELECT 'it''s :P_W' || :P_V AS X"
                                                         << "it's :P_Wab";
    QTest::newRow("sqlite bracket identifier") << "SELECT :P_V AS [:P_W]"
                                               << "ab";
    QTest::newRow("postgresql E string with an escaped quote") << "SELECT E'it\\'s :P_W' || :P_V AS X"
                                                               << "it's :P_Wab";
    QTest::newRow("postgresql dollar-quoted string") << "SELECT $q$:P_W$q$ || :P_V AS X"
                                                     << ":P_Wab";
}

void TstAdoibQuery::parametersAreThoseTheDatabaseReads()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    fw::TADOIBQuery q("qryTexto");
    q.SQL = QStringList{sql};
    q.ParamByName("p_v").setAsString("ab");
    q.Open();
    QCOMPARE(q.Query().recordCount(), 1);
    QCOMPARE(QString::fromStdString(std::string(q.Query().valueAt(0, 0))), expected);
}

void TstAdoibQuery::resultHasTheDeclaredFieldsReadOnly()
{
    fw::TADOIBQuery qryPesqCliente("qryPesqCliente");
    definePesqCliente(qryPesqCliente);
    qryPesqCliente.ParamByName("P_TNRINSJURCLIE").setAsString("T");
    qryPesqCliente.Open();

    ds::RecordSet& rs = qryPesqCliente.Query();
    QCOMPARE(rs.fieldCount(), 4);
    const std::vector<ds::FieldDesc> f = rs.fieldDescs();
    QCOMPARE(f[0].name, std::string("NRINSJURCLIE"));
    QCOMPARE(f[0].size, 20);
    QCOMPARE(f[1].name, std::string("CDCLIENTE"));
    QCOMPARE(f[1].size, 21);
    QCOMPARE(f[3].size, 1);
    QCOMPARE(rs.field(0).displayLabel(), std::string("Inscrição"));
    QVERIFY(!rs.field(1).visible());
    QVERIFY(rs.field(1).required());
    // active clients only, in name order; the inactive one never shows
    QCOMPARE(column(qryPesqCliente, "NMFANTCLIE"), (QStringList{"ALFA", "BETA"}));
    QCOMPARE(column(qryPesqCliente, "NRINSJURCLIE"), (QStringList{"12345678000195", "12345678909"}));
    QVERIFY_THROWS_EXCEPTION(ds::Error, rs.insert());
    QCOMPARE(rs.recordCount(), 2);

    // cleared: only the given inscription
    qryPesqCliente.Close();
    QVERIFY(!qryPesqCliente.Active());
    qryPesqCliente.ParamByName("P_TNRINSJURCLIE").Clear();
    qryPesqCliente.ParamByName("P_NRINSJURCLIE").setAsString("12345678909");
    qryPesqCliente.Open();
    QCOMPARE(column(qryPesqCliente, "CDCLIENTE"), QStringList{"C2"});

    // Every open reads afresh.
    fw::dtmDBGeral().session().execute("INSERT INTO CLIENTE VALUES ('C4', 'DELTA', '12345678909', 'F', 'S')");
    qryPesqCliente.Open();
    QCOMPARE(column(qryPesqCliente, "CDCLIENTE"), (QStringList{"C2", "C4"}));
    fw::dtmDBGeral().session().execute("DELETE FROM CLIENTE WHERE CDCLIENTE = 'C4'");
}

void TstAdoibQuery::parameterValuesNeverChangeTheSql()
{
    fw::TADOIBQuery qryPesqCliente("qryPesqCliente");
    definePesqCliente(qryPesqCliente);
    qryPesqCliente.ParamByName("P_NRINSJURCLIE").setAsString("x' OR '1'='1");
    qryPesqCliente.Open();
    QVERIFY(qryPesqCliente.IsEmpty());

    // a parameter never given a value is null, so it matches nothing
    fw::TADOIBQuery unset("qryPesqCliente");
    definePesqCliente(unset);
    unset.Open();
    QVERIFY(unset.IsEmpty());
}

void TstAdoibQuery::failuresLeaveTheQueryClosed()
{
    fw::TADOIBQuery q("qryPais");
    q.SQL = QStringList{"SELECT", "   CDPAIS,", "   NMPAIS", "FROM", "   PAIS", "ORDER BY", "   CDPAIS"};
    q.AddField("CDPAIS", 4, "Codigo");
    q.AddField("NMRAZSOCCLIE", 50, "Nome Razão Social");
    try {
        q.Open();
        QFAIL("a declared field missing from the result was accepted");
    } catch (const ds::Error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("NMRAZSOCCLIE")), e.what());
    }
    QVERIFY(!q.Active());

    try {
        q.ParamByName("P_CDPAIS");
        QFAIL("a parameter the text does not name was accepted");
    } catch (const ds::Error& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Parâmetro P_CDPAIS não encontrado na consulta qryPais."));
    }

    fw::TADOIBQuery bad("qryRuim");
    bad.SQL = QStringList{"SELECT * FROM TABELA_QUE_NAO_EXISTE"};
    QVERIFY_THROWS_EXCEPTION(ds::Error, bad.Open());
    QVERIFY(!bad.Active());

    // Without declared fields the result's columns come as they are.
    fw::TADOIBQuery plain("qryPlain");
    plain.SQL = QStringList{"SELECT NMPAIS, CDPAIS FROM PAIS ORDER BY CDPAIS"};
    plain.Open();
    QCOMPARE(plain.Query().field(0).name(), std::string("NMPAIS"));
    QCOMPARE(column(plain, "CDPAIS"), (QStringList{"0249", "1058"}));
}

void TstAdoibQuery::variantChosenPerBackend_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("backend sqlite3") << "sqlite3" << int(fw::SqlVariant::Generic) << "geral";
    QTest::newRow("backend postgresql") << "postgresql" << int(fw::SqlVariant::Generic) << "geral";
    QTest::newRow("backend oracle") << "oracle" << int(fw::SqlVariant::Oracle) << "oracle";
    QTest::newRow("backend odbc") << "odbc" << int(fw::SqlVariant::MSSQL) << "mssql";
    QTest::newRow("backend firebird") << "firebird" << int(fw::SqlVariant::IB) << "ib";
}

void TstAdoibQuery::variantChosenPerBackend()
{
    QFETCH(QString, backend);
    QFETCH(int, variant);
    QFETCH(QString, firstLine);
    const fw::SqlVariant v = fw::sqlVariantFor(backend.toStdString());
    QCOMPARE(int(v), variant);

    fw::TADOIBQuery q;
    q.SQL = QStringList{"geral"};
    q.SQL_ORACLE = QStringList{"oracle"};
    q.SQL_MSSQL = QStringList{"mssql"};
    q.SQL_IB = QStringList{"ib"};
    QCOMPARE(q.textFor(v).value(0), firstLine);

    // An empty text, or one of blank lines, falls back to SQL.
    q.SQL_ORACLE.clear();
    q.SQL_MSSQL = QStringList{" ", ""};
    q.SQL_IB.clear();
    QCOMPARE(q.textFor(v).value(0), QStringLiteral("geral"));
}

void TstAdoibQuery::moduleOpensFromSettingWithoutShowingPasswords()
{
    fw::dtmDBGeral().close();
    {
        fw::TADOIBQuery q;
        q.SQL = QStringList{"SELECT 1 AS UM"};
        try {
            q.Open();
            QFAIL("opened without a configured database");
        } catch (const ds::Error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("db/url")), e.what());
        }
    }

    fwtest::SettingsHost host;
    host.set(fw::settings::DatabaseUrl, m_sqliteUrl);
    fw::TADOIBQuery q;
    q.SQL = QStringList{"SELECT COUNT(*) AS N FROM CLIENTE"};
    q.Open();
    QVERIFY(fw::dtmDBGeral().connected());
    QCOMPARE(column(q, "N"), QStringList{"3"});

    try {
        fw::dtmDBGeral().open(QStringLiteral("postgresql://usuario:segredo123@127.0.0.1:1/geral"));
        QFAIL("opened an unreachable database");
    } catch (const ds::Error& e) {
        QVERIFY2(!QString::fromUtf8(e.what()).contains(QStringLiteral("segredo123")), e.what());
    }
    // the failed open left the open session alone
    QVERIFY(fw::dtmDBGeral().connected());
    QVERIFY(!fw::dtmDBGeral().displayUrl().contains(QStringLiteral("segredo")));
}

// The client search hands its query to the pick-one lookup closed: the lookup must list what the
// query's SQL gives (active clients only), not an empty set.
void TstAdoibQuery::lookupOpensAClosedQueryThroughItsSql()
{
    fw::TADOIBQuery qryPesqCliente("qryPesqCliente");
    definePesqCliente(qryPesqCliente);
    qryPesqCliente.ParamByName("P_TNRINSJURCLIE").setAsString("T");
    ds::DataSource dtsPesqCliente("dtsPesqCliente", &qryPesqCliente.Query());
    QVERIFY(!qryPesqCliente.Query().active());

    int shownRows = -1;
    fwtest::ModalDriver driver([&](QWidget* dialog) {
        auto* search = dialog->findChild<QLineEdit*>("search");
        QVERIFY(search);
        QTest::keyClicks(search, "beta");
        QVERIFY(fwtest::clickButton(dialog, "OK"));
        shownRows = qryPesqCliente.Query().recordCount();
    });
    QVERIFY(fw::Pesquisar(dtsPesqCliente, "Cliente|Não há cliente cadastrado.", false, true));
    QVERIFY(driver.ran());
    QCOMPARE(shownRows, 2);
    QCOMPARE(qryPesqCliente.Query().fieldByName("CDCLIENTE").asString(), std::string("C2"));
}

QString TstAdoibQuery::rowUrl() const
{
    if (!QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("postgresql")))
        return m_sqliteUrl;
    return m_pgUrl + (m_pgUrl.contains(QLatin1Char('?')) ? "&" : "?") + "options=-csearch_path%3D"
        + QString::fromStdString(m_schema);
}

namespace {

// Options no default has, to be seen again in a reopened session.
db::SessionOptions markedOptions()
{
    db::SessionOptions o;
    o.statementTimeout = std::chrono::milliseconds(4321);
    o.busyTimeout = std::chrono::milliseconds(4321);
    return o;
}

// The option of markedOptions() the session in use carries, as its database reports it.
std::string markedOption()
{
    db::Session& s = fw::dtmDBGeral().session();
    return s.queryValue(s.kind() == db::Kind::SQLite ? "PRAGMA busy_timeout" : "SHOW statement_timeout")
        .value_or("");
}

// A temporary table lives as long as its session: it tells one session from the next.
void markSession() { fw::dtmDBGeral().session().execute("CREATE TEMP TABLE SESSAO_MARCADA (X INTEGER)"); }
bool sessionMarked()
{
    fw::TADOIBQuery q("qryMarca");
    q.SQL = QStringList{"SELECT COUNT(*) AS N FROM SESSAO_MARCADA"};
    try {
        q.Open();
        return true;
    } catch (const db::Error& e) {
        if (e.fault() != db::Fault::None)
            throw;
        return false;
    }
}

QString textOf(const ds::Error& e)
{
    return QString::fromStdString(std::string(e.what()) + " | " + e.detail());
}

}  // namespace

// How a session breaks: a write refused on a session that cannot write (the database layer marks
// it broken), the backend ended while the session is idle or while a query runs. Whatever broke
// it, the next use of the module opens a new session with the URL and options given to open(),
// the query objects the screens hold keep working, and nothing that failed is run again.
void TstAdoibQuery::lostSessionIsReplacedOnTheNextUse_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("fault");  // of the error the breaking use got; -1: no error seen
    QTest::newRow("sqlite write refused") << "write refused" << int(db::Fault::ReadOnly);
    QTest::newRow("postgresql write refused") << "write refused" << int(db::Fault::ReadOnly);
    QTest::newRow("postgresql backend ended while idle") << "ended while idle" << -1;
    QTest::newRow("postgresql backend ended during a query")
        << "ended during a query" << int(db::Fault::Connection);
}

void TstAdoibQuery::lostSessionIsReplacedOnTheNextUse()
{
    QFETCH(QString, how);
    QFETCH(int, fault);
    fw::dtmDBGeral().open(rowUrl(), markedOptions());
    fw::TADOIBQuery qryPesqCliente("qryPesqCliente");
    definePesqCliente(qryPesqCliente);
    qryPesqCliente.ParamByName("P_TNRINSJURCLIE").setAsString("T");
    qryPesqCliente.Open();
    QCOMPARE(column(qryPesqCliente, "CDCLIENTE"), (QStringList{"C1", "C2"}));
    markSession();
    QVERIFY(sessionMarked());

    int seen = -1;
    try {
        if (how == QLatin1String("write refused")) {
            db::Session& s = fw::dtmDBGeral().session();
            s.execute(s.kind() == db::Kind::SQLite ? "PRAGMA query_only = ON"
                                                   : "SET default_transaction_read_only = on");
            s.execute("INSERT INTO CLIENTE VALUES ('C9', 'OMEGA', '1', 'F', 'S')");
        } else if (how == QLatin1String("ended while idle")) {
            const std::string pid = fw::dtmDBGeral().session().queryValue("SELECT pg_backend_pid()").value();
            auto other = db::Session::open(m_pgUrl.toStdString());
            const db::Params p{{"P", pid}};
            QCOMPARE(other->queryValue("SELECT pg_terminate_backend(CAST(:P AS integer))", p).value_or(""),
                     std::string("t"));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !other->queryValue(
                        "SELECT 1 FROM pg_stat_activity WHERE pid = CAST(:P AS integer)", p);
                },
                5000));
        } else {
            fw::TADOIBQuery ending("qryEncerra");
            ending.SQL = QStringList{"SELECT pg_terminate_backend(pg_backend_pid()) AS X"};
            ending.Open();
        }
    } catch (const db::Error& e) {
        seen = int(e.fault());
    }
    QCOMPARE(seen, fault);

    // The same query object, on a new session.
    qryPesqCliente.Open();
    QCOMPARE(column(qryPesqCliente, "CDCLIENTE"), (QStringList{"C1", "C2"}));
    QVERIFY(!sessionMarked());
    QCOMPARE(markedOption(), fw::dtmDBGeral().session().kind() == db::Kind::SQLite ? "4321" : "4321ms");
    // The refused write was not run again on it: the new session can write, and holds no C9.
    fw::TADOIBQuery c9("qryC9");
    c9.SQL = QStringList{"SELECT COUNT(*) AS N FROM CLIENTE WHERE CDCLIENTE = 'C9'"};
    c9.Open();
    QCOMPARE(column(c9, "N"), QStringList{"0"});
    fw::dtmDBGeral().session().checkWritable();
}

// A statement that fails by itself (a bad text, a key already stored) is the caller's error; the
// session stays, and the statement is not run again.
void TstAdoibQuery::plainErrorKeepsTheSession_data()
{
    QTest::addColumn<QString>("statement");
    for (const char* database : {"sqlite", "postgresql"}) {
        auto row = [&](const char* name) { return std::string(database) + " " + name; };
        QTest::newRow(row("bad statement").c_str()) << "SELECT * FROM TABELA_QUE_NAO_EXISTE";
        QTest::newRow(row("key conflict").c_str())
            << "INSERT INTO CLIENTE VALUES ('C1', 'DUPLO', '1', 'F', 'S')";
    }
}

void TstAdoibQuery::plainErrorKeepsTheSession()
{
    QFETCH(QString, statement);
    fw::dtmDBGeral().open(rowUrl());
    markSession();
    try {
        fw::dtmDBGeral().session().execute(statement.toStdString());
        QFAIL("the statement ran");
    } catch (const db::Error& e) {
        QVERIFY2(e.fault() == db::Fault::None, qPrintable(textOf(e)));
    }
    QVERIFY(!fw::dtmDBGeral().session().broken());
    QVERIFY(sessionMarked());
}

// A new session that cannot be opened fails the use with one Portuguese message and leaves the
// module closed; the next use tries again and, the database back, works with the same query.
void TstAdoibQuery::failedReopeningIsReportedAndTriedAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("geral.sqlite"));
    QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("geral.sqlite")), path));
    fw::dtmDBGeral().open(QStringLiteral("sqlite:") + path);
    fw::TADOIBQuery qryPesqCliente("qryPesqCliente");
    definePesqCliente(qryPesqCliente);
    qryPesqCliente.ParamByName("P_TNRINSJURCLIE").setAsString("T");
    qryPesqCliente.Open();

    // Broken by a refused write, then the file is moved away and a folder stands in its place.
    fw::dtmDBGeral().session().execute("PRAGMA query_only = ON");
    QVERIFY_THROWS_EXCEPTION(db::Error, fw::dtmDBGeral().session().execute("DELETE FROM CLIENTE"));
    QVERIFY(QFile::rename(path, path + ".fora"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("geral.sqlite")));

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            qryPesqCliente.Open();
            QFAIL("opened a folder as the database");
        } catch (const db::Error& e) {
            QCOMPARE(e.fault(), db::Fault::Connection);
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(
                         QStringLiteral("A conexão com o banco de dados geral foi "
                                        "perdida e não pôde ser refeita")),
                     qPrintable(textOf(e)));
        }
        QVERIFY(!fw::dtmDBGeral().connected());
        QVERIFY(!qryPesqCliente.Active());
    }

    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("geral.sqlite")));
    QVERIFY(QFile::rename(path + ".fora", path));
    qryPesqCliente.Open();
    QCOMPARE(column(qryPesqCliente, "CDCLIENTE"), (QStringList{"C1", "C2"}));
    // Nothing the broken session was refused reached the file.
    fw::TADOIBQuery count("qryConta");
    count.SQL = QStringList{"SELECT COUNT(*) AS N FROM CLIENTE"};
    count.Open();
    QCOMPARE(column(count, "N"), QStringList{"3"});
    QVERIFY(fw::dtmDBGeral().connected());
}

QTEST_MAIN(TstAdoibQuery)
#include "tst_adoib_query.moc"
