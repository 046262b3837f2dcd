#pragma once
// dtmDBGeral: the host's shared database module, the one db::Session that the screens' direct
// SQL (TADOIBQuery) runs on. The host opens it from its setting db/url before any screen opens;
// when nothing opened it, the first use opens it from that setting.
//
// Everything runs on the UI thread: the session is used by one thread at a time.

#include "db/database.h"

#include <QString>

#include <memory>
#include <string>

namespace fw {

// The SQL text variant a database kind runs: by SOCI backend name, "firebird" -> SQL_IB,
// "odbc" -> SQL_MSSQL, "oracle" -> SQL_ORACLE, anything else (sqlite3, postgresql) -> SQL.
enum class SqlVariant { Generic, Oracle, MSSQL, IB };
SqlVariant sqlVariantFor(const std::string& backendName);

class TdtmDBGeral {
public:
    // Opens the session named by `url` (sqlite:PATH or postgresql://...), replacing an open
    // one. Throws db::Error / ds::Error with a Portuguese text; the URL in it has no password.
    void open(const QString& url);
    void close();
    bool connected() const noexcept { return m_session != nullptr; }
    // The URL of the open session, password removed; empty when closed.
    QString displayUrl() const { return m_displayUrl; }

    // The open session; opens it from the setting db/url first when closed. Throws ds::Error
    // when no database is configured or it cannot be opened.
    db::Session& session();
    SqlVariant variant();

private:
    std::unique_ptr<db::Session> m_session;
    QString m_displayUrl;
};

TdtmDBGeral& dtmDBGeral();

}  // namespace fw
