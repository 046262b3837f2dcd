#include "framework/rpc_client.h"

#include "contracts/contract.h"
#include "framework/settings.h"
#include "wire/http_answer.h"

#include <QAbstractEventDispatcher>
#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace fw {

Q_LOGGING_CATEGORY(lcRpc, "pc.framework.rpc")

namespace {

struct Job {
    // in
    QString host;
    int port = 0;
    QByteArray request;  // the whole request, head and body
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 30000;
    bool tls = false;
    QString caFile;  // with tls: the only CAs trusted; empty: the system store
    bool disconnectOnly = false;
    // out
    int status = 0;
    std::string body;
    std::string error;
    std::string code;
    std::atomic<bool> done{false};
};

QString hostPort(const QString& host, int port) { return host + QLatin1Char(':') + QString::number(port); }

// Thrown inside the worker to end one attempt.
struct Failure {
    std::string message;
    std::string code;
    bool beforeAnswer = false;  // the connection died before any byte of the answer came
};

QString socketReason(const QTcpSocket& s, int connectTimeoutMs)
{
    switch (s.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("conexão recusada");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo de conexão esgotado (%1 ms)").arg(connectTimeoutMs);
    case QAbstractSocket::NetworkError: return QStringLiteral("rede inacessível");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("conexão encerrada pelo servidor");
    default: return QStringLiteral("erro de rede (%1)").arg(s.errorString());
    }
}

// Why a TLS handshake failed, for the user.
QString tlsReason(const QSslSocket& s)
{
    const QList<QSslError> errors = s.sslHandshakeErrors();
    if (errors.isEmpty())
        return QStringLiteral("falha na negociação TLS (%1)").arg(s.errorString());
    QString why;
    switch (errors.front().error()) {
    case QSslError::HostNameMismatch:
        why = QStringLiteral("o nome do servidor não confere com o do certificado");
        break;
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::UnableToVerifyFirstCertificate:
        why = QStringLiteral("emitido por uma autoridade certificadora desconhecida");
        break;
    case QSslError::CertificateExpired: why = QStringLiteral("certificado expirado"); break;
    case QSslError::CertificateNotYetValid: why = QStringLiteral("certificado ainda não válido"); break;
    case QSslError::CertificateRevoked: why = QStringLiteral("certificado revogado"); break;
    default: why = errors.front().errorString(); break;
    }
    return QStringLiteral("certificado do servidor não é confiável: %1").arg(why);
}

// Reads one HTTP/1.1 answer from a blocking socket into `job`, bounded by one deadline; the
// parsing is wire::HttpAnswerReader's. Returns whether the connection can carry the next
// request. Throws Failure (bad_reply, timeout or unavailable).
bool readAnswer(QTcpSocket& s, const QString& addr, const QDeadlineTimer& deadline, int timeoutMs, Job& job)
{
    wire::HttpAnswerReader reader;
    using Step = wire::HttpAnswerReader::Step;
    Step step = Step::NeedMore;
    while (step == Step::NeedMore) {
        if (s.bytesAvailable() == 0) {
            const qint64 left = deadline.remainingTime();
            if (left == 0 || !s.waitForReadyRead(static_cast<int>(left))) {
                if (s.bytesAvailable() > 0) {
                    // data arrived together with the close
                } else if (s.state() != QAbstractSocket::ConnectedState
                           || s.error() == QAbstractSocket::RemoteHostClosedError) {
                    step = reader.ended();
                    break;
                } else {
                    throw Failure{QStringLiteral("O servidor de aplicação em %1 não respondeu em %2 ms.")
                                      .arg(addr)
                                      .arg(timeoutMs)
                                      .toStdString(),
                                  "timeout"};
                }
            }
        }
        const qint64 n = s.bytesAvailable();
        const qint64 got = s.read(reader.buffer(static_cast<std::size_t>(n)), n);
        step = reader.received(static_cast<std::size_t>(std::max<qint64>(got, 0)));
    }
    if (step == Step::Failed) {
        if (reader.fault() == wire::HttpAnswerReader::Fault::ClosedEarly)
            throw Failure{
                QStringLiteral(
                    "A conexão com o servidor de aplicação em %1 foi encerrada antes da resposta completa.")
                    .arg(addr)
                    .toStdString(),
                "unavailable", !reader.started()};
        throw Failure{QStringLiteral("Resposta inválida do servidor de aplicação em %1: %2.")
                          .arg(addr, QString::fromStdString(reader.faultDetail()))
                          .toStdString(),
                      "bad_reply"};
    }
    job.status = reader.status();
    job.body = std::move(reader.body());
    return reader.keepAlive();
}

// Keyboard and mouse input held back while a call waits on the UI thread. The wait's loop
// leaves the window system's input queued (ExcludeUserInputEvents), but input events posted
// to the application's own queue (spontaneous false) would be delivered by any loop. While at
// least one wait runs, this filter keeps those events and, when the outermost wait ends, posts
// them again in their order to receivers that still exist. Window-system input is left alone,
// so a dialog opened by a timer during the wait still gets the user's clicks in its own loop.
class InputHold final : public QObject {
public:
    static void enter()
    {
        if (s_depth++ == 0) {
            s_hold = new InputHold;
            QCoreApplication::instance()->installEventFilter(s_hold);
        }
    }

    static void leave()
    {
        if (--s_depth > 0)
            return;
        InputHold* hold = std::exchange(s_hold, nullptr);
        if (!hold)
            return;
        QCoreApplication::instance()->removeEventFilter(hold);
        std::vector<Held> held = std::move(hold->m_held);
        delete hold;
        for (Held& h : held) {
            if (h.receiver)
                QCoreApplication::postEvent(h.receiver, h.event.release());
        }
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->spontaneous())
            return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Sent ahead of a posted key press: answered here, so no shortcut fires for the key
            // now; the key press itself is held and goes through the shortcuts when posted again.
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::ContextMenu:
            m_held.push_back(Held{QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone())});
            return true;
        default: return false;
        }
    }

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> m_held;
    static inline int s_depth = 0;
    static inline InputHold* s_hold = nullptr;
};

}  // namespace

struct RpcClient::Worker {
    QThread thread;
    QObject* context = nullptr;    // lives in `thread`; jobs run as its queued calls
    QTcpSocket* socket = nullptr;  // created and used only in `thread`; a QSslSocket with TLS
    QString socketHost;
    int socketPort = 0;
    bool socketTls = false;
    QString socketCa;

    Worker()
    {
        thread.setObjectName(QStringLiteral("RpcClient"));
        context = new QObject;
        context->moveToThread(&thread);
        thread.start();
    }

    ~Worker()
    {
        QMetaObject::invokeMethod(
            context,
            [this] {
                delete socket;
                socket = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete context;
    }

    void drop()
    {
        if (socket)
            socket->abort();
    }

    void run(Job& job)
    {
        if (job.disconnectOnly) {
            drop();
            return;
        }
        if (socket && (socketTls != job.tls || socketCa != job.caFile)) {
            delete socket;
            socket = nullptr;
        }
        if (!socket) {
            socket = job.tls ? new QSslSocket : new QTcpSocket;
            socketTls = job.tls;
            socketCa = job.caFile;
        }
        if (socketHost != job.host || socketPort != job.port) {
            drop();
            socketHost = job.host;
            socketPort = job.port;
        }
        for (int attempt = 0;; ++attempt) {
            const bool reused = prepare();
            try {
                if (!reused)
                    connectSocket(job);
                exchange(job);
                return;
            } catch (const Failure& f) {
                drop();
                // A kept connection the server had closed while idle is replaced once.
                if (reused && f.beforeAnswer && attempt == 0)
                    continue;
                job.error = f.message;
                job.code = f.code;
                return;
            }
        }
    }

    // True when the kept connection can carry the next request.
    bool prepare()
    {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        // Anything readable now is a close or stray bytes: either way start afresh.
        socket->waitForReadyRead(0);
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
            drop();
            return false;
        }
        return true;
    }

    void connectSocket(const Job& job)
    {
        socket->abort();
        if (job.tls)
            return connectTls(job, static_cast<QSslSocket&>(*socket));
        socket->connectToHost(job.host, static_cast<quint16>(job.port));
        if (!socket->waitForConnected(job.connectTimeoutMs)) {
            const QString reason = socketReason(*socket, job.connectTimeoutMs);
            throw Failure{QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1: %2.")
                              .arg(hostPort(job.host, job.port), reason)
                              .toStdString(),
                          socket->error() == QAbstractSocket::SocketTimeoutError ? "timeout" : "unavailable",
                          false};
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    }

    // Connects and handshakes within the connect timeout, verifying the peer.
    void connectTls(const Job& job, QSslSocket& s)
    {
        const QString addr = hostPort(job.host, job.port);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        if (!job.caFile.isEmpty()) {
            const QList<QSslCertificate> cas = QSslCertificate::fromPath(job.caFile);
            if (cas.isEmpty())
                throw Failure{
                    QStringLiteral("O arquivo de autoridades certificadoras %1 não pôde ser lido ou não "
                                   "contém certificado (configuração server/caFile).")
                        .arg(job.caFile)
                        .toStdString(),
                    "unavailable", false};
            conf.setCaCertificates(cas);
        }
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        s.setSslConfiguration(conf);
        s.setPeerVerifyName(job.host);
        QDeadlineTimer deadline(job.connectTimeoutMs);
        s.connectToHostEncrypted(job.host, static_cast<quint16>(job.port));
        if (!s.waitForConnected(job.connectTimeoutMs))
            throw Failure{QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1: %2.")
                              .arg(addr, socketReason(s, job.connectTimeoutMs))
                              .toStdString(),
                          s.error() == QAbstractSocket::SocketTimeoutError ? "timeout" : "unavailable",
                          false};
        if (!s.waitForEncrypted(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            throw Failure{
                QStringLiteral("Não foi possível conectar com segurança ao servidor de aplicação em %1: %2.")
                    .arg(addr, tlsReason(s))
                    .toStdString(),
                s.error() == QAbstractSocket::SocketTimeoutError ? "timeout" : "unavailable", false};
        s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        s.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    }

    void exchange(Job& job)
    {
        const QString addr = hostPort(job.host, job.port);
        const QDeadlineTimer deadline(job.readTimeoutMs);
        socket->write(job.request);
        while (socket->bytesToWrite() > 0) {
            const qint64 left = deadline.remainingTime();
            if (left == 0 || !socket->waitForBytesWritten(static_cast<int>(left))) {
                const bool timedOut = socket->state() == QAbstractSocket::ConnectedState;
                throw Failure{
                    (timedOut
                         ? QStringLiteral("O servidor de aplicação em %1 não respondeu em %2 ms.")
                               .arg(addr)
                               .arg(job.readTimeoutMs)
                         : QStringLiteral("Falha ao enviar a requisição ao servidor de aplicação em %1: %2.")
                               .arg(addr, socketReason(*socket, job.connectTimeoutMs)))
                        .toStdString(),
                    timedOut ? "timeout" : "unavailable", !timedOut};
            }
        }
        if (!readAnswer(*socket, addr, deadline, job.readTimeoutMs, job))
            drop();
    }
};

RpcClient::RpcClient() : m_worker(std::make_shared<Worker>()) {}

RpcClient::~RpcClient() = default;

void RpcClient::setEndpoint(const QString& host, int port)
{
    m_host = host;
    m_port = port;
}

QString RpcClient::address() const { return hostPort(m_host, m_port); }

void RpcClient::disconnect()
{
    auto job = std::make_shared<Job>();
    job->disconnectOnly = true;
    Worker* w = m_worker.get();
    QMetaObject::invokeMethod(
        w->context, [w, job] { w->run(*job); }, Qt::QueuedConnection);
}

RpcClient::HttpAnswer RpcClient::request(const QByteArray& verb, const QByteArray& path,
                                         const std::string& body)
{
    if (m_host.trimmed().isEmpty())
        throw ds::Error("O endereço do servidor de aplicação não foi informado.", "unavailable");
    if (m_port <= 0 || m_port > 65535)
        throw ds::Error(
            QStringLiteral("Porta do servidor de aplicação inválida: %1.").arg(m_port).toStdString(),
            "unavailable");
    if (!QCoreApplication::instance())
        throw ds::Error("Chamada ao servidor de aplicação sem aplicação Qt em execução.", "internal");

    auto job = std::make_shared<Job>();
    job->host = m_host;
    job->port = m_port;
    job->connectTimeoutMs = std::max(1, settings::value(settings::ConnectTimeoutMs, 5000).toInt());
    job->readTimeoutMs = std::max(1, settings::value(settings::ReadTimeoutMs, 30000).toInt());
    const QByteArray token = settings::value(settings::ServerToken, QString()).toString().trimmed().toUtf8();
    // The server takes a longer name for no one's; it is not sent then.
    QByteArray user = QUrl::toPercentEncoding(settings::user());
    if (QByteArray::fromPercentEncoding(user).size() > qsizetype(contracts::MaxUserBytes))
        user.clear();
    job->tls = settings::value(settings::ServerTls, false).toBool();
    if (job->tls)
        job->caFile = settings::value(settings::ServerCaFile, QString()).toString().trimmed();

    QByteArray& r = job->request;
    r.reserve(static_cast<qsizetype>(256 + body.size()));
    r += verb + ' ' + path + " HTTP/1.1\r\nHost: " + address().toUtf8() + "\r\n";
    r += "Connection: keep-alive\r\nAccept: application/json\r\n";
    if (!token.isEmpty())
        r += "Authorization: Bearer " + token + "\r\n";
    if (!user.isEmpty())
        r += QByteArray(contracts::UserHeader) + ": " + user + "\r\n";
    if (verb != "GET" || !body.empty()) {
        r += "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(qulonglong(body.size())) + "\r\n";
    }
    r += "\r\n";
    r.append(body.data(), static_cast<qsizetype>(body.size()));

    // Run the job on the worker and wait in a nested event loop without user input. `worker`
    // keeps the thread alive even if a timer run by the loop destroys this client.
    std::shared_ptr<Worker> worker = m_worker;
    {
        // The caller's dispatcher outlives the wait; waking it after `done` is set cannot be
        // missed (a wake-up before the loop blocks makes its next wait return at once).
        QEventLoop loop;  // makes sure this thread has a dispatcher
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
        Worker* w = worker.get();
        QMetaObject::invokeMethod(
            w->context,
            [w, job, dispatcher] {
                w->run(*job);
                job->done.store(true, std::memory_order_release);
                if (dispatcher)
                    dispatcher->wakeUp();
            },
            Qt::QueuedConnection);
        const bool uiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (uiThread)
            InputHold::enter();
        struct Release {
            bool on;
            ~Release()
            {
                if (on)
                    InputHold::leave();
            }
        } release{uiThread};
        while (!job->done.load(std::memory_order_acquire))
            loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }

    if (!job->error.empty()) {
        qCInfo(lcRpc).noquote() << verb << path << "failed:" << QString::fromStdString(job->error);
        throw ds::Error(job->error, job->code);
    }
    return HttpAnswer{job->status, std::move(job->body)};
}

QByteArray encodePathSegment(const QString& segment) { return QUrl::toPercentEncoding(segment); }

wire::Reply RpcClient::call(const QString& object, const QString& method, const boost::json::array& args)
{
    const QByteArray path = "/rpc/" + encodePathSegment(object) + '/' + encodePathSegment(method);
    HttpAnswer answer = request("POST", path, wire::encodeArgs(args));
    wire::Reply reply;
    try {
        // The body goes over to the reply: a large packet's rows stay in it, not copied.
        reply = wire::decodeReply(std::move(answer.body));
    } catch (const std::exception& e) {
        if (answer.status == 200)
            throw ds::Error(QStringLiteral("Resposta inválida do servidor de aplicação em %1: %2")
                                .arg(address(), QString::fromUtf8(e.what()))
                                .toStdString(),
                            "bad_reply");
        reply = wire::Reply{};
    }
    if (answer.status != 200 && (reply.ok || reply.message.empty())) {
        reply.ok = false;
        reply.data.reset();
        if (reply.code.empty())
            reply.code = answer.status == 401 ? "unauthorized"
                : answer.status == 404        ? "not_found"
                                              : "internal";
        reply.message = QStringLiteral("O servidor de aplicação em %1 respondeu com o status %2.")
                            .arg(address())
                            .arg(answer.status)
                            .toStdString();
    }
    return reply;
}

}  // namespace fw
