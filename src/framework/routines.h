#pragma once
// The framework's general routines used by the screens: error display, the check of every
// application-server answer, and the values the host configures.

#include "dataset/errors.h"
#include "dataset/table.h"
#include "wire/rpc.h"

#include <QString>

class QWidget;

#include <string>

namespace fw {

// Shows `text` as an error through the host's general error display, once. With `raise` true
// (what the screens pass) it then throws ds::Abort, which stops the running event and shows
// nothing more; with `raise` false it returns after the message.
void MensErro(const QString& text, bool raise = true);

// Asks `text` in a modal question box over `parent` titled `title`, with the buttons "Sim" and
// "Não"; "Não" is the default button and Esc's answer. Returns true when the user chose "Sim".
bool confirm(QWidget* parent, const QString& title, const QString& text);

// A failed server answer that the caller asked not to show (CheckResultServ with showMsg
// false). It is a ds::Abort, so the general error display stays silent; the server's code and
// message remain readable.
class ServerRefusal : public ds::Abort {
public:
    ServerRefusal(std::string code, std::string message)
        : m_code(std::move(code)), m_message(std::move(message))
    {}
    const std::string& code() const noexcept { return m_code; }
    const std::string& message() const noexcept { return m_message; }

private:
    std::string m_code;
    std::string m_message;
};

// The check every server answer passes through. For an ok answer returns its data packet (an
// empty Table without fields when the answer carries none, as a store's does). For a failure
// throws: with `showMsg` true a ds::Error whose what() is the server's Portuguese message (the
// guard at the event's entry shows it, once; nothing is shown here), with `showMsg` false a
// ServerRefusal. `reserved` is kept for the screens' calling form; they pass 0.
ds::Table CheckResultServ(const wire::Reply& reply, bool showMsg = true, int reserved = 0);
ds::Table CheckResultServ(wire::Reply&& reply, bool showMsg = true, int reserved = 0);

// True when `text` is empty or holds only blanks (a mask's blank positions count as nothing).
bool EmptyString(const QString& text);

// The application server's host name and port (settings server/host, server/port; defaults
// "127.0.0.1" and 8211), read afresh on every call. WebPort gives -1 when the setting holds no
// valid port (1..65535); the connection refuses it with a clear message.
QString WebURL();
int WebPort();
// The text handed unchanged to the server's product queries (setting filiproc; default "").
QString FiliProc();

}  // namespace fw
