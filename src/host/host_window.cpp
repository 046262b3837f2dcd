/*
 * Builds the main window in which modules open their screens and takes the modules from loading to
 * unloading. The constructor makes an empty window with menus and status bar; openDatabase and
 * loadModules then fill it. A menu entry or openModule leads to runIniProc, and showChildWindow
 * gives a screen its frame in the child-window area. Load failures end in showError, which records
 * them before displaying them. shutDownModules depends on its order: windows are destroyed first,
 * then the unload entries run, and the libraries go after that, because a window's destructor may
 * be code inside a library.
 */
#include "host/host_window.h"

#include "framework/dtm_db_geral.h"
#include "framework/guard.h"
#include "framework/module_api.h"
#include "framework/settings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>

#include <cstdio>

namespace host {

namespace fs = fw::settings;

HostWindow::HostWindow(HostSettings settings, QWidget* parent)
    : QMainWindow(parent), m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(hostCaption());
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    // Needs m_mdi in place: buildMenus calls updateWindowMenu, which connects actions to the area
    // and lists its sub-windows.
    buildMenus();
    updateStatusBar();
    resize(1024, 720);
}

HostWindow::~HostWindow()
{
    // Done in the body, while m_mdi and m_loader still exist; members and child widgets are
    // destroyed after it returns.
    shutDownModules();
    // Another window may have registered itself since, and its registration must survive this
    // one's end.
    if (fw::hostServices() == this)
        fw::setHostServices(nullptr);
}

QString HostWindow::hostCaption() { return QStringLiteral("Cliente de Aplicação"); }

QWidget* HostWindow::mainWindow() const { return const_cast<HostWindow*>(this); }

void HostWindow::showError(const QString& text)
{
    // Recorded and signalled before anything is displayed, since the message box blocks until the
    // user closes it.
    m_errors << text;
    emit errorShown(text);
    if (m_errorDisplay == ErrorDisplay::Log) {
        std::fprintf(stderr, "hostclient: erro: %s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::Critical, hostCaption(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("msgErro"));
    box.exec();
}

QVariant HostWindow::setting(const QString& key) const { return m_settings.value(key); }

// Safe to call again for a window that is already shown: its existing frame is found, restored and
// activated, so a window does not get a second frame. Null is ignored.
void HostWindow::showChildWindow(QWidget* window)
{
    if (!window)
        return;
    QMdiSubWindow* sub = nullptr;
    for (QMdiSubWindow* s : m_mdi->subWindowList()) {
        if (s->widget() == window) {
            sub = s;
            break;
        }
    }
    if (!sub) {
        // The frame follows its content: whether closing destroys the screen is the screen's
        // own choice (Qt::WA_DeleteOnClose on it); the frame goes when the screen goes.
        sub = new QMdiSubWindow;
        sub->setAttribute(Qt::WA_DeleteOnClose, false);
        sub->setWidget(window);
        sub->setWindowTitle(window->windowTitle());
        sub->setWindowIcon(window->windowIcon());
        m_mdi->addSubWindow(sub);
        // The destroyed signal arrives from inside the window's own destructor, so the frame is
        // deleted later, from the event loop. The guarded pointer covers the opposite order, where
        // the frame is destroyed first and takes its window with it.
        QPointer<QMdiSubWindow> frame(sub);
        connect(window, &QObject::destroyed, sub, [frame] {
            if (frame)
                frame->deleteLater();
        });
        connect(window, &QWidget::windowTitleChanged, sub, &QWidget::setWindowTitle);
    }
    // The content needs its own show(), as a window hidden earlier would stay hidden inside a
    // visible frame. showNormal() also brings back a minimized frame.
    window->show();
    sub->showNormal();
    sub->raise();
    m_mdi->setActiveSubWindow(sub);
}

QString HostWindow::modulesFolder() const
{
    if (!m_settings.modulesDir().isEmpty())
        return m_settings.modulesDir();
    // Resolved against the program's own directory, so the working directory it was started from
    // does not matter.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("modules"));
}

void HostWindow::openDatabase()
{
    const QString url = m_settings.value(QString::fromLatin1(fs::DatabaseUrl)).toString();
    if (url.isEmpty())
        return;
    fw::guarded([&] { fw::dtmDBGeral().open(url); });
}

void HostWindow::loadModules()
{
    if (m_modulesLoaded)
        return;
    // Set before loading starts, so a second call returns at once, even one made while loading is
    // under way. Failed modules are not tried again.
    m_modulesLoaded = true;
    m_loader.loadFolder(modulesFolder(), this);

    m_modulesMenu->clear();
    for (const auto& m : m_loader.modules()) {
        QAction* a = m_modulesMenu->addAction(m->caption);
        a->setObjectName(QStringLiteral("mnuModulo_") + m->name);
        // With an empty version the text would end in a space ("pxr05300 "); trimmed() drops it.
        a->setToolTip(QStringLiteral("%1 %2").arg(m->name, m->version).trimmed());
        // The raw pointer stays valid although the loader keeps modules in a vector: the vector
        // holds unique_ptrs, so growth moves the pointers and not the modules. It ends when
        // unloadAll() removes the module.
        LoadedModule* module = m.get();
        connect(a, &QAction::triggered, this, [this, module] { runIniProc(module); });
    }
    if (!m_loader.failed().empty()) {
        if (!m_loader.modules().empty())
            m_modulesMenu->addSeparator();
        for (const FailedModule& f : m_loader.failed()) {
            QAction* a = m_modulesMenu->addAction(
                QStringLiteral("%1 (não carregado)").arg(QFileInfo(f.file).fileName()));
            a->setEnabled(false);
            a->setToolTip(f.reason);
        }
    }
    if (m_modulesMenu->isEmpty()) {
        QAction* a =
            m_modulesMenu->addAction(QStringLiteral("Nenhum módulo encontrado em %1").arg(modulesFolder()));
        a->setEnabled(false);
    }
    // Reported after the menu is complete, because each message box holds up this loop until it is
    // closed. Two failed modules give two boxes, one after the other.
    for (const FailedModule& f : m_loader.failed())
        showError(f.reason);
}

// True means the module was found and its entry routine was called, not that the routine
// succeeded.
bool HostWindow::openModule(const QString& name)
{
    LoadedModule* m = m_loader.find(name);
    if (!m)
        return false;
    runIniProc(m);
    return true;
}

void HostWindow::runIniProc(LoadedModule* m)
{
    // Override cursors form a stack. If one was already set before the call, the stack is left
    // alone after a failure, since the entries below belong to someone else.
    const bool cursorBefore = QApplication::overrideCursor() != nullptr;
    fw::guarded([&] {
        try {
            m->iniProc();
        } catch (...) {
            // An entry routine that fails midway may leave its busy cursor set; the host
            // takes back what it did not have before the call.
            if (!cursorBefore) {
                // Each setOverrideCursor() needs its own restore, so a routine that set two before
                // throwing takes two rounds.
                while (QApplication::overrideCursor())
                    QApplication::restoreOverrideCursor();
            }
            // Passed on so that fw::guarded, around this block, still sees the failure.
            throw;
        }
    });
}

namespace {

// Walks the whole parent chain, so a dialog whose parent is a screen inside the main window counts
// as owned by the main window. An object does not own itself.
bool ownedBy(const QObject* o, const QObject* owner)
{
    for (const QObject* p = o->parent(); p; p = p->parent()) {
        if (p == owner)
            return true;
    }
    return false;
}

// The file of the library that defines the dynamic class of `w` (where its vtable lives).
QString definingLibrary(const QWidget* w)
{
    // Reads the pointer stored at the start of the object, where the common C++ ABIs keep the
    // vtable pointer. `w` must therefore be a live object.
    const void* vtable = *reinterpret_cast<const void* const*>(w);
    return fw::moduleFilePath(vtable);
}

// Deleting one widget can destroy others in the list: if A is the parent of B, deleting A removes
// B as well. B's QPointer is then null and is skipped, which avoids a double delete.
void deleteAll(const QList<QPointer<QWidget>>& widgets)
{
    for (const QPointer<QWidget>& w : widgets) {
        if (w)
            delete w.data();
    }
}

}  // namespace

void HostWindow::shutDownModules()
{
    if (m_shutDown)
        return;
    // Set first, so the destructor's call does nothing when the host has already shut the modules
    // down.
    m_shutDown = true;
    // 1. The host's own windows (child windows and windows it owns), while the modules' code is
    //    still loaded.
    for (QMdiSubWindow* sub : m_mdi->subWindowList())
        delete sub;
    // Collected first and deleted afterwards, because a deletion may destroy further windows that
    // the list being walked still names.
    QList<QPointer<QWidget>> owned;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && ownedBy(w, this))
            owned << QPointer<QWidget>(w);
    }
    deleteAll(owned);

    // 2. The unload entries, last loaded first.
    m_loader.shutDown();

    // 3. Any window of a class defined in a module that the module left alive would outlive its
    //    code: destroy it before the library goes.
    QStringList files;
    // Must be read before unloadAll(), which empties modules(). Canonical paths resolve symbolic
    // links, so both sides of the comparison below have the same form.
    for (const auto& m : m_loader.modules())
        files << QFileInfo(m->file).canonicalFilePath();
    QList<QPointer<QWidget>> leftovers;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && files.contains(QFileInfo(definingLibrary(w)).canonicalFilePath()))
            leftovers << QPointer<QWidget>(w);
    }
    deleteAll(leftovers);

    // 4. The libraries, last loaded first.
    m_loader.unloadAll();
    // Closed last, so unload entries and window destructors run before the shared connection goes.
    fw::dtmDBGeral().close();
}

// Closing the window leaves the modules loaded; shutDownModules() is a separate step.
void HostWindow::closeEvent(QCloseEvent* event) { QMainWindow::closeEvent(event); }

void HostWindow::buildMenus()
{
    m_modulesMenu = menuBar()->addMenu(QStringLiteral("&Módulos"));
    m_modulesMenu->setObjectName(QStringLiteral("mnuModulos"));

    m_windowMenu = menuBar()->addMenu(QStringLiteral("&Janela"));
    m_windowMenu->setObjectName(QStringLiteral("mnuJanela"));
    // Rebuilt each time the menu opens, since sub-windows come, go and change title in between.
    connect(m_windowMenu, &QMenu::aboutToShow, this, &HostWindow::updateWindowMenu);
    updateWindowMenu();
}

void HostWindow::updateWindowMenu()
{
    // clear() removes the actions but not the groups, which are children of the menu and would
    // pile up, one for each rebuild.
    qDeleteAll(m_windowMenu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    m_windowMenu->clear();
    QAction* cascade =
        m_windowMenu->addAction(QStringLiteral("&Cascata"), m_mdi, &QMdiArea::cascadeSubWindows);
    cascade->setObjectName(QStringLiteral("mnuCascata"));
    QAction* tile = m_windowMenu->addAction(QStringLiteral("&Lado a lado"), m_mdi, &QMdiArea::tileSubWindows);
    tile->setObjectName(QStringLiteral("mnuLadoALado"));
    const QList<QMdiSubWindow*> subs = m_mdi->subWindowList();
    cascade->setEnabled(!subs.isEmpty());
    tile->setEnabled(!subs.isEmpty());
    if (subs.isEmpty())
        return;
    m_windowMenu->addSeparator();
    auto* group = new QActionGroup(m_windowMenu);
    int n = 0;
    for (QMdiSubWindow* sub : subs) {
        // A hidden frame takes no number: with the second of three hidden, the entries are 1 and
        // 2.
        if (!sub->isVisible())
            continue;
        ++n;
        QAction* a = m_windowMenu->addAction(QStringLiteral("&%1 %2").arg(n).arg(sub->windowTitle()));
        a->setCheckable(true);
        a->setChecked(sub == m_mdi->activeSubWindow());
        group->addAction(a);
        // The sub-window may be gone by the time the entry is chosen.
        QPointer<QMdiSubWindow> target(sub);
        connect(a, &QAction::triggered, this, [this, target] {
            if (target)
                m_mdi->setActiveSubWindow(target);
        });
    }
}

void HostWindow::updateStatusBar()
{
    const QString host = m_settings.value(QString::fromLatin1(fs::ServerHost)).toString();
    const QVariant port = m_settings.value(QString::fromLatin1(fs::ServerPort));
    const QString server = QStringLiteral("%1:%2")
                               .arg(host.isEmpty() ? QStringLiteral("127.0.0.1") : host)
                               .arg(port.isValid() ? port.toInt() : 8211);
    const QString db = m_settings.value(QString::fromLatin1(fs::DatabaseUrl)).toString();
    const QString user = m_settings.value(QString::fromLatin1(fs::User)).toString();

    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblStatus"));
    // The three texts go into a single arg() call, which replaces the markers in one pass. A
    // percent sequence in the database URL, such as "%20", is therefore not taken for a marker.
    label->setText(QStringLiteral("Servidor: %1   Banco: %2   Usuário: %3")
                       .arg(server, db.isEmpty() ? QStringLiteral("(nenhum)") : redactDatabaseUrl(db),
                            user.isEmpty() ? QStringLiteral("(nenhum)") : user));
    statusBar()->addWidget(label, 1);
}

}  // namespace host
