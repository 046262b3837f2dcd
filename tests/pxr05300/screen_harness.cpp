/*
 * Drives a real server process and a real host window from a test. The server starts first,
 * because the host's command line needs its port and database URL; then the modules load and the
 * screen opens. Until the host stops, a 10 ms timer looks for the filter dialog and answers it,
 * with the event filter's count of showings telling one showing from the next. Results are read
 * from symbols resolved in the loaded module, from the server's log and from separate sessions on
 * its database.
 */
#include "screen_harness.h"

#include "dataset/errors.h"
#include "db/database.h"
#include "framework/routines.h"
#include "framework/settings.h"
#include "framework/show_avi.h"
#include "host/host_settings.h"
#include "wire/rpc.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QJsonArray>
#include <QLibrary>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

namespace testpxr {

QString fixtureSql()
{
    return QStringLiteral(
        "INSERT INTO CLIENTE (CDCLIENTE, NMFANTCLIE, NRINSJURCLIE, IDTPIJURCLIE, IDCLIEATIV) VALUES "
        "('C1', 'Alfa Comércio', '11222333000181', 'J', 'S'),"
        "('C2', 'Beta Serviços', '22333444000150', 'J', 'S'),"
        "('C3', 'Gama Pessoa', '12345678909', 'F', 'S'),"
        "('C9', 'Inativo Ltda', '99888777000166', 'J', 'N');"
        "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES "
        "('P1', '100', 'Parafuso'), ('P2', '200', 'Porca'), ('P3', '300', 'Arruela');"
        "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C1', 'P1'), ('C1', 'P2'), ('C2', 'P3');");
}

// An open set without rows gives an empty string, which "<closed>" keeps apart from a set that is
// not open. Two rows holding C1 and C2 give "C1,C2".
QString column(ds::RecordSet* set, const char* field)
{
    QStringList out;
    if (!set->active())
        return QStringLiteral("<closed>");
    const int col = set->fieldByName(field).index();
    for (int r = 0; r < set->recordCount(); ++r)
        out << QString::fromStdString(std::string(set->valueAt(r, col)));
    return out.join(QLatin1Char(','));
}

// A key set to fail throws even if it also has an override; an override hides the host window's
// value; anything else is passed to the host window.
QVariant SettingsOverride::setting(const QString& key) const
{
    if (key == QLatin1String(fw::settings::ServerHost)) {
        const QCursor* cursor = QApplication::overrideCursor();
        m_atConnect.cursor = cursor ? cursor->shape() : Qt::ArrowCursor;
        // The record is reused from read to read, so the kind goes back to -1 first; otherwise an
        // animation seen at an earlier connection would be reported again.
        m_atConnect.aviKind = -1;
        for (auto* avi : mainWindow()->findChildren<fw::ShowAviOverlay*>()) {
            if (avi->isVisible())
                m_atConnect.aviKind = avi->kind();
        }
        // Recorded before the failure check, so a host read that is made to throw still counts as
        // a connection attempt.
        m_connects << m_atConnect;
    }
    if (m_failures.contains(key))
        throw ds::Error(m_failures.value(key).toStdString());
    // Tested with contains, so an override that is itself an invalid QVariant still wins over the
    // host's value.
    return m_values.contains(key) ? m_values.value(key) : m_inner->setting(key);
}

// Installed on the application object, the filter also sees widgets created later, such as
// overlays and dialogs the module has yet to make.
AviLog::AviLog() { qApp->installEventFilter(this); }

AviLog::~AviLog() { qApp->removeEventFilter(this); }

// Kind and text are taken at the moment of the Show event; a text changed while the overlay stays
// visible adds no entry.
bool AviLog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* avi = qobject_cast<fw::ShowAviOverlay*>(watched))
            shown << QStringLiteral("%1:%2").arg(avi->kind()).arg(avi->text());
        else if (watched->isWidgetType() && watched->objectName() == QLatin1String("frmFilProdClie"))
            ++filterShows;
    }
    // False lets the event go on to its widget; true would swallow the Show event.
    return false;
}

bool Harness::startServer(QString* error, const QString& moreSql, const QString& backend,
                          const QString& fixture)
{
    if (backend == QLatin1String("postgresql")) {
        // The scratch database has to exist before the server starts, since its URL is one of the
        // server's options.
        if (!m_pg.create(QStringLiteral("screen"), error))
            return false;
        m_server.options().dbUrl = m_pg.url();
    }
    // The two scripts are joined with nothing between them, so a fixture must end its last
    // statement with ";" when more SQL follows. Rows in moreSql can refer to those of the fixture.
    m_server.options().fixtureSql = fixture + moreSql;
    m_server.options().threads = 2;
    if (!m_server.start()) {
        *error = m_server.errorString();
        return false;
    }
    return true;
}

// A failure part way leaves the window and services as they are; stopHost, which the destructor
// also calls, takes them down.
bool Harness::startHost(QString* error)
{
    const QString bin = testsupport::binDir();
    const QString modules = QDir(bin).filePath(QStringLiteral("modules"));
    const QString ini = QDir(m_server.tempPath()).filePath(QStringLiteral("hostclient.ini"));
    QFile::remove(ini);
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(ini);
        return false;
    }
    f.close();
    host::HostSettings settings;
    try {
        // The environment passed is an empty one, so variables set on the machine running the
        // tests do not enter the settings through it.
        settings = host::HostSettings::load(
            {QStringLiteral("hostclient"), QStringLiteral("--settings"), ini, QStringLiteral("--modules"),
             modules, QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()),
             // The screen's direct SQL runs on the server's own database (WAL serves both),
             // unless the test named another URL.
             QStringLiteral("--db"), m_desktopDbUrl.isEmpty() ? m_server.dbUrl() : m_desktopDbUrl},
            QProcessEnvironment());
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    m_window = std::make_unique<host::HostWindow>(settings);
    m_override = std::make_unique<SettingsOverride>(m_window.get());
    // Set before loadModules, so that modules already get the override while they load.
    fw::setHostServices(m_override.get());
    m_window->setErrorDisplay(host::HostWindow::ErrorDisplay::Log);
    m_window->show();
    m_window->activateWindow();
    // Both openScreen and the dialog's answer compare against the active window, so nothing
    // further works until the window system has activated this one.
    if (!QTest::qWaitForWindowActive(m_window.get())) {
        *error = QStringLiteral("host window not active");
        return false;
    }
    m_filterWatch.setInterval(10);
    QObject::connect(&m_filterWatch, &QTimer::timeout, [this] { answerFilterDialog(); });
    // A modal dialog runs its own event loop, so the timer keeps firing while the call that opened
    // the dialog is still waiting.
    m_filterWatch.start();
    m_window->loadModules();
    if (!module()) {
        *error = QStringLiteral("module pxr05300 not loaded from %1: %2")
                     .arg(modules, m_window->shownErrors().join(QStringLiteral("; ")));
        return false;
    }
    return true;
}

// The order matters: modules shut down while the window and services still exist, and the services
// pointer is cleared before the object behind it is destroyed. A second call, such as the
// destructor's, finds no window and does nothing more.
void Harness::stopHost()
{
    m_filterWatch.stop();
    if (m_window)
        m_window->shutDownModules();
    fw::setHostServices(nullptr);
    m_window.reset();
    m_override.reset();
}

Harness::~Harness() { stopHost(); }

host::LoadedModule* Harness::module() const
{
    return m_window ? m_window->modules().find(QStringLiteral("pxr05300")) : nullptr;
}

void Harness::openScreen()
{
    m_window->openModule(QStringLiteral("pxr05300"));
    // Let the queued activation (which may open the filter dialog, answered meanwhile) and
    // first focus (the client grid) run, as they do before a person can act.
    QApplication::processEvents();
    if (fw::TfrmPadraoGrid* s = screen()) {
        const auto ready = [this, s] {
            return !QApplication::activeModalWidget() && QApplication::activeWindow() == m_window.get()
                && fw::focusTarget() && s->isAncestorOf(fw::focusTarget());
        };
        // The wait processes events, so the timer can still answer a dialog meanwhile. Running out
        // of time gives only a warning, and the caller goes on.
        if (!QTest::qWaitFor(ready, 3000))
            qWarning("the screen did not take the focus within three seconds");
    }
    QApplication::processEvents();
}

void Harness::answerFilterDialog()
{
    QWidget* modal = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmFilProdClie") && w->isVisible())
            modal = w;
    }
    if (!modal)
        return;
    // One answer per showing: a confirm that fails leaves the dialog open (and its call's wait
    // runs this timer again).
    if (m_filterAnswer == FilterAnswer::None || m_filterAnsweredShow == m_avis.filterShows
        || QApplication::activeModalWidget() != modal || QApplication::activeWindow() != modal)
        return;
    // Marked before any click, because a click can run an event loop in which this timer fires
    // again. At the first showing the count is 1 and the mark 0, so it is answered and the mark
    // becomes 1; a nested call finds them equal and returns. Opening the dialog again makes the
    // count 2.
    m_filterAnsweredShow = m_avis.filterShows;
    // The dialog restores itself from the applied filter once it is active (a queued call):
    // let that run first, as it does before a person can act.
    QCoreApplication::sendPostedEvents();
    ++m_filterAnswers;
    if (m_filterAnswer == FilterAnswer::Cancel) {
        QTest::mouseClick(modal->findChild<QToolButton*>(QStringLiteral("sbtFechar")), Qt::LeftButton);
        return;
    }
    for (QRadioButton* todos : modal->findChildren<QRadioButton*>()) {
        const QString name = todos->objectName();
        if (name.startsWith(QLatin1String("rbtT")) || name == QLatin1String("rbtOperRespTodos"))
            QTest::mouseClick(todos, Qt::LeftButton);
    }
    for (QLineEdit* date : modal->findChildren<QLineEdit*>()) {
        if (date->objectName().startsWith(QLatin1String("dep")))
            date->clear();
    }
    QTest::mouseClick(modal->findChild<QToolButton*>(QStringLiteral("sbtConfirma")), Qt::LeftButton);
}

fw::TfrmPadraoGrid* Harness::screen() const
{
    host::LoadedModule* m = module();
    if (!m)
        return nullptr;
    // The symbol is the address of the module's pointer variable, hence the double pointer.
    // Reading through it on each call follows the screen as it is created or destroyed.
    auto* ref = reinterpret_cast<QObject* const*>(m->library->resolve("frmProdutoCliente"));
    return ref ? qobject_cast<fw::TfrmPadraoGrid*>(*ref) : nullptr;
}

bool Harness::screenCreated() const
{
    host::LoadedModule* m = module();
    auto* flag = m ? reinterpret_cast<const bool*>(m->library->resolve("boStCriado")) : nullptr;
    return flag && *flag;
}

ds::RecordSet* Harness::set(const char* gridName) const
{
    fw::DBGrid* g = grid(gridName);
    return g ? g->dataSet() : nullptr;
}

// Needs the screen open: the reply to the test's own call goes straight into the data set behind
// the client grid, without passing through the dialog.
bool Harness::fillClients(QString* error, const QJsonArray& filter)
{
    QJsonArray args = filter;
    // No restriction is eleven arguments: nine empty lists and two null dates.
    if (args.isEmpty()) {
        for (int i = 0; i < 9; ++i)
            args.append(QString());
        args.append(QJsonValue::Null);
        args.append(QJsonValue::Null);
    }
    const testsupport::CallResult r =
        m_server.call(QStringLiteral("PXR05300.rdmProdutoCliente"), QStringLiteral("GetAplicaFiltro"), args);
    if (r.status != 200) {
        *error = QStringLiteral("GetAplicaFiltro: %1 %2").arg(r.status).arg(r.error + r.errorMessage());
        return false;
    }
    ds::RecordSet* clients = set("dbgPadrao");
    if (!clients) {
        *error = QStringLiteral("no client grid");
        return false;
    }
    try {
        // Decoding, the result check and the loading all report by exception, turned here into
        // `error`.
        clients->setData(fw::CheckResultServ(wire::decodeReply(r.raw.toStdString()), true, 0));
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// The count runs over the whole log, so a test interested in one step compares the values before
// and after it.
int Harness::opens() const
{
    return QString::fromUtf8(m_server.serverLog())
        .count(QStringLiteral(
            "http GET /rpc/PXR05300.rdmProdutoCliente object=PXR05300.rdmProdutoCliente status=200"));
}

int Harness::calls(const QString& method) const
{
    // The status right after the name keeps longer names out: counting "Get" does not count
    // "GetAplicaFiltro".
    return QString::fromUtf8(m_server.serverLog()).count(QStringLiteral(" method=%1 status=200").arg(method));
}

// On the untouched fixture this gives "C1/P1 C1/P2 C2/P3"; an empty table gives an empty string.
QString Harness::storedPairs() const
{
    const auto session = db::Session::open(m_server.dbUrl().toStdString());
    const auto t =
        session->queryTable("SELECT CDCLIENTE, CDPRODUTO FROM PRODUTOCLIENTE ORDER BY CDCLIENTE, CDPRODUTO");
    QStringList out;
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        out << QString::fromStdString(std::string(t.at(r, 0)) + "/" + std::string(t.at(r, 1)));
    return out.join(QLatin1Char(' '));
}

void Harness::execute(const QString& sql) const
{
    db::Session::open(m_server.dbUrl().toStdString())->executeScript(sql.toStdString());
}

bool Harness::openOn(int page, int masterRow)
{
    openScreen();
    QString error;
    if (!screen() || !fillClients(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    // The tab comes first, since the second page's grids can take a real click only once they are
    // shown.
    if (page == 1)
        clickTab(1);
    // The master row is clicked before the detail grid. For example, openOn(1, 0) clicks row 0 of
    // dbgSeeProduto, then row 0 of dbgCliProduto.
    clickCell(grid(page == 0 ? "dbgPadrao" : "dbgSeeProduto"), masterRow, 1);
    clickCell(grid(page == 0 ? "dbgProdutoClie" : "dbgCliProduto"), 0, 1);
    clearAvis();  // the connecting animation of the screen's creation
    return m_window->shownErrors().isEmpty();
}

// Clicks go to the viewport, where an item view receives its mouse events. Nothing is scrolled, so
// the row must already be in view.
void Harness::clickCell(fw::DBGrid* grid, int row, int col) const
{
    QRect r = grid->visualRect(grid->model()->index(row, col));
    if (!r.isValid())
        r = QRect(5, 5, 1, 1);  // an empty grid: its blank area
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

bool Harness::startWithScreen(QString* error)
{
    if (!startServer(error) || !startHost(error))
        return false;
    setFilterAnswer(FilterAnswer::ConfirmAll);
    openScreen();
    // The answer is withdrawn before the result is checked, so the dialog belongs to the test even
    // when the screen did not open.
    setFilterAnswer(FilterAnswer::None);
    if (!screen()) {
        *error = QStringLiteral("the screen did not open");
        return false;
    }
    return true;
}

void Harness::clickTab(int index) const
{
    QTabBar* bar = screen()->pgcPadrao->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

}  // namespace testpxr
