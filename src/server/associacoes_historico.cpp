// The history methods of "PXR05300.rdmAssociacoes" and the purge of old journal rows.

#include "server/assoc_journal.h"
#include "server/associacoes.h"

#include "contracts/associacoes.h"

#include <chrono>
#include <string>

namespace server {

namespace {

namespace as = contracts::associacoes;

// The journal rows of one side (`keyColumn` of ASSOCHIST equal to :K), newest first.
std::string historySql(const char* keyColumn)
{
    return std::string("SELECT H.NRSEQHIST, H.IDOPERACAO, H.CDCLIENTE, COALESCE(C.NRINSJURCLIE, ''), "
                       "COALESCE(C.IDTPIJURCLIE, ''), "
                       "COALESCE(C.NMFANTCLIE, ''), H.CDPRODUTO, COALESCE(P.CDARVPROD, ''), "
                       "COALESCE(P.NMPRODUTO, ''), H.NMUSUARIO, H.IDUSUVERIF, H.DTALTERACAO, H.IDORIGEM, "
                       "CASE WHEN EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = H.CDCLIENTE "
                       "AND PC.CDPRODUTO = H.CDPRODUTO) THEN 'S' ELSE 'N' END "
                       "FROM ASSOCHIST H LEFT JOIN CLIENTE C ON C.CDCLIENTE = H.CDCLIENTE "
                       "LEFT JOIN PRODUTO P ON P.CDPRODUTO = H.CDPRODUTO WHERE H.")
        + keyColumn + " = :K ORDER BY H.NRSEQHIST DESC LIMIT " + std::to_string(as::HistoryRows);
}

MethodResult historicoCliente(CallContext& ctx)
{
    static const std::string sql = historySql("CDCLIENTE");
    return queryPacket(ctx, sql, {{"K", argString(ctx, 0)}});
}

MethodResult historicoProduto(CallContext& ctx)
{
    static const std::string sql = historySql("CDPRODUTO");
    return queryPacket(ctx, sql, {{"K", argString(ctx, 0)}});
}

}  // namespace

void addHistoricoMethods(ServerObject& object)
{
    object.addMethod(as::HistoricoCliente, historicoCliente);
    object.addMethod(as::HistoricoProduto, historicoProduto);
}

long long purgeHistory(db::Session& session, int keepDays)
{
    const std::string before =
        journalTime(std::chrono::system_clock::now() - std::chrono::hours(24) * keepDays);
    db::Transaction tx(session);
    const long long gone =
        session.execute(session.kind() == db::Kind::PostgreSQL
                            ? "DELETE FROM ASSOCHIST WHERE DTALTERACAO < CAST(:ANTES AS TIMESTAMP)"
                            : "DELETE FROM ASSOCHIST WHERE DTALTERACAO < :ANTES",
                        {{"ANTES", before}});
    tx.commit();
    return gone;
}

}  // namespace server
