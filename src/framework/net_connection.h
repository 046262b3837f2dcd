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

#include "contracts/contract.h"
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
#include <type_traits>
#include <utility>

namespace fw {

// A date argument: a day number (0 = no date) sent as ISO "YYYY-MM-DD" or null.
struct DateArg {
    int day = 0;
};

// One argument of a remote call: text, a number, a date, a change log, a data packet, or null.
class RpcArg {
public:
    RpcArg(const QString& text);
    RpcArg(const char* text);
    RpcArg(const std::string& text);
    RpcArg(int number);
    RpcArg(DateArg date);
    RpcArg(const ds::Delta& delta);
    RpcArg(const ds::Table& packet);
    RpcArg(std::nullptr_t);
    RpcArg(boost::json::value v) : m_value(std::move(v)) {}
    const boost::json::value& value() const noexcept { return m_value; }

private:
    boost::json::value m_value;
};

namespace detail {

// Whether a C++ argument of type T travels as `kind` (see contracts::ArgKind).
template <class T>
constexpr bool carries(contracts::ArgKind kind)
{
    using U = std::decay_t<T>;
    switch (kind) {
    case contracts::ArgKind::Text:
        return std::is_same_v<
                   U,
                   QString> || std::is_same_v<U, std::string> || std::is_same_v<U, const char*> || std::is_same_v<U, char*>;
    case contracts::ArgKind::Date: return std::is_same_v<U, DateArg>;
    case contracts::ArgKind::ChangeLog: return std::is_same_v<U, ds::Delta>;
    case contracts::ArgKind::Packet: return std::is_same_v<U, ds::Table>;
    }
    return false;
}

template <const contracts::Method& M, class... A, std::size_t... I>
constexpr bool carriesAll(std::index_sequence<I...>)
{
    return (carries<A>(M.args[I].kind) && ...);
}

}  // namespace detail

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
    // Calls the contract's method M with `args` in the contract's order. Their count and kinds
    // are checked at compile time: Text takes QString or std::string, Date DateArg, ChangeLog
    // ds::Delta, Packet ds::Table.
    template <const contracts::Method& M, class... A>
    wire::Reply Call(const A&... args)
    {
        static_assert(sizeof...(A) == M.args.size(), "the contract takes another number of arguments");
        static_assert(sizeof...(A) != M.args.size()
                          || detail::carriesAll<M, A...>(std::index_sequence_for<A...>{}),
                      "an argument is of another kind than the contract's");
        boost::json::array a;
        a.reserve(sizeof...(A));
        (a.push_back(RpcArg(args).value()), ...);
        return Call(QString::fromLatin1(M.name), a);
    }

private:
    void openOrThrow();
    RpcClient m_rpc;
    QStringList m_methods;
    bool m_connected = false;
};

}  // namespace fw
