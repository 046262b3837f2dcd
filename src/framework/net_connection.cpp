/*
 * Opens a connection by asking the server for the named object over HTTP, then sends calls by
 * method name through the same RpcClient. Open() and Call() both rely on openOrThrow(), which sets
 * m_connected only after a status 200 answer; Open() alone may turn a failure into a shown error.
 * Close() and a failed call reset the flag, the method list and the client together, so the next
 * use starts with a full open.
 */
#include "framework/net_connection.h"

#include "framework/guard.h"
#include "wire/dates.h"
#include "wire/packet_codec.h"

#include <boost/json/parse.hpp>

namespace fw {

RpcArg::RpcArg(const QString& text) : m_value(boost::json::string(text.toStdString())) {}
// A null pointer is sent as an empty string, not as JSON null; the nullptr_t constructor is the
// one that sends null.
RpcArg::RpcArg(const char* text) : m_value(boost::json::string(text ? text : "")) {}
RpcArg::RpcArg(const std::string& text) : m_value(boost::json::string(text)) {}
RpcArg::RpcArg(int number) : m_value(static_cast<std::int64_t>(number)) {}
RpcArg::RpcArg(std::nullptr_t) : m_value(nullptr) {}
RpcArg::RpcArg(const ds::Delta& delta) : m_value(wire::deltaToJson(delta)) {}
// encodePacket() yields JSON text. Parsing it back makes the packet a nested value of the argument
// array instead of a quoted string.
RpcArg::RpcArg(const ds::Table& packet) : m_value(boost::json::parse(wire::encodePacket(packet))) {}

RpcArg::RpcArg(DateArg date)
{
    if (auto iso = wire::dayToIso(date.day))
        m_value = boost::json::string(*iso);
    else
        m_value = nullptr;
}

TNetConnection::TNetConnection(QString serverName) : ServerName(std::move(serverName)) {}

TNetConnection::~TNetConnection() = default;

void TNetConnection::Open()
{
    if (m_connected)
        return;
    if (ThrowException) {
        openOrThrow();
        return;
    }
    try {
        openOrThrow();
    } catch (...) {
        reportException(std::current_exception());
    }
}

namespace {

// A body that is not of the expected shape gives an empty list, and entries that are not strings
// are skipped: {"methods":["A",3,"B"]} gives A and B.
QStringList parseMethods(const std::string& body)
{
    QStringList out;
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(body, ec);
    if (ec || !v.is_object())
        return out;
    const boost::json::value* m = v.as_object().if_contains("methods");
    if (!m || !m->is_array())
        return out;
    for (const boost::json::value& name : m->as_array()) {
        if (name.is_string())
            out << QString::fromUtf8(name.as_string().data(),
                                     static_cast<qsizetype>(name.as_string().size()));
    }
    return out;
}

// Reads the text from {"error":{"message":"..."}}; any other shape gives an empty string, which
// tells openOrThrow() to build its own message.
std::string errorMessage(const std::string& body)
{
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(body, ec);
    if (ec || !v.is_object())
        return {};
    const boost::json::value* e = v.as_object().if_contains("error");
    if (!e || !e->is_object())
        return {};
    const boost::json::value* msg = e->as_object().if_contains("message");
    return msg && msg->is_string() ? std::string(msg->as_string()) : std::string();
}

}  // namespace

void TNetConnection::openOrThrow()
{
    if (m_connected)
        return;
    // Must come before the name check and the endpoint comparison, so that a ServerName, Host or
    // Port set by the handler counts for this same open.
    if (BeforeConnect)
        BeforeConnect(*this);
    if (ServerName.trimmed().isEmpty())
        throw ds::Error("O nome do objeto do servidor de aplicação não foi informado.", "bad_request");
    // The client is disconnected and redirected only when the address really changed; otherwise it
    // is used as it stands.
    if (m_rpc.host() != Host || m_rpc.port() != Port) {
        m_rpc.disconnect();
        m_rpc.setEndpoint(Host, Port);
    }
    const RpcClient::HttpAnswer answer = m_rpc.request("GET", "/rpc/" + encodePathSegment(ServerName));
    if (answer.status == 404) {
        throw ds::Error(QStringLiteral("Objeto %1 não encontrado no servidor de aplicação em %2.")
                            .arg(ServerName, m_rpc.address())
                            .toStdString(),
                        "not_found");
    }
    // The server's own message is preferred to the general one. The error code depends on the
    // status alone: 401 gives "unauthorized", 503 gives "unavailable".
    if (answer.status != 200) {
        std::string message = errorMessage(answer.body);
        if (message.empty())
            message =
                QStringLiteral("O servidor de aplicação em %1 recusou a conexão ao objeto %2 (status %3).")
                    .arg(m_rpc.address(), ServerName)
                    .arg(answer.status)
                    .toStdString();
        throw ds::Error(message, answer.status == 401 ? "unauthorized" : "unavailable");
    }
    m_methods = parseMethods(answer.body);
    m_connected = true;
}

void TNetConnection::Close()
{
    m_connected = false;
    m_methods.clear();
    m_rpc.disconnect();
}

wire::Reply TNetConnection::Call(const QString& method, std::initializer_list<RpcArg> args)
{
    boost::json::array a;
    a.reserve(args.size());
    for (const RpcArg& arg : args)
        a.push_back(arg.value());
    return Call(method, a);
}

wire::Reply TNetConnection::Call(const QString& method, const boost::json::array& args)
{
    // Calls openOrThrow() and not Open(), because with ThrowException off Open() would return
    // normally after a failure and the request would go out on a closed connection.
    openOrThrow();
    try {
        return m_rpc.call(ServerName, method, args);
    } catch (...) {
        // The server could not be reached or its answer was broken: open afresh next time.
        m_connected = false;
        m_methods.clear();
        m_rpc.disconnect();
        throw;
    }
}

}  // namespace fw
