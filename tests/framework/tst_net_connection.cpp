// The server connection and its RPC client: against a real appserver on loopback (answers,
// error answers, a server that goes away and comes back elsewhere, one killed and started again
// on its port, the bearer token) and against a small HTTP server in the test (slow answers while
// the overlay turns, answer forms, kept-alive connections, a server that never answers, input
// arriving while a call waits) and against a listener that never accepts (the connect timeout).

#include "dataset/errors.h"
#include "framework/guard.h"
#include "framework/net_connection.h"
#include "framework/routines.h"
#include "framework/settings.h"
#include "framework/show_avi.h"
#include "support/appserver_process.h"
#include "support/settings_host.h"
#include "support/test_ca.h"
#include "wire/packet_codec.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Drives TNetConnection through open, call, failure and reopening, and looks at what the caller,
// the user and the server each get. The address comes from the BeforeConnect hook, which pointAt
// can set; timeouts, token and TLS come from the SettingsHost that init builds afresh, and its
// errors list collects what would be displayed. Opening sends a GET for the object's methods and a
// call sends a POST, and the request counts in the tests rest on that. FakeServer shares the
// client's thread, so it can answer just because the client keeps handling events while it waits.
const QString kObject = QStringLiteral("PXR05300.rdmProdutoCliente");

// A minimal HTTP/1.1 server on the test's thread. It keeps connections open, answers every
// GET /rpc/<obj> with one method and every POST with a one-row packet, and records requests.
class FakeServer : public QObject {
public:
    // How respond marks the end of an answer: by a length header, by chunks, or by closing the
    // connection. The last form is chunked too, but sent one byte per write.
    enum class Form { Length, Chunked, CloseDelimited, ChunkedByteByByte };
    struct Request {
        QByteArray verb, path, body, authorization;
    };

    // Waited before each answer that respond sends, to GET and POST alike, so a first call that
    // also has to open takes twice this time.
    int delayMs = 0;
    bool silent = false;    // read requests, never answer
    int closeAfterMs = -1;  // >= 0: close a connection this long after answering
    int dropRequests = 0;   // > 0: close the connection on that many requests, unanswered
    Form form = Form::Length;
    QByteArray rawPostAnswer;  // not empty: every POST gets these bytes, then the close
    // A request is added as soon as it is complete, before the server decides to drop it, stay
    // silent or answer, so dropped requests count too.
    QList<Request> requests;
    int connections = 0;

    FakeServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // The signal may stand for more than one waiting connection, hence the loop. Each
            // socket becomes a child of this object and is deleted with it.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++connections;
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    int port() const { return m_server.serverPort(); }

    static std::string packetJson()
    {
        ds::Table t({ds::FieldDesc{"CDPRODUTO", ds::FieldType::String, 10},
                     ds::FieldDesc{"NMPRODUTO", ds::FieldType::String, 50}});
        t.appendRow({"0000000001", "PARAFUSO 3/8"});
        return wire::encodePacket(t);
    }

private:
    // Collects the bytes of one connection and takes complete requests off the front. TCP does not
    // keep message borders: a request may come in pieces, in which case the function returns and
    // the next readyRead goes on with the same buffer, or several may come together, which the
    // loop handles.
    void onRead(QTcpSocket* s)
    {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        for (;;) {
            const qsizetype end = buf.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buf.left(end).split('\n');
            Request r;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.verb = first.value(0);
            r.path = first.value(1);
            qsizetype length = 0;
            for (const QByteArray& l : lines.mid(1)) {
                const qsizetype c = l.indexOf(':');
                const QByteArray name = l.left(c).trimmed().toLower();
                if (name == "content-length")
                    length = l.mid(c + 1).trimmed().toLongLong();
                if (name == "authorization")
                    r.authorization = l.mid(c + 1).trimmed();
            }
            // The 4 is the length of the blank line that ends the head: with a head of 120 bytes
            // and a body of 30, 154 bytes must be there before the request is taken.
            if (buf.size() < end + 4 + length)
                return;
            r.body = buf.mid(end + 4, length);
            buf.remove(0, end + 4 + length);
            requests << r;
            if (dropRequests > 0) {
                --dropRequests;
                buf.clear();
                // abort drops the connection at once, without an answer, which is how a kept
                // connection looks to the client when it dies under its request.
                s->abort();
                return;
            }
            if (silent)
                continue;
            const QByteArray answer = r.verb == "GET" ? QByteArray(R"({"ok":true,"methods":["GetProduto"]})")
                                                      : QByteArray::fromStdString(wire::okBody(packetJson()));
            // disconnectFromHost sends the bytes still waiting to be written before it closes, so
            // the client gets the raw answer whole and then the end of the connection. The form
            // setting and the delay do not apply here.
            if (r.verb == "POST" && !rawPostAnswer.isEmpty()) {
                s->write(rawPostAnswer);
                s->disconnectFromHost();
                return;
            }
            // The socket may be gone by the time the delay is over; QPointer is null then and the
            // answer is dropped. Even a delay of 0 passes through the event loop, so the answer is
            // not written inside onRead.
            QPointer<QTcpSocket> sp(s);
            QTimer::singleShot(delayMs, this, [this, sp, answer] {
                if (sp)
                    respond(sp, answer);
            });
        }
    }

    void respond(QTcpSocket* s, const QByteArray& body)
    {
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        switch (form) {
        case Form::Length:
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            break;
        case Form::Chunked:
        // Cuts the body in pieces of 7 bytes, each after its size in hexadecimal; 16 bytes go out
        // as 7, 7 and 2. The ;ext=1 is a chunk extension that a reader has to skip, and the chunk
        // of size 0 ends the body.
        case Form::ChunkedByteByByte: {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            for (qsizetype i = 0; i < body.size(); i += 7) {
                const QByteArray part = body.mid(i, 7);
                out += QByteArray::number(part.size(), 16) + ";ext=1\r\n" + part + "\r\n";
            }
            out += "0\r\n\r\n";
            break;
        }
        case Form::CloseDelimited: out += "Connection: close\r\n\r\n" + body; break;
        }
        if (form == Form::ChunkedByteByByte) {
            // one segment per byte, so the client's reads end anywhere
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            for (const char c : out) {
                s->write(&c, 1);
                s->flush();
            }
        } else {
            s->write(out);
        }
        // In the close-delimited form the close itself ends the body. Otherwise the optional later
        // close imitates a server that drops idle connections; its timer is tied to the socket and
        // does not fire once that is deleted.
        if (form == Form::CloseDelimited)
            s->disconnectFromHost();
        else if (closeAfterMs >= 0)
            QTimer::singleShot(closeAfterMs, s, [s] { s->disconnectFromHost(); });
    }

    QTcpServer m_server;
    // Bytes received but not yet part of a complete request, kept per connection, since requests
    // of two connections may arrive mixed.
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Sets the hook that names the server. It refers to the caller's variable instead of copying the
// number, so the variable must stay alive as long as the connection may open, and a temporary must
// not be passed.
void pointAt(fw::TNetConnection& net, const int& port)
{
    net.BeforeConnect = [&port](fw::TNetConnection& c) {
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = port;
    };
}

}  // namespace

class TstNetConnection : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void openListsMethodsAndCallAnswers();
    void serverErrorAnswerIsShownOnce();
    void unknownObjectFailsToOpen();
    void closedConnectionReopensWithFreshAddress();
    void killedServerStartedAgainOnItsPortIsReachedBySameConnection();
    void bearerTokenFromSettings();
    void tlsVerifiesServerCertificate_data();
    void tlsVerifiesServerCertificate();

    void answerForms_data();
    void answerForms();
    void brokenAnswerFailsTheCall_data();
    void brokenAnswerFailsTheCall();
    void argumentsTravelAsJson();
    void keptConnectionIsReusedAndReplacedWhenClosed();
    void readTimeoutFromSettings();
    void connectTimeoutFromSettings();
    void overlayKeepsPaintingWhileACallWaits();
    void userInputWaitsUntilTheCallReturns();

private:
    std::unique_ptr<fwtest::SettingsHost> m_host;
};

// Runs before each slot and each data row, so settings and collected errors do not pass from one
// to the next.
void TstNetConnection::init() { m_host = std::make_unique<fwtest::SettingsHost>(); }

// Removes the host before the next init. The assignment there builds the new host first and
// destroys the old one after, so without this reset two hosts would exist at once.
void TstNetConnection::cleanup() { m_host.reset(); }

void TstNetConnection::openListsMethodsAndCallAnswers()
{
    testsupport::AppServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int port = server.port();
    fw::TNetConnection net(kObject);
    net.ThrowException = false;
    int connects = 0;
    net.BeforeConnect = [&](fw::TNetConnection& c) {
        ++connects;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = port;
    };

    net.Open();
    QVERIFY(net.Connected());
    QVERIFY(net.methods().contains(QStringLiteral("GetProdutoClie")));
    QVERIFY(net.methods().contains(QStringLiteral("SetCliProduto")));
    net.Open();  // already open: nothing runs again
    QCOMPARE(connects, 1);

    const wire::Reply reply = net.Call(QStringLiteral("GetProdutoClie"), {QStringLiteral("SEM-CLIENTE")});
    QVERIFY2(reply.ok, reply.message.c_str());
    const ds::Table t = fw::CheckResultServ(reply, true, 0);
    QCOMPARE(t.rowCount(), std::size_t(0));
    QVERIFY(t.indexOf("CDARVPROD") >= 0);  // an empty list still carries its fields
    QVERIFY(m_host->errors.isEmpty());
}

void TstNetConnection::serverErrorAnswerIsShownOnce()
{
    testsupport::AppServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int port = server.port();
    fw::TNetConnection net(kObject);
    net.ThrowException = false;
    pointAt(net, port);

    bool loaded = false;
    // The refusal comes back as a Reply with ok false, CheckResultServ turns it into an error and
    // the guard ends it. The errors list holds one message, so it is not displayed at both places.
    fw::guarded([&] {
        // a read without its key: the server refuses it with its own message
        fw::CheckResultServ(net.Call(QStringLiteral("GetProdutoClie")), true, 0);
        loaded = true;
    });
    QVERIFY(!loaded);
    QCOMPARE(m_host->errors.size(), 1);
    QVERIFY(!m_host->errors.first().isEmpty());
    QVERIFY(net.Connected());  // an error answer is no broken connection

    // Call returns the refusal of an unknown method as a reply with its code instead of throwing;
    // the exceptions seen from Call in these tests are for answers that did not arrive or could
    // not be read.
    const wire::Reply unknown = net.Call(QStringLiteral("GetNada"), {});
    QVERIFY(!unknown.ok);
    QCOMPARE(unknown.code, std::string("not_found"));
}

void TstNetConnection::unknownObjectFailsToOpen()
{
    testsupport::AppServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int port = server.port();

    fw::TNetConnection net(QStringLiteral("PXR99999.rdmNada"));
    pointAt(net, port);
    try {
        net.Open();
        QFAIL("open of an unknown object succeeded");
    } catch (const ds::Error& e) {
        QCOMPARE(
            QString::fromUtf8(e.what()),
            QStringLiteral("Objeto PXR99999.rdmNada não encontrado no servidor de aplicação em 127.0.0.1:%1.")
                .arg(port));
    }
    QVERIFY(!net.Connected());

    // From here an open that fails reports through errors and returns, so the caller has to look
    // at Connected to learn the result.
    net.ThrowException = false;
    net.Open();  // shown, not thrown
    QVERIFY(!net.Connected());
    QCOMPARE(m_host->errors.size(), 1);
    QVERIFY(m_host->errors.first().contains(QStringLiteral("PXR99999.rdmNada")));
}

void TstNetConnection::closedConnectionReopensWithFreshAddress()
{
    auto first = std::make_unique<testsupport::AppServerProcess>();
    QVERIFY2(first->start(), qPrintable(first->errorString()));
    int port = first->port();
    int connects = 0;
    fw::TNetConnection net(kObject);
    net.ThrowException = false;
    // port is captured by reference: giving it a new value later is enough to send the next open
    // elsewhere. No server host is set, so WebURL gives the built-in 127.0.0.1.
    net.BeforeConnect = [&](fw::TNetConnection& c) {
        ++connects;
        c.Host = fw::WebURL();
        c.Port = port;
    };
    net.Open();
    QVERIFY(net.Call(QStringLiteral("GetProdutoClie"), {"C1"}).ok);

    // The server goes away: the call throws (it cannot be reached) and the connection closes.
    first->stop();
    // ThrowException set to false covers Open; a call that cannot reach the server throws all the
    // same, because there is no reply to return.
    QVERIFY_THROWS_EXCEPTION(ds::Error, net.Call(QStringLiteral("GetProdutoClie"), {"C1"}));
    QVERIFY(!net.Connected());
    try {
        net.Call(QStringLiteral("GetProdutoClie"), {"C1"});
    } catch (const ds::Error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(
                     QStringLiteral("Não foi possível conectar ao servidor de aplicação em 127.0.0.1:%1")
                         .arg(port)),
                 e.what());
    }

    // With ThrowException off an explicit open while the server is down is shown once.
    m_host->errors.clear();
    net.Open();
    QCOMPARE(m_host->errors.size(), 1);
    QVERIFY(!net.Connected());

    // A server comes up elsewhere; the next call opens again and reads the address afresh.
    testsupport::AppServerProcess second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    port = second.port();
    // The failed attempts above may have run the hook too, so the count is compared with its value
    // just before this call.
    const int before = connects;
    const wire::Reply r = net.Call(QStringLiteral("GetProdutoClie"), {"C1"});
    QVERIFY2(r.ok, r.message.c_str());
    QCOMPARE(connects, before + 1);
    QVERIFY(net.Connected());

    // Close, then call: open again.
    net.Close();
    QVERIFY(!net.Connected());
    QVERIFY(net.Call(QStringLiteral("GetProdutoClie"), {"C1"}).ok);
    QCOMPARE(connects, before + 2);
}

void TstNetConnection::killedServerStartedAgainOnItsPortIsReachedBySameConnection()
{
    testsupport::AppServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int port = server.port();
    int connects = 0;
    fw::TNetConnection net(kObject);
    pointAt(net, port);
    // The copy in point is made before the assignment replaces the hook; calling net.BeforeConnect
    // from inside the new hook would make it call itself without end.
    net.BeforeConnect = [&, point = net.BeforeConnect](fw::TNetConnection& c) {
        ++connects;
        point(c);
    };
    QVERIFY(net.Call(QStringLiteral("GetProdutoClie"), {"C1"}).ok);  // the connection is kept alive

    // The server dies without closing anything itself, as a crash or kill -9 leaves it.
    QCOMPARE(::kill(static_cast<pid_t>(server.pid()), SIGKILL), 0);
    QCOMPARE(server.waitForExit(), -1);

    // A call during the outage fails with one message, shown once by the guard, and closes the
    // connection.
    m_host->errors.clear();
    fw::guarded([&] { net.Call(QStringLiteral("GetProdutoClie"), {"C1"}); });
    QCOMPARE(m_host->errors,
             QStringList{QStringLiteral("Não foi possível conectar ao servidor de aplicação em "
                                        "127.0.0.1:%1: conexão recusada.")
                             .arg(port)});
    QVERIFY(!net.Connected());

    // The server comes back on its port: the same object's next call opens again and succeeds.
    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    QCOMPARE(int(server.port()), port);
    const wire::Reply r = net.Call(QStringLiteral("GetProdutoClie"), {"C1"});
    QVERIFY2(r.ok, r.message.c_str());
    QVERIFY(net.Connected());
    // The first open and the last one make 2. The call during the outage tried a new connection,
    // as its message shows, but did so with the address it already had, without running the hook.
    QCOMPARE(connects, 2);
    QCOMPARE(m_host->errors.size(), 1);
}

void TstNetConnection::bearerTokenFromSettings()
{
    const QString token = QStringLiteral("s3gr3d0-de-teste-0123456789");
    testsupport::AppServerProcess server;
    server.options().token = token;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int port = server.port();

    fw::TNetConnection net(kObject);
    pointAt(net, port);
    m_host->set(fw::settings::ServerToken, QStringLiteral("token-errado"));
    try {
        net.Open();
        QFAIL("opened with a wrong token");
    } catch (const ds::Error& e) {
        QCOMPARE(e.code(), std::string("unauthorized"));
        // The token must not leak into a text that the user sees; the last line of the test makes
        // the same demand on the server's log.
        QVERIFY(!QString::fromUtf8(e.what()).contains(QStringLiteral("token-errado")));
    }

    // The same object now opens with the new token, so the setting is read at the open and not
    // when the object is built.
    m_host->set(fw::settings::ServerToken, token);
    net.Open();
    QVERIFY(net.Connected());
    QVERIFY(net.Call(QStringLiteral("GetProdutoClie"), {"C1"}).ok);
    QVERIFY(!server.serverLog().contains(token.toUtf8()));
}

// The client over TLS against real servers with certificates of a throwaway CA: only a
// certificate of a trusted CA for the host name is accepted, with the token; any other is
// refused before a request goes out, with a Portuguese message fit for the user.
void TstNetConnection::tlsVerifiesServerCertificate_data()
{
    QTest::addColumn<bool>("wrongName");
    QTest::addColumn<QString>("caFile");   // "test", "other" or "" (the system store)
    QTest::addColumn<QString>("refusal");  // empty: the call works

    QTest::newRow("certificate of the trusted CA") << false << "test"
                                                   << "";
    // The CA is trusted here, so the refusal has to come from comparing the name: the certificate
    // is for outro.exemplo, while the client connects to 127.0.0.1.
    QTest::newRow("certificate for another name") << true << "test"
                                                  << "o nome do servidor não confere com o do certificado";
    QTest::newRow("CA file of another CA") << false << "other"
                                           << "emitido por uma autoridade certificadora desconhecida";
    QTest::newRow("system store without the test CA")
        << false << ""
        << "emitido por uma autoridade certificadora desconhecida";
}

void TstNetConnection::tlsVerifiesServerCertificate()
{
    QFETCH(bool, wrongName);
    QFETCH(QString, caFile);
    QFETCH(QString, refusal);

    testsupport::TestCa ca;
    testsupport::TestCa other;
    QVERIFY2(ca.isValid() && other.isValid(), qPrintable(ca.errorString() + other.errorString()));
    const auto cert =
        ca.issue("servidor",
                 wrongName ? QStringList{"DNS:outro.exemplo"} : QStringList{"DNS:localhost", "IP:127.0.0.1"});
    QVERIFY2(!cert.certFile.isEmpty(), qPrintable(ca.errorString()));
    const QString token = QStringLiteral("tls-s3gr3d0-0123456789");
    testsupport::AppServerProcess server;
    server.options().token = token;
    server.options().tlsCert = cert.certFile;
    server.options().tlsKey = cert.keyFile;
    server.options().tlsCa = ca.caFile();
    if (wrongName)
        server.options().tlsName = QStringLiteral("outro.exemplo");  // for the helper's own checks
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    m_host->set(fw::settings::ServerTls, true);
    m_host->set(fw::settings::ServerToken, token);
    m_host->set(fw::settings::ServerCaFile,
                caFile == "test"        ? ca.caFile()
                    : caFile == "other" ? other.caFile()
                                        : QString());
    fw::TNetConnection net(kObject);
    const int port = server.port();
    pointAt(net, port);
    if (refusal.isEmpty()) {
        net.Open();
        QVERIFY(net.Connected());
        QVERIFY(net.Call(QStringLiteral("GetProdutoClie"), {"C1"}).ok);
        QVERIFY(server.serverLog().contains("GetProdutoClie status=200"));
        return;
    }
    try {
        net.Open();
        QFAIL("opened over TLS with an untrusted certificate");
    } catch (const ds::Error& e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains(QStringLiteral("certificado do servidor não é confiável: ") + refusal),
                 e.what());
        QVERIFY2(what.contains(QStringLiteral("127.0.0.1:%1").arg(port)), e.what());
        QCOMPARE(e.code(), std::string("unavailable"));
        QVERIFY(!what.contains(token));
    }
    QVERIFY(!net.Connected());
    // No request reached the server.
    QVERIFY(!server.serverLog().contains("/rpc/"));
}

void TstNetConnection::answerForms_data()
{
    QTest::addColumn<int>("form");
    QTest::newRow("content-length") << int(FakeServer::Form::Length);
    QTest::newRow("chunked") << int(FakeServer::Form::Chunked);
    QTest::newRow("close-delimited") << int(FakeServer::Form::CloseDelimited);
    QTest::newRow("chunked, a byte at a time") << int(FakeServer::Form::ChunkedByteByByte);
}

void TstNetConnection::answerForms()
{
    QFETCH(int, form);
    FakeServer fake;
    fake.form = FakeServer::Form(form);
    QVERIFY(fake.listen());
    const int port = fake.port();
    fw::TNetConnection net(kObject);
    pointAt(net, port);
    // The second call is the real check on the first: had the client read too few or too many
    // bytes of one answer, the rest would spoil the next one on a kept connection.
    for (int i = 0; i < 2; ++i) {
        const ds::Table t = fw::CheckResultServ(net.Call(QStringLiteral("GetProduto"), {"x"}));
        QCOMPARE(t.rowCount(), std::size_t(1));
        QCOMPARE(t.at(0, 1), std::string_view("PARAFUSO 3/8"));
    }
    QCOMPARE(net.methods(), QStringList{"GetProduto"});
}

void TstNetConnection::brokenAnswerFailsTheCall_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");  // %1: the server's port
    QTest::addColumn<QString>("code");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QString invalid = QStringLiteral("Resposta inválida do servidor de aplicação em 127.0.0.1:%1: ");
    // The filler is 70 times 1024, or 71680 bytes, past the limit of 65536, and comes with a
    // correct end of head, so the size alone is the reason to refuse it.
    QTest::newRow("head past 64 KiB") << ok + "X-Filler: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n"
                                      << invalid + "cabeçalho grande demais."
                                      << "bad_reply";
    // 512 MiB are 536870912 bytes and this declares one more. Two body bytes follow, so the
    // refusal has to come from the declared length and not from counting what arrives.
    QTest::newRow("body declared past 512 MiB")
        << ok + "Content-Length: 536870913\r\n\r\n{}" << invalid + "resposta grande demais."
        << "bad_reply";
    // The same limit written as a chunk size: hexadecimal 20000001 is 536870913.
    QTest::newRow("chunk past 512 MiB")
        << ok + "Transfer-Encoding: chunked\r\n\r\n20000001\r\n{}" << invalid + "resposta grande demais."
        << "bad_reply";
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n")
                              << invalid + "linha de status inválida."
                              << "bad_reply";
    // Bytes of the answer came on the kept connection: the request is not sent again.
    QTest::newRow("body cut by the close")
        << ok + "Content-Length: 100\r\n\r\n{\"ok\":true,"
        << QStringLiteral(
               "A conexão com o servidor de aplicação em 127.0.0.1:%1 foi encerrada antes da resposta "
               "completa.")
        << "unavailable";
}

void TstNetConnection::brokenAnswerFailsTheCall()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    QFETCH(QString, code);
    FakeServer fake;
    QVERIFY(fake.listen());
    const int port = fake.port();
    fw::TNetConnection net(kObject);
    pointAt(net, port);
    // Opens ahead of the broken answer, so the POST goes out on a kept connection, the case in
    // which a resend might be tried.
    net.Open();
    fake.rawPostAnswer = answer;
    try {
        net.Call(QStringLiteral("GetProduto"), {"x"});
        QFAIL("a broken answer was taken");
    } catch (const ds::Error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message.arg(port));
        QCOMPARE(QString::fromStdString(e.code()), code);
    }
    // One GET from the open and one POST: the failed call was not repeated. The next call adds a
    // GET and a POST, which gives 4.
    QCOMPARE(fake.requests.size(), 2);
    QVERIFY(!net.Connected());

    // The next call opens a new connection and gets its answer.
    fake.rawPostAnswer.clear();
    QVERIFY(net.Call(QStringLiteral("GetProduto"), {"x"}).ok);
    QCOMPARE(fake.requests.size(), 4);
}

void TstNetConnection::argumentsTravelAsJson()
{
    FakeServer fake;
    QVERIFY(fake.listen());
    const int port = fake.port();
    m_host->set(fw::settings::ServerToken, QStringLiteral("abc"));
    fw::TNetConnection net(kObject);
    pointAt(net, port);

    ds::Delta delta;
    delta.fields = {ds::FieldDesc{"CDCLIENTE", ds::FieldType::String, 21}};
    delta.changes.push_back(ds::Change{ds::Change::Op::Insert, {"C\"1"}, {}});
    // Covers the argument kinds one by one: text, an empty date, a date, a number and a delta. A
    // DateArg of 0 travels as null; 45322 is a day count from 1899-12-30 and travels as
    // 2024-01-31.
    net.Call(QStringLiteral("SetProdutoClie"),
             {QStringLiteral("Ação"), fw::DateArg{0}, fw::DateArg{45322}, 7, delta});
    QCOMPARE(fake.requests.size(), 2);
    QCOMPARE(fake.requests[0].verb, QByteArray("GET"));
    QCOMPARE(fake.requests[0].path, QByteArray("/rpc/PXR05300.rdmProdutoCliente"));
    const FakeServer::Request& post = fake.requests[1];
    QCOMPARE(post.path, QByteArray("/rpc/PXR05300.rdmProdutoCliente/SetProdutoClie"));
    QCOMPARE(post.authorization, QByteArray("Bearer abc"));
    const boost::json::array args = wire::decodeArgs(post.body.toStdString());
    QCOMPARE(args.size(), std::size_t(5));
    QCOMPARE(std::string(args[0].as_string()), std::string("Ação"));
    QVERIFY(args[1].is_null());
    QCOMPARE(std::string(args[2].as_string()), std::string("2024-01-31"));
    QCOMPARE(args[3].as_int64(), std::int64_t(7));
    QVERIFY(wire::deltaFromJson(args[4]) == delta);
}

void TstNetConnection::keptConnectionIsReusedAndReplacedWhenClosed()
{
    FakeServer fake;
    QVERIFY(fake.listen());
    const int port = fake.port();
    fw::TNetConnection net(kObject);
    pointAt(net, port);
    for (int i = 0; i < 3; ++i)
        QVERIFY(net.Call(QStringLiteral("GetProduto"), {"x"}).ok);
    QCOMPARE(fake.connections, 1);
    QCOMPARE(fake.requests.size(), 4);

    // The server now closes every connection shortly after answering (as an idle timeout
    // does): each call still gets its answer, on a new connection.
    fake.closeAfterMs = 30;
    // The first of these calls still uses the old connection, as the close is set after an answer;
    // the second and third each need a new one, hence at least 3 connections. The requests go from
    // 4 to 7, so replacing a closed connection does not fetch the methods again.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(100);  // the close arrives while the client is idle
        const wire::Reply r = net.Call(QStringLiteral("GetProduto"), {"x"});
        QVERIFY2(r.ok, r.message.c_str());
    }
    QCOMPARE(fake.requests.size(), 7);
    QVERIFY(fake.connections >= 3);

    // The kept connection dies as the request crosses the server's close: the request is sent
    // again, once, on a new connection.
    fake.closeAfterMs = -1;
    QVERIFY(net.Call(QStringLiteral("GetProduto"), {"x"}).ok);
    const int connections = fake.connections;
    fake.dropRequests = 1;
    const wire::Reply again = net.Call(QStringLiteral("GetProduto"), {"x"});
    QVERIFY2(again.ok, again.message.c_str());
    QCOMPARE(fake.connections, connections + 1);
    // Seven before, one for the undisturbed call, and two for the last one: the dropped request
    // and its repetition.
    QCOMPARE(fake.requests.size(), 10);

    // A fresh connection that dies is not retried: the failure reaches the caller.
    net.Close();
    fake.dropRequests = 1;
    QVERIFY_THROWS_EXCEPTION(ds::Error, net.Open());
}

void TstNetConnection::readTimeoutFromSettings()
{
    FakeServer fake;
    fake.silent = true;
    QVERIFY(fake.listen());
    const int port = fake.port();
    m_host->set(fw::settings::ReadTimeoutMs, 300);
    fw::TNetConnection net(kObject);
    pointAt(net, port);
    QElapsedTimer clock;
    clock.start();
    try {
        net.Open();
        QFAIL("a server that never answers was opened");
    } catch (const ds::Error& e) {
        QCOMPARE(e.code(), std::string("timeout"));
        QCOMPARE(
            QString::fromUtf8(e.what()),
            QStringLiteral("O servidor de aplicação em 127.0.0.1:%1 não respondeu em 300 ms.").arg(port));
    }
    const qint64 took = clock.elapsed();
    // The lower bound leaves 10 ms for an inexact timer, and the upper one shows that the setting
    // and not some longer wait ended the call.
    QVERIFY2(took >= 290 && took < 10000, QByteArray::number(took));
    QVERIFY(!net.Connected());

    // The connection recovers once the server answers again.
    fake.silent = false;
    QVERIFY(net.Call(QStringLiteral("GetProduto"), {"x"}).ok);
}

// A listener whose accept queue is full lets no further connection through (the kernel drops
// the handshake), so the connect waits until the connect timeout from settings ends it.
void TstNetConnection::connectTimeoutFromSettings()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // QVERIFY leaves the function when it fails, so the socket is closed by a destructor and not
    // by a line at the end.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeFd{fd};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0);
    // With a backlog of 0 Linux still queues one finished connection, which is why a single filler
    // is enough to fill the queue. The filler must stay connected until the test ends.
    QVERIFY(::listen(fd, 0) == 0);
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    const int port = ntohs(addr.sin_port);
    // Fill the accept queue; nobody accepts.
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(filler.waitForConnected(2000));

    m_host->set(fw::settings::ConnectTimeoutMs, 300);
    // Longer than the 10 seconds accepted below, so if the connect were under the read timeout
    // instead, the test would fail.
    m_host->set(fw::settings::ReadTimeoutMs, 20000);
    fw::TNetConnection net(kObject);
    pointAt(net, port);
    QElapsedTimer clock;
    clock.start();
    try {
        net.Open();
        QFAIL("opened a connection the server never accepted");
    } catch (const ds::Error& e) {
        QCOMPARE(e.code(), std::string("timeout"));
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("300 ms")), e.what());
    }
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 290 && took < 10000, QByteArray::number(took));
    QVERIFY(!net.Connected());
}

void TstNetConnection::overlayKeepsPaintingWhileACallWaits()
{
    FakeServer fake;
    fake.delayMs = 300;
    QVERIFY(fake.listen());
    const int port = fake.port();
    QWidget window;
    window.resize(400, 300);
    window.show();
    // A window that is not exposed gets no paint events, and the paint count would stay where it
    // is.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fw::TNetConnection net(kObject);
    pointAt(net, port);

    fw::ActiveShowAvi(&window, 1, QStringLiteral("Gravando"));
    fw::ShowAviOverlay* overlay = fw::currentShowAvi();
    QVERIFY(overlay);
    const int ticks = overlay->ticks();
    const int paints = overlay->paints();
    const wire::Reply reply = net.Call(QStringLiteral("GetProduto"), {"x"});  // open + call: ~600 ms
    const int ticked = overlay->ticks() - ticks;
    const int painted = overlay->paints() - paints;
    fw::DeactiveShowAvi();

    QVERIFY(reply.ok);
    // A call that blocked the event loop would give 0 for both counts; 5 in some 600 ms leaves
    // room for a slow machine.
    QVERIFY2(ticked >= 5, QByteArray::number(ticked));
    QVERIFY2(painted >= 5, QByteArray::number(painted));
}

// Keys and clicks that arrive while a call waits reach their widgets only once it returned:
// the user cannot type into a field or press a button twice while the screen waits.
void TstNetConnection::userInputWaitsUntilTheCallReturns()
{
    FakeServer fake;
    fake.delayMs = 250;
    QVERIFY(fake.listen());
    const int port = fake.port();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("Gravar"), &window);
    layout->addWidget(edit);
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // Set just around the call, so the two handlers can tell input delivered during it from input
    // delivered after.
    bool waiting = false;
    int clicksDuringCall = 0;
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        if (waiting)
            ++clicksDuringCall;
    });
    QString textDuringCall;
    QObject::connect(edit, &QLineEdit::textChanged, [&](const QString& t) {
        if (waiting)
            textDuringCall = t;
    });
    // Real input events, posted while the call is under way.
    QTimer::singleShot(50, &window, [&] {
        for (const QChar c : QStringLiteral("ab")) {
            // postEvent takes ownership of the event, which must therefore come from new. The key
            // code is derived from the letter: b is one after a and gives Key_A + 1, which is
            // Key_B.
            QCoreApplication::postEvent(
                edit,
                new QKeyEvent(QEvent::KeyPress, Qt::Key_A + (c.unicode() - 'a'), Qt::NoModifier, QString(c)));
            QCoreApplication::postEvent(edit,
                                        new QKeyEvent(QEvent::KeyRelease, Qt::Key_A + (c.unicode() - 'a'),
                                                      Qt::NoModifier, QString(c)));
        }
        const QPointF at = QPointF(button->rect().center());
        const QPointF global = QPointF(button->mapToGlobal(button->rect().center()));
        // A click needs both events. The fifth argument names the buttons held after the event:
        // the left one for the press, none for the release.
        QCoreApplication::postEvent(button,
                                    new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button,
                                    new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                    Qt::NoButton, Qt::NoModifier));
    });

    fw::TNetConnection net(kObject);
    pointAt(net, port);
    waiting = true;
    QElapsedTimer clock;
    clock.start();
    // The timer fires after 50 ms, inside the 250 ms the server takes for the GET of the open, so
    // the input is posted while the call is waiting.
    const wire::Reply reply = net.Call(QStringLiteral("GetProduto"), {"x"});
    waiting = false;
    QVERIFY(reply.ok);
    QVERIFY2(clock.elapsed() >= 200, "the call did not wait for the slow server");
    QCOMPARE(textDuringCall, QString());
    QCOMPARE(clicksDuringCall, 0);
    // No events are handled between the return of the call and this line, so the field is still
    // empty; the waits below run the event loop that delivers the input.
    QCOMPARE(edit->text(), QString());

    // Once the call is back, the held input arrives, in order.
    QTRY_COMPARE(edit->text(), QStringLiteral("ab"));
    QTRY_COMPARE(clicks, 1);
}

QTEST_MAIN(TstNetConnection)
#include "tst_net_connection.moc"
