#pragma once
// The host client's main window: the child-window area where screens open, the "Módulos" menu
// of the modules found in the modules folder, the "Janela" menu, a status bar naming the server
// and database in use, and the general error display of the framework (fw::HostServices).

#include "framework/host_services.h"
#include "host/host_settings.h"
#include "host/module_loader.h"

#include <QMainWindow>
#include <QStringList>

class QMdiArea;
class QMenu;

namespace host {

class HostWindow : public QMainWindow, public fw::HostServices {
    Q_OBJECT

public:
    // How showError presents a failure: a modal message box, or a line on stderr (for the
    // unattended screenshot run, where nobody could close a box).
    enum class ErrorDisplay { MessageBox, Log };

    explicit HostWindow(HostSettings settings, QWidget* parent = nullptr);
    ~HostWindow() override;  // shuts the modules down (see shutDownModules)

    static QString hostCaption();  // "Cliente de Aplicação"

    // fw::HostServices
    QWidget* mainWindow() const override;
    void showError(const QString& text) override;
    QVariant setting(const QString& key) const override;
    void showChildWindow(QWidget* window) override;

    void setErrorDisplay(ErrorDisplay d) { m_errorDisplay = d; }
    // Every text showError was given, in order.
    const QStringList& shownErrors() const { return m_errors; }

    // Opens the shared database module dtmDBGeral from the db/url setting (nothing when unset);
    // a failure is shown once and the host goes on. Called before any screen opens.
    void openDatabase();

    // Loads the modules of the folder (the --modules setting, else bin/modules beside the
    // program), fills the "Módulos" menu and reports each module that failed, once.
    void loadModules();
    // Runs the entry routine of the module named `name` (metadata or file name); a failure
    // that leaves it goes to showError. False when no such module is loaded.
    bool openModule(const QString& name);

    const ModuleLoader& modules() const { return m_loader; }
    QMdiArea* mdiArea() const { return m_mdi; }
    QMenu* modulesMenu() const { return m_modulesMenu; }
    QMenu* windowMenu() const { return m_windowMenu; }

    // Shuts the modules down: destroys the host's child windows and the windows it owns, runs
    // the unload entries (last loaded first), destroys any window of a class defined in a
    // module that is still alive, unloads the libraries (last loaded first) and closes
    // dtmDBGeral. Windows of other owners are left alone. Idempotent.
    void shutDownModules();

    // The folder loadModules() uses.
    QString modulesFolder() const;

signals:
    void errorShown(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void updateWindowMenu();
    void updateStatusBar();
    void runIniProc(LoadedModule* m);

    HostSettings m_settings;
    ModuleLoader m_loader;
    QMdiArea* m_mdi = nullptr;
    QMenu* m_modulesMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QStringList m_errors;
    ErrorDisplay m_errorDisplay = ErrorDisplay::MessageBox;
    bool m_modulesLoaded = false;
    bool m_shutDown = false;
};

}  // namespace host
