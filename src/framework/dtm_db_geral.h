#pragma once
// dtmDBGeral: the host's shared database module, the one db::Session that the screens' direct
// SQL (TADOIBQuery) runs on. The host opens it from its setting db/url before any screen opens;
// when nothing opened it, the first use opens it from that setting. A session lost on the way
// (the server restarted, the backend ended, a fault that leaves it unusable) is replaced on the
// next use, so the desktop recovers without a restart.
//
// Everything runs on the UI thread: the session is used by one thread at a time.

#include "db/database.h"

#include <QString>

#include <optional>
#include <string>

namespace fw {

// The SQL text variant a database kind runs: by SOCI backend name, "firebird" -> SQL_IB,
// "odbc" -> SQL_MSSQL, "oracle" -> SQL_ORACLE, anything else (sqlite3, postgresql) -> SQL.
enum class SqlVariant { Generic, Oracle, MSSQL, IB };
SqlVariant sqlVariantFor(const std::string& backendName);

class TdtmDBGeral {
public:
    // Opens the session named by `url` (sqlite:PATH or postgresql://...) with `options`,
    // replacing an open one. Throws db::Error / ds::Error with a Portuguese text (the URL in it
    // has no password) and then leaves the module as it was.
    void open(const QString& url, const db::SessionOptions& options = {});
    void close();
    // A session is held (it may have broken since its last use; session() replaces it).
    bool connected() const noexcept { return m_slot && m_slot->current(); }
    // The URL given to open(), password removed; empty when closed.
    QString displayUrl() const { return m_displayUrl; }

    // The session every direct query runs on. When closed, opens it from the setting db/url
    // first. When the session held is broken (Session::broken, or Session::stillOpen found
    // that the server ended it while idle), opens a new one with the URL and options given to
    // open(): once per call, and nothing is run again on it. Throws ds::Error when no database
    // is configured, db::Error (Fault::Connection, one Portuguese message) when it cannot be
    // opened; the next call tries again. The reference is valid until the next session(),
    // open() or close(): hold the module, not the session.
    db::Session& session();
    SqlVariant variant();

private:
    std::optional<db::SessionSlot> m_slot;
    QString m_displayUrl;
};

TdtmDBGeral& dtmDBGeral();

}  // namespace fw
