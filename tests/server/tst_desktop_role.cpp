// The desktop's role on PostgreSQL (appserver init --desktop-role): it runs the filter dialog's
// lookup queries, exactly as the dialog's code holds them, with their parameters bound, and can
// write nothing, not even after turning its read-only default off. Needs PC_PG_URL (skipped
// without it, failed under CI=true).

#include "db/database.h"
#include "pxr05300/client_filter_dialog/lookup_sql.h"
#include "server/desktop_role.h"
#include "support/appserver_process.h"
#include "support/pg_scratch.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsupport::AppServerProcess;

namespace {

// Joins a query held as an array of lines, ending each with a newline: "SELECT 1" and "FROM X"
// become "SELECT 1\nFROM X\n". Without the newline the last word of a line would run into the
// first of the next.
template <class Lines>
std::string text(const Lines& lines)
{
    std::string out;
    for (const char* line : lines)
        out.append(line).push_back('\n');
    return out;
}

}  // namespace

// initTestCase creates the database, the role and one session logged in as that role, and the
// tests depend on all three. The lookups share that session. writesNothing opens its own sessions
// from m_desktopUrl instead, because it changes a session setting.
class TestDesktopRole : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void runsEveryLookup_data();
    void runsEveryLookup();
    void writesNothing_data();
    void writesNothing();

private:
    testsupport::ScratchPgDatabase m_db;
    // Stays empty until the scratch database exists, which is how cleanupTestCase knows that there
    // is no role to drop.
    QString m_role;
    QString m_desktopUrl;
    std::unique_ptr<db::Session> m_desktop;
};

void TestDesktopRole::initTestCase()
{
    QString why;
    // A reason starting with "skip:" skips the tests; any other reason fails them.
    if (!m_db.create("desktop_role", &why)) {
        if (why.startsWith("skip:"))
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    // Roles belong to the whole PostgreSQL cluster, not to one database, so the process id keeps
    // simultaneous runs from sharing a role.
    m_role = QStringLiteral("pc_desktop_%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir dir;
    QFile pw(dir.filePath("senha"));
    QVERIFY(pw.open(QIODevice::WriteOnly));
    // The quote, the backslash and the spaces exercise the quoting of the password on its way into
    // the role.
    pw.write("s3nh'a \\ de teste\n");
    pw.close();
    QByteArray out;
    QCOMPARE(AppServerProcess::runTool({"init", "--db", m_db.url(), "--demo", "small", "--desktop-role",
                                        m_role, "--desktop-password-file", pw.fileName()},
                                       &out),
             0);
    // Again: an existing role is brought to the same state.
    QCOMPARE(AppServerProcess::runTool({"init", "--db", m_db.url(), "--desktop-role", m_role,
                                        "--desktop-password-file", pw.fileName()},
                                       &out),
             0);
    auto admin = db::Session::open(m_db.url().toStdString());
    // Three flags cast to text, then the first 13 characters of the stored password, which are
    // exactly "SCRAM-SHA-256" when it is kept as a SCRAM verifier. Reading pg_authid takes a
    // superuser, so the scratch URL must belong to one.
    QCOMPARE(admin
                 ->queryValue("SELECT rolsuper::text || rolcreaterole::text || rolcreatedb::text || "
                              "left(rolpassword, 13) FROM pg_authid WHERE rolname = :R",
                              {{"R", m_role.toStdString()}})
                 .value_or(""),
             std::string("falsefalsefalseSCRAM-SHA-256"));
    QString url = m_db.url();
    // Swaps the user part of the URL for the role. A URL without a user part would stay as it is
    // and log in as somebody else, which the current_user check below catches.
    url.replace(QRegularExpression("^postgresql://[^@/]*@"), "postgresql://" + m_role + "@");
    m_desktopUrl = url;
    m_desktop = db::Session::open(url.toStdString());
    QCOMPARE(m_desktop->queryValue("SELECT current_user").value_or(""), m_role.toStdString());
}

void TestDesktopRole::cleanupTestCase()
{
    m_desktop.reset();
    if (m_role.isEmpty() || m_db.url().isEmpty())
        return;
    auto admin = db::Session::open(m_db.url().toStdString());
    const db::Params role{{"R", m_role.toStdString()}};
    admin->execute(admin->queryValue("SELECT format('DROP OWNED BY %I', CAST(:R AS TEXT))", role).value());
    admin->execute(admin->queryValue("SELECT format('DROP ROLE %I', CAST(:R AS TEXT))", role).value());
}

void TestDesktopRole::runsEveryLookup_data()
{
    namespace sql = pxr05300::fil_prod_clie::sql;
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("params");  // name=value
    QTest::newRow("qryCliente") << QString::fromStdString(text(sql::ClienteSql)) << QStringList{};
    QTest::newRow("qryPais") << QString::fromStdString(text(sql::PaisSql)) << QStringList{};
    QTest::newRow("qryRamoAtiv") << QString::fromStdString(text(sql::RamoAtivSql)) << QStringList{};
    QTest::newRow("qryEstado, every country")
        << QString::fromStdString(text(sql::EstadoSql)) << QStringList{"P_CDPAIS=T"};
    QTest::newRow("qryEstado, Brazil")
        << QString::fromStdString(text(sql::EstadoSql)) << QStringList{"P_CDPAIS='1058'"};
    QTest::newRow("QryMunicipio, every place")
        << QString::fromStdString(text(sql::MunicipioSql))
        << QStringList{"P_CDPAIS=", "P_TCDPAIS=T", "P_SGESTADO=", "P_TSGESTADO=T"};
}

void TestDesktopRole::runsEveryLookup()
{
    QFETCH(QString, query);
    QFETCH(QStringList, params);
    db::Params bound;
    // Splits at the first equals sign only. "P_CDPAIS='1058'" binds the value '1058' with its
    // quotes, and "P_CDPAIS=" binds an empty string.
    for (const QString& p : params)
        bound.push_back({p.section('=', 0, 0).toStdString(), p.section('=', 1).toStdString()});
    const ds::Table t = m_desktop->queryTable(query.toStdString(), bound);
    // The rows come from the demo data loaded in initTestCase; an empty result would not show that
    // the lookup works.
    QVERIFY(t.rowCount() > 0);
}

void TestDesktopRole::writesNothing_data()
{
    QTest::addColumn<QString>("statement");
    for (std::string_view table : server::kDesktopTables) {
        const QString t = QString::fromLatin1(table.data(), table.size());
        // Selecting from the same table supplies a row of the right shape without listing its
        // columns.
        QTest::addRow("INSERT %s", table.data()) << "INSERT INTO " + t + " SELECT * FROM " + t + " LIMIT 1";
        // Each table needs a column that it really has. An unknown column would raise an error
        // too, and the row would pass without reaching the privileges, so a table added to
        // kDesktopTables needs its branch here.
        QTest::addRow("UPDATE %s", table.data()) << "UPDATE " + t + " SET "
                + (t == "CLIENTE"           ? "NMFANTCLIE"
                       : t == "ATIVCLIENTE" ? "DSATIVCLI"
                       : t == "PAIS"        ? "NMPAIS"
                       : t == "ESTADO"      ? "NMESTADO"
                                            : "NMMUNICIPIO")
                + " = 'x'";
        QTest::addRow("DELETE %s", table.data()) << "DELETE FROM " + t;
    }
    // The role has no business with these tables, so even reading them must fail.
    for (const char* other : {"PRODUTO", "PRODUTOCLIENTE", "OPCAOFILTRO", "SCHEMAVERSAO"}) {
        QTest::addRow("SELECT %s", other) << QStringLiteral("SELECT * FROM %1").arg(other);
        QTest::addRow("DELETE %s", other) << QStringLiteral("DELETE FROM %1").arg(other);
    }
    QTest::newRow("CREATE TABLE") << "CREATE TABLE INTRUSA (X INTEGER)";
    QTest::newRow("CREATE FUNCTION")
        << "CREATE FUNCTION INTRUSA() RETURNS INTEGER AS 'SELECT 1' LANGUAGE SQL";
    QTest::newRow("ALTER TABLE") << "ALTER TABLE PAIS ADD COLUMN X INTEGER";
    QTest::newRow("TRUNCATE") << "TRUNCATE PAIS";
}

void TestDesktopRole::writesNothing()
{
    QFETCH(QString, statement);
    // Refused by the read-only default, and again by the privileges once that is turned off.
    for (const char* mode : {"on", "off"}) {
        // A new session for each mode, since the setting lasts as long as the session and must not
        // leak into m_desktop.
        auto desktop = db::Session::open(m_desktopUrl.toStdString());
        desktop->execute(std::string("SET default_transaction_read_only = ") + mode);
        QVERIFY_THROWS_EXCEPTION(db::Error, desktop->execute(statement.toStdString()));
    }
    // Looks through the administrator's session for the 'x' that the UPDATE on PAIS would have
    // left behind.
    auto admin = db::Session::open(m_db.url().toStdString());
    QCOMPARE(admin->queryValue("SELECT count(*) FROM PAIS WHERE NMPAIS = 'x'").value_or(""),
             std::string("0"));
}

QTEST_GUILESS_MAIN(TestDesktopRole)
#include "tst_desktop_role.moc"
