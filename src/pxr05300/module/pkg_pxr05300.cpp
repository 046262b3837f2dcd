// The module's entry points: metadata, load and unload, and IniProc.

#include "module/pkg_pxr05300.h"

#include "framework/host_services.h"
#include "product_client_screen/frm_produto_cliente.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMdiSubWindow>
#include <QTranslator>

#include <memory>

Q_LOGGING_CATEGORY(lcModule, "pc.pxr05300.module")

pxr05300::TfrmProdutoCliente* frmProdutoCliente = nullptr;
bool boStCriado = false;

namespace pxr05300 {

namespace {

fw::HostServices* g_host = nullptr;
std::unique_ptr<QTranslator> g_translator;

// Nesting counters of the two source modules' initialisations: only the first of nested
// initialisations does its work, and only the matching last finalisation.
int g_initFilProdClie = 0;
int g_initProdutoCliente = 0;

void FilProdClieInitialization()
{
    ++g_initFilProdClie;  // the filter dialog keeps no module-wide state yet
}

void FilProdClieFinalization()
{
    if (g_initFilProdClie > 0)
        --g_initFilProdClie;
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

}  // namespace

fw::HostServices* moduleHost() { return g_host; }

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
