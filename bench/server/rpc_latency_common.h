/*
 * Runs an appserver as a child process and talks to it over loopback. A benchmark first gets a
 * database URL, whose data a separate appserver run builds or updates, then constructs a Server,
 * which returns only after a health request has answered 200. Requests made by postRequest() go
 * through Client::roundTrip(), which keeps surplus bytes for the next answer, and percentile()
 * reduces the collected times. The tool runs and the server all start through spawnPinned(), so
 * its rules for the forked child hold for each of them.
 */
#pragma once
// Shared pieces of the RPC latency and throughput benchmarks: the medium demo database (built once
// with "appserver init --demo medium", reused while present), starting appserver pinned to CPUs,
// a blocking keep-alive HTTP client with TCP_NODELAY, and percentiles. POSIX only, no Qt.

#include "db/database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rpcbench {

using Clock = std::chrono::steady_clock;

// Resolves the running executable itself, so appserver is looked for beside the benchmark whatever
// the current directory is.
inline std::string binDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

// The CPUs this process may run on, in order.
inline std::vector<int> allowedCpus()
{
    // The mask is cleared first, so a failed query gives an empty list. After pinTo() this returns
    // only the pinned CPUs, so take the full list before pinning.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            out.push_back(i);
    return out;
}

// Pins the calling thread; threads and processes it creates later inherit the mask. An empty list
// changes nothing, which is how runTool() starts its child unpinned.
inline void pinTo(const std::vector<int>& cpus)
{
    if (cpus.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("sched_setaffinity failed");
}

// {0, 2} gives "0,2"; an empty list gives "any", matching pinTo(), which then sets no limit.
inline std::string cpuText(const std::vector<int>& cpus)
{
    std::string s;
    for (int c : cpus)
        s += (s.empty() ? "" : ",") + std::to_string(c);
    return s.empty() ? "any" : s;
}

// Forks; the child pins itself, sends stdout/stderr to /dev/null (quiet) and runs `fn`, or execs
// `argv` when fn is empty. Returns the child's pid.
template <class Fn>
pid_t spawnPinned(const std::vector<int>& cpus, const std::vector<std::string>& argv, bool quiet, Fn fn)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        try {
            pinTo(cpus);
        } catch (...) {
            // An exception must not leave the child: it would go on in a copy of the caller's code
            // and run its destructors and handlers.
            _exit(126);
        }
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        // _exit() skips the flush of the copied stdio buffers, which could print the parent's
        // pending output a second time.
        if (argv.empty()) {
            fn();
            _exit(0);
        }
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer after the last argument, and it returns only on failure, so
        // 127 means that the program could not be started.
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits for the tool and returns its exit code, or -1 when a signal ended it. Its output stays
// visible because the child is not started quiet.
inline int runTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{binDir() + "/appserver"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawnPinned({}, argv, false, [] {});
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The admin URL `admin` of a PostgreSQL server with database `name` in place of its own.
inline std::string pgUrlFor(const std::string& admin, const std::string& name)
{
    // The slash is searched from behind "://", so the one found ends the host part; `admin`
    // therefore needs a scheme and a slash after the host. The query is kept: ".../postgres?a=b"
    // with name "x" gives ".../x?a=b".
    const auto scheme = admin.find("://");
    const auto slash = admin.find('/', scheme + 3);
    const auto query = admin.find('?');
    return admin.substr(0, slash + 1) + name + (query == std::string::npos ? "" : admin.substr(query));
}

// The count is compared as text and must match exactly. A database or table that does not exist
// throws and counts as false, so callers treat it like a partly filled one and build it.
inline bool hasClients(const std::string& url, const char* count)
{
    try {
        auto s = db::Session::open(url);
        return s->queryValue("SELECT COUNT(*) FROM CLIENTE") == std::string(count);
    } catch (const std::exception&) {
        return false;
    }
}

// The SQLite file `path` with demo set `demo` (`clients` clients), built once with "appserver
// init --demo" and reused; "appserver init" brings a reused file's schema up to date.
inline void ensureSqliteDemo(const std::string& path, const char* demo, const char* clients)
{
    if (std::filesystem::exists(path) && hasClients("sqlite:" + path, clients)) {
        if (runTool({"init", "--db", "sqlite:" + path}) != 0)
            throw std::runtime_error("appserver init failed");
        return;
    }
    // The build goes to a side name and is renamed only when complete, so an interrupted run
    // leaves no half-built file under `path`. Leftovers of such a run are removed first.
    const std::string tmp = path + ".building";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(tmp + suffix);
    std::printf("building %s (appserver init --demo %s)...\n", path.c_str(), demo);
    // Without the flush this line could appear after the output of the child, which writes to the
    // same stdout.
    std::fflush(stdout);
    if (runTool({"init", "--db", "sqlite:" + tmp, "--demo", demo}) != 0)
        throw std::runtime_error("appserver init failed");
    std::filesystem::rename(tmp, path);
}

// Database `name` on the PostgreSQL server of `admin` with demo set `demo`, built once and
// reused (its schema brought up to date); returns its URL.
inline std::string ensurePgDemo(const std::string& admin, const std::string& name, const char* demo,
                                const char* clients)
{
    const std::string url = pgUrlFor(admin, name);
    if (hasClients(url, clients)) {
        if (runTool({"init", "--db", url}) != 0)
            throw std::runtime_error("appserver init failed");
        return url;
    }
    auto s = db::Session::open(admin);
    // A database of this name with another client count is dropped with all it holds. The name
    // goes into the SQL unquoted, so it must be a plain identifier. PostgreSQL refuses both
    // statements inside a transaction block, so they run one by one.
    s->execute("DROP DATABASE IF EXISTS " + name);
    s->execute("CREATE DATABASE " + name);
    std::printf("building %s on PostgreSQL (appserver init --demo %s)...\n", name.c_str(), demo);
    std::fflush(stdout);
    if (runTool({"init", "--db", url, "--demo", demo}) != 0)
        throw std::runtime_error("appserver init failed");
    return url;
}

// The medium demo database: $PC_BENCH_RPC_DB or /tmp/pc_bench_rpc_medium.sqlite, built once
// and reused (ensureSqliteDemo); its URL.
inline std::string mediumDatabase()
{
    const char* env = std::getenv("PC_BENCH_RPC_DB");
    // An empty variable counts as unset.
    const std::string path = env && *env ? env : "/tmp/pc_bench_rpc_medium.sqlite";
    ensureSqliteDemo(path, "medium", "100000");
    return "sqlite:" + path;
}

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is
// closed so that appserver can bind the port itself.
inline int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Returns -1 instead of throwing, because Server polls with it while nothing listens yet. The
// caller owns the descriptor. TCP_NODELAY keeps small segments from waiting for an
// acknowledgement, which would distort the latencies.
inline int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
// by the peer into an error, and so an exception, where SIGPIPE would end the whole process.
inline void sendAll(int fd, const std::string& bytes)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        off += static_cast<std::size_t>(n);
    }
}

// A keep-alive HTTP/1.1 client on one connection. Answers carry Content-Length.
class Client {
public:
    explicit Client(int port) : m_fd(connectTo(port))
    {
        if (m_fd < 0)
            throw std::runtime_error("connect failed");
    }
    ~Client() { close(m_fd); }
    // A copy would close the same descriptor a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends `request` and reads one answer; returns the status, the body in *body.
    int roundTrip(const std::string& request, std::string* body = nullptr)
    {
        sendAll(m_fd, request);
        while (true) {
            // The buffer is checked before each recv(), so an answer already there is returned
            // without blocking. With the blank line at 80 and a length of 20, the answer ends at
            // 80 + 4 + 20 = 104.
            const auto head = m_buf.find("\r\n\r\n");
            if (head != std::string::npos) {
                const auto at = m_buf.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", matched in exactly this case. A header
                // that is absent gives npos, which is not below `head`, so the length is 0; so
                // does a match inside the body.
                const std::size_t len = at < head ? std::strtoul(m_buf.c_str() + at + 16, nullptr, 10) : 0;
                if (m_buf.size() >= head + 4 + len) {
                    // The status code follows the nine characters of "HTTP/1.1 ".
                    const int status = std::atoi(m_buf.c_str() + 9);
                    if (body)
                        body->assign(m_buf, head + 4, len);
                    m_buf.erase(0, head + 4 + len);
                    return status;
                }
            }
            char tmp[65536];
            const ssize_t n = recv(m_fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                throw std::runtime_error("connection closed by the server");
            m_buf.append(tmp, static_cast<std::size_t>(n));
        }
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_buf;
};

// `args` is sent unchanged as the body and must already be JSON. Object and method go into the
// path unescaped. HTTP/1.1 keeps the connection open by default, so no header asks for it.
inline std::string postRequest(const std::string& object, const std::string& method, const std::string& args)
{
    return "POST /rpc/" + object + "/" + method
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\nContent-Length: "
        + std::to_string(args.size()) + "\r\n\r\n" + args;
}

// A running appserver: serve on a free port, pinned; stopped (SIGTERM) on destruction.
class Server {
public:
    Server(const std::string& dbUrl, unsigned threads, const std::vector<int>& cpus,
           std::vector<std::string> extra = {})
        : m_port(freePort())
    {
        std::vector<std::string> argv{binDir() + "/appserver",
                                      "serve",
                                      "--db",
                                      dbUrl,
                                      "--listen",
                                      "127.0.0.1:" + std::to_string(m_port),
                                      "--threads",
                                      std::to_string(threads)};
        if (const char* io = std::getenv("PC_BENCH_IO_THREADS"); io && *io)
            extra.insert(extra.end(), {"--io-threads", io});
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_pid = spawnPinned(cpus, argv, true, [] {});
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            // A plain connect comes first, as it fails without an exception while the port is
            // closed. An accepted connection is not enough: the health request must also answer
            // 200, and any error there means another try after 20 ms.
            const int fd = connectTo(m_port);
            if (fd >= 0) {
                close(fd);
                try {
                    Client c(m_port);
                    if (c.roundTrip("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == 200)
                        return;
                } catch (...) {}
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The destructor does not run for an object whose constructor throws, so the child has to
        // be stopped here.
        stop();
        throw std::runtime_error("appserver did not become ready");
    }
    ~Server() { stop(); }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    void stop()
    {
        // Setting m_pid to -1 makes a second call do nothing, and the test keeps -1 from reaching
        // kill(), where it would address every process the user may signal. waitpid() blocks until
        // the server has exited, so its files can be removed afterwards.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    int m_port;
    pid_t m_pid = -1;
};

// Takes a copy, so the caller's order stays. The index is p * (n - 1) rounded to the nearest: 100
// values at 0.99 give 98.01, hence index 98, and p = 1 gives the maximum.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i =
        std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace rpcbench
