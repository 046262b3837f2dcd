#include "server/http_server.h"

#include "contracts/contract.h"
#include "dataset/errors.h"
#include "server/metrics.h"
#include "wire/rpc.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <type_traits>
#include <vector>

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// What the server asks of a connection whatever its transport.
class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    virtual void onStop() = 0;
    virtual net::any_io_executor executor() = 0;
};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Runs `ctx` until it is out of work, like run(). With `spin`, after its last handler it keeps
// polling for a short while before it blocks, so the answer a worker posts and a keep-alive
// client's next request, which usually follow within microseconds, find the thread awake.
void runContext(net::io_context& ctx, bool spin)
{
    if (!spin) {
        ctx.run();
        return;
    }
    constexpr auto kSpin = std::chrono::microseconds(50);
    while (!ctx.stopped()) {
        if (ctx.poll() > 0)
            continue;
        const auto until = std::chrono::steady_clock::now() + kSpin;
        bool ran = false;
        while (!ctx.stopped() && std::chrono::steady_clock::now() < until) {
            if (ctx.poll() > 0) {
                ran = true;
                break;
            }
        }
        if (!ran && !ctx.stopped())
            ctx.run_one();
    }
}

// Spinning pays only when other threads of the process run on other CPUs meanwhile. Asked of
// the calling thread: its own CPU set, not the process's.
bool severalCpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

// A whole error answer that closes its connection, written without a parser or stream.
std::string closingAnswer(const char* status, const char* code, const char* message)
{
    const std::string body = wire::errorBody(code, message);
    return std::string("HTTP/1.1 ") + status
        + "\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string pathOnly(std::string_view target)
{
    // The query is left out of logs: whatever a client puts there stays out of them.
    if (auto q = target.find('?'); q != std::string_view::npos)
        target = target.substr(0, q);
    return logSafe(target, 200);
}

}  // namespace

// What one IO thread owns besides its context: the count of its open connections and, for
// short methods run on it (see RpcService::handle), a database session of its own.
struct IoSlot {
    IoSlot(const std::string& dbUrl, const db::SessionOptions& options) : db(dbUrl, options) {}
    // Up to this many open connections, the thread runs their short reads itself.
    static constexpr std::size_t kInlineConnections = 4;
    std::size_t connections = 0;  // touched only on the slot's thread
    WorkerContext db;
};

struct HttpServer::Impl {
    Impl(HttpConfig c, RpcService& s) : cfg(std::move(c)), service(s)
    {
        metrics().bodyBytes.store(&bodyBytes);
    }
    ~Impl()
    {
        const std::atomic<std::size_t>* mine = &bodyBytes;
        metrics().bodyBytes.compare_exchange_strong(mine, nullptr);
    }

    HttpConfig cfg;
    RpcService& service;
    // Each IO thread runs its own context (one thread each, so the contexts' queues see no
    // contention among IO threads); accepted connections are dealt to them in turn. The first
    // one also runs the acceptor and the signals.
    net::io_context ioc{1};
    std::vector<std::unique_ptr<net::io_context>> extraIoc;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> extraWork;
    std::vector<std::unique_ptr<IoSlot>> slots;  // one per IO context, in contextForNext order
    std::size_t nextIoc = 0;                     // on the accept strand
    net::strand<net::io_context::executor_type> acceptStrand{net::make_strand(ioc)};
    tcp::acceptor acceptor{acceptStrand};
    net::signal_set signals{ioc, SIGINT, SIGTERM};
    net::signal_set hangup{ioc};  // SIGHUP, when cfg.onHangup is set
    net::steady_timer retryTimer{acceptStrand};
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> bodyBytes{0};  // reserved by the bodies being received or handled
    std::atomic<bool> stopping{false};
    // Ends the grace period of a shutdown: cancels the work still in flight when it passes.
    std::thread graceThread;
    std::mutex graceMutex;
    std::condition_variable graceCv;
    bool drained = false;
    std::mutex liveMutex;
    std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> live;
    // Set when the server listens with TLS: every connection is then a TlsStream.
    std::unique_ptr<net::ssl::context> tls;

    void accept();
    // Takes `n` bytes of the body budget; false when they do not fit.
    bool reserveBody(std::size_t n)
    {
        std::size_t now = bodyBytes.load();
        do {
            if (now + n > cfg.bodyBudget)
                return false;
        } while (!bodyBytes.compare_exchange_weak(now, now + n));
        return true;
    }
    std::size_t contextForNext();
    net::io_context& context(std::size_t i) { return i == 0 ? ioc : *extraIoc[i - 1]; }
    void refuse(tcp::socket socket);
    void doStop();
    void waitHangup();  // arms the SIGHUP wait, again after each signal
};

namespace {

// One accepted connection over `Stream`: beast::tcp_stream (plain HTTP) or an ssl_stream over
// it (TLS, handshaken before the first request is read).
template <class Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    // `tls`: the server's TLS context, for an ssl_stream only.
    template <class... Tls>
    Connection(tcp::socket socket, HttpServer::Impl& srv, net::io_context& ioc, IoSlot& slot, Tls&... tls)
        : m_stream(std::move(socket), tls...), m_srv(srv), m_ioc(ioc), m_slot(slot)
    {}

    ~Connection() override
    {
        endFlight();
        releaseBody();
        {
            std::lock_guard lock(m_srv.liveMutex);
            m_srv.live.erase(this);
        }
        m_srv.connections.fetch_sub(1);
    }

    void start()
    {
        {
            std::lock_guard lock(m_srv.liveMutex);
            m_srv.live.emplace(this, this->weak_from_this());
        }
        beast::error_code ec;
        tcp().socket().set_option(tcp::no_delay(true), ec);
        net::dispatch(m_stream.get_executor(), [self = this->shared_from_this()] {
            ++self->m_slot.connections;
            self->m_counted = true;
            if constexpr (kTls)
                self->handshake();
            else
                self->readIdle();
        });
    }

    // On the connection's thread: an idle or half-read connection closes now, one with a
    // request in flight answers it with "Connection: close" and then closes.
    void onStop() override
    {
        if (m_state == State::Idle || m_state == State::Header)
            close();
        else
            m_closeAfter = true;
    }

    net::any_io_executor executor() override { return m_stream.get_executor(); }

private:
    enum class State { Idle, Header, Body, Busy, Writing, Closed };
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    beast::tcp_stream& tcp() { return beast::get_lowest_layer(m_stream); }

    // The TLS handshake, within the header deadline. A client that speaks plain HTTP to the
    // TLS port gets a plain 400 saying so and nothing else; every failure closes the connection.
    void handshake()
    {
        m_state = State::Header;
        tcp().expires_after(cfg().headerTimeout);
        m_stream.async_handshake(
            net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec)
                    return self->readIdle();
                if (ec.category() == net::error::get_ssl_category()
                    && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_HTTP_REQUEST)
                    self->answerPlainRequest();
                else if (!isTransportEnd(ec))
                    logLine("http: conexão TLS recusada: " + logSafe(ec.message(), 160));
                self->close();
            });
    }

    void answerPlainRequest()
    {
        static const std::string answer =
            closingAnswer("400 Bad Request", "bad_request",
                          "Este servidor aceita só conexões seguras: use https:// no endereço.");
        logLine("http: requisição sem TLS recusada (o servidor atende só https)");
        beast::error_code ec;
        tcp().socket().non_blocking(true, ec);
        tcp().socket().write_some(net::buffer(answer), ec);
    }

    const HttpConfig& cfg() const { return m_srv.cfg; }

    void readIdle()
    {
        m_state = State::Idle;
        if (m_srv.stopping.load())
            return close();
        if (m_buffer.size() > 0)
            return readHeader();
        // Waiting for the first byte of the next request: the idle deadline, or for a fresh
        // connection that has sent nothing yet the header deadline, so silent sockets cannot
        // hold the connection slots. The header deadline starts again with that byte.
        tcp().expires_after(m_served ? cfg().idleTimeout : std::min(cfg().idleTimeout, cfg().headerTimeout));
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->m_buffer.commit(n);
                                     if (ec)
                                         return self->close();
                                     self->readHeader();
                                 });
    }

    // Feeds what the buffer holds to the parser, until `done` or the buffer runs dry. Returns
    // false with `ec` set on a parse error (need_more is no error: the rest is read async).
    template <class Done>
    bool parseBuffered(Done done, beast::error_code& ec)
    {
        while (!done() && m_buffer.size() > 0) {
            const std::size_t used = m_parser->put(m_buffer.data(), ec);
            m_buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec)
                return false;
            if (used == 0)
                break;
        }
        return true;
    }

    void readHeader()
    {
        m_state = State::Header;
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(cfg().maxHeader));
        // The declared length is checked against the limit after the token (onHeader); the
        // parser's own limit applies to the body itself.
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        tcp().expires_after(cfg().headerTimeout);
        // A header that is already in the buffer (usually all of it) is parsed here, without a
        // round through the IO loop.
        beast::error_code ec;
        if (!parseBuffered([this] { return m_parser->is_header_done(); }, ec) || m_parser->is_header_done())
            return onHeader(ec);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        m_start = std::chrono::steady_clock::now();
        m_served = true;
        if (!m_inFlight.exchange(true) && metrics().counting())
            metrics().requestsInFlight.fetch_add(1, std::memory_order_relaxed);
        if (ec) {
            if (ec == http::error::body_limit)
                return refuse(tooLarge());
            if (ec == http::error::header_limit)
                return refuse(errorAnswer("bad_request", "Cabeçalhos da requisição grandes demais.", 431));
            if (isTransportEnd(ec))
                return close();
            return refuse(errorAnswer("bad_request", "Requisição HTTP malformada."));
        }
        auto& req = m_parser->get();
        m_verb = std::string(req.method_string());
        m_target = std::string(req.target());

        m_caller = {};
        if (RpcService::needsToken(m_target)) {
            auto caller = m_srv.service.authorize(req[http::field::authorization]);
            if (!caller)
                return refuse(
                    errorAnswer("unauthorized", "Acesso não autorizado: token ausente ou inválido."));
            m_caller.verified = std::move(*caller);
        }
        if (auto claimed = RpcService::claimedUser(req[contracts::UserHeader]))
            m_caller.claimed = std::move(*claimed);
        else
            return refuse(errorAnswer("bad_request",
                                      std::string("Cabeçalho ") + contracts::UserHeader
                                          + " inválido: esperado o nome do usuário (até "
                                          + std::to_string(contracts::MaxUserBytes)
                                          + " bytes de UTF-8, codificado com %XX)."));
        if (req.find(http::field::transfer_encoding) != req.end())
            return refuse(errorAnswer(
                "bad_request",
                "Corpo em partes (Transfer-Encoding) não é aceito; envie o corpo com Content-Length.", 411));
        if (auto ce = trim(req[http::field::content_encoding]); !ce.empty() && lower(ce) != "identity")
            return refuse(errorAnswer("bad_request",
                                      "Codificação do corpo não aceita: " + logSafe(ce, 40)
                                          + "; envie o corpo sem compressão.",
                                      415));
        if (auto len = m_parser->content_length(); len && *len > cfg().maxBody)
            return refuse(tooLarge());
        if (auto len = m_parser->content_length(); len && *len > 0) {
            if (!m_srv.reserveBody(static_cast<std::size_t>(*len))) {
                HttpAnswer busy = errorAnswer(
                    "unavailable",
                    "Servidor ocupado: requisições grandes demais em andamento ao mesmo tempo. Nada foi "
                    "recebido; tente novamente em instantes.");
                busy.retryAfter = 2;
                return refuse(std::move(busy));
            }
            m_reserved = static_cast<std::size_t>(*len);
        }
        m_parser->body_limit(cfg().maxBody);
        if (req.method() == http::verb::post) {
            std::string_view ct = req[http::field::content_type];
            const std::string media = lower(trim(ct.substr(0, ct.find(';'))));
            if (media != "application/json")
                return refuse(errorAnswer("bad_request",
                                          ct.empty()
                                              ? std::string("Tipo de conteúdo ausente; use application/json.")
                                              : "Tipo de conteúdo não aceito: " + logSafe(ct, 60)
                                                  + "; use application/json.",
                                          415));
        }
        if (lower(trim(req[http::field::expect])) == "100-continue" && !m_parser->is_done()) {
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            tcp().expires_after(cfg().bodyTimeout);
            net::async_write(m_stream, net::buffer(cont.data(), cont.size()),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->close();
                                 self->readBody();
                             });
            return;
        }
        readBody();
    }

    void readBody()
    {
        m_state = State::Body;
        tcp().expires_after(cfg().bodyTimeout);
        beast::error_code ec;
        if (!parseBuffered([this] { return m_parser->is_done(); }, ec) || m_parser->is_done())
            return onBody(ec);
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec)
    {
        if (ec) {
            if (ec == http::error::body_limit)
                return refuse(tooLarge());
            if (isTransportEnd(ec))
                return close();
            return refuse(errorAnswer("bad_request", "Corpo da requisição malformado."));
        }
        m_state = State::Busy;
        tcp().expires_never();
        auto req = m_parser->release();
        m_parser.reset();
        m_keepAlive = req.keep_alive();
        // Holds the IO loop open while a worker runs the request, so shutdown waits for it.
        auto guard =
            std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(m_ioc.get_executor());
        // While this thread serves few connections, a method whose recent runs were short runs
        // right here: handing it to a worker and its answer back costs two thread wake-ups,
        // more than the method itself. With more connections a worker runs it, so that the
        // others are not kept waiting and the database work spreads over the workers; one that
        // ran long always goes to a worker (RpcService::handle).
        WorkerContext* here = m_slot.connections <= IoSlot::kInlineConnections ? &m_slot.db : nullptr;
        m_srv.service.handle(
            m_verb, m_target, std::move(req.body()),
            [self = this->shared_from_this(), guard, caller = std::this_thread::get_id()](HttpAnswer a) {
                // On the calling thread the answer came before handle() returned:
                // the connection's own thread, which may go on with it at once.
                self->respondNow(std::move(a), guard, std::this_thread::get_id() == caller);
            },
            here, m_caller);
    }

    // Called once per request, on whichever thread produced the answer (a worker, or the
    // connection's own thread for answers known at once or methods run there). While the connection is Busy no operation is pending on its
    // socket, so the answer is written straight away without a hop to the IO thread; what the
    // socket does not take at once is written asynchronously on the connection's thread.
    template <class Guard>
    void respondNow(HttpAnswer a, Guard guard, bool onOwnThread)
    {
        releaseBody();
        const bool keep = m_keepAlive && !m_closeAfter.load() && !m_srv.stopping.load();
        prepare(a, keep);
        log(a);
        if constexpr (kTls) {
            // Encrypted records are written by the stream, on the connection's thread.
            if (onOwnThread && m_buffer.size() == 0)
                return writeAsync(keep, 0);
            net::post(m_stream.get_executor(),
                      [self = this->shared_from_this(), guard, keep] { self->writeAsync(keep, 0); });
            return;
        }
        std::size_t written = 0;
        bool failed = false;
        iovec iov[2] = {{m_head.data(), m_head.size()}, {m_body.data(), m_body.size()}};
        const std::size_t total = m_head.size() + m_body.size();
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = m_body.empty() ? 1 : 2;
        ssize_t n;
        do {
            n = ::sendmsg(tcp().socket().native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n >= 0)
            written = static_cast<std::size_t>(n);
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            failed = true;
        // Straight on only when no pipelined request waits in the buffer: that one would be
        // handled inside this call, and a long pipeline would grow the stack.
        if (onOwnThread && m_buffer.size() == 0) {
            if (failed)
                return close();
            if (written == total)
                return afterWrite(keep, {});
            return writeAsync(keep, written);
        }
        net::post(m_stream.get_executor(),
                  [self = this->shared_from_this(), guard, keep, written, total, failed] {
                      if (failed)
                          return self->close();
                      if (written == total)
                          return self->afterWrite(keep, {});
                      self->writeAsync(keep, written);
                  });
    }

    HttpAnswer tooLarge() const
    {
        return errorAnswer("payload_too_large",
                           "Corpo da requisição grande demais (limite de " + std::to_string(cfg().maxBody)
                               + " bytes).");
    }

    static bool isTransportEnd(const beast::error_code& ec)
    {
        return ec == http::error::end_of_stream || ec == beast::error::timeout
            || ec == net::error::operation_aborted || ec == net::error::eof
            || ec == net::error::connection_reset || ec == http::error::partial_message
            || ec == net::ssl::error::stream_truncated;
    }

    // Answers a request whose body was not (fully) read, then closes the connection.
    void refuse(HttpAnswer a)
    {
        m_closeAfter = true;
        m_lingering = true;
        respond(std::move(a), false);
    }

    void respond(HttpAnswer a, bool keepAlive)
    {
        releaseBody();
        if (m_state == State::Closed)
            return;
        const bool keep = keepAlive && !m_closeAfter.load() && !m_srv.stopping.load();
        prepare(a, keep);
        log(a);
        writeAsync(keep, 0);
    }

    // The answer's head and body, ready to send.
    void prepare(HttpAnswer& a, bool keep)
    {
        const auto status = static_cast<http::status>(a.status);
        m_head.clear();
        m_head += "HTTP/1.1 ";
        m_head += std::to_string(a.status);
        m_head += ' ';
        m_head += std::string_view(http::obsolete_reason(status));
        m_head += "\r\nContent-Type: ";
        m_head += a.contentType.empty() ? std::string_view("application/json; charset=utf-8")
                                        : std::string_view(a.contentType);
        m_head += "\r\nContent-Length: ";
        m_head += std::to_string(a.body.size());
        if (!a.allow.empty())
            m_head += "\r\nAllow: " + a.allow;
        if (a.retryAfter)
            m_head += "\r\nRetry-After: " + std::to_string(a.retryAfter);
        if (!keep)
            m_head += "\r\nConnection: close";
        m_head += "\r\n\r\n";
        m_body = std::move(a.body);
    }

    // Writes the prepared answer from byte `offset` on, on the connection's thread.
    void writeAsync(bool keep, std::size_t offset)
    {
        m_state = State::Writing;
        tcp().expires_after(std::max<std::chrono::milliseconds>(cfg().bodyTimeout, std::chrono::seconds(60)));
        if constexpr (kTls) {
            // The head goes first in a record of its own, then the body.
            if (offset < m_head.size())
                return net::async_write(
                    m_stream, net::buffer(m_head) + offset,
                    [self = this->shared_from_this(), keep](beast::error_code ec, std::size_t) {
                        if (ec)
                            return self->afterWrite(keep, ec);
                        self->writeAsync(keep, self->m_head.size());
                    });
            return net::async_write(m_stream, net::buffer(m_body) + (offset - m_head.size()),
                                    [self = this->shared_from_this(), keep](
                                        beast::error_code ec, std::size_t) { self->afterWrite(keep, ec); });
        }
        std::array<net::const_buffer, 2> bufs{net::buffer(m_head), net::buffer(m_body)};
        if (offset < m_head.size()) {
            bufs[0] += offset;
        } else {
            bufs[0] = net::const_buffer();
            bufs[1] += offset - m_head.size();
        }
        net::async_write(m_stream, bufs,
                         [self = this->shared_from_this(), keep](beast::error_code ec, std::size_t) {
                             self->afterWrite(keep, ec);
                         });
    }

    void afterWrite(bool keep, beast::error_code ec)
    {
        m_head.clear();
        m_body.clear();
        m_body.shrink_to_fit();
        if (ec || m_state == State::Closed)
            return close();
        if (!keep || m_closeAfter.load() || m_srv.stopping.load())
            return m_lingering ? lingerClose() : close();
        readIdle();
    }

    // After a refusal the client may still be sending the body: stop sending, read and drop a
    // bounded amount for a short while so the answer is not lost to a reset, then close.
    void lingerClose()
    {
        beast::error_code ec;
        tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
        tcp().expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain()
    {
        m_stream.async_read_some(net::buffer(m_drain),
                                 [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->m_drained += n;
                                     if (ec || self->m_drained > (4u << 20))
                                         return self->close();
                                     self->drain();
                                 });
    }

    // Logs and counts the answer of the current request.
    void log(const HttpAnswer& a)
    {
        using namespace std::chrono;
        const auto took = steady_clock::now() - m_start;
        metrics().countRequest(a.route, a.status, took);
        endFlight();
        const double ms = duration<double, std::milli>(took).count();
        char dur[32];
        std::snprintf(dur, sizeof dur, "%.3f", ms);
        std::string line = "http " + logSafe(m_verb, 16) + ' ' + pathOnly(m_target);
        if (!a.object.empty())
            line += " object=" + logSafe(a.object, 120);
        if (!a.method.empty())
            line += " method=" + logSafe(a.method, 120);
        line += " status=" + std::to_string(a.status) + " ms=" + dur;
        logLine(line);
    }

    // Gives the request's share of the body budget back (once its answer is known or the
    // connection ends); any thread, once per reservation.
    void releaseBody()
    {
        if (const std::size_t n = m_reserved.exchange(0))
            m_srv.bodyBytes.fetch_sub(n);
    }

    // The current request leaves the in-flight count (once; any thread).
    void endFlight()
    {
        if (m_inFlight.exchange(false) && metrics().counting())
            metrics().requestsInFlight.fetch_sub(1, std::memory_order_relaxed);
    }

    void close()
    {
        if (m_state == State::Closed)
            return;
        if (m_state != State::Busy)
            releaseBody();  // a request being handled keeps its share until it is answered
        m_state = State::Closed;
        if (m_counted) {
            --m_slot.connections;
            m_counted = false;
        }
        beast::error_code ec;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
        tcp().close();
    }

    Stream m_stream;
    HttpServer::Impl& m_srv;
    net::io_context& m_ioc;  // the context (one thread) the connection's handlers run on
    IoSlot& m_slot;          // that context's own pieces
    bool m_counted = false;  // counted in m_slot.connections (until closed)
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_head;
    std::string m_body;
    std::array<char, 16384> m_drain{};
    std::size_t m_drained = 0;
    std::string m_verb;
    std::string m_target;
    Caller m_caller;  // the user the request's token names (RpcService::authorize), and the one it claims
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    State m_state = State::Idle;
    bool m_keepAlive = false;
    bool m_served = false;                   // a request head has arrived on this connection
    std::atomic<std::size_t> m_reserved{0};  // body budget held by the current request
    std::atomic<bool> m_closeAfter{false};   // set on the connection's thread, read by a worker
    std::atomic<bool> m_inFlight{false};     // counted in requestsInFlight (until answered)
    bool m_lingering = false;
};

}  // namespace

std::size_t HttpServer::Impl::contextForNext() { return nextIoc++ % (extraIoc.size() + 1); }

void HttpServer::Impl::accept()
{
    const std::size_t slot = contextForNext();
    net::io_context& target = context(slot);
    // A connection's handlers need no strand: its context is run by exactly one thread.
    acceptor.async_accept(
        target.get_executor(), [this, &target, slot](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == net::error::operation_aborted || !acceptor.is_open() || stopping.load())
                    return;
                // Out of descriptors or similar: wait a little rather than spin.
                logLine("http: falha ao aceitar conexão: " + ec.message());
                retryTimer.expires_after(std::chrono::milliseconds(50));
                retryTimer.async_wait([this](beast::error_code e) {
                    if (!e && !stopping.load())
                        accept();
                });
                return;
            }
            if (stopping.load())
                return;
            if (connections.load() >= cfg.maxConnections) {
                refuse(std::move(socket));
            } else {
                connections.fetch_add(1);
                if (tls)
                    std::make_shared<Connection<TlsStream>>(std::move(socket), *this, target, *slots[slot],
                                                            *tls)
                        ->start();
                else
                    std::make_shared<Connection<beast::tcp_stream>>(std::move(socket), *this, target,
                                                                    *slots[slot])
                        ->start();
            }
            accept();
        });
}

void HttpServer::Impl::refuse(tcp::socket socket)
{
    static const std::string answer =
        closingAnswer("503 Service Unavailable", "unavailable",
                      "Servidor ocupado: conexões demais abertas; tente novamente em instantes.");
    beast::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(net::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    logLine("http: conexão recusada (limite de " + std::to_string(cfg.maxConnections) + " conexões)");
}

void HttpServer::Impl::waitHangup()
{
    hangup.async_wait([this](beast::error_code ec, int) {
        if (ec)
            return;
        cfg.onHangup();
        waitHangup();
    });
}

void HttpServer::Impl::doStop()
{
    if (stopping.exchange(true))
        return;
    beast::error_code ec;
    acceptor.close(ec);
    retryTimer.cancel();
    signals.cancel(ec);
    hangup.cancel(ec);
    // The other IO threads end once their connections have finished.
    for (auto& w : extraWork)
        w.reset();
    std::vector<std::shared_ptr<ConnectionBase>> open;
    {
        std::lock_guard lock(liveMutex);
        for (auto& [p, w] : live)
            if (auto c = w.lock())
                open.push_back(std::move(c));
    }
    for (auto& c : open)
        net::post(c->executor(), [c] { c->onStop(); });
    graceThread = std::thread([this] {
        std::unique_lock lock(graceMutex);
        if (graceCv.wait_for(lock, cfg.shutdownGrace, [this] { return drained; }))
            return;
        logLine("appserver: prazo de encerramento esgotado; cancelando o trabalho em andamento no banco de "
                "dados");
        service.cancelInFlight();
    });
}

HttpServer::HttpServer(HttpConfig config, RpcService& service)
    : d(std::make_unique<Impl>(std::move(config), service))
{
    for (unsigned i = 1; i < std::max(1u, d->cfg.ioThreads); ++i) {
        d->extraIoc.push_back(std::make_unique<net::io_context>(1));
        d->extraWork.push_back(net::make_work_guard(*d->extraIoc.back()));
    }
    for (unsigned i = 0; i < std::max(1u, d->cfg.ioThreads); ++i)
        d->slots.push_back(std::make_unique<IoSlot>(d->service.dbUrl(), d->service.sessionOptions()));
}

HttpServer::~HttpServer() = default;

namespace {

// The most recent OpenSSL error of this thread as text, or `fallback`.
std::string sslErrorText(const char* fallback)
{
    char buf[256];
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0)
        return fallback;
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

std::unique_ptr<net::ssl::context> makeTlsContext(const std::string& certFile, const std::string& keyFile)
{
    auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(native, certFile.c_str()) != 1)
        throw ds::Error("Não foi possível usar o certificado TLS " + certFile + ": "
                        + sslErrorText("arquivo ilegível ou sem certificado PEM"));
    if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            ERR_clear_error();
            throw ds::Error("A chave TLS " + keyFile + " não corresponde ao certificado " + certFile + ".");
        }
        throw ds::Error("Não foi possível usar a chave TLS " + keyFile + ": "
                        + sslErrorText("arquivo ilegível ou sem chave PEM"));
    }
    if (SSL_CTX_check_private_key(native) != 1)
        throw ds::Error("A chave TLS " + keyFile + " não corresponde ao certificado " + certFile + ".");
    return ctx;
}

}  // namespace

void HttpServer::listen()
{
    if (!d->cfg.tlsCert.empty() || !d->cfg.tlsKey.empty()) {
        if (d->cfg.tlsCert.empty() || d->cfg.tlsKey.empty())
            throw ds::Error("TLS precisa do certificado e da chave (--tls-cert e --tls-key).");
        d->tls = makeTlsContext(d->cfg.tlsCert, d->cfg.tlsKey);
    }
    beast::error_code ec;
    const auto addr = net::ip::make_address(d->cfg.address, ec);
    if (ec)
        throw ds::Error("Endereço de escuta inválido: " + d->cfg.address);
    const tcp::endpoint ep(addr, d->cfg.port);
    const std::string where =
        (addr.is_v6() ? "[" + d->cfg.address + "]" : d->cfg.address) + ':' + std::to_string(d->cfg.port);
    d->acceptor.open(ep.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(ep, ec);
    if (ec == net::error::address_in_use)
        throw ds::Error("O endereço " + where + " já está em uso: outro processo escuta nessa porta.");
    if (ec == boost::system::errc::address_not_available)
        throw ds::Error("O endereço " + where + " não pertence a esta máquina.");
    if (ec == boost::system::errc::permission_denied)
        throw ds::Error("Sem permissão para escutar em " + where + ".");
    if (ec)
        throw ds::Error("Não foi possível escutar em " + where + ": " + ec.message());
    d->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw ds::Error("Não foi possível escutar em " + where + ": " + ec.message());
}

std::uint16_t HttpServer::boundPort() const
{
    beast::error_code ec;
    auto ep = d->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

void HttpServer::run()
{
    d->signals.async_wait([this](beast::error_code ec, int sig) {
        if (ec)
            return;
        logLine(std::string("appserver: sinal ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT")
                + " recebido; concluindo as requisições em andamento");
        stop();
    });
    if (d->cfg.onHangup) {
        d->hangup.add(SIGHUP);
        d->waitHangup();
    }
    net::dispatch(d->acceptStrand, [this] { d->accept(); });
    std::vector<std::thread> extra;
    for (std::size_t i = 1; i < d->slots.size(); ++i)
        extra.emplace_back([this, i] { runContext(*d->extraIoc[i - 1], severalCpus()); });
    runContext(d->ioc, severalCpus());
    for (auto& t : extra)
        t.join();
    {
        std::lock_guard lock(d->graceMutex);
        d->drained = true;
    }
    d->graceCv.notify_all();
    if (d->graceThread.joinable())
        d->graceThread.join();
}

void HttpServer::stop()
{
    net::post(d->acceptStrand, [this] { d->doStop(); });
}

}  // namespace server
