/*
 * Builds a small certificate chain by running openssl as a child process, with every key, request
 * and certificate kept as a file in one temp dir. The constructor must succeed first, because
 * issue() signs with the ca.key and ca.pem it left there. Failures throw nothing: they leave the
 * paths empty and the reason in m_error.
 */
#include "support/test_ca.h"

#include <QFile>
#include <QProcess>

namespace testsupport {

TestCa::TestCa()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temp dir");
        return;
    }
    const QString key = m_dir.filePath(QStringLiteral("ca.key"));
    const QString cert = m_dir.filePath(QStringLiteral("ca.pem"));
    if (run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
             "-out", cert, "-days", "2", "-subj", "/CN=Autoridade de teste", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
        m_caFile = cert;
}

IssuedCertificate TestCa::issue(const QString& name, const QStringList& altNames)
{
    IssuedCertificate out;
    if (!isValid())
        return out;
    const QString key = m_dir.filePath(name + QStringLiteral(".key"));
    const QString csr = m_dir.filePath(name + QStringLiteral(".csr"));
    const QString cert = m_dir.filePath(name + QStringLiteral(".pem"));
    const QString ext = m_dir.filePath(name + QStringLiteral(".ext"));
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write %1").arg(ext);
        return out;
    }
    f.write("subjectAltName=" + altNames.join(',').toLatin1()
            + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    f.close();
    if (!run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out",
              csr, "-subj", "/CN=" + name})
        || !run({"x509", "-req", "-in", csr, "-CA", m_caFile, "-CAkey",
                 m_dir.filePath(QStringLiteral("ca.key")), "-CAcreateserial", "-out", cert, "-days", "2",
                 "-extfile", ext}))
        return out;
    // The paths are set only after both openssl steps succeed, so a caller never gets a key
    // without its certificate.
    out.certFile = cert;
    out.keyFile = key;
    return out;
}

bool TestCa::run(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // waitForFinished is false both on the 30-second timeout and when openssl could not be
    // started; errorString() tells these apart, while the merged output explains a non-zero exit.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(args.value(0), p.errorString(), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

}  // namespace testsupport
