#pragma once
// RpcClient: the framework's synchronous HTTP/1.1 client to the application server.
//
// A call blocks its caller until the answer is in, but the network work runs on a worker
// thread that owns one kept-alive TCP connection (TCP_NODELAY on). Meanwhile the calling (UI)
// thread waits in a nested event loop that excludes user input: painting, the progress
// animation, timers and deferred calls go on (a timer that fires during the wait runs its
// slot then), while keyboard and mouse input wait until the call returns (the window system's
// input stays queued; input events posted to the application are held and posted again, in
// order, once the outermost wait ends).
//
// Timeouts, the bearer token and TLS come from settings (net/connectTimeoutMs, net/readTimeoutMs,
// server/token, server/tls, server/caFile), read afresh on every request. With server/tls true
// every connection is TLS (QSslSocket) with the server's certificate verified against the
// system's CA store, or only the CA certificates of server/caFile, and the host name; there is
// no way to skip the verification, so the token never goes out unencrypted to an unverified
// peer. An untrusted certificate throws ds::Error "unavailable" with a Portuguese text that
// starts "certificado do servidor não é confiável" after the address. The read timeout bounds the whole answer, from
// the request's last byte to the answer's last byte. The token is sent only in the
// Authorization header and never appears in a message or log.
// Every request names the desktop's user (settings::user(), percent-encoded) in the header
// contracts::UserHeader; a name longer than contracts::MaxUserBytes is not sent.
//
// Answers are parsed by wire::HttpAnswerReader with its default limits (head 64 KiB, body
// 512 MiB); the connection is kept when the answer allows it.
//
// Failures: an unreachable server, a timeout or a broken answer throws ds::Error with a
// Portuguese text naming HOST:PORT (code "unavailable", "timeout" or, for an answer that is
// no HTTP or is past a limit, "bad_reply"); an error answer of the server is no exception
// here: call() returns it as a wire::Reply with ok false.
//
// A client must not be destroyed by code that runs inside its own wait (a timer slot); the
// worker thread itself survives such a destruction until the call in flight is done.

#include "dataset/errors.h"
#include "wire/rpc.h"

#include <boost/json/array.hpp>

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

namespace fw {

class RpcClient {
public:
    RpcClient();
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    // Where requests go. A change of address drops the kept connection.
    void setEndpoint(const QString& host, int port);
    QString host() const { return m_host; }
    int port() const noexcept { return m_port; }

    struct HttpAnswer {
        int status = 0;
        std::string body;
    };
    // One request on the kept connection (opened on demand; a connection the server closed
    // while idle is replaced once, before any byte of the answer came). Throws ds::Error on
    // transport failure; any HTTP status is an answer.
    HttpAnswer request(const QByteArray& verb, const QByteArray& path, const std::string& body = {});

    // POST /rpc/<object>/<method> with the arguments as a JSON array; decodes the answer.
    wire::Reply call(const QString& object, const QString& method, const boost::json::array& args);

    // Closes the kept connection (the next request opens a new one).
    void disconnect();

    // "HOST:PORT", as messages name the server.
    QString address() const;

private:
    struct Worker;
    std::shared_ptr<Worker> m_worker;
    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 8211;
};

// Percent-encodes one path segment (server object or method name).
QByteArray encodePathSegment(const QString& segment);

}  // namespace fw
