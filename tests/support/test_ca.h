#pragma once
// Test helper: a throwaway certificate authority made at test time with the openssl command
// line, in a temp dir of its own (removed with the object). Nothing it makes is ever committed.
//
//   testsupport::TestCa ca;
//   QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
//   auto good = ca.issue("good", {"DNS:localhost", "IP:127.0.0.1"});   // files under ca's dir
//   // good.certFile / good.keyFile for appserver --tls-cert / --tls-key, ca.caFile() to trust

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

struct IssuedCertificate {
    QString certFile;  // PEM, empty when issuing failed
    QString keyFile;   // PEM, unencrypted
};

class TestCa {
public:
    // Makes the CA's key and self-signed certificate (EC P-256, valid for two days).
    TestCa();
    bool isValid() const { return !m_caFile.isEmpty(); }
    QString errorString() const { return m_error; }
    QString caFile() const { return m_caFile; }
    QString dir() const { return m_dir.path(); }
    // A server certificate for the subject alternative names `altNames` ("DNS:x", "IP:a.b.c.d"),
    // signed by this CA; both files empty on failure (see errorString()).
    IssuedCertificate issue(const QString& name, const QStringList& altNames);

private:
    bool run(const QStringList& args);
    QTemporaryDir m_dir;
    QString m_caFile;
    QString m_error;
};

}  // namespace testsupport
