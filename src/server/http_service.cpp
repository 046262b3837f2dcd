/*
 * Turns an HTTP verb, path and body into a JSON answer by running a registered method on a
 * database session. RpcService::handle routes the request and parses its arguments, then runs the
 * call on the calling thread when recent runs were short, or posts it to a pool. Both ways meet in
 * runCall, which applies the deadline and cancel flag, and in runMethod, which turns exceptions
 * into answers. Each pool thread keeps its own session, but a one-thread pool shares its context
 * with runHere under m_using. handle does not check tokens: the caller must use needsToken and
 * authorize first.
 */
#include "server/http_service.h"

#include "contracts/contract.h"
#include "dataset/errors.h"
#include "server/metrics.h"
#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <variant>

namespace server {

namespace {

// Sent in place of the text of an unexpected or database error; the real text goes only to the
// log.
constexpr std::string_view kInternalMessage = "Erro interno no servidor de aplicação.";
constexpr std::string_view kUnavailableMessage = "Banco de dados indisponível; tente novamente em instantes.";
// Promises that nothing was written, so it may be used only where the method has not started, as
// in runCall.
constexpr std::string_view kLateMessage = "Servidor ocupado: a chamada não pôde ser atendida a tempo. Nada "
                                          "foi gravado; tente novamente em instantes.";
// Request bodies are argument lists: their nesting stays shallow.
constexpr std::size_t kMaxBodyDepth = 64;
// After a request whose body was at least this large, freed memory goes back to the system.
constexpr std::size_t kTrimAfterBody = 1u << 20;

// Splits "/a/b?x" into {"a", "b"} after the leading prefix. Empty segments are kept.
std::vector<std::string_view> pathSegments(std::string_view target)
{
    if (auto q = target.find('?'); q != std::string_view::npos)
        target = target.substr(0, q);
    std::vector<std::string_view> out;
    // A target without a leading slash gives an empty list, which handle answers with 404. "/"
    // gives one empty segment, and "/rpc/" gives "rpc" and an empty one.
    if (target.empty() || target.front() != '/')
        return out;
    target.remove_prefix(1);
    while (true) {
        auto slash = target.find('/');
        out.push_back(target.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        target.remove_prefix(slash + 1);
    }
    return out;
}

std::string shortName(std::string_view name)
{
    // Echoed names are cut so an answer never grows with a hostile path.
    constexpr std::size_t max = 120;
    if (name.size() <= max)
        return std::string(name);
    // name[cut] is the first byte left out. If it is a UTF-8 continuation byte, the cut falls
    // inside a character, so it moves back to that character's lead byte. A two-byte character at
    // 119 and 120 moves the cut from 120 to 119 and is dropped whole.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;  // keep UTF-8 sequences whole
    return std::string(name.substr(0, cut)) + "...";
}

// Checks the shape of an argument list while it is read, building nothing: at most `args`
// arguments, at most `maxRows` values in a "changes" or "rows" list, at most `maxList` in any
// other nested list, at most 16 * maxRows + maxList values in all (so the document built
// afterwards stays proportional to the row limit). The first breach stops the reading with
// `refusal` set.
class ShapeCheck {
public:
    // basic_parser requires these four constants from its handler. They are set to the largest
    // value so that the parser's own limits do not fire first; value() enforces the real ones,
    // with an answer that names the limit.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    ShapeCheck(std::size_t args, std::size_t maxRows, std::size_t maxList)
        : m_args(args), m_maxRows(maxRows), m_maxList(maxList)
    {}

    // Set only by stop(). When the parser reports an error and this is empty, the JSON itself was
    // malformed or too deep.
    std::optional<HttpAnswer> refusal;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code& ec) { return open(false, ec); }
    bool on_object_end(std::size_t, boost::json::error_code&) { return close(); }
    bool on_array_begin(boost::json::error_code& ec) { return open(true, ec); }
    bool on_array_end(std::size_t, boost::json::error_code&) { return close(); }
    // The parser may hand over a key in pieces. Only a prefix is kept, at most 31 bytes (15 held
    // plus 16 more), which is enough to tell the two short names apart from longer keys without
    // storing a huge one.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        if (m_key.size() < 16)
            m_key.append(s.data(), std::min<std::size_t>(s.size(), 16));
        return true;
    }
    // Receives the last piece of the key, so the comparison waits until that piece is added. m_key
    // is cleared here for the next key, while m_rowsKey stays set until the value that follows is
    // seen.
    bool on_key(boost::json::string_view s, std::size_t n, boost::json::error_code& ec)
    {
        on_key_part(s, n, ec);
        m_rowsKey = m_key == "changes" || m_key == "rows";
        m_key.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, boost::json::error_code& ec) { return value(ec); }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code& ec) { return value(ec); }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code& ec) { return value(ec); }
    bool on_double(double, boost::json::string_view, boost::json::error_code& ec) { return value(ec); }
    bool on_bool(bool, boost::json::error_code& ec) { return value(ec); }
    bool on_null(boost::json::error_code& ec) { return value(ec); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    // One open object or array. The stack of these tells value() which container holds the value
    // that starts now.
    struct Level {
        bool array;
        bool rows;  // a "changes" or "rows" list
        std::size_t count = 0;
    };

    // The container is first counted as a value of its parent, then pushed; the reverse order
    // would count it inside itself.
    bool open(bool array, boost::json::error_code& ec)
    {
        if (!value(ec))
            return false;
        // The size is read before the push, so 2 means the argument array and an object inside it.
        // In [{"rows":[1,2]}] the inner list gets the row limit; in {"rows":[1,2]} only one level
        // is open and it does not.
        m_levels.push_back({array, array && m_rowsKey && m_levels.size() >= 2});
        m_rowsKey = false;
        return true;
    }
    bool close()
    {
        m_levels.pop_back();
        return true;
    }
    // A value starts: counted in the list that holds it.
    bool value(boost::json::error_code& ec)
    {
        // Counts scalars and containers alike, but not keys. With maxRows 100 and maxList 50 the
        // total allowed is 1650, and value 1651 stops the reading.
        if (++m_values > 16 * m_maxRows + m_maxList)
            return stop(ec,
                        errorAnswer("payload_too_large",
                                    "Corpo da requisição com valores demais: o limite é "
                                        + std::to_string(16 * m_maxRows + m_maxList)
                                        + ". Nada foi gravado; envie as alterações em partes menores."));
        // The mark holds only for the direct value of the key. Inside an array there is no key, so
        // a mark left over from an earlier scalar value is dropped here.
        m_rowsKey = m_rowsKey && !m_levels.empty() && !m_levels.back().array;
        // The top-level value and the members of an object have no list limit; only the total
        // above bounds them.
        if (m_levels.empty() || !m_levels.back().array)
            return true;
        Level& l = m_levels.back();
        ++l.count;
        // At level 1 the list is the argument array itself. Only an excess is caught here; too few
        // arguments are left to expectArgCount in runMethod.
        if (m_levels.size() == 1 && l.count > m_args)
            return stop(ec,
                        errorAnswer("bad_request",
                                    "Número de argumentos inválido: esperado(s) " + std::to_string(m_args)
                                        + ", recebido(s) mais."));
        if (l.rows && l.count > m_maxRows)
            return stop(ec,
                        errorAnswer("payload_too_large",
                                    "Registro de alterações grande demais: mais de "
                                        + std::to_string(m_maxRows) + " linhas; o limite é "
                                        + std::to_string(m_maxRows)
                                        + ". Nada foi gravado; envie as alterações em partes menores."));
        if (!l.rows && m_levels.size() > 1 && l.count > m_maxList)
            return stop(ec,
                        errorAnswer("bad_request",
                                    "Lista grande demais no corpo da requisição: mais de "
                                        + std::to_string(m_maxList) + " valores."));
        return true;
    }
    bool stop(boost::json::error_code& ec, HttpAnswer a)
    {
        refusal = std::move(a);
        // The parser needs an error code whenever a handler returns false. The code itself carries
        // no meaning for the caller, because parseArgs looks at refusal before it looks at the
        // error.
        ec = boost::json::error::exception;
        return false;
    }

    std::size_t m_args;
    std::size_t m_maxRows;
    std::size_t m_maxList;
    std::size_t m_values = 0;
    std::vector<Level> m_levels;
    std::string m_key;
    bool m_rowsKey = false;
};

// The arguments of a call, or the refusal of its body. The shape is checked before any value is
// built (ShapeCheck), so the document made afterwards is bounded by the limits.
std::variant<boost::json::array, HttpAnswer> parseArgs(std::string_view body, std::size_t args,
                                                       std::size_t maxRows)
{
    // Chooses the text when called, so an empty body gets its own hint instead of being called
    // malformed.
    auto malformed = [&] {
        return errorAnswer("bad_request",
                           body.empty()
                               ? std::string("Corpo da requisição inválido: vazio; envie um array JSON.")
                               : std::string("Corpo da requisição inválido: JSON malformado."));
    };
    boost::json::parse_options opt;
    opt.max_depth = kMaxBodyDepth;
    {
        // First pass, which stores no values. The extra arguments after the options are passed on
        // to the ShapeCheck constructor.
        boost::json::basic_parser<ShapeCheck> shape(opt, args, maxRows, RpcService::kMaxListItems);
        boost::system::error_code ec;
        // The false says that no more input follows, so a truncated document is an error already
        // in this pass. Text after the end of the document is not reported here; the write() of
        // the second pass refuses it.
        shape.write_some(false, body.data(), body.size(), ec);
        // Must come before the test of ec: a breach sets both, and the order decides whether the
        // client learns the limit or just hears of malformed JSON.
        if (shape.handler().refusal)
            return std::move(*shape.handler().refusal);
        if (ec)
            return malformed();
    }
    boost::json::parser p(boost::json::storage_ptr(), opt);
    boost::system::error_code ec;
    p.write(body.data(), body.size(), ec);
    if (ec)
        return malformed();
    boost::json::value v = p.release();
    // The shape pass accepts any JSON value at the top, such as 5 or {}, so the array is demanded
    // here.
    if (!v.is_array())
        return errorAnswer("bad_request",
                           "Corpo da requisição inválido: esperado um array JSON com os argumentos.");
    return std::move(v.get_array());
}

struct FaultText {
    db::Fault fault;
    std::string_view message;
    unsigned retryAfter;  // seconds
};

// Faults not listed, such as Connection, get the general text from unavailableAnswer. Each text
// here except the one for Timeout states that nothing was written; keep that difference when
// editing them.
constexpr FaultText kFaultTexts[] = {
    {db::Fault::Busy,
     "Banco de dados ocupado: outro processo está gravando nele. Nada foi gravado; tente novamente em "
     "instantes.",
     2},
    {db::Fault::ReadOnly,
     "O banco de dados não aceita gravações agora (somente leitura). Nada foi gravado; avise o administrador "
     "do sistema e tente novamente mais tarde.",
     30},
    {db::Fault::DiskFull,
     "O disco do banco de dados está cheio. Nada foi gravado; avise o administrador do sistema e tente "
     "novamente depois que houver espaço.",
     60},
    {db::Fault::Io,
     "Falha de leitura ou gravação no disco do banco de dados. Nada foi gravado; tente novamente em "
     "instantes "
     "e, se persistir, avise o administrador do sistema.",
     5},
    {db::Fault::Timeout,
     "O banco de dados não respondeu a tempo e a operação foi interrompida. Tente novamente em instantes.",
     5},
    {db::Fault::Cancelled,
     "O servidor de aplicação está sendo encerrado e a operação foi cancelada; nada foi gravado. Tente "
     "novamente em instantes.",
     5},
};

}  // namespace

HttpAnswer errorAnswer(std::string_view code, std::string_view message, unsigned status)
{
    HttpAnswer a;
    // A status of 0 means that the status follows from the error code; wrongVerb passes 405 to
    // override it.
    a.status = status ? status : static_cast<unsigned>(wire::httpStatusFor(code));
    a.body = wire::errorBody(code, message);
    return a;
}

HttpAnswer unavailableAnswer(db::Fault fault)
{
    for (const FaultText& t : kFaultTexts) {
        if (t.fault == fault) {
            HttpAnswer a = errorAnswer("unavailable", t.message);
            a.retryAfter = t.retryAfter;
            return a;
        }
    }
    HttpAnswer a = errorAnswer("unavailable", kUnavailableMessage);
    a.retryAfter = 5;
    return a;
}

// ---------------------------------------------------------------------------------------------

db::Session& WorkerContext::session()
{
    // The count of opened sessions is compared around the call to learn whether m_db.session()
    // opened a new one. A new session has no bounds yet, so the stored ones are applied. When the
    // count was already above 0, an earlier session was lost and this is a reopening.
    const std::uint64_t before = m_db.opened();
    db::Session& s = m_db.session();
    if (m_db.opened() != before) {
        if (before > 0)
            metrics().sessionsReopened.fetch_add(1, std::memory_order_relaxed);
        s.setBounds(m_bounds);
    }
    return s;
}

void WorkerContext::bound(const db::Bounds& bounds)
{
    // The bounds are kept even when no session is open, so that session() can apply them to one
    // opened later in the same call. This method does not open a session itself.
    m_bounds = bounds;
    if (db::Session* s = m_db.current())
        s->setBounds(bounds);
}

bool WorkerContext::checkAfterFailure()
{
    // Tells whether the database still answers on this session. When it returns false no session
    // is left, so the next session() call opens a fresh one.
    db::Session* s = m_db.current();
    if (!s)
        return false;
    if (s->broken()) {
        m_db.reset();
        return false;
    }
    try {
        // The deadline of the failed call may already have passed and would make the probe fail at
        // once, so the probe gets two seconds of its own. It keeps the cancel flag, and the call's
        // bounds are put back after success.
        s->setBounds({std::chrono::steady_clock::now() + std::chrono::seconds(2), m_bounds.cancel});
        s->queryValue("SELECT 1");
        s->setBounds(m_bounds);
        return true;
    } catch (const std::exception&) {
        m_db.reset();
        return false;
    }
}

WorkerPool::WorkerPool(std::string dbUrl, unsigned threads, db::SessionOptions options)
    : m_url(std::move(dbUrl)), m_options(options)
{
    // Watching the queue only pays when the thread that posts runs on another CPU meanwhile.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    m_spin = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    if (threads == 0)
        threads = 1;
    // With a single thread the context lives in the pool rather than on the thread's stack, so
    // runHere can borrow its session. It must exist before the thread starts, because run() tests
    // m_only.
    if (threads == 1)
        m_only = std::make_unique<WorkerContext>(m_url, m_options);
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        // A job posted after stop() is dropped without being run, and so is the callback it
        // carries.
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
        // Copies the queue length, under the lock, to where take() can watch it without locking.
        m_queued.store(m_jobs.size(), std::memory_order_release);
    }
    // Done after the lock is released, so the woken thread does not block on it at once.
    m_cv.notify_one();
}

// Runs the job on the calling thread with the pool's only context. False means it was not run and
// the caller still has to post it; a pool with more threads gives false each time.
bool WorkerPool::runHere(const Job& job)
{
    if (!m_only)
        return false;
    // Only tried, so the calling thread does not wait behind a job that is running. The lock is
    // held until the job returns, which keeps the worker off the shared session.
    std::unique_lock running(m_using, std::try_to_lock);
    if (!running.owns_lock())
        return false;
    {
        // A queued job came first; the worker may be about to take it.
        std::lock_guard lock(m_mutex);
        // m_mutex is released before the job runs, so other threads can still post meanwhile.
        if (m_stopping || !m_jobs.empty())
            return false;
    }
    job(*m_only);
    return true;
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    // Jobs already queued are still run before the join returns, because take() gives false only
    // once the queue is empty. A second call finds no threads and does nothing, so the destructor
    // may follow an explicit stop().
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
}

// Takes the next job, first watching the queue for a while when spinning is on; false when
// the pool is stopping and drained.
bool WorkerPool::take(Job& job)
{
    // Watching for this long avoids a sleep and a wake-up when the next job comes soon after the
    // last.
    constexpr auto kSpin = std::chrono::microseconds(50);
    if (m_spin && m_queued.load(std::memory_order_acquire) == 0) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        int polls = 0;
        while (m_queued.load(std::memory_order_acquire) == 0) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            // The clock is read once in 64 polls, to keep the loop cheap; the watch can therefore
            // run slightly past its limit.
            if ((++polls & 63) == 0 && std::chrono::steady_clock::now() >= until)
                break;
        }
    }
    std::unique_lock lock(m_mutex);
    // The watch is only a hint, since another worker may have taken the job. The queue is tested
    // again here under the lock, and an idle thread sleeps here.
    m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
    if (m_jobs.empty())
        return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_queued.store(m_jobs.size(), std::memory_order_release);
    return true;
}

void WorkerPool::run()
{
    if (m_only) {
        Job job;
        while (take(job)) {
            {
                // Taken after take() has released m_mutex, so this thread does not hold the queue
                // lock while it waits for a job run by runHere.
                std::lock_guard running(m_using);
                job(*m_only);
            }
            // Frees what the job captured before the wait for the next one; otherwise an idle
            // worker would keep the last call's arguments and callback alive.
            job = nullptr;
        }
        return;
    }
    // Owned by this thread alone, so its session needs no lock.
    WorkerContext context(m_url, m_options);
    Job job;
    while (take(job)) {
        job(context);
        job = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

bool constantTimeEquals(std::string_view a, std::string_view b) noexcept
{
    // Every byte of the expected value `b` is visited whatever `a` holds.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    // The loop length depends on the expected value only. A shorter `a` is read as zeros past its
    // end, and the length difference is already recorded in diff, so it cannot match.
    const std::size_t n = b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    // An empty expected value matches nothing, not even an empty `a`.
    return diff == 0 && n > 0;
}

std::optional<std::string> TokenMap::userOf(std::string_view presented) const
{
    std::optional<std::string> user;
    // Goes on after a match, so the time taken does not show which entry matched.
    for (const Entry& e : entries)
        if (constantTimeEquals(presented, e.token))
            user = e.user;
    return user;
}

namespace {

bool visibleWord(std::string_view w)
{
    return !w.empty()
        && std::all_of(w.begin(), w.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7e; });
}

}  // namespace

TokenMap parseTokenText(std::string_view text, const std::string& path)
{
    // Includes the carriage return, so files with CRLF line ends are read the same way.
    constexpr std::string_view ws = " \t\r\f\v";
    struct Line {
        std::size_t number;
        std::vector<std::string_view> words;
    };
    std::vector<Line> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Blank and comment lines count too, so the number in an error is the one an editor shows.
        ++number;
        Line l{number, {}};
        while (true) {
            const std::size_t b = line.find_first_not_of(ws);
            if (b == std::string_view::npos)
                break;
            line.remove_prefix(b);
            // Without a further blank, find_first_of gives npos, and the minimum makes the word
            // reach the end of the line.
            const std::size_t e = std::min(line.find_first_of(ws), line.size());
            l.words.push_back(line.substr(0, e));
            line.remove_prefix(e);
        }
        // A '#' makes a comment only at the start of the first word; inside a line it is part of a
        // word.
        if (!l.words.empty() && !l.words.front().starts_with('#'))
            lines.push_back(std::move(l));
    }
    if (lines.empty())
        throw ds::Error("O arquivo de token está vazio: " + path);

    const auto refuse = [&](std::size_t line, const std::string& why) {
        throw ds::Error("Arquivo de token " + path + ", linha " + std::to_string(line) + ": " + why);
    };
    TokenMap map;
    // A file with one word on its only useful line holds a single token without a user. userOf
    // then gives an empty name, which lets the request in with no verified user.
    if (lines.size() == 1 && lines.front().words.size() == 1) {
        if (!visibleWord(lines.front().words.front()))
            throw ds::Error("O token deve ter só caracteres visíveis, sem espaços: " + path);
        map.entries.push_back({std::string(lines.front().words.front()), {}});
        return map;
    }
    for (const Line& l : lines) {
        if (l.words.size() != 2)
            refuse(l.number, "esperado \"USUÁRIO TOKEN\" (um usuário e um token separados por espaço).");
        const std::string_view user = l.words[0];
        const std::string_view token = l.words[1];
        if (!visibleWord(user) || !visibleWord(token))
            refuse(l.number, "usuário e token devem ter só caracteres visíveis (ASCII), sem espaços.");
        if (user.size() > 60)
            refuse(l.number, "o nome do usuário excede 60 caracteres.");
        // Only tokens must be unique, since a token must lead to one user; a user may hold
        // several. The message names the user who has it and does not show the token.
        for (const TokenMap::Entry& e : map.entries)
            if (e.token == token)
                refuse(l.number, "token repetido (já dado a " + e.user + ").");
        map.entries.push_back({std::string(token), std::string(user)});
    }
    return map;
}

TokenMap readTokenFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ds::Error("Não foi possível ler o arquivo de token: " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return parseTokenText(ss.str(), path);
}

// ---------------------------------------------------------------------------------------------

HealthMonitor::HealthMonitor(std::string url, db::SessionOptions options, std::chrono::milliseconds timeout)
    : m_url(std::move(url)), m_options(options), m_timeout(timeout),
      m_lastOk(std::chrono::steady_clock::now().time_since_epoch().count())
{
    // A connect timeout of zero or above the health timeout is replaced by the latter. This is
    // done before the thread starts, because run() uses m_options without a lock.
    if (m_options.connectTimeout.count() == 0 || m_options.connectTimeout > m_timeout)
        m_options.connectTimeout = m_timeout;
    m_thread = std::thread([this] { run(); });
}

HealthMonitor::~HealthMonitor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

bool HealthMonitor::healthy() const
{
    // Only reads the time of the last good check, so a health request does not wait for the
    // database. The result turns false once that time is more than m_timeout old.
    const auto last =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastOk.load()));
    return std::chrono::steady_clock::now() - last <= m_timeout;
}

void HealthMonitor::run()
{
    // Four checks fit in one timeout, within limits: 2000 ms gives one every 500 ms, 10000 ms is
    // held to 1000 and 100 ms is raised to 50.
    const auto every = std::clamp<std::chrono::milliseconds>(m_timeout / 4, std::chrono::milliseconds(50),
                                                             std::chrono::milliseconds(1000));
    std::unique_ptr<db::Session> session;
    std::unique_lock lock(m_mutex);
    while (!m_cv.wait_for(lock, every, [this] { return m_stopping; })) {
        // The lock is released during database work, so the destructor can set m_stopping at once;
        // its join then waits only for the check in progress.
        lock.unlock();
        try {
            if (!session)
                session = db::Session::open(m_url, m_options);
            session->setBounds({std::chrono::steady_clock::now() + m_timeout, nullptr});
            session->queryValue("SELECT 1");
            m_lastOk.store(std::chrono::steady_clock::now().time_since_epoch().count());
        } catch (const std::exception&) {
            // A failed check leaves m_lastOk as it was and drops the session, so the next round
            // connects anew.
            session.reset();
        }
        lock.lock();
    }
}

RpcService::RpcService(const Registry& registry, WorkerPool& pool, std::optional<TokenMap> tokens,
                       ServiceConfig config, WorkerPool* writer)
    : m_registry(registry), m_pool(pool), m_writer(writer),
      m_tokens(tokens ? std::make_shared<const TokenMap>(std::move(*tokens)) : nullptr), m_config(config),
      m_health(std::make_unique<HealthMonitor>(pool.url(), pool.sessionOptions(), config.healthTimeout))
{
    metrics().addRoutes(registry);
}

bool RpcService::needsToken(std::string_view target)
{
    // Compares whole segments: "/rpc", "/rpc/x" and "/rpc?x" need a token, "/rpcx" does not.
    return target == "/rpc" || target.starts_with("/rpc/") || target.starts_with("/rpc?");
}

// Hands out shared ownership, so a request goes on with the map it got even if reloadTokens
// replaces it meanwhile.
std::shared_ptr<const TokenMap> RpcService::tokens() const
{
    std::lock_guard lock(m_tokensMutex);
    return m_tokens;
}

void RpcService::reloadTokens(const std::string& path)
{
    // A service started without tokens stays that way; a reload cannot switch the check on.
    if (!tokens())
        return;
    try {
        // The file is read and checked before the lock is taken. If that throws, m_tokens has not
        // been touched.
        auto fresh = std::make_shared<const TokenMap>(readTokenFile(path));
        const std::size_t n = fresh->entries.size();
        {
            std::lock_guard lock(m_tokensMutex);
            m_tokens = std::move(fresh);
        }
        logLine("appserver: arquivo de token recarregado (" + std::to_string(n) + " token(s)).");
    } catch (const std::exception& e) {
        logLine(std::string("appserver: arquivo de token não recarregado, os tokens anteriores continuam "
                            "valendo: ")
                + logSafe(e.what(), 400));
    }
}

// Gives nullopt when the request must be refused. An empty string lets it in without a known user:
// either no tokens are configured or the token has no user.
std::optional<std::string> RpcService::authorize(std::string_view authorization) const
{
    const auto map = tokens();
    if (!map)
        return std::string();
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() < scheme.size())
        return std::nullopt;
    // The scheme name is case-insensitive; the token is compared exactly.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i]))
            != std::tolower(static_cast<unsigned char>(scheme[i])))
            return std::nullopt;
    authorization.remove_prefix(scheme.size());
    while (!authorization.empty() && authorization.front() == ' ')
        authorization.remove_prefix(1);
    return map->userOf(authorization);
}

std::optional<std::string> RpcService::claimedUser(std::string_view header)
{
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
        header.remove_prefix(1);
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
        header.remove_suffix(1);
    // Decoding comes before the checks, so the size limit and the UTF-8 test apply to the real
    // bytes of the name. Slashes are allowed because this is not a path segment.
    auto user = percentDecode(header, true);
    if (!user || user->size() > contracts::MaxUserBytes || !wire::isValidUtf8(*user))
        return std::nullopt;
    const auto first = user->find_first_not_of(' ');
    // A name of spaces only, or an empty header, means no claim, which differs from the nullopt of
    // an unacceptable one. "%20Ana%20" gives "Ana": first is 1, the last is 3, so three bytes are
    // taken.
    if (first == std::string::npos)
        return std::string();
    return user->substr(first, user->find_last_not_of(' ') - first + 1);
}

HttpAnswer runMethod(const Method& method, WorkerContext& worker, const boost::json::array& args,
                     const Caller& caller)
{
    try {
        expectArgCount(args, method.contract.args.size());
        // The session is opened inside the try, so a failed connection is answered like any other
        // database error. Empty names become null pointers for the handler.
        CallContext ctx{worker.session(), args, method, caller.verified.empty() ? nullptr : &caller.verified,
                        caller.claimed.empty() ? nullptr : &caller.claimed};
        MethodResult result = method.handler(ctx);
        HttpAnswer a;
        a.body = result ? wire::okBody(*result) : wire::okNullBody();
        return a;
    } catch (const db::Error& e) {
        metrics().countDbError(e.fault());
        // Must run even when the fault is known: it drops a broken session, which the next call on
        // this worker would otherwise get.
        const bool reachable = worker.checkAfterFailure();
        // An error without a fault on a session that still answers is a failure of the statement
        // itself: "internal", with no advice to retry. If the session is gone, it is treated as a
        // lost connection.
        if (e.fault() != db::Fault::None || !reachable) {
            logLine("db: indisponível: " + logSafe(e.what(), 400)
                    + (e.detail().empty() ? "" : " (" + logSafe(e.detail(), 400) + ")"));
            return unavailableAnswer(e.fault() == db::Fault::None ? db::Fault::Connection : e.fault());
        }
        logLine("db: erro: " + logSafe(e.what(), 400)
                + (e.detail().empty() ? "" : " (" + logSafe(e.detail(), 400) + ")"));
        return errorAnswer("internal", kInternalMessage);
    } catch (const ds::Error& e) {
        // DecodeError is a ds::Error with code bad_request. A ds::Error without a code is a
        // Portuguese text fit for the user that came from no known class of failure.
        if (!e.detail().empty())
            logLine("method: " + logSafe(e.what()) + " (" + logSafe(e.detail(), 400) + ")");
        return errorAnswer(e.code().empty() ? "internal" : e.code(), e.what());
    } catch (const std::exception& e) {
        logLine("method: falha inesperada: " + logSafe(e.what(), 400));
        return errorAnswer("internal", kInternalMessage);
    } catch (...) {
        logLine("method: falha inesperada de tipo desconhecido");
        return errorAnswer("internal", kInternalMessage);
    }
}

HttpAnswer RpcService::timedRun(const Method& method, WorkerContext& worker, const boost::json::array& args,
                                const Caller& caller) const
{
    const auto t0 = std::chrono::steady_clock::now();
    HttpAnswer a = runMethod(method, worker, args, caller);
    const auto took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    // Locked only after the run, so calls on other threads do not wait for this one's database
    // work.
    std::lock_guard lock(m_timesMutex);
    auto [it, fresh] = m_times.try_emplace(&method, took);
    // A long run counts at once; short runs bring the average down slowly, so a method that is
    // long now and then stays on the workers.
    if (!fresh)
        it->second = took > it->second ? took : (it->second * 7 + took) / 8;
    return a;
}

bool RpcService::runsShort(const Method* method, std::chrono::nanoseconds limit) const
{
    std::lock_guard lock(m_timesMutex);
    auto it = m_times.find(method);
    // A method that has not run yet counts as long, so its first call goes to a pool and is
    // measured there.
    return it != m_times.end() && it->second <= limit;
}

// `done` is called on this thread for refusals and inline runs, and on a pool thread for posted
// calls. `target` need only live until this returns: posted jobs copy the method name. The
// registry and this service must outlive the posted jobs.
void RpcService::handle(std::string_view verb, std::string_view target, std::string body,
                        std::function<void(HttpAnswer)> done, WorkerContext* here, Caller caller) const
{
    const auto seg = pathSegments(target);
    auto wrongVerb = [&](const char* allow) {
        HttpAnswer a = errorAnswer("bad_request", "Método HTTP não permitido: " + shortName(verb) + ".", 405);
        a.allow = allow;
        done(std::move(a));
    };

    if (seg.size() == 1 && seg[0] == "health") {
        if (verb != "GET")
            return wrongVerb("GET");
        if (!m_health->healthy())
            return done(unavailableAnswer(db::Fault::Connection));
        HttpAnswer a;
        a.body = R"({"ok":true})";
        return done(std::move(a));
    }

    if (seg.size() == 1 && seg[0] == "metrics") {
        if (verb != "GET")
            return wrongVerb("GET");
        HttpAnswer a;
        a.body = metrics().render();
        a.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return done(std::move(a));
    }

    // The empty test comes first because the others read seg[0] and seg[1]. Both "/rpc" and
    // "/rpc/" end here.
    if (seg.empty() || seg[0] != "rpc" || seg.size() < 2 || seg.size() > 3 || seg[1].empty()) {
        return done(errorAnswer("not_found", "Recurso desconhecido: " + logSafe(shortName(target)) + "."));
    }

    // A segment with a bad escape, a control character or an encoded slash does not decode and is
    // answered as an unknown object, echoed in its raw form.
    const auto objectName = decodeSegment(seg[1]);
    const ServerObject* object = objectName ? m_registry.find(*objectName) : nullptr;
    if (!object) {
        HttpAnswer a = errorAnswer(
            "not_found", "Objeto desconhecido: " + shortName(objectName ? *objectName : seg[1]) + ".");
        a.object = objectName ? *objectName : std::string(seg[1]);
        return done(std::move(a));
    }

    if (seg.size() == 2) {
        if (verb != "GET")
            return wrongVerb("GET");
        boost::json::array names;
        for (const auto& n : object->methodNames())
            names.emplace_back(boost::json::string(n));
        HttpAnswer a;
        a.object = object->name();
        a.body = R"({"ok":true,"methods":)" + boost::json::serialize(names) + "}";
        return done(std::move(a));
    }

    const auto methodName = decodeSegment(seg[2]);
    const Method* method = methodName ? object->find(*methodName) : nullptr;
    if (!method) {
        HttpAnswer a = errorAnswer(
            "not_found", "Método desconhecido: " + shortName(methodName ? *methodName : seg[2]) + ".");
        a.object = object->name();
        a.method = methodName ? *methodName : std::string(seg[2]);
        return done(std::move(a));
    }
    // Tested after the lookup, so an unknown method gives 404 whatever the verb, and 405 implies
    // that the method exists.
    if (verb != "POST")
        return wrongVerb("POST");

    // Set before parsing and carried into the job, so time spent waiting in the queue counts
    // against the call.
    const auto deadline = std::chrono::steady_clock::now() + m_config.callTimeout;
    auto parsed = parseArgs(body, method->contract.args.size(), m_config.maxLogChanges);
    // Saved before the body is released, as the choice of lane and the trim below still need it.
    const std::size_t bodySize = body.size();
    // The swap frees the buffer at once; clear() would keep its capacity during the whole call.
    std::string().swap(body);  // the arguments hold what is needed now
    if (auto* refusal = std::get_if<HttpAnswer>(&parsed)) {
        refusal->object = object->name();
        refusal->method = *methodName;
        refusal->route = metrics().routeOf(method);
        return done(std::move(*refusal));
    }
    auto& args = std::get<boost::json::array>(parsed);
    // Stores on SQLite go to the writer lane: on the calling thread they run with the lane's
    // session, and only while the lane is idle.
    WorkerPool* lane = m_writer && method->contract.stores() ? m_writer : &m_pool;
    // Without `here` the call is posted every time. Stores in the writer lane have a limit of
    // their own, since they hold up that lane and this thread together.
    if (here && runsShort(method, lane == &m_pool ? kInlineLimit : kInlineStoreLimit)) {
        HttpAnswer a;
        bool ran = lane == &m_pool;
        if (ran)
            a = runCall(*method, *here, args, deadline, caller);
        else if (bodySize < kTrimAfterBody)  // a large one goes to the lane, which trims after it
            ran = lane->runHere([&](WorkerContext& w) { a = runCall(*method, w, args, deadline, caller); });
        // If the lane was busy, nothing has run and args is still whole, so control falls through
        // to the post.
        if (ran) {
            a.object = object->name();
            a.method = *methodName;
            a.route = metrics().routeOf(method);
            return done(std::move(a));
        }
    }
    // Mutable, because the job moves its callback's answer out and empties args at the end.
    lane->post([this, method, object, name = *methodName, args = std::move(args), done = std::move(done),
                deadline, bodySize, caller = std::move(caller)](WorkerContext& w) mutable {
        HttpAnswer a = runCall(*method, w, args, deadline, caller);
        a.object = object->name();
        a.method = name;
        a.route = metrics().routeOf(method);
        // Answers before trimming, so the client does not wait for the memory work.
        done(std::move(a));
        if (bodySize >= kTrimAfterBody) {
            // A large request leaves large free blocks behind: give them back to the system.
            boost::json::array().swap(args);
            malloc_trim(0);
        }
    });
}

HttpAnswer RpcService::runCall(const Method& method, WorkerContext& worker, const boost::json::array& args,
                               std::chrono::steady_clock::time_point deadline, const Caller& caller) const
{
    HttpAnswer a;
    // Both refusals come before the method starts, so nothing has been written when they are
    // given.
    if (m_cancel.load()) {
        a = unavailableAnswer(db::Fault::Cancelled);
    } else if (std::chrono::steady_clock::now() >= deadline) {
        a = errorAnswer("unavailable", kLateMessage);
        a.retryAfter = 2;
    } else {
        worker.bound({deadline, &m_cancel});
        // Read once, so that the increment and the decrement stay paired even if counting is
        // switched meanwhile.
        const bool counting = metrics().counting();
        if (counting)
            metrics().sessionsBusy.fetch_add(1, std::memory_order_relaxed);
        a = timedRun(method, worker, args, caller);
        if (counting)
            metrics().sessionsBusy.fetch_sub(1, std::memory_order_relaxed);
        // Clears the bounds, so the deadline of this call does not carry over to the next use of
        // the session.
        worker.bound({});
    }
    // Counts calls refused before their start as well as those interrupted while running.
    if (m_cancel.load() && a.status == 503)
        m_cancelled.fetch_add(1);
    return a;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> decodeSegment(std::string_view s) { return percentDecode(s, false); }

std::optional<std::string> percentDecode(std::string_view s, bool slashAllowed)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Two digits must follow the percent sign, so "%4" at the end is refused.
            if (i + 2 >= s.size())
                return std::nullopt;
            const int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h < 0 || l < 0)
                return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, the letter A. Decoding is done once: "%2541" becomes
            // "%41" and stays so.
            c = static_cast<char>(h * 16 + l);
            i += 2;
        }
        // Tests the decoded byte, so "%2F" and "%00" are caught like their plain forms. Otherwise
        // an escape could bring a slash into a path segment.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || (c == '/' && !slashAllowed))
            return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::string logSafe(std::string_view text, std::size_t max)
{
    std::string out;
    out.reserve(std::min(text.size(), max));
    for (char c : text) {
        // Reached only when more text remains, so a text of exactly max bytes gets no dots. The
        // dots come on top of max.
        if (out.size() >= max) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        // Each control byte becomes one '?', so a line break in the text cannot start a new log
        // line.
        out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
    }
    return out;
}

void logLine(const std::string& line)
{
    // The line and its end go out from one buffer, normally in one write, so lines of different
    // threads seldom mix.
    std::string l = line;
    l.push_back('\n');
    const char* p = l.data();
    std::size_t left = l.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any error other than an interruption drops the rest of the line; logging does not
            // make a request fail.
            return;
        }
        // A write may take only part of the line; the loop goes on with what is left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace server
