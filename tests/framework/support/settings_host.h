#pragma once
// A HostServices for tests: settings from a map, errors collected instead of shown, an
// optional main window. Installs itself while it lives.

#include "framework/host_services.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace fwtest {

class SettingsHost : public fw::HostServices {
public:
    SettingsHost();
    ~SettingsHost() override;
    SettingsHost(const SettingsHost&) = delete;
    SettingsHost& operator=(const SettingsHost&) = delete;

    QWidget* mainWindow() const override { return window.data(); }
    void showError(const QString& text) override { errors << text; }
    QVariant setting(const QString& key) const override { return settings.value(key); }
    void showChildWindow(QWidget* w) override;

    void set(const char* key, const QVariant& value) { settings.insert(QString::fromLatin1(key), value); }

    QMap<QString, QVariant> settings;
    QStringList errors;
    QPointer<QWidget> window;
};

}  // namespace fwtest
