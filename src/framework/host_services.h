#pragma once
// The narrow interface through which the framework and the modules reach the host client:
// its main window, its general error display, its settings and its child-window area.
// The host installs one instance at start (setHostServices); tests may install their own.
// When none is installed the framework falls back to defaults: no main window, errors in a
// plain message box, settings from the environment and built-in defaults.

#include <QString>
#include <QVariant>

class QWidget;

namespace fw {

class HostServices {
public:
    virtual ~HostServices() = default;

    // The window over which progress overlays and dialogs are shown; may be null.
    virtual QWidget* mainWindow() const = 0;
    // The general error display: one message box with the host's caption and `text`.
    virtual void showError(const QString& text) = 0;
    // A setting by key (see settings keys in framework/settings.h); invalid QVariant when unset.
    virtual QVariant setting(const QString& key) const = 0;
    // Shows `window` as a child window of the main window (created once; shown again later).
    virtual void showChildWindow(QWidget* window) = 0;
};

void setHostServices(HostServices* host);  // not owned; nullptr uninstalls
HostServices* hostServices();              // may be null

}  // namespace fw
