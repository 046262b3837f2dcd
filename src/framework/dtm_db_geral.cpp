#include "framework/dtm_db_geral.h"

#include "framework/settings.h"

namespace fw {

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

void TdtmDBGeral::open(const QString& url)
{
    const std::string u = url.trimmed().toStdString();
    if (u.empty())
        throw ds::Error("O endereço do banco de dados geral não foi informado (db/url).", "unavailable");
    std::unique_ptr<db::Session> s = db::Session::open(u);
    m_session = std::move(s);
    m_displayUrl = QString::fromStdString(db::redactUrl(u));
}

void TdtmDBGeral::close()
{
    m_session.reset();
    m_displayUrl.clear();
}

db::Session& TdtmDBGeral::session()
{
    if (!m_session)
        open(settings::value(settings::DatabaseUrl, QString()).toString());
    return *m_session;
}

SqlVariant TdtmDBGeral::variant() { return sqlVariantFor(session().backendName()); }

TdtmDBGeral& dtmDBGeral()
{
    static TdtmDBGeral instance;
    return instance;
}

}  // namespace fw
