// The history methods of "PXR05300.rdmAssociacoes" and the purge of old journal rows.

#include "server/assoc_journal.h"
#include "server/associacoes.h"

#include "contracts/associacoes.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

namespace server {

namespace {

namespace as = contracts::associacoes;

// The journal rows of one side (`keyColumn` of ASSOCHIST equal to :K), newest first.
std::string historySql(const char* keyColumn)
{
    // The LEFT JOINs keep journal rows whose client or product no longer exists, with '' in place
    // of the missing texts. The last column tells whether the association exists now, not when the
    // row was written. `keyColumn` is pasted into the SQL, so it must be a column name fixed in
    // the code; the key itself is bound as :K.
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
    // The text depends on nothing in the call, so it is built once, at the first one.
    static const std::string sql = historySql("CDCLIENTE");
    return queryPacket(ctx, sql, {{"K", argString(ctx, 0)}});
}

MethodResult historicoProduto(CallContext& ctx)
{
    static const std::string sql = historySql("CDPRODUTO");
    return queryPacket(ctx, sql, {{"K", argString(ctx, 0)}});
}

// The rows of one side after :D (or its newest row, with no :D), as AlteracoesLayout.
MethodResult alteracoes(CallContext& ctx, const char* keyColumn)
{
    const std::string key = argString(ctx, 0);
    const std::string desde = argString(ctx, 1);
    const JournalAuthor me = journalAuthor(ctx);
    // U and V let the SQL mark with 'S' the rows this caller wrote; a row with the same user name
    // but another verification state gets 'N'.
    db::Params params{{"K", key},
                      {"U", me.user},
                      {"V", std::string(me.verified ? as::JournalVerified : as::JournalClaimed)}};
    if (desde.empty())
        return queryPacket(ctx, alteracoesSql(keyColumn, false), params);
    std::int64_t after = 0;
    const auto [end, error] = std::from_chars(desde.data(), desde.data() + desde.size(), after);
    // The whole text must be one non-negative number in range: "12x" stops at the x and "-1"
    // parses, yet both are refused.
    if (error != std::errc() || end != desde.data() + desde.size() || after < 0)
        throw ds::Error(argLabel(ctx, 1) + " deve ser o número de uma linha do histórico.", "bad_request");
    // D is added only here because the query without it has no :D to bind.
    params.push_back({"D", after});
    return queryPacket(ctx, alteracoesSql(keyColumn, true), params);
}

}  // namespace

std::string alteracoesSql(const char* keyColumn, bool after)
{
    const std::string columns =
        std::string(
            "SELECT NRSEQHIST, IDOPERACAO, CDCLIENTE, CDPRODUTO, NMUSUARIO, IDUSUVERIF, "
            "CASE WHEN NMUSUARIO = :U AND IDUSUVERIF = :V THEN 'S' ELSE 'N' END FROM ASSOCHIST WHERE ")
        + keyColumn + " = :K";
    if (!after)
        return columns + " ORDER BY NRSEQHIST DESC LIMIT 1";
    // Oldest first, so when the limit cuts the list the caller can go on from the last number
    // received without skipping rows.
    return columns + " AND NRSEQHIST > :D ORDER BY NRSEQHIST LIMIT " + std::to_string(as::HistoryRows);
}

void addHistoricoMethods(ServerObject& object)
{
    object.addMethod(as::HistoricoCliente, historicoCliente);
    object.addMethod(as::HistoricoProduto, historicoProduto);
    object.addMethod(as::AlteracoesCliente, [](CallContext& ctx) { return alteracoes(ctx, "CDCLIENTE"); });
    object.addMethod(as::AlteracoesProduto, [](CallContext& ctx) { return alteracoes(ctx, "CDPRODUTO"); });
}

long long purgeHistory(db::Session& session, int keepDays)
{
    // Days are counted as 24 hours back from now: keepDays 2 cuts 48 hours ago.
    const std::string before =
        journalTime(std::chrono::system_clock::now() - std::chrono::hours(24) * keepDays);
    db::Transaction tx(session);
    // The comparison is strict, so a row exactly at the limit stays. PostgreSQL gets an explicit
    // cast, since the limit is bound as text.
    const long long gone =
        session.execute(session.kind() == db::Kind::PostgreSQL
                            ? "DELETE FROM ASSOCHIST WHERE DTALTERACAO < CAST(:ANTES AS TIMESTAMP)"
                            : "DELETE FROM ASSOCHIST WHERE DTALTERACAO < :ANTES",
                        {{"ANTES", before}});
    tx.commit();
    return gone;
}

}  // namespace server
