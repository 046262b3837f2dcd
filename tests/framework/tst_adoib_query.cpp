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

private:
    void databases();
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

QTEST_MAIN(TstAdoibQuery)
#include "tst_adoib_query.moc"
