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

}  // namespace fw::settings
