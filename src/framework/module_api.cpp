/*
 * Finds the library that contains a given address, derives the language file's path from the
 * library's path, and installs that file as a translator.
 */
#include "framework/module_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <dlfcn.h>

namespace fw {

QString moduleFilePath(const void* addressInModule)
{
    Dl_info info{};
    if (!addressInModule || dladdr(addressInModule, &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString moduleTranslationPath(const QString& libraryPath)
{
    const QFileInfo lib(libraryPath);
    QString base = lib.fileName();
    // Strip the suffix from the first ".so" on (libx.so.1.2 -> libx), or the last extension.
    const qsizetype so = base.indexOf(QLatin1String(".so"));
    // "libx.so.1.2" has ".so" at 4 and becomes "libx". The test is > 0, so a name that begins with
    // the suffix is not cut to nothing.
    if (so > 0)
        base.truncate(so);
    else if (const qsizetype dot = base.lastIndexOf(QLatin1Char('.')); dot > 0)
        base.truncate(dot);
    // A file called just "lib" keeps its name, as removing the prefix would leave it empty.
    if (base.startsWith(QLatin1String("lib")) && base.size() > 3)
        base.remove(0, 3);
    return lib.absoluteDir().filePath(base + QLatin1String(".qm"));
}

std::unique_ptr<QTranslator> installModuleTranslation(const void* addressInModule, QString* error)
{
    const QString lib = moduleFilePath(addressInModule);
    if (lib.isEmpty())
        return nullptr;
    // A missing file returns nullptr with `error` untouched; only a failed load or install writes
    // to it, which lets the caller tell the cases apart.
    const QString qm = moduleTranslationPath(lib);
    if (!QFileInfo::exists(qm))
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(qm)) {
        if (error)
            *error = QStringLiteral("Não foi possível ler o arquivo de idioma %1.").arg(qm);
        return nullptr;
    }
    if (!QCoreApplication::installTranslator(translator.get())) {
        if (error)
            *error = QStringLiteral("Não foi possível instalar o arquivo de idioma %1.").arg(qm);
        return nullptr;
    }
    return translator;
}

}  // namespace fw
