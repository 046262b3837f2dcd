#pragma once
// Test helper: runs a real `appserver` process on a free loopback port.
//
//   testsupport::AppServerProcess server;            // fresh SQLite file in a temp dir
//   server.options().demo = "small";                 // optional: load the small demo data set
//   server.options().fixtureSql = "INSERT INTO ...";  // optional: SQL run after init
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   auto r = server.call("PXR05300.rdmProdutoCliente", "GetProdutoClie", {"0000123"});
//   QCOMPARE(r.status, 200);
//
// start() runs `$PC_BIN_DIR/appserver init --db URL [--demo D]`, then the fixture SQL, then
// `appserver serve --db URL --listen 127.0.0.1:0 --threads N [--token-file F]`, takes the port
// the server reports on its first line, and waits (up to 10 s) until GET /health answers 200. On any failure it returns false and
// errorString() tells what failed, with the server's stderr. The server's stderr goes to a file
// in the helper's temp dir (read it with serverLog()), so a chatty server never blocks on a pipe.
// The destructor stops a running server (SIGTERM, then SIGKILL after 10 s).
//
// Every call is blocking and needs no event loop; it is safe to use from a plain test function.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A TCP port on 127.0.0.1 where nothing listens for as long as this object lives: it holds the
// port bound without listening, so a connection to it is refused and no server can take it.
class ClosedTcpPort {
public:
    ClosedTcpPort();
    ~ClosedTcpPort();
    ClosedTcpPort(const ClosedTcpPort&) = delete;
    ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
    quint16 port() const { return m_port; }  // 0 when no port could be bound

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A plain blocking socket (no Qt objects, usable from any thread) connected to
// 127.0.0.1:port; -1 when the connection failed.
int rawConnect(quint16 port);

// The folder holding `appserver`: $PC_BIN_DIR, else the test executable's own folder.
QString binDir();

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP answer. status is 0 when no answer arrived (error says why).
struct HttpResponse {
    int status = 0;
    HeaderList headers;  // names as sent
    QByteArray body;
    QString error;                                    // transport failure, empty otherwise
    QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
};

// A blocking HTTP/1.1 client on one keep-alive TCP (or TLS) connection (TCP_NODELAY on). It connects
// on first use and again after the server closed the connection between requests.
class HttpConnection {
public:
    HttpConnection(QString host, quint16 port, int timeoutMs = 10000);
    ~HttpConnection();
    // Speaks TLS from the next connection on, verifying the server against the CA certificate(s)
    // in `caFile` (PEM) and the host name; false when the file holds no certificate.
    bool setTls(const QString& caFile, const QString& peerName = {});
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Sends one request (Host and Content-Length are added) and reads the answer.
    HttpResponse request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                         const HeaderList& headers = {});
    // Sends bytes exactly as given and reads one answer (for malformed requests).
    HttpResponse sendRaw(const QByteArray& bytes);
    bool isConnected() const;
    void close();

private:
    bool ensureConnected(QString* error);
    HttpResponse readResponse();
    struct Private;
    std::unique_ptr<Private> d;
};

// The answer of an RPC call: HTTP status and the decoded JSON envelope
// ({"ok":true,"data":...} or {"ok":false,"error":{"code","message"}}).
struct CallResult {
    int status = 0;    // 0: no answer (see error)
    QJsonObject body;  // empty when the body is no JSON object
    QByteArray raw;    // the body as received (for wire::decodeReply)
    QString error;     // transport failure
    QString errorCode() const { return body.value("error").toObject().value("code").toString(); }
    QString errorMessage() const { return body.value("error").toObject().value("message").toString(); }
};

class AppServerProcess {
public:
    struct Options {
        QString dbUrl;       // empty: sqlite:<tempdir>/db.sqlite
        QString demo;        // "", "small", "medium", "large"
        QString fixtureSql;  // script run on the database after init (needs the db layer)
        int threads = 4;
        QString token;  // non-empty: written to a token file, sent by call()
        QStringList extraServeArgs;
        // Non-empty tlsCert: serve with --tls-cert/--tls-key, and the helper's own requests
        // (readiness, call(), request()) speak TLS trusting only the CA in tlsCa.
        QString tlsCert;
        QString tlsKey;
        QString tlsCa;
        QString tlsName;  // the name the helper verifies the certificate for; empty: host()
        // Program (and its arguments) that runs `appserver serve` in its place (exec'ing it,
        // so pid() stays the server's), e.g. setpriv to drop a capability; empty: none.
        QStringList launcher;
        int initTimeoutMs = 120000;
        int readyTimeoutMs = 10000;
    };

    AppServerProcess();
    explicit AppServerProcess(Options options);
    ~AppServerProcess();
    AppServerProcess(const AppServerProcess&) = delete;
    AppServerProcess& operator=(const AppServerProcess&) = delete;

    Options& options() { return m_options; }

    // init (+ fixture) once, then serve; see the header comment. False on failure.
    bool start();
    // serve again on the same port and database, without init.
    bool restart();
    // SIGTERM and wait (10 s, then SIGKILL). Returns the exit code, -1 when it crashed or
    // had to be killed, -2 when it was not running.
    int stop();
    // SIGKILL and wait.
    void kill();
    // Waits for the serving process to end by itself (after a signal sent elsewhere). Returns
    // its exit code, -1 when it crashed, -3 when it still runs after `timeoutMs`.
    int waitForExit(int timeoutMs = 10000);
    bool isRunning() const;

    QString errorString() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString baseUrl() const;  // "http://127.0.0.1:PORT", "https://..." with TLS
    QString dbUrl() const;
    QString tempPath() const { return m_dir.path(); }
    qint64 pid() const;
    // Everything the serving process wrote to stderr so far (all runs since start()).
    QByteArray serverLog() const;

    // POST /rpc/<object>/<method> with `args` as the body, on a fresh connection, with the
    // token when one is set.
    CallResult call(const QString& object, const QString& method, const QJsonArray& args = {},
                    int timeoutMs = 30000) const;
    // The same with `headers` added to the request (after Content-Type and the token).
    CallResult call(const QString& object, const QString& method, const QJsonArray& args,
                    const HeaderList& headers, int timeoutMs = 30000) const;
    // Any request on a fresh connection (no token added).
    HttpResponse request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                         const HeaderList& headers = {}, int timeoutMs = 30000) const;

    // Runs `appserver ARGS` to completion; returns its exit code (-1 on crash or timeout) and
    // its merged output in *output.
    static int runTool(const QStringList& args, QByteArray* output, int timeoutMs = 120000);

private:
    bool runInit();
    bool runFixture();
    bool serve();
    bool waitReady();
    bool fail(const QString& what);  // sets errorString(), returns false

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
    quint16 m_port = 0;         // 0 until the first run reported the port it listens on
    qsizetype m_logOffset = 0;  // size of serve.log before the current run started
    QString m_error;
};

}  // namespace testsupport
