#pragma once
// A PostgreSQL database of its own for one test process, created on the server that PC_PG_URL
// names and dropped when the object goes. Without PC_PG_URL the PostgreSQL cases are skipped,
// except under CI=true, where they fail.

#include <QString>

namespace testsupport {

// A PostgreSQL URL naming database `name` on the server of `url`.
QString withDatabase(const QString& url, const QString& name);

class ScratchPgDatabase {
public:
    ScratchPgDatabase() = default;
    ~ScratchPgDatabase();  // drops the database it created (closing its sessions)
    ScratchPgDatabase(const ScratchPgDatabase&) = delete;
    ScratchPgDatabase& operator=(const ScratchPgDatabase&) = delete;

    // Creates a database named after `prefix`, the process and the time. False with *why set
    // on failure; *why starts with "skip:" when the case is to be skipped.
    bool create(const QString& prefix, QString* why);
    QString url() const { return m_url; }  // empty until created

private:
    QString m_admin;
    QString m_name;
    QString m_url;
};

}  // namespace testsupport
