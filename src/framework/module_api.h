#pragma once
// The contract between the host client and a screen module.
//
// A module is a shared library in the host's modules folder (bin/modules by default) that
// exports four plain C entry points (extern "C", unmangled), resolved by the host by name:
//
//   const PcModuleInfo* pcModuleInfo();            metadata: name, caption, version
//   const char*         pcModuleLoad(fw::HostServices* host);
//                                                   load entry: nullptr on success, else a
//                                                   Portuguese text saying why it cannot load
//   void                pcModuleUnload();           unload entry
//   void                IniProc();                  entry routine: opens the module's screen
//
// Lifecycle phases, in order, and what is valid in each:
//
// 1. Load. The host loads the library and calls `pcModuleInfo` (it may do so before anything
//    else and more than once: it must have no side effects and needs no QApplication). It then
//    calls `pcModuleLoad` once, on the UI thread, with the QApplication and the host's main
//    window in place. The load entry registers what the module needs (its language file:
//    `installModuleTranslation`), runs the module's own initialisations and keeps `host` for
//    later. It must not open windows or reach the application server. When it returns an
//    error text the host reports that text once, calls no other entry and unloads the
//    library: a module that fails to load leaves nothing behind (it undoes its own steps).
//    The returned text is owned by the module and must stay valid until the library unloads
//    (a string literal or a static buffer).
// 2. Initialise. `IniProc` runs on the UI thread each time the user picks the module (or at
//    start with `--open`); it may run any number of times while the module stays loaded and
//    shows the module's screen through HostServices::showChildWindow. It may throw a C++
//    exception: the host hands it to its general error display (nothing for ds::Abort).
// 3. Shut down. At exit the host first destroys its child windows (the screens shown through
//    showChildWindow) and every window owned by its main window, while every module's code is
//    still loaded; a module keeps its windows in QPointer so that it sees them go. Then it
//    calls each module's `pcModuleUnload` in the reverse order of loading. The unload entry
//    runs the module's finalisations, removes its translator and destroys what it made without
//    a parent; it must leave no QObject of a class defined in the module alive and no timer
//    pending. (As a last resort the host destroys any top-level window whose class the module
//    defines before unloading it.) HostServices stays valid during the unload entry and not
//    after it.
// 4. Unload. The host unloads the libraries in the reverse order of loading. No entry runs.
//
// `pcModuleInfo` is valid in every phase; `pcModuleLoad` only once, in phase 1; `IniProc`
// only in phase 2, after a successful load; `pcModuleUnload` only once, in phase 3, and only
// after a successful load. All entries run on the UI thread.
//
// Language file rule: the module's translation lives beside its library file, named after it
// without the platform's "lib" prefix and suffix, with the extension ".qm":
//   /opt/app/bin/modules/libpxr05300.so  ->  /opt/app/bin/modules/pxr05300.qm
// When the file is absent the module's own (Portuguese) texts serve.

#include <QString>

#include <memory>

class QTranslator;

namespace fw {
class HostServices;
}

// Version of this contract; a module reports the version it was built against and the host
// refuses any other.
inline constexpr int PcModuleApiVersion = 1;

extern "C" {

struct PcModuleInfo {
    int apiVersion;       // PcModuleApiVersion at the module's build
    const char* name;     // short identifier, e.g. "pxr05300" (used by --open); UTF-8
    const char* caption;  // menu caption, e.g. "Produto por Cliente"; UTF-8
    const char* version;  // the module's own version, e.g. "1.0"; UTF-8
};

using PcModuleInfoFn = const PcModuleInfo* (*)();
using PcModuleLoadFn = const char* (*)(fw::HostServices* host);
using PcModuleUnloadFn = void (*)();
using PcIniProcFn = void (*)();

}  // extern "C"

inline constexpr const char* PcModuleInfoSymbol = "pcModuleInfo";
inline constexpr const char* PcModuleLoadSymbol = "pcModuleLoad";
inline constexpr const char* PcModuleUnloadSymbol = "pcModuleUnload";
inline constexpr const char* PcIniProcSymbol = "IniProc";

// Marks a module's entry points for export with C linkage, e.g.
//   PC_MODULE_EXPORT const PcModuleInfo* pcModuleInfo() { ... }
#define PC_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fw {

// The path of the shared library (or executable) that contains `addressInModule`, found with
// dladdr; empty when it cannot be told. A module passes the address of one of its own
// functions or variables.
QString moduleFilePath(const void* addressInModule);

// The language file that belongs to the library at `libraryPath`, by the rule above (the path
// is returned whether or not the file exists).
QString moduleTranslationPath(const QString& libraryPath);

// Finds the language file of the module that contains `addressInModule`, loads it and installs
// it into the application. Returns the installed translator (the caller owns it; deleting it
// uninstalls it), or nullptr when the module has no language file. A language file that exists
// but cannot be read is reported through `error` (Portuguese) and nullptr is returned.
std::unique_ptr<QTranslator> installModuleTranslation(const void* addressInModule, QString* error = nullptr);

}  // namespace fw
