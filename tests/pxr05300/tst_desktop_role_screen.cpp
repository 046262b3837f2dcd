// The screen "Produto por Cliente" with its direct SQL running as the desktop's PostgreSQL role
// (appserver init --desktop-role): the real host opens its database module (dtmDBGeral) with
// the role's URL, and the real screen and filter dialog run their own query texts through it
// with the parameters their handlers bind: the screen's qryPesqCliente (an inscription typed
// into a new row, and the client search list) and the dialog's five lookups. A write through
// that same session is refused, while the screen's saves, which go through the server, still
// work. Needs PC_PG_URL (skipped without it, failed under CI=true).

#include "filter_support.h"

#include "client_filter_dialog/frm_fil_prod_clie.h"
#include "db/database.h"
#include "framework/dtm_db_geral.h"
#include "support/appserver_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using namespace testpxr;  // the harness and the filter dialog's moves
using State = ds::RecordSet::State;

namespace {

QString value(const ds::RecordSet* set, const char* field)
{
    return QString::fromStdString(set->fieldByName(field).asString());
}

}  // namespace

class tst_DesktopRoleScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void clientLookupsOfTheScreenRunAsTheRole();
    void filterDialogLookupsRunAsTheRole_data();
    void filterDialogLookupsRunAsTheRole();
    void writeThroughTheScreenSessionIsRefused_data();
    void writeThroughTheScreenSessionIsRefused();

private:
    pxr05300::TfrmProdutoCliente* screen() const { return screenOf(*h); }
    QStringList errors() const { return h->window()->shownErrors(); }

    std::unique_ptr<Harness> h;
    QString m_role;
};

void tst_DesktopRoleScreen::initTestCase()
{
    h = std::make_unique<Harness>();
    QString error;
    if (!h->startServer(&error, {}, QStringLiteral("postgresql"), QString::fromUtf8(kFilterFixture))) {
        if (error.startsWith(QLatin1String("skip:")))
            QSKIP(qPrintable(error.mid(5)));
        QFAIL(qPrintable(error));
    }
    m_role = QStringLiteral("pc_desktop_screen_%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir dir;
    QFile pw(dir.filePath(QStringLiteral("senha")));
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write("senha-de-teste\n");
    pw.close();
    QByteArray out;
    QVERIFY2(testsupport::AppServerProcess::runTool({"init", "--db", h->server().dbUrl(), "--desktop-role",
                                                     m_role, "--desktop-password-file", pw.fileName()},
                                                    &out)
                 == 0,
             out.constData());
    QString url = h->server().dbUrl();
    url.replace(QRegularExpression(QStringLiteral("^postgresql://[^@/]*@")),
                QStringLiteral("postgresql://%1@").arg(m_role));
    QVERIFY(url.contains(m_role));
    h->setDesktopDbUrl(url);
    QVERIFY2(h->startHost(&error), qPrintable(error));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    // The session every direct query of the screens runs on is the role's.
    QCOMPARE(fw::dtmDBGeral().session().queryValue("SELECT current_user").value_or(""), m_role.toStdString());

    h->openScreen();  // the filter dialog at Todos lists every active client (through the server)
    h->setFilterAnswer(FilterAnswer::None);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(clientNamesOf(*h).size(), 6);
}

void tst_DesktopRoleScreen::cleanupTestCase()
{
    if (!h)
        return;
    h->stopHost();  // closes the role's session
    if (!m_role.isEmpty()) {
        try {
            auto admin = db::Session::open(h->server().dbUrl().toStdString());
            const db::Params role{{"R", m_role.toStdString()}};
            admin->execute(
                admin->queryValue("SELECT format('DROP OWNED BY %I', CAST(:R AS TEXT))", role).value());
            admin->execute(
                admin->queryValue("SELECT format('DROP ROLE %I', CAST(:R AS TEXT))", role).value());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    h.reset();
}

void tst_DesktopRoleScreen::clientLookupsOfTheScreenRunAsTheRole()
{
    // The clients of product P2 ("Porca"): only F1 so far.
    h->clickTab(1);
    h->clickCell(h->grid("dbgSeeProduto"), 1, 1);
    fw::DBGrid* g = h->grid("dbgCliProduto");
    ds::RecordSet* set = g->dataSet();
    QCOMPARE(set->recordCount(), 1);

    // An inscription typed into a new row is looked up by its value.
    h->clickCell(g, 0, 0);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(QStringLiteral("12345678909"));
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(value(set, "NMFANTCLIE"), QStringLiteral("Gama"));
    QCOMPARE(value(set, "CDCLIENTE"), QStringLiteral("F3"));
    QCOMPARE(screen()->qryPesqCliente.Query().recordCount(), 1);
    // The save goes through the server, which writes with its own rights.
    QTest::mouseClick(screen()->sbtGravar, Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Browse);

    // The search list of a new row lists every active client.
    h->clickCell(g, 0, 1);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    QVERIFY(g->editButton()->isVisible());
    Seen seen;
    fwtest::ModalDriver pick([&seen](QWidget* dialog) {
        readPickList(dialog, seen);
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("search"));
        QTest::keyClicks(box, QStringLiteral("Beta"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(g->editButton(), Qt::LeftButton);
    QVERIFY(pick.ran());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(seen.rows.size(), 6);
    QCOMPARE(screen()->qryPesqCliente.Query().recordCount(), 6);
    QCOMPARE(value(set, "CDCLIENTE"), QStringLiteral("F2"));
    QTest::mouseClick(screen()->sbtGravar, Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QStringLiteral("F1/P1 F1/P2 F2/P1 F2/P2 F3/P2"));
}

void tst_DesktopRoleScreen::filterDialogLookupsRunAsTheRole_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("first");         // a criterion picked before, narrowing this one
    QTest::addColumn<QList<int>>("firstRows");  // its rows picked
    QTest::addColumn<int>("rows");              // rows the lookup lists
    QTest::newRow("qryCliente") << "Cliente" << QString() << QList<int>{} << 6;
    QTest::newRow("qryPais") << "País" << QString() << QList<int>{} << 3;
    QTest::newRow("qryEstado, every country") << "Estado" << QString() << QList<int>{} << 4;
    QTest::newRow("qryEstado, of Brasil") << "Estado"
                                          << "País" << QList<int>{2} << 2;
    QTest::newRow("QryMunicipio, every place") << "Município" << QString() << QList<int>{} << 5;
    QTest::newRow("QryMunicipio, of São Paulo") << "Município"
                                                << "Estado" << QList<int>{2} << 2;
    QTest::newRow("qryRamoAtiv") << "Ramo de Atividade" << QString() << QList<int>{} << 2;
}

void tst_DesktopRoleScreen::filterDialogLookupsRunAsTheRole()
{
    h->clickTab(0);  // the filter command serves the first view
    QFETCH(QString, criterion);
    QFETCH(QString, first);
    QFETCH(QList<int>, firstRows);
    QFETCH(int, rows);
    const Criterion& c = testpxr::criterion(criterion);
    Seen before, seen;
    QVERIFY(runFilterCommand(*h, [&](QWidget* d) {
        if (!first.isEmpty()) {
            const Criterion& f = testpxr::criterion(first);
            click(in<QRadioButton>(d, f.lista));
            before = lookUp(d, f.button, Pick::Rows, firstRows);
        }
        click(in<QRadioButton>(d, c.lista));
        seen = lookUp(d, c.button, Pick::Cancel);
        // Back to every client: each criterion at Todos.
        for (const Criterion& any : kCriteria)
            click(in<QRadioButton>(d, any.todos));
        confirm(d);
    }));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    if (!first.isEmpty())
        QCOMPARE(before.message, QString());
    QVERIFY(seen.opened);
    QCOMPARE(seen.message, QString());
    QCOMPARE(seen.rows.size(), rows);
}

void tst_DesktopRoleScreen::writeThroughTheScreenSessionIsRefused_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("INSERT CLIENTE")
        << "INSERT INTO CLIENTE (CDCLIENTE, NMFANTCLIE, NRINSJURCLIE, IDTPIJURCLIE, "
           "IDCLIEATIV) VALUES ('X1', 'Intruso', '1', 'F', 'S')";
    QTest::newRow("UPDATE PAIS") << "UPDATE PAIS SET NMPAIS = 'x'";
    QTest::newRow("DELETE MUNICIPIO") << "DELETE FROM MUNICIPIO WHERE CDMUNICIPIO = '9999'";
    // The screen's own table: written only by the server.
    QTest::newRow("INSERT PRODUTOCLIENTE")
        << "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('F4', 'P1')";
    QTest::newRow("CREATE TABLE") << "CREATE TABLE INTRUSA (X INTEGER)";
}

void tst_DesktopRoleScreen::writeThroughTheScreenSessionIsRefused()
{
    QFETCH(QString, statement);
    // A read-only refusal leaves the session marked broken (as every read-only fault does): the
    // database module opens it again for the rows after the first, with the URL the host was
    // given.
    db::Session& desktop = fw::dtmDBGeral().session();
    QCOMPARE(desktop.queryValue("SELECT current_user").value_or(""), m_role.toStdString());
    QString refusal;
    try {
        desktop.execute(statement.toStdString());
    } catch (const db::Error& e) {
        refusal = QString::fromStdString(std::string(e.what()) + " " + e.detail());
    }
    QVERIFY2(refusal.contains(QLatin1String("read-only transaction"))
                 || refusal.contains(QLatin1String("permission denied")),
             qPrintable(refusal.isEmpty() ? QStringLiteral("the write was accepted") : refusal));
    // The statement itself is sound: the database's owner runs it (rolled back).
    try {
        auto admin = db::Session::open(h->server().dbUrl().toStdString());
        admin->execute("BEGIN");
        admin->execute(statement.toStdString());
        admin->execute("ROLLBACK");
    } catch (const db::Error& e) {
        QFAIL(qPrintable(QStringLiteral("the owner could not run it either: %1 (%2)")
                             .arg(QString::fromUtf8(e.what()), QString::fromStdString(e.detail()))));
    }
}

QTEST_MAIN(tst_DesktopRoleScreen)
#include "tst_desktop_role_screen.moc"
