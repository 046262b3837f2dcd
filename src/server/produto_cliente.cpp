#include "server/produto_cliente.h"

#include "contracts/produto_cliente.h"
#include "server/assoc_journal.h"
#include "wire/dates.h"
#include "wire/packet_codec.h"
#include "wire/selection_list.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {

namespace {

namespace pc = contracts::produto_cliente;

// ---- reads ---------------------------------------------------------------------------------

MethodResult getProdutoClie(CallContext& ctx)
{
    auto cdCliente = argString(ctx, 0);
    return queryPacket(ctx, produtoClienteSql(ctx.db.kind()).getProdutoClie, {{"CDCLIENTE", cdCliente}});
}

MethodResult getCliProduto(CallContext& ctx)
{
    auto cdProduto = argString(ctx, 0);
    return queryPacket(ctx, produtoClienteSql(ctx.db.kind()).getCliProduto, {{"CDPRODUTO", cdProduto}});
}

// The products offered by branch :FILIPROC (every product unless `byBranch`), ordered by
// CDARVPROD; `columns` are those of the method's layout, in its order.
std::string productListSql(const char* columns, bool byBranch)
{
    std::string sql = std::string("SELECT ") + columns + " FROM PRODUTO P";
    if (byBranch)
        sql += " WHERE EXISTS (SELECT 1 FROM PRODUTOFILIAL PF "
               "WHERE PF.CDFILIAL = :FILIPROC AND PF.CDPRODUTO = P.CDPRODUTO)";
    return sql + " ORDER BY P.CDARVPROD";
}

// The products offered by branch `filiProc`, or every product when it is empty.
std::string branchProducts(CallContext& ctx, const std::string& filiProc, const char* columns)
{
    if (filiProc.empty())
        return queryPacket(ctx, productListSql(columns, false), {});
    return queryPacket(ctx, productListSql(columns, true), {{"FILIPROC", filiProc}});
}

constexpr const char* kGetProdutoColumns = "P.CDARVPROD, P.NMPRODUTO, P.CDPRODUTO";

MethodResult getProduto(CallContext& ctx)
{
    auto filiProc = argString(ctx, 0);
    return branchProducts(ctx, filiProc, kGetProdutoColumns);
}

MethodResult getPesqProduto(CallContext& ctx)
{
    auto cdArvProd = argString(ctx, 0);
    auto filiProc = argString(ctx, 1);
    if (cdArvProd.empty())
        return branchProducts(ctx, filiProc, "P.CDARVPROD, P.CDPRODUTO, P.NMPRODUTO");
    return queryPacket(ctx,
                       "SELECT P.CDARVPROD, P.CDPRODUTO, P.NMPRODUTO FROM PRODUTO P "
                       "WHERE P.CDARVPROD = :CDARVPROD",
                       {{"CDARVPROD", cdArvProd}});
}

MethodResult getVCdCliProduto(CallContext& ctx)
{
    auto cdCliente = argString(ctx, 0);
    auto cdProduto = argString(ctx, 1);
    return queryPacket(ctx, produtoClienteSql(ctx.db.kind()).getVCdCliProduto,
                       {{"CDCLIENTE", cdCliente}, {"CDPRODUTO", cdProduto}});
}

// Reference lists of the client filter: IDMARCADO first, filled by the server, never read.
MethodResult getSegMercado(CallContext& ctx)
{
    return queryPacket(ctx, "SELECT 'N' AS IDMARCADO, CDSEGMER, DSSEGMER FROM SEGMERCADO ORDER BY CDSEGMER",
                       {});
}

MethodResult getOrigem(CallContext& ctx)
{
    return queryPacket(ctx,
                       "SELECT 'N' AS IDMARCADO, CDMODODIVULG, NMMODODIVULG FROM MODODIVULG "
                       "ORDER BY CDMODODIVULG",
                       {});
}

MethodResult getQualifica(CallContext& ctx)
{
    return queryPacket(ctx, "SELECT 'N' AS IDMARCADO, CDQUALIF, DSQUALIF FROM QUALIFICACAO ORDER BY CDQUALIF",
                       {});
}

MethodResult getOperResp(CallContext& ctx)
{
    return queryPacket(
        ctx, "SELECT 'N' AS IDMARCADO, CDOPERADOR, NMOPERADOR FROM OPERADOR ORDER BY CDOPERADOR", {});
}

// ---- the filter ----------------------------------------------------------------------------

struct Criterion {
    const char* param;  // bound parameter
    const char* expr;   // the client's value the list is tested against
    // SQLite: the indexes that read the clients of the list, alone and with "Cliente desde" as
    // the next column, named where they are to drive the query; `rank` orders the criteria
    // that may drive it, the most selective by nature first.
    const char* index;
    const char* indexWithDates;
    int rank;
};

// In argument order (the contract's selection lists). Estado codes are CDPAIS || SGESTADO and Município codes
// CDPAIS || SGESTADO || CDMUNICIPIO, as the desktop's lookups build them; both expressions have
// an index of their own. The client list and the country are left to SQLite's own choice: a
// client code is unique (its key wins at once), and one country often holds most clients, so
// that reading it whole can be the faster plan.
constexpr std::array<Criterion, 9> kCriteria{{
    {"LCLIENTE", "C.CDCLIENTE", nullptr, nullptr, 0},
    {"LRAMO", "C.CDATIVCLI", "IXCLIENTE_CDATIVCLI", "IXCLIENTE_CDATIVCLI_DESDE", 5},
    {"LPAIS", "C.CDPAIS", nullptr, nullptr, 0},
    {"LESTADO", "C.CDPAIS || C.SGESTADO", "IXCLIENTE_ESTADO", "IXCLIENTE_ESTADO_DESDE", 2},
    {"LMUNICIPIO", "C.CDPAIS || C.SGESTADO || C.CDMUNICIPIO", "IXCLIENTE_MUNICIPIO",
     "IXCLIENTE_MUNICIPIO_DESDE", 1},
    {"LOPERRESP", "C.CDOPERADOR", "IXCLIENTE_CDOPERADOR", "IXCLIENTE_CDOPERADOR_DESDE", 3},
    {"LSEGMENTO", "C.CDSEGMER", "IXCLIENTE_CDSEGMER", "IXCLIENTE_CDSEGMER_DESDE", 6},
    {"LORIGEM", "C.CDMODODIVULG", "IXCLIENTE_CDMODODIVULG", "IXCLIENTE_CDMODODIVULG_DESDE", 7},
    {"LQUALIFICA", "C.CDQUALIF", "IXCLIENTE_CDQUALIF", "IXCLIENTE_CDQUALIF_DESDE", 8},
}};
static_assert(kCriteria.size() == pc::AplicaFiltroLists);

}  // namespace

MethodResult runAplicaFiltro(CallContext& ctx, Ownership ownership)
{
    std::array<bool, 9> used{};
    db::Params params;
    for (std::size_t i = 0; i < kCriteria.size(); ++i) {
        const auto& c = kCriteria[i];
        auto text = argString(ctx, i);
        std::vector<std::string> codes;
        try {
            codes = wire::parseSelectionList(text);
        } catch (const wire::DecodeError& e) {
            throw ds::Error(argLabel(ctx, i) + " inválido: " + e.what(), "bad_request");
        }
        if (codes.empty())
            continue;  // nothing chosen: no restriction
        used[i] = true;
        params.push_back({c.param, db::ValueList{std::move(codes)}});
    }

    const int start = argDate(ctx, pc::AplicaFiltroLists);
    const int end = argDate(ctx, pc::AplicaFiltroLists + 1);
    if ((start == 0) != (end == 0))
        throw ds::Error(start == 0 ? "Data inicial de \"Cliente desde\" deve ser informada."
                                   : "Data final de \"Cliente desde\" deve ser informada.",
                        "bad_request");
    if (start != 0) {
        params.push_back({"DTINI", *wire::dayToIso(start)});
        params.push_back({"DTFIM", *wire::dayToIso(end)});
    }
    const std::string sql = aplicaFiltroSql(ctx.db, used, start != 0, ownership);
    if (ctx.db.kind() != db::Kind::PostgreSQL)
        return queryPacket(ctx, sql, params);
    // The planner's cost estimate for a large CLIENTE passes the JIT threshold, and compiling
    // costs more than the whole query: JIT is switched off for this read only. Unless the
    // client list (unique codes: its key is always the plan) is used, the read is planned for
    // its own lists every time: a plan made once for any list cannot see how many clients the
    // chosen codes hold.
    db::Transaction tx(ctx.db);
    ctx.db.queryValue("SELECT set_config('jit', 'off', true), set_config('plan_cache_mode', :MODE, true)",
                      {{"MODE", std::string(used[0] ? "auto" : "force_custom_plan")}});
    auto packet = queryPacket(ctx, sql, params);
    tx.commit();
    return packet;
}

namespace {

MethodResult getAplicaFiltro(CallContext& ctx) { return runAplicaFiltro(ctx, Ownership::Any); }

// ---- stores --------------------------------------------------------------------------------

struct StoreTexts {
    const char* duplicate;  // an insert of a pair already stored
};

// The database layer reports unique and primary key violations with code "conflict".
bool isUniqueViolation(const db::Error& e) { return e.code() == "conflict"; }

bool exists(db::Session& s, const char* sql, const char* param, const std::string& value)
{
    return s.queryValue(sql, {{param, value}}).has_value();
}

// Refuses an insert that stored nothing: the client or the product is missing, or the pair is
// stored already.
[[noreturn]] void refuseInsert(db::Session& s, const std::string& cdCliente, const std::string& cdProduto,
                               const StoreTexts& texts)
{
    if (!exists(s, "SELECT 1 FROM CLIENTE WHERE CDCLIENTE = :CDCLIENTE", "CDCLIENTE", cdCliente))
        throw ds::Error("Cliente não cadastrado.", "bad_request", "CDCLIENTE " + cdCliente);
    if (!exists(s, "SELECT 1 FROM PRODUTO WHERE CDPRODUTO = :CDPRODUTO", "CDPRODUTO", cdProduto))
        throw ds::Error("Produto não cadastrado.", "bad_request", "CDPRODUTO " + cdProduto);
    throw ds::Error(texts.duplicate, "conflict");
}

int requireField(const ds::Delta& delta, const char* name)
{
    int i = delta.indexOf(name);
    if (i < 0)
        throw ds::Error(std::string("O registro de alterações não tem o campo ") + name + ".", "bad_request");
    return i;
}

// Applies the changes in log order, one statement each (each statement kept prepared).
void applyOneByOne(db::Session& s, const ds::Delta& delta, int iCliente, int iProduto,
                   const StoreTexts& texts, AssocJournal& journal)
{
    for (const auto& ch : delta.changes) {
        const std::string& cdCliente = ch.row[iCliente];
        const std::string& cdProduto = ch.row[iProduto];
        db::Params key{{"CDCLIENTE", cdCliente}, {"CDPRODUTO", cdProduto}};
        if (ch.op == ds::Change::Op::Delete) {
            // A pair no longer stored is already what the caller wants.
            if (s.execute(produtoClienteSql(s.kind()).deleteAssociation, key) > 0)
                journal.removed(cdCliente, cdProduto);
            continue;
        }
        long long inserted = 0;
        try {
            // Inserts only when both exist; a pair already stored inserts nothing. Race free on
            // both databases: concurrent inserts of one pair serialise on the key.
            inserted = s.execute(produtoClienteSql(s.kind()).insertAssociation, key);
        } catch (const db::Error& e) {
            if (isUniqueViolation(e))
                throw ds::Error(texts.duplicate, "conflict", e.what());
            throw;
        }
        if (inserted > 0) {
            journal.added(cdCliente, cdProduto);
            continue;
        }
        refuseInsert(s, cdCliente, cdProduto, texts);
    }
}

// Applies the changes as sets, with the outcome of applying them in log order: a change's round
// is the number of earlier changes on the same pair, so the pairs of one round are distinct and
// its changes commute; rounds run in order, each one DELETE and one INSERT over arrays (a log
// that names every pair once is one round).
void applyInRounds(db::Session& s, const ds::Delta& delta, int iCliente, int iProduto,
                   const StoreTexts& texts, AssocJournal& journal)
{
    const ProdutoClienteSql& sql = produtoClienteSql(s.kind());
    const std::size_t n = delta.changes.size();
    std::vector<std::uint32_t> round(n);
    std::uint32_t rounds = 0;
    {
        std::unordered_map<std::string, std::uint32_t> seen;
        seen.reserve(n);
        std::string key;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& row = delta.changes[i].row;
            key.assign(row[iCliente]).push_back('\0');
            key += row[iProduto];
            round[i] = seen[key]++;
            rounds = std::max(rounds, round[i] + 1);
        }
    }
    for (std::uint32_t r = 0; r < rounds; ++r) {
        db::ValueList delC, delP, insC, insP;
        for (std::size_t i = 0; i < n; ++i) {
            if (round[i] != r)
                continue;
            const auto& row = delta.changes[i].row;
            const bool del = delta.changes[i].op == ds::Change::Op::Delete;
            (del ? delC : insC).values.push_back(row[iCliente]);
            (del ? delP : insP).values.push_back(row[iProduto]);
        }
        if (!delC.values.empty())
            journal.removed(s.queryTable(sql.deletePairs + " RETURNING CDCLIENTE, CDPRODUTO",
                                         {{"C", std::move(delC)}, {"P", std::move(delP)}}));
        if (insC.values.empty())
            continue;
        const std::size_t count = insC.values.size();
        journal.added(insC, insP);  // all of them, or the round is refused below
        db::Params pairs{{"C", std::move(insC)}, {"P", std::move(insP)}};
        // The first insert that cannot be stored, in log order, is refused as applying the log
        // one change at a time would refuse it.
        const ds::Table bad = s.queryTable(sql.refusedPair, pairs);
        if (bad.rowCount() > 0)
            refuseInsert(s, std::string(bad.at(0, 0)), std::string(bad.at(0, 1)), texts);
        long long inserted = 0;
        try {
            inserted = s.execute(sql.insertPairs, pairs);
        } catch (const db::Error& e) {
            if (isUniqueViolation(e))
                throw ds::Error(texts.duplicate, "conflict", e.what());
            throw;
        }
        // Fewer rows: a concurrent save stored one of the pairs since the check.
        if (static_cast<std::size_t>(inserted) != count)
            throw ds::Error(texts.duplicate, "conflict");
    }
}

// Applies a change log of associations in one transaction: inserts and deletes only. Nothing is
// stored unless every change is accepted.
MethodResult applyAssociations(CallContext& ctx, const StoreTexts& texts)
{
    ds::Delta delta = argChangeLog(ctx, 0);
    const int iCliente = requireField(delta, "CDCLIENTE");
    const int iProduto = requireField(delta, "CDPRODUTO");

    // Refuse the whole log before touching the database when any change is malformed.
    for (std::size_t n = 0; n < delta.changes.size(); ++n) {
        const auto& ch = delta.changes[n];
        if (ch.op == ds::Change::Op::Modify)
            throw ds::Error("Associações não podem ser alteradas; exclua e inclua novamente.", "bad_request");
        if (ch.row.size() != delta.fields.size())
            throw ds::Error("Alteração " + std::to_string(n + 1)
                                + " do registro de alterações "
                                  "não tem um valor por campo.",
                            "bad_request");
        if (ch.row[iCliente].empty() || ch.row[iProduto].empty())
            throw ds::Error("Cliente e produto da associação devem ser informados.", "bad_request");
        if (ch.row[iCliente].find('\0') != std::string::npos
            || ch.row[iProduto].find('\0') != std::string::npos)
            throw ds::Error("Alteração " + std::to_string(n + 1)
                                + " do registro de alterações "
                                  "tem um código com caractere nulo.",
                            "bad_request");
    }
    if (delta.changes.empty())
        return std::nullopt;

    db::Session& s = ctx.db;
    db::Transaction tx(s);
    AssocJournal journal(ctx, AssocJournal::Origin::Single);
    // A single change is one statement applied in log order; as a set on PostgreSQL an insert
    // takes two (its check, then the insert).
    if (s.kind() == db::Kind::PostgreSQL && delta.changes.size() > 1)
        applyInRounds(s, delta, iCliente, iProduto, texts, journal);
    else
        applyOneByOne(s, delta, iCliente, iProduto, texts, journal);
    journal.commit(tx);
    return std::nullopt;
}

MethodResult setProdutoClie(CallContext& ctx)
{
    static const StoreTexts t{"Produto já cadastrado para o cliente informado."};
    return applyAssociations(ctx, t);
}

MethodResult setCliProduto(CallContext& ctx)
{
    static const StoreTexts t{"Cliente já cadastrado para o produto informado."};
    return applyAssociations(ctx, t);
}

}  // namespace

const ProdutoClienteSql& produtoClienteSql(db::Kind kind)
{
    // The pairs of lists :C and :P (JSON arrays of codes, element by element) as rows T(C, P, N),
    // N the position from 1.
    static const std::string pgPairs =
        "unnest(ARRAY(SELECT E.V FROM json_array_elements_text(CAST(:C AS json)) WITH ORDINALITY AS E(V, N) "
        "ORDER BY E.N), ARRAY(SELECT E.V FROM json_array_elements_text(CAST(:P AS json)) WITH ORDINALITY AS "
        "E(V, N) ORDER BY E.N)) WITH ORDINALITY AS T(C, P, N)";
    static const ProdutoClienteSql common{
        "SELECT P.CDARVPROD, P.NMPRODUTO, P.CDPRODUTO, PC.CDCLIENTE "
        "FROM PRODUTOCLIENTE PC JOIN PRODUTO P ON P.CDPRODUTO = PC.CDPRODUTO "
        "WHERE PC.CDCLIENTE = :CDCLIENTE "
        "ORDER BY P.CDARVPROD",
        "SELECT PC.CDPRODUTO, C.CDCLIENTE, C.NRINSJURCLIE, C.NMFANTCLIE, C.IDTPIJURCLIE "
        "FROM PRODUTOCLIENTE PC JOIN CLIENTE C ON C.CDCLIENTE = PC.CDCLIENTE "
        "WHERE PC.CDPRODUTO = :CDPRODUTO "
        "ORDER BY C.NMFANTCLIE, C.CDCLIENTE",
        productListSql(kGetProdutoColumns, false),
        "SELECT CDCLIENTE FROM PRODUTOCLIENTE WHERE CDCLIENTE = :CDCLIENTE AND CDPRODUTO = :CDPRODUTO",
        "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) "
        "SELECT C.CDCLIENTE, P.CDPRODUTO FROM CLIENTE C, PRODUTO P "
        "WHERE C.CDCLIENTE = :CDCLIENTE AND P.CDPRODUTO = :CDPRODUTO "
        "ON CONFLICT (CDCLIENTE, CDPRODUTO) DO NOTHING",
        "DELETE FROM PRODUTOCLIENTE WHERE CDCLIENTE = :CDCLIENTE AND CDPRODUTO = :CDPRODUTO",
        {},
        {},
        {},
    };
    static const ProdutoClienteSql pg = [] {
        ProdutoClienteSql out = common;
        out.insertPairs = "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) SELECT T.C, T.P FROM " + pgPairs
            + " ON CONFLICT (CDCLIENTE, CDPRODUTO) DO NOTHING";
        out.deletePairs = "DELETE FROM PRODUTOCLIENTE WHERE (CDCLIENTE, CDPRODUTO) IN (SELECT T.C, T.P FROM "
            + pgPairs + ")";
        out.refusedPair = "SELECT T.C, T.P FROM " + pgPairs
            + " WHERE NOT EXISTS (SELECT 1 FROM CLIENTE C WHERE C.CDCLIENTE = T.C)"
              " OR NOT EXISTS (SELECT 1 FROM PRODUTO P WHERE P.CDPRODUTO = T.P)"
              " OR EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = T.C AND PC.CDPRODUTO = T.P)"
              " ORDER BY T.N LIMIT 1";
        return out;
    }();
    return kind == db::Kind::PostgreSQL ? pg : common;
}

std::string aplicaFiltroSql(const db::Session& session, const std::array<bool, 9>& listUsed, bool withDates,
                            Ownership ownership)
{
    const bool pg = session.kind() == db::Kind::PostgreSQL;
    // SQLite estimates every list as 25 codes, whatever its length, and so would rather read
    // CLIENTE whole than by a criterion's index; the used criterion of the first rank (none
    // when the client list is used) names the index that drives the query: with the date
    // range the one that goes on with "Cliente desde", else the one-column index (its entries
    // of one code in table order, so the rows are read in the order they are stored).
    const Criterion* driver = nullptr;
    if (!pg && !listUsed[0]) {
        for (std::size_t i = 1; i < kCriteria.size(); ++i)
            if (listUsed[i] && kCriteria[i].index && (!driver || kCriteria[i].rank < driver->rank))
                driver = &kCriteria[i];
    }
    // Whether the client has products: SQLite keeps the number on the client's row (schema
    // version 5); PostgreSQL searches PRODUTOCLIENTE's primary key, from the index alone.
    const char* const possui =
        pg ? "EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = C.CDCLIENTE)" : "C.QTPRODUTOS > 0";
    std::string sql =
        std::string("SELECT C.NRINSJURCLIE, C.CDCLIENTE, C.NMFANTCLIE, C.IDTPIJURCLIE, CASE WHEN ") + possui
        + " THEN C.CDCLIENTE ELSE '' END AS IDPOSSUI FROM CLIENTE C";
    if (driver)
        sql += std::string(" INDEXED BY ") + (withDates ? driver->indexWithDates : driver->index);
    sql += " WHERE C.IDCLIEATIV <> 'N'";
    for (std::size_t i = 0; i < kCriteria.size(); ++i) {
        if (!listUsed[i])
            continue;
        sql += " AND ";
        // PostgreSQL: LISTA_CODIGOS (immutable) turns the bound list into an array constant
        // while the query is planned, so the planner sees the codes themselves and estimates
        // each one from the column's statistics.
        sql += pg ? std::string(kCriteria[i].expr) + " = ANY (LISTA_CODIGOS(CAST(:" + kCriteria[i].param
                + " AS json)))"
                  : session.inList(kCriteria[i].expr, kCriteria[i].param);
    }
    if (withDates)
        sql += pg ? " AND C.DTCLIEDESDE BETWEEN CAST(:DTINI AS DATE) AND CAST(:DTFIM AS DATE)"
                  : " AND C.DTCLIEDESDE BETWEEN :DTINI AND :DTFIM";
    if (ownership != Ownership::Any)
        sql += std::string(ownership == Ownership::WithProducts ? " AND " : " AND NOT ") + possui;
    // With a restriction SQLite would rather walk the whole trade-name index to skip the sort
    // than use the criterion's index (it cannot tell how short a list is); the unary plus keeps
    // that index out of the ordering, so the criterion's index drives the query.
    const bool restricted = withDates || std::find(listUsed.begin(), listUsed.end(), true) != listUsed.end();
    sql += restricted && !pg ? " ORDER BY +C.NMFANTCLIE, C.CDCLIENTE" : " ORDER BY C.NMFANTCLIE, C.CDCLIENTE";
    return sql;
}

std::unique_ptr<ServerObject> makeProdutoClienteObject()
{
    auto o = std::make_unique<ServerObject>(pc::Contract);
    o->addMethod(pc::GetProdutoClie, getProdutoClie);
    o->addMethod(pc::GetCliProduto, getCliProduto);
    o->addMethod(pc::GetProduto, getProduto);
    o->addMethod(pc::GetPesqProduto, getPesqProduto);
    o->addMethod(pc::GetVCdCliProduto, getVCdCliProduto);
    o->addMethod(pc::SetProdutoClie, setProdutoClie);
    o->addMethod(pc::SetCliProduto, setCliProduto);
    o->addMethod(pc::GetAplicaFiltro, getAplicaFiltro);
    o->addMethod(pc::GetSegMercado, getSegMercado);
    o->addMethod(pc::GetOrigem, getOrigem);
    o->addMethod(pc::GetQualifica, getQualifica);
    o->addMethod(pc::GetOperResp, getOperResp);
    return o;
}

}  // namespace server
