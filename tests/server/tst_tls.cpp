// The application server over TLS, driven over loopback against a real appserver process with
// a certificate from a throwaway CA made by the test: calls and the token travel encrypted,
// plain HTTP is refused, unusable certificate files stop the server before it listens.

#include "support/appserver_process.h"
#include "support/test_ca.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using testsupport::AppServerProcess;
using testsupport::HttpConnection;
using testsupport::HttpResponse;
using testsupport::IssuedCertificate;
using testsupport::TestCa;

namespace {

const QString kObject = QStringLiteral("PXR05300.rdmProdutoCliente");
const QByteArray kToken = "tls-Token_8fQ2";

}  // namespace

class TestTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsWithTokenOverVerifiedTls();
    void plainHttpIsRefused();
    void clientOfOtherCaRefusesServer();
    void unusableTlsFilesStopServe_data();
    void unusableTlsFilesStopServe();

private:
    TestCa m_ca;
    IssuedCertificate m_good;
    std::unique_ptr<AppServerProcess> m_server;
};

void TestTls::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    m_good = m_ca.issue("servidor", {"DNS:localhost", "IP:127.0.0.1"});
    QVERIFY2(!m_good.certFile.isEmpty(), qPrintable(m_ca.errorString()));
    AppServerProcess::Options o;
    o.demo = "small";
    o.token = QString::fromLatin1(kToken);
    o.tlsCert = m_good.certFile;
    o.tlsKey = m_good.keyFile;
    o.tlsCa = m_ca.caFile();
    m_server = std::make_unique<AppServerProcess>(o);
    // start() itself waits for GET /health over verified TLS.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(m_server->baseUrl().startsWith("https://"));
}

void TestTls::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
}

void TestTls::callsWithTokenOverVerifiedTls()
{
    const auto r = m_server->call(kObject, "GetSegMercado");
    QCOMPARE(r.status, 200);
    QVERIFY2(r.body.value("ok").toBool(), r.raw.constData());
    QVERIFY(!r.body.value("data").toObject().value("rows").toArray().isEmpty());

    // Several calls on one encrypted keep-alive connection, answered in order.
    HttpConnection c(m_server->host(), m_server->port());
    QVERIFY(c.setTls(m_ca.caFile()));
    for (int i = 0; i < 5; ++i) {
        const HttpResponse a =
            c.request("POST", "/rpc/PXR05300.rdmProdutoCliente/GetProduto", "[\"\"]",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + kToken}});
        QCOMPARE(a.status, 200);
        QVERIFY(c.isConnected());
    }
    const HttpResponse noToken = c.request("GET", "/rpc/PXR05300.rdmProdutoCliente");
    QCOMPARE(noToken.status, 401);
    QVERIFY(!m_server->serverLog().contains(kToken));
}

void TestTls::plainHttpIsRefused()
{
    // A client that speaks plain HTTP to the TLS port, token and all, is answered in plain
    // text that it must use https and is served nothing.
    HttpConnection plain(m_server->host(), m_server->port());
    const HttpResponse r =
        plain.request("POST", "/rpc/PXR05300.rdmProdutoCliente/GetSegMercado", "[]",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + kToken}});
    QCOMPARE(r.status, 400);
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    QVERIFY2(body.value("error").toObject().value("message").toString().contains("https://"),
             r.body.constData());
    QVERIFY(!r.body.contains("rows"));
    QCOMPARE(plain.request("GET", "/health").status, 400);
    // The server goes on serving TLS clients.
    QCOMPARE(m_server->request("GET", "/health").status, 200);
}

void TestTls::clientOfOtherCaRefusesServer()
{
    TestCa other;
    QVERIFY2(other.isValid(), qPrintable(other.errorString()));
    HttpConnection c(m_server->host(), m_server->port());
    QVERIFY(c.setTls(other.caFile()));
    const HttpResponse r = c.request("GET", "/health");
    QCOMPARE(r.status, 0);
    QVERIFY(!r.error.isEmpty());
    // The server keeps serving after the failed handshake.
    QCOMPARE(m_server->request("GET", "/health").status, 200);
}

void TestTls::unusableTlsFilesStopServe_data()
{
    QTest::addColumn<QStringList>("tlsArgs");
    QTest::addColumn<QString>("message");

    const IssuedCertificate other = m_ca.issue("outro", {"DNS:localhost"});
    QVERIFY(!other.certFile.isEmpty());
    QTest::newRow("certificate without key") << QStringList{"--tls-cert", m_good.certFile} << "--tls-key";
    QTest::newRow("missing certificate file")
        << QStringList{"--tls-cert", "/nao/existe.pem", "--tls-key", m_good.keyFile} << "certificado TLS";
    QTest::newRow("key file holds a certificate")
        << QStringList{"--tls-cert", m_good.certFile, "--tls-key", m_good.certFile} << "chave TLS";
    QTest::newRow("key of another certificate")
        << QStringList{"--tls-cert", m_good.certFile, "--tls-key", other.keyFile} << "não corresponde";
}

void TestTls::unusableTlsFilesStopServe()
{
    QFETCH(QStringList, tlsArgs);
    QFETCH(QString, message);

    QByteArray out;
    const QStringList args =
        QStringList{"serve", "--db", m_server->dbUrl(), "--listen", "127.0.0.1:0"} + tlsArgs;
    QCOMPARE(AppServerProcess::runTool(args, &out, 20000), 1);
    QVERIFY2(QString::fromUtf8(out).contains(message), out.constData());
    QVERIFY(!out.contains("atendendo em"));
}

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
