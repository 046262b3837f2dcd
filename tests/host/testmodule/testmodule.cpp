// A screen module for the host's tests, built in several variants from this one file:
//   TESTMODULE_NAME     its metadata name (and the name it logs under)
//   TESTMODULE_NO_INIPROC  leaves out the entry routine (a library that is no valid module)
//   TESTMODULE_FAIL_LOAD   its load entry refuses to load
// It records what the host makes it do in the application's dynamic property "testmodule.log"
// (a QStringList), which outlives the library, so a test can read the order of the calls.
// Its texts are in the translation context named after the variant, as every module keeps its
// own contexts (translators are application-wide).
// Setting qApp's property "testmodule.failIniProc" to true makes the entry routine throw.

#include "dataset/errors.h"
#include "framework/host_services.h"
#include "framework/module_api.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTranslator>
#include <QVariant>

#include <memory>

namespace {

void record(const QString& line)
{
    QStringList log = qApp->property("testmodule.log").toStringList();
    log << QStringLiteral(TESTMODULE_NAME ":") + line;
    qApp->setProperty("testmodule.log", log);
}

fw::HostServices* g_host = nullptr;
std::unique_ptr<QTranslator> g_translator;
QPointer<QLabel> g_screen;

// A window of the module's own class, made without a parent and never destroyed by the module:
// the host must destroy it before the library goes.
class LeftoverWindow : public QWidget {
public:
    LeftoverWindow() { setObjectName(QStringLiteral(TESTMODULE_NAME "_leftover")); }
    ~LeftoverWindow() override { record(QStringLiteral("leftover-destroyed")); }
};
QPointer<QWidget> g_leftover;

}  // namespace

PC_MODULE_EXPORT const PcModuleInfo* pcModuleInfo()
{
    static const PcModuleInfo info{PcModuleApiVersion, TESTMODULE_NAME, "Módulo de teste " TESTMODULE_NAME,
                                   "1.0"};
    return &info;
}

PC_MODULE_EXPORT const char* pcModuleLoad(fw::HostServices* host)
{
#ifdef TESTMODULE_FAIL_LOAD
    (void)host;
    return "recurso obrigatório ausente";
#else
    g_host = host;
    QString error;
    g_translator = fw::installModuleTranslation(reinterpret_cast<const void*>(&pcModuleLoad), &error);
    record(QStringLiteral("load:")
           + (g_translator ? QStringLiteral("translated") : QStringLiteral("untranslated")));
    return nullptr;
#endif
}

PC_MODULE_EXPORT void pcModuleUnload()
{
    record(QStringLiteral("unload:")
           + (g_screen ? QStringLiteral("screen-alive") : QStringLiteral("screen-gone")));
    g_translator.reset();
    g_host = nullptr;
}

#ifndef TESTMODULE_NO_INIPROC
PC_MODULE_EXPORT void IniProc()
{
    // Like a real screen: busy cursor around the creation, left set when the creation fails.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    if (qApp->property("testmodule.failIniProc").toBool())
        throw ds::Error("Falha ao abrir a tela de teste.");
    if (!g_screen) {
        g_screen = new QLabel;
        g_screen->setObjectName(QStringLiteral(TESTMODULE_NAME));
        g_screen->setWindowTitle(QCoreApplication::translate(TESTMODULE_NAME, "Test screen"));
        g_screen->setText(QCoreApplication::translate(TESTMODULE_NAME, "Hello"));
        g_screen->setMinimumSize(200, 100);
    }
    if (!g_leftover)
        g_leftover = new LeftoverWindow;
    record(QStringLiteral("iniproc:") + g_screen->windowTitle());
    g_host->showChildWindow(g_screen);
    QGuiApplication::restoreOverrideCursor();
}
#endif
