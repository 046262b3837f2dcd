// The screen "Produto por Cliente" keeps its direct SQL working when PostgreSQL ends the
// desktop's session: the real host's database module (dtmDBGeral) opens a new one on the next
// use, so the client looked up by the inscription typed into a new row is found without a
// restart. When the new session cannot be made, the user sees one message, the row keeps what
// was typed, and leaving the column again looks the client up once the database takes
// connections again. Needs PC_PG_URL (skipped without it, failed under CI=true).

#include "filter_support.h"

#include "db/database.h"
#include "framework/dtm_db_geral.h"

#include <QScopeGuard>

#include <memory>

using namespace testpxr;  // the harness
using State = ds::RecordSet::State;

class tst_DesktopReconnect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void clientLookupWorksAfterTheDesktopBackendIsTerminated();
    void failedReopeningIsShownOnceAndTheNextLookupTriesAgain();

private:
    pxr05300::TfrmProdutoCliente* screen() const { return screenOf(*h); }
    QStringList errors() const { return h->window()->shownErrors(); }
    // The backend process of the desktop's session.
    std::string desktopBackend() const;
    // Ends the desktop's backend and waits until the server has let it go.
    bool terminateDesktopBackend();
    // Product P1's client grid with a new row whose inscription is Gama Pessoa's (C3, no client
    // of P1), typed but not yet left; nullptr when the host's window could not be activated.
    fw::DBGrid* newRowWithGamasInscription();

    std::unique_ptr<Harness> h;
    // The server's administrator, on its own database (a database cannot shut its own doors).
    std::unique_ptr<db::Session> m_admin;
    std::string m_database;  // the test's database, which the server and the desktop use
};

void tst_DesktopReconnect::initTestCase()
{
    h = std::make_unique<Harness>();
    QString error;
    if (!h->startServer(&error, {}, QStringLiteral("postgresql"))) {
        if (error.startsWith(QLatin1String("skip:")))
            QSKIP(qPrintable(error.mid(5)));
        QFAIL(qPrintable(error));
    }
    m_admin = db::Session::open(qEnvironmentVariable("PC_PG_URL").toStdString());
    m_database =
        db::Session::open(h->server().dbUrl().toStdString())->queryValue("SELECT current_database()").value();
    QVERIFY2(h->startHost(&error), qPrintable(error));
    h->openScreen();
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QVERIFY(!desktopBackend().empty());  // the module opens from the host's --db on first use
}

void tst_DesktopReconnect::cleanupTestCase()
{
    if (h)
        h->stopHost();
    m_admin.reset();
    h.reset();
}

std::string tst_DesktopReconnect::desktopBackend() const
{
    return fw::dtmDBGeral().session().queryValue("SELECT pg_backend_pid()").value_or("");
}

bool tst_DesktopReconnect::terminateDesktopBackend()
{
    const db::Params p{{"P", desktopBackend()}};
    if (m_admin->queryValue("SELECT pg_terminate_backend(CAST(:P AS integer))", p).value_or("") != "t")
        return false;
    return QTest::qWaitFor(
        [&] {
            return !m_admin->queryValue("SELECT 1 FROM pg_stat_activity WHERE pid = CAST(:P AS integer)", p);
        },
        5000);
}

fw::DBGrid* tst_DesktopReconnect::newRowWithGamasInscription()
{
    h->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(h->window()))
        return nullptr;
    h->clickTab(1);
    h->clickCell(h->grid("dbgSeeProduto"), 0, 1);
    fw::DBGrid* g = h->grid("dbgCliProduto");
    h->clickCell(g, 0, 1);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(QStringLiteral("12345678909"));
    return g;
}

void tst_DesktopReconnect::clientLookupWorksAfterTheDesktopBackendIsTerminated()
{
    const std::string before = desktopBackend();
    QVERIFY(terminateDesktopBackend());

    fw::DBGrid* g = newRowWithGamasInscription();
    QVERIFY(g);
    auto cancelRow = qScopeGuard([&] { QTest::mouseClick(screen()->sbtCancelar, Qt::LeftButton); });
    ds::RecordSet* set = g->dataSet();
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(set->fieldByName("CDCLIENTE").asString(), std::string("C3"));
    QCOMPARE(set->fieldByName("NMFANTCLIE").asString(), std::string("Gama Pessoa"));
    QCOMPARE(screen()->qryPesqCliente.Query().recordCount(), 1);
    cancelRow.dismiss();
    QTest::mouseClick(screen()->sbtCancelar, Qt::LeftButton);
    QCOMPARE(set->state(), State::Browse);

    const std::string after = desktopBackend();
    QVERIFY(!after.empty());
    QVERIFY(after != before);
}

void tst_DesktopReconnect::failedReopeningIsShownOnceAndTheNextLookupTriesAgain()
{
    const auto allowConnections = [&](bool allow) {
        const db::Params p{{"D", m_database}, {"A", std::string(allow ? "true" : "false")}};
        m_admin->execute(
            m_admin
                ->queryValue("SELECT format('ALTER DATABASE %I WITH ALLOW_CONNECTIONS %s', CAST(:D AS TEXT), "
                             "CAST(:A AS TEXT))",
                             p)
                .value());
    };
    QVERIFY(terminateDesktopBackend());
    allowConnections(false);
    auto restore = qScopeGuard([&] { allowConnections(true); });

    fw::DBGrid* g = newRowWithGamasInscription();
    QVERIFY(g);
    auto cancelRow = qScopeGuard([&] { QTest::mouseClick(screen()->sbtCancelar, Qt::LeftButton); });
    ds::RecordSet* set = g->dataSet();
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QCOMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains(QStringLiteral("não pôde ser refeita")), qPrintable(errors().first()));
    QVERIFY2(errors().first().contains(QString::fromStdString(m_database)),  // the database's refusal
             qPrintable(errors().first()));
    // Nothing is lost: the row is still being entered with what was typed, in the inscription
    // column.
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(set->fieldByName("NRINSJURCLIE").asString(), std::string("12345678909"));
    QCOMPARE(set->fieldByName("CDCLIENTE").asString(), std::string());
    QCOMPARE(g->selectedFieldName(), QStringLiteral("NRINSJURCLIE"));
    QVERIFY(!fw::dtmDBGeral().connected());

    // Once the database takes connections again, leaving the column again looks the client up.
    restore.dismiss();
    allowConnections(true);
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QCOMPARE(errors().size(), 1);
    QCOMPARE(set->fieldByName("CDCLIENTE").asString(), std::string("C3"));
    QCOMPARE(set->fieldByName("NMFANTCLIE").asString(), std::string("Gama Pessoa"));
    QVERIFY(fw::dtmDBGeral().connected());
    cancelRow.dismiss();
    QTest::mouseClick(screen()->sbtCancelar, Qt::LeftButton);
    QCOMPARE(set->state(), State::Browse);
}

QTEST_MAIN(tst_DesktopReconnect)
#include "tst_desktop_reconnect.moc"
