// The module's entry points: metadata, load and unload, and IniProc.

#include "module/pkg_pxr05300.h"

#include "client_filter_dialog/frm_fil_prod_clie.h"
#include "framework/host_services.h"
#include "product_client_screen/frm_produto_cliente.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTranslator>

#include <memory>

Q_LOGGING_CATEGORY(lcModule, "pc.pxr05300.module")

pxr05300::TfrmProdutoCliente* frmProdutoCliente = nullptr;
bool boStCriado = false;
pxr05300::TfrmFilProdClie* frmFilProdClie = nullptr;
pxr05300::TFILTRO Filtro;

namespace pxr05300 {

namespace {

fw::HostServices* g_host = nullptr;
std::unique_ptr<QTranslator> g_translator;

// Nesting counters of the two source modules' initialisations: only the first of nested
// initialisations does its work, and only the matching last finalisation.
int g_initFilProdClie = 0;
int g_initProdutoCliente = 0;

// Statics survive an unload and reload of a library that stays mapped: the initialisation sets
// the filter state afresh.
void FilProdClieInitialization()
{
    if (g_initFilProdClie++ == 0) {
        Listas() = TListas{};
        frmFilProdClie = nullptr;
    }
}

void FilProdClieFinalization()
{
    if (g_initFilProdClie > 0 && --g_initFilProdClie == 0) {
        Listas() = TListas{};
        Filtro.reset();
    }
}

void ProdutoClienteInitialization()
{
    if (g_initProdutoCliente++ == 0)
        boStCriado = false;
}

void ProdutoClienteFinalization()
{
    if (g_initProdutoCliente > 0)
        --g_initProdutoCliente;  // the screen is destroyed by the unload entry itself
}

// Sets the busy cursor for the lifetime of the object. A failure that leaves IniProc leaves it
// set, as the host takes back what it did not have before the call.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    void restore()
    {
        if (!m_restored) {
            m_restored = true;
            QGuiApplication::restoreOverrideCursor();
        }
    }

private:
    bool m_restored = false;
};

// Forgets `screen` once it is destroyed, whichever way (its frame closed or deleted, the unload
// entry), so that the next IniProc creates one. Connected when IniProc creates the screen.
void watchScreen(TfrmProdutoCliente* screen)
{
    QObject::connect(screen, &QObject::destroyed, [screen] {
        if (frmProdutoCliente == screen) {
            frmProdutoCliente = nullptr;
            boStCriado = false;
        }
    });
}

// Forgets `dialog` once it is destroyed, whichever way (the unload entry, or the host deleting
// the windows a module left). Connected when CriaFilProdClie creates the dialog.
void watchDialog(TfrmFilProdClie* dialog)
{
    QObject::connect(dialog, &QObject::destroyed, [dialog] {
        if (frmFilProdClie == dialog)
            frmFilProdClie = nullptr;
    });
}

}  // namespace

fw::HostServices* moduleHost() { return g_host; }

TfrmFilProdClie* FilProdClie()
{
    if (!frmFilProdClie) {
        // A window of the host's main window (the window system gives the activation back to it
        // when the dialog closes), which may delete it among the host's own windows at shut-down.
        fw::HostServices* host = moduleHost();
        auto dialog = std::make_unique<TfrmFilProdClie>(host ? host->mainWindow() : nullptr);
        watchDialog(dialog.get());
        frmFilProdClie = dialog.release();
    }
    return frmFilProdClie;
}

}  // namespace pxr05300

PC_MODULE_EXPORT const PcModuleInfo* pcModuleInfo()
{
    static const PcModuleInfo info{PcModuleApiVersion, "pxr05300", "Produto por Cliente", "1.0"};
    return &info;
}

PC_MODULE_EXPORT const char* pcModuleLoad(fw::HostServices* host)
{
    using namespace pxr05300;
    g_host = host;
    QString error;
    g_translator = fw::installModuleTranslation(reinterpret_cast<const void*>(&pcModuleLoad), &error);
    if (!error.isEmpty())
        qCWarning(lcModule, "%s", qPrintable(error));  // the module's own texts serve
    FilProdClieInitialization();
    ProdutoClienteInitialization();
    return nullptr;
}

PC_MODULE_EXPORT void pcModuleUnload()
{
    using namespace pxr05300;
    // A screen still alive would outlive the code it runs: destroy it first.
    delete frmProdutoCliente;
    frmProdutoCliente = nullptr;
    delete frmFilProdClie;
    frmFilProdClie = nullptr;
    ProdutoClienteFinalization();
    FilProdClieFinalization();
    boStCriado = false;
    g_translator.reset();
    g_host = nullptr;
}

PC_MODULE_EXPORT void IniProc()
{
    using namespace pxr05300;
    BusyCursor cursor;
    bool created = false;
    if (!boStCriado) {
        // Owned by the application (no parent); on a failure nothing is kept.
        auto screen = std::make_unique<TfrmProdutoCliente>();
        watchScreen(screen.get());
        frmProdutoCliente = screen.release();
        boStCriado = true;
        created = true;
    }
    TfrmProdutoCliente* screen = frmProdutoCliente;
    if (fw::HostServices* host = moduleHost())
        host->showChildWindow(screen);
    else
        screen->show();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(screen->parentWidget())) {
        sub->showNormal();
        if (created)
            sub->setGeometry(239, 148, 737, 487);  // the screen's initial place in the main window
        sub->raise();
    } else {
        screen->setWindowState(screen->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        screen->raise();
    }
    cursor.restore();
}

PC_MODULE_EXPORT void CriaFilProdClie()
{
    using namespace pxr05300;
    if (frmFilProdClie && frmFilProdClie->isVisible())
        return;  // already open: its own modal loop is running
    BusyCursor cursor;
    QPointer<TfrmFilProdClie> dialog;
    try {
        dialog = FilProdClie();
    } catch (...) {
        cursor.restore();  // the caller is a screen's handler, not the host
        throw;
    }
    QPointer<QWidget> active = QApplication::activeWindow();
    cursor.restore();  // the normal cursor while the dialog waits for the user
    dialog->exec();
    if (dialog)
        dialog->setWindowState(dialog->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    // The window that was active (else the host's) gets the activation back, and so its focus,
    // also where no window manager gives it.
    if (!active)
        active = dialog ? dialog->parentWidget() : nullptr;
    if (active && active->isVisible() && !QApplication::activeWindow())
        active->activateWindow();
}
