// hostclient: the desktop host of the screen modules. See host/host_settings.h for the command
// line, the environment and the settings file it reads.

#include "framework/host_services.h"
#include "host/host_settings.h"
#include "host/host_window.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hostclient"));
    QApplication::setApplicationDisplayName(host::HostWindow::hostCaption());

    host::HostSettings settings;
    try {
        settings = host::HostSettings::load(QApplication::arguments());
    } catch (const host::SettingsError& e) {
        std::fprintf(stderr, "hostclient: %s\n", e.what());
        return 2;
    }

    const QString screenshot = settings.screenshotFile();
    const QString open = settings.openModule();
    int exitCode = 0;
    {
        host::HostWindow window(settings);
        fw::setHostServices(&window);
        if (!screenshot.isEmpty())
            window.setErrorDisplay(host::HostWindow::ErrorDisplay::Log);
        window.show();

        QTimer::singleShot(0, &window, [&] {
            window.openDatabase();
            window.loadModules();
            if (!open.isEmpty() && !window.openModule(open)) {
                window.showError(QStringLiteral("Módulo não encontrado: %1 (pasta %2).")
                                     .arg(open, window.modulesFolder()));
                if (!screenshot.isEmpty())
                    exitCode = 1;
            }
            if (screenshot.isEmpty())
                return;
            // Once the screen is open and the event queue has drained, take the picture: the
            // main window with the dialogs shown over it (a filter dialog opened by the screen's
            // first activation, say) painted where they stand.
            QTimer::singleShot(400, &window, [&] {
                QApplication::processEvents();
                QPixmap shot = window.grab();
                {
                    QPainter painter(&shot);
                    for (QWidget* top : QApplication::topLevelWidgets()) {
                        if (top == &window || !top->isVisible() || top->parentWidget() != &window)
                            continue;
                        painter.drawPixmap(top->frameGeometry().topLeft() - window.frameGeometry().topLeft(),
                                           top->grab());
                    }
                }
                if (!shot.save(screenshot)) {
                    std::fprintf(stderr, "hostclient: não foi possível gravar a imagem %s\n",
                                 screenshot.toLocal8Bit().constData());
                    exitCode = 1;
                }
                QApplication::quit();
            });
        });
        const int rc = app.exec();
        if (exitCode == 0)
            exitCode = rc;
        window.shutDownModules();
        fw::setHostServices(nullptr);
    }
    return exitCode;
}
