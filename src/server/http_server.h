#pragma once
// The HTTP/1.1 endpoint of the application server (Boost.Beast on Asio).
//
// Network work is asynchronous on its own IO thread(s); database work runs on the worker pool,
// so connections that send their headers slowly never hold a worker, except reads whose recent
// runs were short on an IO thread that serves few connections: those run on that thread, with
// a session of its own (RpcService::handle), sparing two thread wake-ups per call. Limits:
//   - at most `maxConnections` open connections; one more gets 503 and is closed;
//   - headers must arrive within `headerTimeout` of their first byte, the body within
//     `bodyTimeout`; an idle keep-alive connection is closed after `idleTimeout`, a fresh one
//     that sends nothing after `headerTimeout`;
//   - a Content-Length above `maxBody` gets 413 before any of the body is read;
//   - the bodies being received or handled together hold at most `bodyBudget` bytes: a request
//     whose declared length does not fit any more gets 503 ("Servidor ocupado") at once;
//   - chunked bodies (411) and Content-Encoding other than identity (415) are refused;
//   - a request refused before its body was read closes its connection.
// Shutdown (SIGTERM/SIGINT, stop()) lets requests in flight finish for `shutdownGrace`; past
// it their database work is cancelled (RpcService::cancelInFlight) and they answer 503.
// TCP_NODELAY is set on every accepted socket. One log line per request on stderr
// (verb, path, object, method, status, milliseconds); the Authorization header is never logged.

#include "server/http_service.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace server {

struct HttpConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8211;
    unsigned ioThreads = 1;
    std::size_t maxConnections = 512;
    std::size_t maxBody = 64u << 20;
    std::size_t bodyBudget = 256u << 20;
    std::size_t maxHeader = 16u << 10;
    std::chrono::milliseconds headerTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{10'000};
    std::chrono::milliseconds idleTimeout{30'000};
    std::chrono::milliseconds shutdownGrace{10'000};
    // PEM files of the certificate (chain) and its private key: both set, the server speaks
    // only TLS (1.2 or later) and answers a plain HTTP request with 400; both empty, plain HTTP.
    std::string tlsCert;
    std::string tlsKey;
    // Called on an IO thread at each SIGHUP while serving (e.g. to reload the token file); when
    // empty, SIGHUP is left as it is.
    std::function<void()> onHangup;
};

class HttpServer {
public:
    HttpServer(HttpConfig config, RpcService& service);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the TLS files when configured, binds and listens; throws ds::Error (Portuguese) when
    // a TLS file is unusable or the address is invalid or in use.
    void listen();
    std::uint16_t boundPort() const;
    // Serves until SIGTERM/SIGINT or stop(): then accepts no more connections, closes idle ones,
    // lets requests in flight finish and returns.
    void run();
    // Thread-safe.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace server
