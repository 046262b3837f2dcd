#pragma once
// Finds, loads and unloads the modules of a folder, following the lifecycle in
// framework/module_api.h. Owned by the host window, used on the UI thread only.

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLibrary;

namespace fw {
class HostServices;
}

namespace host {

struct LoadedModule {
    QString file;     // absolute path of the library
    QString name;     // metadata name ("pxr05300")
    QString caption;  // metadata caption, shown in the "Módulos" menu
    QString version;
    void (*iniProc)() = nullptr;
    void (*unload)() = nullptr;
    std::unique_ptr<QLibrary> library;
};

struct FailedModule {
    QString file;
    QString reason;  // Portuguese, shown once to the user
};

class ModuleLoader {
public:
    ModuleLoader();
    ~ModuleLoader();  // runs shutDown() and unloadAll() if not done yet

    // Loads every library of `dir` (in file-name order): resolves its entries, checks its
    // contract version and runs its load entry with `host`. A file that is no loadable module
    // lands in failed(), with the reason, and the others go on.
    void loadFolder(const QString& dir, fw::HostServices* host);

    const std::vector<std::unique_ptr<LoadedModule>>& modules() const { return m_modules; }
    const std::vector<FailedModule>& failed() const { return m_failed; }

    // The loaded module named `nameOrFile` (metadata name, or library base name), compared
    // without regard to letter case; null when none.
    LoadedModule* find(const QString& nameOrFile) const;

    // Runs each module's unload entry, in the reverse order of loading (once).
    void shutDown();
    // Unloads the libraries, in the reverse order of loading (running shutDown() first).
    void unloadAll();

private:
    void loadOne(const QString& file, fw::HostServices* host);

    std::vector<std::unique_ptr<LoadedModule>> m_modules;
    std::vector<FailedModule> m_failed;
    bool m_shutDown = false;
};

}  // namespace host
