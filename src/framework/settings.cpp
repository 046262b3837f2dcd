#include "framework/settings.h"

#include "framework/host_services.h"

namespace fw::settings {

QVariant value(const char* key, const QVariant& fallback)
{
    if (HostServices* host = hostServices()) {
        QVariant v = host->setting(QString::fromLatin1(key));
        if (v.isValid())
            return v;
    }
    return fallback;
}

QString user()
{
    QString name = value(User, QVariant()).toString().trimmed();
    if (name.isEmpty())
        name = qEnvironmentVariable("USER").trimmed();
    return name;
}

}  // namespace fw::settings
