/*
 * Runs the real appserver as a child process for tests and talks to it through a small blocking
 * HTTP/1.1 client. start() chains init, the fixture SQL and serve(), which launches the process
 * and hands over to waitReady(); that reads the port from the server's log and then polls /health.
 * The temp dir ties the steps together: it holds the default database, the token file and
 * serve.log, and it survives a restart. Requests open a new HttpConnection each time, which
 * connects, writes, and parses one answer. Failures are reported as false plus errorString(), or
 * as text in HttpResponse::error.
 */
#include "support/appserver_process.h"

#include "db/database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

ClosedTcpPort::ClosedTcpPort()
{
    // Close-on-exec keeps child processes from inheriting the descriptor; an inherited copy would
    // hold the port bound after this object is gone.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is 0, so the system picks a free port, and getsockname() tells which. If either
    // call fails, m_port stays 0.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        m_port = ntohs(a.sin_port);
}

ClosedTcpPort::~ClosedTcpPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int rawConnect(quint16 port)
{
    // The caller owns the returned descriptor and must close it. A failed socket() needs no check
    // of its own, since connect() on -1 fails as well and leads to the same -1.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString binDir()
{
    // A variable that is set but empty counts as unset. The fallback needs an existing
    // QCoreApplication.
    const QString env = qEnvironmentVariable("PC_BIN_DIR");
    if (!env.isEmpty())
        return env;
    return QCoreApplication::applicationDirPath();
}

static QString appserverPath() { return QDir(binDir()).filePath(QStringLiteral("appserver")); }

QByteArray HttpResponse::header(const QByteArray& name) const
{
    // With repeated headers the first one wins. An absent header and one with an empty value both
    // give an empty result.
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// ---------------------------------------------------------------------------------------------

struct HttpConnection::Private {
    QString host;
    quint16 port;
    int timeoutMs;
    QString caFile;  // non-empty: TLS, trusting only this CA
    // Serves both modes: opened with connectToHost() it acts as a plain TCP socket, and it
    // encrypts only after connectToHostEncrypted().
    QSslSocket socket;
};

HttpConnection::HttpConnection(QString host, quint16 port, int timeoutMs) : d(std::make_unique<Private>())
{
    d->host = std::move(host);
    d->port = port;
    d->timeoutMs = timeoutMs;
}

HttpConnection::~HttpConnection() = default;

// Has to run before the connection is opened, as ensureConnected() chooses the mode by caFile.
// That field is set last, so a file without certificates leaves the object in plain mode.
bool HttpConnection::setTls(const QString& caFile, const QString& peerName)
{
    const auto cas = QSslCertificate::fromPath(caFile);
    if (cas.isEmpty())
        return false;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Replaces the system's CA list instead of adding to it, so a certificate signed by a public
    // CA is refused too.
    conf.setCaCertificates(cas);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    d->socket.setSslConfiguration(conf);
    d->socket.setPeerVerifyName(peerName);
    d->caFile = caFile;
    return true;
}

bool HttpConnection::isConnected() const { return d->socket.state() == QAbstractSocket::ConnectedState; }

void HttpConnection::close() { d->socket.abort(); }

bool HttpConnection::ensureConnected(QString* error)
{
    // A connection the server closed while idle shows as readable EOF or unconnected.
    if (isConnected()) {
        // No event loop runs here, so the socket learns of a close by the server only inside a
        // wait call. A zero timeout handles what is pending without blocking.
        d->socket.waitForReadyRead(0);
        // Unread bytes on an idle connection belong to no request of ours. They would be parsed as
        // the next answer, so such a connection is dropped and opened anew.
        if (isConnected() && d->socket.bytesAvailable() == 0)
            return true;
        d->socket.abort();
    }
    if (d->caFile.isEmpty())
        d->socket.connectToHost(d->host, d->port);
    else
        d->socket.connectToHostEncrypted(d->host, d->port);
    // The TCP connect and the TLS handshake each get the full timeout, so with TLS this can take
    // up to twice timeoutMs.
    if (!d->socket.waitForConnected(d->timeoutMs)
        || (!d->caFile.isEmpty() && !d->socket.waitForEncrypted(d->timeoutMs))) {
        *error = QStringLiteral("connect %1:%2: %3").arg(d->host).arg(d->port).arg(d->socket.errorString());
        d->socket.abort();
        return false;
    }
    // Sends small requests at once instead of letting Nagle's algorithm hold them back.
    d->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

HttpResponse HttpConnection::request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                     const HeaderList& headers)
{
    QByteArray req = method + ' ' + path + " HTTP/1.1\r\nHost: " + d->host.toLatin1() + ':'
        + QByteArray::number(d->port) + "\r\n";
    // A caller that passes its own Content-Length or Transfer-Encoding controls the framing, and
    // nothing is added. That allows a test to send a wrong length or a chunked body.
    bool hasLength = false;
    for (const auto& [n, v] : headers) {
        req += n + ": " + v + "\r\n";
        if (n.compare("content-length", Qt::CaseInsensitive) == 0
            || n.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            hasLength = true;
    }
    // A POST without a body still announces "Content-Length: 0", while a GET without a body gets
    // no length at all.
    if (!hasLength && (!body.isEmpty() || method == "POST"))
        req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    return sendRaw(req);
}

HttpResponse HttpConnection::sendRaw(const QByteArray& bytes)
{
    HttpResponse r;
    if (!ensureConnected(&r.error))
        return r;
    d->socket.write(bytes);
    QDeadlineTimer deadline(d->timeoutMs);
    // write() only queues the bytes; without an event loop the wait calls do the sending. One
    // deadline covers all rounds, and readResponse() then starts a fresh one.
    while (d->socket.bytesToWrite() > 0) {
        if (!d->socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            // The server may answer (413, 400) and close before it read everything.
            break;
        }
    }
    return readResponse();
}

HttpResponse HttpConnection::readResponse()
{
    HttpResponse r;
    QSslSocket& s = d->socket;
    QDeadlineTimer deadline(d->timeoutMs);
    QByteArray buf;
    // Appends whatever has arrived to buf. False means that nothing more came: the connection is
    // closed and drained, or the wait ran out.
    auto fill = [&]() -> bool {
        // Buffered bytes are taken before the state is looked at, so an answer followed at once by
        // a close is not lost.
        if (s.bytesAvailable() == 0) {
            if (s.state() != QAbstractSocket::ConnectedState)
                return false;
            // The wait lasts at least 1 ms, even when the deadline has just passed. A false return
            // with bytes in the buffer still counts as progress, as the server may have sent them
            // and closed.
            if (!s.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                return s.bytesAvailable() > 0;
        }
        buf += s.readAll();
        return true;
    };
    qsizetype headEnd;
    while ((headEnd = buf.indexOf("\r\n\r\n")) < 0) {
        if (deadline.hasExpired() || !fill()) {
            r.error = buf.isEmpty() ? QStringLiteral("no answer (%1)").arg(s.errorString())
                                    : QStringLiteral("truncated answer head");
            // The stream is no longer at a message boundary, so the connection is dropped and the
            // next request starts on a new one.
            s.abort();
            return r;
        }
    }
    const QList<QByteArray> lines = buf.left(headEnd).split('\n');
    // "HTTP/1.1 200 OK" splits into three parts, and part 1 gives 200. A line without a second
    // part yields an empty value, hence status 0.
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    r.status = statusLine.value(1).toInt();
    // -1 stands for "no Content-Length seen", which differs from a declared length of 0.
    qint64 length = -1;
    bool closeAfter = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        QByteArray name = line.left(colon).trimmed();
        QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
        if (name.compare("connection", Qt::CaseInsensitive) == 0
            && value.compare("close", Qt::CaseInsensitive) == 0)
            closeAfter = true;
        r.headers.append({name, value});
    }
    // Drops the head and the four bytes of the blank line; with headEnd 120 the body begins at
    // byte 124. What remains may already hold part or all of the body.
    buf.remove(0, headEnd + 4);
    if (length >= 0) {
        while (buf.size() < length) {
            if (deadline.hasExpired() || !fill()) {
                // Status and headers are already filled in at this point, so a cut-off answer can
                // show status 200; only `error` tells it apart.
                r.error = QStringLiteral("truncated answer body");
                s.abort();
                return r;
            }
        }
        r.body = buf.left(length);
    } else {
        // Without a length the body ends when the server closes or the deadline passes. Its end
        // can't be found otherwise, so the connection is not reused.
        while (!deadline.hasExpired() && fill()) {}
        r.body = buf;
        closeAfter = true;
    }
    if (closeAfter)
        s.abort();
    return r;
}

// ---------------------------------------------------------------------------------------------

AppServerProcess::AppServerProcess() : AppServerProcess(Options{}) {}

AppServerProcess::AppServerProcess(Options options) : m_options(std::move(options)) {}

AppServerProcess::~AppServerProcess()
{
    // Runs before the members are destroyed, so the server has ended when m_dir removes the
    // database and the log.
    if (isRunning())
        stop();
}

bool AppServerProcess::fail(const QString& what)
{
    m_error = what;
    return false;
}

QString AppServerProcess::dbUrl() const
{
    // init, the fixture and serve all take their URL from here, which keeps them on the same
    // database.
    if (!m_options.dbUrl.isEmpty())
        return m_options.dbUrl;
    return QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("db.sqlite"));
}

QString AppServerProcess::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_options.tlsCert.isEmpty() ? "http" : "https")
        .arg(m_port);
}

// 0 when no process runs. Don't pass that to ::kill(), where 0 addresses the caller's whole
// process group.
qint64 AppServerProcess::pid() const { return m_proc ? m_proc->processId() : 0; }

bool AppServerProcess::isRunning() const { return m_proc && m_proc->state() != QProcess::NotRunning; }

QByteArray AppServerProcess::serverLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("serve.log")));
    // Before the first run the file doesn't exist and the result is empty, so serve() gets a log
    // offset of 0.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

int AppServerProcess::runTool(const QStringList& args, QByteArray* output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(appserverPath(), args);
    if (!p.waitForStarted(10000)) {
        if (output)
            *output = p.errorString().toUtf8() + " (" + appserverPath().toUtf8() + ")";
        return -1;
    }
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    // Waiting in slices of 100 ms lets the loop collect output and check the deadline between
    // them.
    while (!p.waitForFinished(100)) {
        out += p.readAll();
        if (deadline.hasExpired()) {
            p.kill();
            p.waitForFinished();
            if (output)
                *output = out + p.readAll() + "\n(timed out)";
            return -1;
        }
    }
    out += p.readAll();
    if (output)
        *output = out;
    // The exit code has a meaning only after a normal exit; a process ended by a signal gives -1.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool AppServerProcess::runInit()
{
    QStringList args{QStringLiteral("init"), QStringLiteral("--db"), dbUrl()};
    if (!m_options.demo.isEmpty())
        args << QStringLiteral("--demo") << m_options.demo;
    QByteArray out;
    const int rc = runTool(args, &out, m_options.initTimeoutMs);
    if (rc != 0) {
        fail(QStringLiteral("appserver %1 failed (exit %2):\n%3")
                 .arg(args.join(' '))
                 .arg(rc)
                 .arg(QString::fromUtf8(out)));
        return false;
    }
    return true;
}

// Runs inside the test process through the db layer, after init has prepared the database and
// before the server opens it. Exceptions become a false return, so start() needs no handling of
// its own.
bool AppServerProcess::runFixture()
{
    if (m_options.fixtureSql.isEmpty())
        return true;
    try {
        auto session = db::Session::open(dbUrl().toStdString());
        session->executeScript(m_options.fixtureSql.toStdString());
    } catch (const std::exception& e) {
        fail(QStringLiteral("fixture SQL failed: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

bool AppServerProcess::serve()
{
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temp dir"));
    // The first run listens on port 0 and takes the port the system gave it from its own
    // start-up line: a port picked beforehand could be taken by another test's server in
    // between, and the helper would then talk to that server. A restart asks for the same port.
    QStringList args{QStringLiteral("serve"),
                     QStringLiteral("--db"),
                     dbUrl(),
                     QStringLiteral("--listen"),
                     QStringLiteral("127.0.0.1:%1").arg(m_port),
                     QStringLiteral("--threads"),
                     QString::number(m_options.threads)};
    if (!m_options.token.isEmpty()) {
        const QString tokenFile = m_dir.filePath(QStringLiteral("token"));
        QFile f(tokenFile);
        // Truncating matters on a restart, when the file from the previous run is still there.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("cannot write %1").arg(tokenFile));
        f.write(m_options.token.toUtf8() + '\n');
        // Flushes the token to disk before the server is started and reads it.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        args << QStringLiteral("--token-file") << tokenFile;
    }
    if (!m_options.tlsCert.isEmpty())
        args << QStringLiteral("--tls-cert") << m_options.tlsCert << QStringLiteral("--tls-key")
             << m_options.tlsKey;
    args << m_options.extraServeArgs;
    m_proc = std::make_unique<QProcess>();
    m_proc->setStandardOutputFile(QProcess::nullDevice());
    // Must be taken before the process starts. The log is appended to across runs, and waitReady()
    // searches only past this offset; otherwise it would find the port line of an earlier run.
    m_logOffset = serverLog().size();
    m_proc->setStandardErrorFile(m_dir.filePath(QStringLiteral("serve.log")), QIODevice::Append);
    // The launcher's first entry is the program and the rest its arguments, followed by the
    // server's command: {"setpriv", "X"} runs `setpriv X .../appserver serve ...`.
    if (m_options.launcher.isEmpty())
        m_proc->start(appserverPath(), args);
    else
        m_proc->start(m_options.launcher.front(), m_options.launcher.mid(1) << appserverPath() << args);
    if (!m_proc->waitForStarted(10000))
        return fail(QStringLiteral("cannot start %1: %2").arg(appserverPath(), m_proc->errorString()));
    return waitReady();
}

bool AppServerProcess::waitReady()
{
    QDeadlineTimer deadline(m_options.readyTimeoutMs);
    HttpResponse last;
    bool listening = false;  // this run reported its port
    while (!deadline.hasExpired()) {
        // waitForFinished(0) lets QProcess notice an exit without an event loop. A server that
        // refuses its options is thus reported at once with its stderr, not after the full
        // timeout.
        if (m_proc->state() == QProcess::NotRunning || m_proc->waitForFinished(0)) {
            fail(QStringLiteral("appserver serve exited (code %1) before it was ready; stderr:\n%2")
                     .arg(m_proc->exitCode())
                     .arg(QString::fromUtf8(serverLog())));
            return false;
        }
        if (!listening) {
            // "appserver: atendendo em 127.0.0.1:PORT (...)" from this run, not an earlier one.
            static const QByteArray mark = "appserver: atendendo em 127.0.0.1:";
            const QByteArray log = serverLog().mid(m_logOffset);
            const qsizetype at = log.indexOf(mark);
            const qsizetype end = at < 0 ? -1 : log.indexOf(' ', at + mark.size());
            if (end < 0) {
                QThread::msleep(10);
                continue;
            }
            bool ok = false;
            const uint port = log.mid(at + mark.size(), end - at - mark.size()).toUInt(&ok);
            // The range is checked before the cast to quint16, which would silently wrap a larger
            // number. On a restart m_port is already set, and the server must report that same
            // port.
            if (!ok || port == 0 || port > 65535 || (m_port != 0 && port != m_port)) {
                fail(QStringLiteral("appserver serve listens on an unexpected port; stderr:\n%1")
                         .arg(QString::fromUtf8(serverLog())));
                // A failed start leaves no process behind.
                kill();
                return false;
            }
            m_port = static_cast<quint16>(port);
            listening = true;
        }
        // Each probe gets 1 s, so one that hangs can't use up the whole ready timeout. It carries
        // no token, so /health has to answer without one.
        last = request("GET", "/health", {}, {}, 1000);
        if (last.status == 200)
            return true;
        QThread::msleep(20);
    }
    fail(QStringLiteral("appserver not ready within %1 ms (last /health: %2 %3); stderr:\n%4")
             .arg(m_options.readyTimeoutMs)
             .arg(last.status)
             .arg(last.error.isEmpty() ? QString::fromUtf8(last.body) : last.error)
             .arg(QString::fromUtf8(serverLog())));
    kill();
    return false;
}

bool AppServerProcess::start()
{
    m_error.clear();
    // Calling start() on a running server changes nothing. After stop() it runs init and the
    // fixture again; restart() is the way to keep the data.
    if (isRunning())
        return true;
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temp dir"));
    // The first step that fails ends the chain and has already set the error text.
    return runInit() && runFixture() && serve();
}

bool AppServerProcess::restart()
{
    m_error.clear();
    if (isRunning())
        stop();
    // m_port still holds the port of the earlier run, so serve() asks for it again.
    return serve();
}

int AppServerProcess::stop()
{
    if (!m_proc || m_proc->state() == QProcess::NotRunning)
        return -2;
    m_proc->terminate();
    // The process gets 10 s to end on SIGTERM. The wait after SIGKILL reaps it, and the result is
    // -1 whatever exit code it had.
    if (!m_proc->waitForFinished(10000)) {
        m_proc->kill();
        m_proc->waitForFinished(5000);
        return -1;
    }
    return m_proc->exitStatus() == QProcess::NormalExit ? m_proc->exitCode() : -1;
}

int AppServerProcess::waitForExit(int timeoutMs)
{
    if (!m_proc)
        return -2;
    // The state is checked first because waitForFinished() also returns false for a process that
    // has already ended, which would be mistaken for a timeout.
    if (m_proc->state() != QProcess::NotRunning && !m_proc->waitForFinished(timeoutMs))
        return -3;
    return m_proc->exitStatus() == QProcess::NormalExit ? m_proc->exitCode() : -1;
}

void AppServerProcess::kill()
{
    if (!m_proc || m_proc->state() == QProcess::NotRunning)
        return;
    m_proc->kill();
    m_proc->waitForFinished(5000);
}

HttpResponse AppServerProcess::request(const QByteArray& method, const QByteArray& path,
                                       const QByteArray& body, const HeaderList& headers, int timeoutMs) const
{
    HttpConnection c(host(), m_port, timeoutMs);
    // If the CA file gives no certificate, the request ends here with status 0 instead of falling
    // back to plain HTTP.
    if (!m_options.tlsCert.isEmpty() && !c.setTls(m_options.tlsCa, m_options.tlsName)) {
        HttpResponse r;
        r.error = QStringLiteral("no CA certificate in %1").arg(m_options.tlsCa);
        return r;
    }
    return c.request(method, path, body, headers);
}

CallResult AppServerProcess::call(const QString& object, const QString& method, const QJsonArray& args,
                                  int timeoutMs) const
{
    return call(object, method, args, {}, timeoutMs);
}

CallResult AppServerProcess::call(const QString& object, const QString& method, const QJsonArray& args,
                                  const HeaderList& extraHeaders, int timeoutMs) const
{
    HeaderList headers{{"Content-Type", "application/json"}};
    if (!m_options.token.isEmpty())
        headers.append({"Authorization", "Bearer " + m_options.token.toUtf8()});
    // Appended, not merged: a caller's own Authorization header is sent in addition to the one
    // from the token option.
    headers.append(extraHeaders);
    // Percent-encoding turns a "/" inside a name into %2F, so it can't add a path segment.
    const QByteArray path =
        "/rpc/" + QUrl::toPercentEncoding(object, ".") + '/' + QUrl::toPercentEncoding(method);
    HttpResponse r =
        request("POST", path, QJsonDocument(args).toJson(QJsonDocument::Compact), headers, timeoutMs);
    CallResult c;
    c.status = r.status;
    c.raw = r.body;
    c.error = r.error;
    // A body that isn't a JSON object leaves c.body empty; the bytes remain available in c.raw.
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (doc.isObject())
        c.body = doc.object();
    return c;
}

}  // namespace testsupport
