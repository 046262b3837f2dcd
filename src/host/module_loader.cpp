/*
 * Turns the library files of a folder into running modules and later takes them down again.
 * loadFolder hands each library to loadOne, which checks its entries, metadata, interface version
 * and name before running its load entry; a file ends up in either m_modules or m_failed. Taking
 * down has two stages: shutDown runs the unload entries with the code still in memory, and
 * unloadAll then removes the libraries. The owner can destroy leftover windows between the two.
 */
#include "host/module_loader.h"

#include "framework/module_api.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <exception>

namespace host {

ModuleLoader::ModuleLoader() = default;

ModuleLoader::~ModuleLoader()
{
    shutDown();
    unloadAll();
}

void ModuleLoader::loadFolder(const QString& dir, fw::HostServices* host)
{
    const QDir folder(dir);
    // A missing folder is not reported: both lists simply stay empty.
    if (!folder.exists())
        return;
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : files) {
        // Judged by file name, so a text file beside the modules is passed over instead of being
        // listed as failed.
        if (QLibrary::isLibrary(fi.fileName()))
            loadOne(fi.absoluteFilePath(), host);
    }
}

void ModuleLoader::loadOne(const QString& file, fw::HostServices* host)
{
    const QString shown = QFileInfo(file).fileName();
    auto fail = [&](const QString& reason) { m_failed.push_back({file, reason}); };

    auto lib = std::make_unique<QLibrary>(file);
    // Makes an unresolved symbol fail here, with a reason to show, rather than at some later call
    // into the module.
    lib->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!lib->load()) {
        fail(QStringLiteral("Não foi possível carregar o módulo %1: %2").arg(shown, lib->errorString()));
        return;
    }
    // A library that turns out to be no module is unloaded again.
    auto refuse = [&](const QString& reason) {
        fail(reason);
        lib->unload();
    };

    auto info = reinterpret_cast<PcModuleInfoFn>(lib->resolve(PcModuleInfoSymbol));
    auto load = reinterpret_cast<PcModuleLoadFn>(lib->resolve(PcModuleLoadSymbol));
    auto unload = reinterpret_cast<PcModuleUnloadFn>(lib->resolve(PcModuleUnloadSymbol));
    auto iniProc = reinterpret_cast<PcIniProcFn>(lib->resolve(PcIniProcSymbol));
    // The missing names are gathered so that one message lists them together.
    QStringList missing;
    if (!info)
        missing << QString::fromLatin1(PcModuleInfoSymbol);
    if (!load)
        missing << QString::fromLatin1(PcModuleLoadSymbol);
    if (!unload)
        missing << QString::fromLatin1(PcModuleUnloadSymbol);
    if (!iniProc)
        missing << QString::fromLatin1(PcIniProcSymbol);
    if (!missing.isEmpty()) {
        refuse(QStringLiteral("O arquivo %1 não é um módulo válido: faltam as entradas %2.")
                   .arg(shown, missing.join(QStringLiteral(", "))));
        return;
    }
    const PcModuleInfo* meta = info();
    if (!meta || !meta->name || !*meta->name) {
        refuse(QStringLiteral("O módulo %1 não informa seu nome.").arg(shown));
        return;
    }
    // Must match exactly, so older and newer interfaces are both refused, before the load entry
    // runs.
    if (meta->apiVersion != PcModuleApiVersion) {
        refuse(
            QStringLiteral("O módulo %1 foi feito para outra versão do cliente (interface %2, esperada %3).")
                .arg(shown)
                .arg(meta->apiVersion)
                .arg(PcModuleApiVersion));
        return;
    }
    const QString name = QString::fromUtf8(meta->name);
    // The first file in name order wins. find() ignores letter case and also compares library base
    // names, so a name equal to an earlier module's file name is refused too.
    if (find(name)) {
        refuse(QStringLiteral("O módulo %1 já foi carregado de outro arquivo; %2 foi ignorado.")
                   .arg(name, shown));
        return;
    }

    // Holds a copy of the module's text, as the original may lie in the library that refuse()
    // unloads. Refusing after the try block also means a caught exception is gone before its code
    // is.
    QString loadError;
    try {
        // A null or empty text counts as success.
        if (const char* text = load(host))
            loadError = QString::fromUtf8(text);
    } catch (const std::exception& e) {
        loadError = QString::fromUtf8(e.what());
    } catch (...) {
        loadError = QStringLiteral("erro desconhecido");
    }
    if (!loadError.isEmpty()) {
        refuse(QStringLiteral("O módulo %1 não pôde ser iniciado: %2").arg(shown, loadError));
        return;
    }

    // Recorded after the load entry succeeded, so shutDown() does not run the unload entry of a
    // module that failed to start.
    auto m = std::make_unique<LoadedModule>();
    m->file = file;
    m->name = name;
    m->caption = meta->caption && *meta->caption ? QString::fromUtf8(meta->caption) : name;
    m->version = meta->version ? QString::fromUtf8(meta->version) : QString();
    m->iniProc = iniProc;
    m->unload = unload;
    m->library = std::move(lib);
    m_modules.push_back(std::move(m));
}

// Metadata names are tried across the whole list before file names, so a module's own name beats
// the file name of one loaded earlier.
LoadedModule* ModuleLoader::find(const QString& nameOrFile) const
{
    for (const auto& m : m_modules) {
        if (m->name.compare(nameOrFile, Qt::CaseInsensitive) == 0)
            return m.get();
    }
    for (const auto& m : m_modules) {
        QString base = QFileInfo(m->file).fileName();
        base = QFileInfo(fw::moduleTranslationPath(base)).completeBaseName();  // libx.so -> x
        if (base.compare(nameOrFile, Qt::CaseInsensitive) == 0)
            return m.get();
    }
    return nullptr;
}

void ModuleLoader::shutDown()
{
    if (m_shutDown)
        return;
    // Set before the loop, so an unload entry is not run twice, even if one of them leads back
    // here.
    m_shutDown = true;
    for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) {
        try {
            (*it)->unload();
        } catch (...) {
            // An unload entry that throws still lets the others run; there is no window left
            // to report it in.
        }
    }
}

void ModuleLoader::unloadAll()
{
    shutDown();
    while (!m_modules.empty()) {
        // Explicit, because destroying a QLibrary does not unload it. Working from the back gives
        // the reverse of the loading order.
        m_modules.back()->library->unload();
        m_modules.pop_back();
    }
}

}  // namespace host
