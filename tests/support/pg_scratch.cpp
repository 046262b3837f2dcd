/*
 * Gives a test its own PostgreSQL database by running CREATE DATABASE and later DROP DATABASE
 * through short-lived sessions on the admin URL. Callers connect with the URL that withDatabase
 * derives from that one. The members are filled only once creation has succeeded, so destroying an
 * unused or failed object touches no server.
 */
#include "support/pg_scratch.h"

#include "db/database.h"

#include <QCoreApplication>
#include <QDateTime>

namespace testsupport {

QString withDatabase(const QString& url, const QString& name)
{
    const int scheme = url.indexOf("://");
    const int slash = url.indexOf('/', scheme + 3);
    const int query = url.indexOf('?', scheme + 3);
    if (slash < 0 || (query >= 0 && slash > query)) {
        const int cut = query < 0 ? url.size() : query;
        return url.left(cut) + "/" + name + url.mid(cut);
    }
    const int end = query < 0 ? url.size() : query;
    return url.left(slash + 1) + name + url.mid(end);
}

bool ScratchPgDatabase::create(const QString& prefix, QString* why)
{
    const QString admin = qEnvironmentVariable("PC_PG_URL");
    if (admin.isEmpty()) {
        *why = qEnvironmentVariable("CI") == "true"
            ? QStringLiteral("PC_PG_URL is not set (required under CI)")
            : QStringLiteral("skip:PC_PG_URL is not set");
        return false;
    }
    // The name goes into the SQL unquoted, so `prefix` must suit a plain lower-case identifier.
    const QString name = QStringLiteral("pc_%1_%2_%3")
                             .arg(prefix)
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
    try {
        db::Session::open(admin.toStdString())->execute("CREATE DATABASE " + name.toStdString());
    } catch (const std::exception& e) {
        *why = QStringLiteral("cannot create the test database: ") + e.what();
        return false;
    }
    m_admin = admin;
    m_name = name;
    m_url = withDatabase(admin, name);
    return true;
}

ScratchPgDatabase::~ScratchPgDatabase()
{
    if (m_name.isEmpty())
        return;
    // An exception leaving a destructor would end the test process, so a failed drop only warns.
    try {
        // PostgreSQL refuses to drop the database a session is connected to, hence the admin URL.
        db::Session::open(m_admin.toStdString())
            ->execute("DROP DATABASE IF EXISTS " + m_name.toStdString() + " WITH (FORCE)");
    } catch (const std::exception& e) {
        qWarning("dropping %s: %s", qPrintable(m_name), e.what());
    }
}

}  // namespace testsupport
