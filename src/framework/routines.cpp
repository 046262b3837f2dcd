/*
 * Gives the screens error display, a yes/no question, server-answer checks and settings look-ups.
 * Failed answers leave as exceptions through one shared helper, so a returned table, even an empty
 * one, means the server accepted the call.
 */
#include "framework/routines.h"

#include "framework/guard.h"
#include "framework/settings.h"

#include <QMessageBox>
#include <QPushButton>

namespace fw {

void MensErro(const QString& text, bool raise)
{
    // Wrapped without being thrown, so the error is reported first and the stack unwinds only when
    // `raise` is set.
    reportException(std::make_exception_ptr(ds::Error(text.toStdString())));
    if (raise)
        throw ds::Abort();
}

bool confirm(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("msgConfirma"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

[[noreturn]] void raiseFailure(const wire::Reply& reply, bool showMsg)
{
    std::string message = reply.message;
    // Filled in before the branch, so both exception types carry a text.
    if (message.empty())
        message = "O servidor de aplicação recusou a operação.";
    if (!showMsg)
        throw ServerRefusal(reply.code, std::move(message));
    throw ds::Error(message, reply.code);
}

}  // namespace

ds::Table CheckResultServ(const wire::Reply& reply, bool showMsg, int)
{
    if (!reply.ok)
        raiseFailure(reply, showMsg);
    return reply.data ? *reply.data : ds::Table();
}

ds::Table CheckResultServ(wire::Reply&& reply, bool showMsg, int)
{
    if (!reply.ok)
        raiseFailure(reply, showMsg);
    // Moves the table out of the reply, where the const overload copies it and leaves the reply
    // intact.
    return reply.data ? std::move(*reply.data) : ds::Table();
}

bool EmptyString(const QString& text) { return text.trimmed().isEmpty(); }

QString WebURL()
{
    const QString host = settings::value(settings::ServerHost, QString()).toString().trimmed();
    // A missing setting and a blank one both arrive here empty.
    return host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
}

int WebPort()
{
    bool ok = false;
    const int port = settings::value(settings::ServerPort, 8211).toInt(&ok);
    // "abc" clears `ok` and 70000 fails the range test, so both give -1.
    return ok && port > 0 && port < 65536 ? port : -1;
}

QString FiliProc() { return settings::value(settings::FiliProc, QString()).toString(); }

}  // namespace fw
