#pragma once
// TNetConnection: a screen's connection to one server object of the application server
// ("PXR05300.rdmProdutoCliente"), with late-bound calls by method name.
//
// Lifecycle:
//  - Open() runs BeforeConnect (where the screen sets Host and Port), then asks the server for
//    the object (GET /rpc/<ServerName>): the object's methods are listed, or the server answers
//    that it does not know it. Opening an open connection does nothing.
//  - A failed open throws ds::Error when ThrowException is on. With ThrowException off it shows
//    the error to the user once (through the general error display) and returns; the connection
//    stays closed.
//  - Call() opens a closed connection first (BeforeConnect runs again, so the address is read
//    afresh); a failure of that open always throws (whatever ThrowException says), so the
//    caller's event stops and the user sees the failure once, from the guard. A call that cannot reach the server throws ds::Error and
//    leaves the connection closed, so the next call opens it again. An error answer of the
//    server is returned as a wire::Reply with ok false (CheckResultServ raises it).
//  - Close() drops the network connection; Connected() is false until the next open.

#include "dataset/table.h"
#include "framework/rpc_client.h"
#include "wire/rpc.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <string>

namespace fw {

// A date argument: a day number (0 = no date) sent as ISO "YYYY-MM-DD" or null.
struct DateArg {
    int day = 0;
};

// One argument of a remote call: text, a number, a date, a change log, or null.
class RpcArg {
public:
    RpcArg(const QString& text);
    RpcArg(const char* text);
    RpcArg(const std::string& text);
    RpcArg(int number);
    RpcArg(DateArg date);
    RpcArg(const ds::Delta& delta);
    RpcArg(std::nullptr_t);
    RpcArg(boost::json::value v) : m_value(std::move(v)) {}
    const boost::json::value& value() const noexcept { return m_value; }

private:
    boost::json::value m_value;
};

class TNetConnection {
public:
    explicit TNetConnection(QString serverName = {});
    ~TNetConnection();
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;

    QString ServerName;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 8211;
    bool ThrowException = true;
    // Runs before every open; may change Host, Port and ServerName, or throw to refuse.
    std::function<void(TNetConnection&)> BeforeConnect;

    void Open();
    void Close();
    bool Connected() const noexcept { return m_connected; }
    // The object's methods as the server listed them when the connection opened.
    const QStringList& methods() const noexcept { return m_methods; }

    // Calls `method` of the server object with `args` in order.
    wire::Reply Call(const QString& method, std::initializer_list<RpcArg> args = {});
    wire::Reply Call(const QString& method, const boost::json::array& args);

private:
    void openOrThrow();
    RpcClient m_rpc;
    QStringList m_methods;
    bool m_connected = false;
};

} // namespace fw
