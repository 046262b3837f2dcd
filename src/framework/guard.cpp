#include "framework/guard.h"

#include "dataset/errors.h"
#include "framework/host_services.h"

#include <QApplication>
#include <QMessageBox>

namespace fw {

void reportException(std::exception_ptr error) noexcept
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const ds::Abort&) {
        return;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Erro desconhecido.");
    }
    try {
        if (HostServices* host = hostServices()) {
            host->showError(text);
            return;
        }
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), text);
    } catch (...) {
        // Showing the error failed too; there is nothing left to tell the user with.
    }
}

}  // namespace fw
