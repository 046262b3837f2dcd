#include "support/settings_host.h"

namespace fwtest {

SettingsHost::SettingsHost() { fw::setHostServices(this); }

SettingsHost::~SettingsHost()
{
    if (fw::hostServices() == this)
        fw::setHostServices(nullptr);
}

void SettingsHost::showChildWindow(QWidget* w)
{
    if (window)
        w->setParent(window.data(), Qt::Window);
    w->show();
}

}  // namespace fwtest
