/*
 * Holds one lazily opened database session for the process and maps its backend name to an SQL
 * variant. open() fills a slot with URL and options, and session() hands out that slot's session,
 * opening the configured one first if there is no slot. variant() goes through session(), so it
 * too can open a connection and throw.
 */
#include "framework/dtm_db_geral.h"

#include "framework/settings.h"

namespace fw {

// The match is exact and case sensitive: "oracle" gives Oracle, "Oracle" gives Generic.
SqlVariant sqlVariantFor(const std::string& backendName)
{
    if (backendName == "firebird")
        return SqlVariant::IB;
    if (backendName == "odbc")
        return SqlVariant::MSSQL;
    if (backendName == "oracle")
        return SqlVariant::Oracle;
    return SqlVariant::Generic;
}

void TdtmDBGeral::open(const QString& url, const db::SessionOptions& options)
{
    const std::string u = url.trimmed().toStdString();
    if (u.empty())
        throw ds::Error("O endereço do banco de dados geral não foi informado (db/url).", "unavailable");
    // The local slot connects first; a throw here leaves m_slot and m_displayUrl untouched.
    db::SessionSlot slot(u, options);
    slot.session();
    m_slot = std::move(slot);
    m_displayUrl = QString::fromStdString(db::redactUrl(u));
}

void TdtmDBGeral::close()
{
    m_slot.reset();
    m_displayUrl.clear();
}

db::Session& TdtmDBGeral::session()
{
    if (!m_slot)
        open(settings::value(settings::DatabaseUrl, QString()).toString());
    if (db::Session* held = m_slot->current(); held && held->stillOpen())
        return *held;
    try {
        return m_slot->session();
    } catch (const db::Error& e) {
        throw db::Error("A conexão com o banco de dados geral foi perdida e não pôde ser refeita; "
                        "nada foi alterado. Tente novamente em instantes.\n"
                            + std::string(e.what()),
                        db::Fault::Connection, e.detail());
    }
}

SqlVariant TdtmDBGeral::variant() { return sqlVariantFor(session().backendName()); }

TdtmDBGeral& dtmDBGeral()
{
    static TdtmDBGeral instance;
    return instance;
}

}  // namespace fw
