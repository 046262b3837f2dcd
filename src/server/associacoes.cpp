/*
 * Implements the bulk methods on client-product associations: arguments are trimmed, checked and
 * made distinct, then passed to the database as one JSON parameter instead of one statement per
 * row. Classification only reads. Additions and copies meet in addPairs(), removals use
 * deletePairs(), and the undo uses both directions. Each writing method opens a transaction,
 * changes PRODUTOCLIENTE, notes in an AssocJournal just the rows the statement returned, and ends
 * with the journal's commit(). Any refusal is an exception thrown before that commit, so the
 * transaction is rolled back.
 */
#include "server/associacoes.h"

#include "contracts/associacoes.h"
#include "server/assoc_journal.h"
#include "wire/packet_codec.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server {

namespace {

namespace as = contracts::associacoes;

[[noreturn]] void badRequest(const std::string& text) { throw ds::Error(text, "bad_request"); }

// The result is a view into `s` and lives no longer than the text behind it. " 12\r\n" gives "12";
// blanks alone give an empty view.
std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A count equal to MaxPairs still passes. `what` is the noun the message shows after the number.
void checkSize(std::size_t n, const char* what)
{
    if (n > as::MaxPairs)
        throw ds::Error(std::string("Operação grande demais: ") + std::to_string(n) + " " + what
                            + "; o limite é " + std::to_string(as::MaxPairs)
                            + " por operação. Nada foi gravado.",
                        "payload_too_large");
}

// The column `field` of packet argument `index`, blanks trimmed, duplicates dropped (first kept,
// in order). Refuses a packet without the field and, unless `skipEmpty`, an empty code.
std::vector<std::string> codesArg(const CallContext& ctx, std::size_t index, const char* field,
                                  bool skipEmpty, const char* what)
{
    // `seen` below holds views into this table's cells, so the table has to stay alive for the
    // whole loop.
    const ds::Table t = argPacket(ctx, index);
    const int col = t.indexOf(field);
    if (col < 0)
        badRequest(argLabel(ctx, index) + " deve ter o campo " + field + ".");
    // Counts the rows as sent, before blanks and duplicates are dropped, so the work below is
    // bounded whatever the rows hold.
    checkSize(t.rowCount(), what);
    std::vector<std::string> out;
    out.reserve(t.rowCount());
    std::unordered_set<std::string_view> seen;
    seen.reserve(t.rowCount());
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        const std::string_view code = trimmed(t.at(r, static_cast<std::size_t>(col)));
        if (code.empty()) {
            if (skipEmpty)
                continue;
            badRequest(argLabel(ctx, index) + ", linha " + std::to_string(r + 1) + ": código não informado.");
        }
        // NUL is the separator of the keys in Pairs::add(), so a code holding one could make two
        // different pairs look equal.
        if (code.find('\0') != std::string_view::npos)
            badRequest(argLabel(ctx, index) + ", linha " + std::to_string(r + 1)
                       + ": código com caractere nulo.");
        // The insert reports whether the code is new: "7", "8", "7" gives "7", "8".
        if (seen.insert(code).second)
            out.emplace_back(code);
    }
    return out;
}

// A text argument naming a client or product: trimmed, not empty.
std::string keyArg(const CallContext& ctx, std::size_t index)
{
    std::string key(trimmed(argString(ctx, index)));
    if (key.empty())
        badRequest(argLabel(ctx, index) + " deve ser informado.");
    return key;
}

bool clientExists(db::Session& s, const std::string& cdCliente)
{
    return s.queryValue("SELECT 1 FROM CLIENTE WHERE CDCLIENTE = :CDCLIENTE", {{"CDCLIENTE", cdCliente}})
        .has_value();
}

bool productExists(db::Session& s, const std::string& cdProduto)
{
    return s.queryValue("SELECT 1 FROM PRODUTO WHERE CDPRODUTO = :CDPRODUTO", {{"CDPRODUTO", cdProduto}})
        .has_value();
}

// Has the same signature as requireProduct(), so that classify() can take either one as its check.
void requireClient(db::Session& s, const std::string& cdCliente)
{
    if (!clientExists(s, cdCliente))
        throw ds::Error("Cliente não cadastrado: " + cdCliente + ".", "bad_request");
}

void requireProduct(db::Session& s, const std::string& cdProduto)
{
    if (!productExists(s, cdProduto))
        throw ds::Error("Produto não cadastrado: " + cdProduto + ".", "bad_request");
}

// ---- pairs as one JSON parameter -----------------------------------------------------------

// Pairs (CDCLIENTE, CDPRODUTO), distinct, in order.
struct Pairs {
    // Holds the same pairs as `seen`: this array keeps the order and becomes the SQL parameter,
    // the set finds duplicates. Add through add() alone, or the two drift apart.
    boost::json::array rows;  // [C, P]
    std::unordered_set<std::string> seen;

    // Returns false and changes nothing for a pair already held. The NUL between the codes keeps
    // ("1", "23") and ("12", "3") apart, which would otherwise both become "123".
    bool add(std::string_view c, std::string_view p)
    {
        std::string key(c);
        key.push_back('\0');
        key += p;
        if (!seen.insert(std::move(key)).second)
            return false;
        boost::json::array row;
        row.reserve(2);
        row.emplace_back(boost::json::string(c));
        row.emplace_back(boost::json::string(p));
        rows.emplace_back(std::move(row));
        return true;
    }
    std::size_t size() const noexcept { return rows.size(); }
    // The name must match the :PARES placeholder in pairsSource().
    db::Param param() const { return {"PARES", boost::json::serialize(rows)}; }
};

// The rows T(C, P, N) of :PARES, N the position.
std::string pairsSource(const db::Session& s)
{
    // N starts at 1 here and at 0 in the SQLite form below, so use it for ordering and not as an
    // index.
    if (s.kind() == db::Kind::PostgreSQL)
        return "(SELECT R.V ->> 0 AS C, R.V ->> 1 AS P, R.N AS N "
               "FROM json_array_elements(CAST(:PARES AS json)) WITH ORDINALITY AS R(V, N)) T";
    return "(SELECT json_extract(R.value, '$[0]') AS C, json_extract(R.value, '$[1]') AS P, R.key AS N "
           "FROM json_each(:PARES) R) T";
}

// The rows T(V, N) of the list :L.
std::string listSource(const db::Session& s)
{
    // Both forms expose the same columns V and N, so the queries built on them need no further
    // case per database. The placeholder :L must be bound by each caller.
    if (s.kind() == db::Kind::PostgreSQL)
        return "(SELECT E.V AS V, E.N AS N FROM json_array_elements_text(CAST(:L AS json)) WITH ORDINALITY "
               "AS E(V, N)) T";
    return "(SELECT value AS V, key AS N FROM json_each(:L)) T";
}

// Refuses the first pair whose client or product does not exist.
void requireAllExist(db::Session& s, const Pairs& pairs)
{
    // One query checks the whole list, and the lowest N makes the refusal name the first bad pair
    // in the order sent.
    const ds::Table bad =
        s.queryTable("SELECT T.C, T.P FROM " + pairsSource(s)
                         + " WHERE NOT EXISTS (SELECT 1 FROM CLIENTE C WHERE C.CDCLIENTE = T.C)"
                           " OR NOT EXISTS (SELECT 1 FROM PRODUTO P WHERE P.CDPRODUTO = T.P)"
                           " ORDER BY T.N LIMIT 1",
                     {pairs.param()});
    if (bad.rowCount() == 0)
        return;
    const std::string c(bad.at(0, 0)), p(bad.at(0, 1));
    // The query does not tell which side is missing, so both are looked up again for the right
    // message. When both are missing, the client is the one reported.
    requireClient(s, c);
    requireProduct(s, p);
}

// Stores the pairs that are not stored yet; returns those it stored.
ds::Table insertPairs(db::Session& s, const Pairs& pairs)
{
    // WHERE 1 = 1 is there for SQLite, whose parser would otherwise take the ON of ON CONFLICT for
    // a join condition after the SELECT. Rows skipped by DO NOTHING are not returned, so the
    // answer holds just the new associations. Its column order is the one AssocJournal::added()
    // reads by position.
    return s.queryTable("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) SELECT T.C, T.P FROM "
                            + pairsSource(s)
                            + " WHERE 1 = 1 ON CONFLICT (CDCLIENTE, CDPRODUTO) DO NOTHING "
                              "RETURNING CDCLIENTE, CDPRODUTO",
                        {pairs.param()});
}

// Removes the pairs that are stored; returns those it removed.
ds::Table deletePairs(db::Session& s, const Pairs& pairs)
{
    // A pair that is not stored matches nothing and is absent from the answer, so the row count is
    // the number really removed. The RETURNING order again fits what the journal reads by
    // position.
    return s.queryTable("DELETE FROM PRODUTOCLIENTE WHERE (CDCLIENTE, CDPRODUTO) IN (SELECT T.C, T.P FROM "
                            + pairsSource(s) + ") RETURNING CDCLIENTE, CDPRODUTO",
                        {pairs.param()});
}

// An id of 0, which commit() returns when nothing was noted, goes out as an empty cell rather than
// as a number.
MethodResult changeAnswer(std::int64_t id, std::size_t changed, std::size_t ignored)
{
    ds::Table t(contracts::layout(as::ChangeLayout));
    const std::string idText = id ? std::to_string(id) : std::string();
    const std::string a = std::to_string(changed), b = std::to_string(ignored);
    t.appendRow({idText, a, b});
    return wire::encodePacket(t);
}

// Adds the pairs that are not stored yet, as one bulk change; refuses all when one names a
// client or product that does not exist.
MethodResult addPairs(CallContext& ctx, const Pairs& pairs)
{
    // Checked before the transaction opens, and on distinct pairs, since Pairs has already dropped
    // the repeats.
    checkSize(pairs.size(), "associações");
    db::Session& s = ctx.db;
    db::Transaction tx(s);
    AssocJournal journal(ctx, AssocJournal::Origin::Bulk);
    std::size_t added = 0;
    if (pairs.size() > 0) {
        // Runs before the insert, so an unknown code stops the call with nothing written, and
        // inside the same transaction as the insert.
        requireAllExist(s, pairs);
        const ds::Table stored = insertPairs(s, pairs);
        // Notes what was stored and not what was asked for; an association that already existed
        // gets no journal row.
        journal.added(stored);
        added = stored.rowCount();
    }
    // Also reached with an empty list: the transaction is committed, the id is 0 and both counts
    // are 0.
    const std::int64_t id = journal.commit(tx);
    // With 5 pairs of which 2 were stored before, the answer is 3 added and 2 ignored.
    return changeAnswer(id, added, pairs.size() - added);
}

// ---- classification ------------------------------------------------------------------------

struct Found {
    // `key` is the code found in the database, which can differ from the pasted one: a client may
    // be found by its inscription and a product by CDARVPROD.
    std::string key, name, situation;
};

// A classification: the distinct codes of argument 1 against the client or product of argument
// 0 (`param`, checked by `require`); `sqlOf` gives the query of rows (code, key, name,
// situation) for the list :L and the key, the first row per code winning.
MethodResult classify(CallContext& ctx, const char* param, void (*require)(db::Session&, const std::string&),
                      std::string (*sqlOf)(const db::Session&))
{
    const std::string key = keyArg(ctx, 0);
    // Blank rows in the pasted list are passed over here, while the storing methods refuse them.
    const auto codes = codesArg(ctx, 1, as::CodesLayout[0].name, true, "códigos");
    db::Session& s = ctx.db;
    // Runs even when the list is empty, so an unknown client or product is refused in either case.
    require(s, key);
    std::unordered_map<std::string, Found> found;
    if (!codes.empty()) {
        const ds::Table rows = s.queryTable(sqlOf(s), {{param, key}, {"L", db::ValueList{codes}}});
        // emplace() leaves an existing entry alone, so the first row of a code decides. The ORDER
        // BY in clientsSql() depends on this; assigning instead would let the last row win.
        for (std::size_t r = 0; r < rows.rowCount(); ++r)
            found.emplace(
                std::string(rows.at(r, 0)),
                Found{std::string(rows.at(r, 1)), std::string(rows.at(r, 2)), std::string(rows.at(r, 3))});
    }
    ds::Table t(contracts::layout(as::ClassificationLayout));
    // Walks the codes and not the rows found, which gives one line per distinct code in the order
    // pasted, including those that matched nothing.
    for (const auto& code : codes) {
        auto it = found.find(code);
        if (it == found.end())
            t.appendRow({code, "", "", as::CodeNotFound});
        else
            t.appendRow({code, it->second.key, it->second.name, it->second.situation});
    }
    return wire::encodePacket(t);
}

// The pasted code is matched against CDARVPROD, but the association is looked up by CDPRODUTO,
// which is also the key returned. The situation is 'A' when the association exists and 'E'
// otherwise.
std::string productsSql(const db::Session& s)
{
    return "SELECT T.V, P.CDPRODUTO, P.NMPRODUTO, CASE WHEN EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC "
           "WHERE PC.CDCLIENTE = :CDCLIENTE AND PC.CDPRODUTO = P.CDPRODUTO) THEN 'A' ELSE 'E' END FROM "
        + listSource(s) + " JOIN PRODUTO P ON P.CDARVPROD = T.V";
}

// By code first, then by inscription, an active client before an inactive one, then the lowest
// code.
std::string clientsSql(const db::Session& s)
{
    // The order of the branches matters: an inactive client that is already associated is reported
    // as 'A', and 'I' is left for inactive clients without the association.
    const std::string situation =
        "CASE WHEN EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC WHERE PC.CDPRODUTO = :CDPRODUTO AND "
        "PC.CDCLIENTE = C.CDCLIENTE) THEN 'A' WHEN C.IDCLIEATIV = 'N' THEN 'I' ELSE 'E' END";
    // UNION ALL keeps both kinds of match and the sort ranks them. If "50" is the code of one
    // client and the inscription of another, the first has PRIORIDADE 0 and comes ahead of the
    // second with 1, so classify() keeps the match by code. INATIVO is 0 in the first half because
    // it matters only among matches by inscription.
    return "SELECT V, CDCLIENTE, NMFANTCLIE, SITUACAO FROM ("
           "SELECT T.V AS V, C.CDCLIENTE AS CDCLIENTE, C.NMFANTCLIE AS NMFANTCLIE, "
        + situation + " AS SITUACAO, 0 AS PRIORIDADE, 0 AS INATIVO FROM " + listSource(s)
        + " JOIN CLIENTE C ON C.CDCLIENTE = T.V UNION ALL SELECT T.V, C.CDCLIENTE, C.NMFANTCLIE, " + situation
        + ", 1, CASE WHEN C.IDCLIEATIV = 'N' THEN 1 ELSE 0 END FROM " + listSource(s)
        + " JOIN CLIENTE C ON C.NRINSJURCLIE = T.V) X ORDER BY V, PRIORIDADE, INATIVO, CDCLIENTE";
}

MethodResult classificaProdutos(CallContext& ctx)
{
    // The name given here has to be the placeholder that the query function uses for the key,
    // :CDCLIENTE in productsSql().
    return classify(ctx, "CDCLIENTE", requireClient, productsSql);
}

MethodResult classificaClientes(CallContext& ctx)
{
    // The mirror case: clientsSql() reads the key as :CDPRODUTO.
    return classify(ctx, "CDPRODUTO", requireProduct, clientsSql);
}

// ---- stores --------------------------------------------------------------------------------

// The client or product of argument 0 with every code of the list of argument 1 (products of a
// client when `clientFixed`, else clients of a product).
MethodResult addAcross(CallContext& ctx, bool clientFixed)
{
    // Only read here; whether it exists is checked along with the pairs, in addPairs().
    const std::string key = keyArg(ctx, 0);
    // An empty code is refused with its row number, so a damaged list does not get stored in part.
    const auto codes = clientFixed ? codesArg(ctx, 1, as::ProductsLayout[0].name, false, "produtos")
                                   : codesArg(ctx, 1, as::ClientsLayout[0].name, false, "clientes");
    Pairs pairs;
    // The fixed key changes sides, but each pair is still client first, product second, as the SQL
    // and the journal expect.
    for (const auto& code : codes)
        clientFixed ? pairs.add(key, code) : pairs.add(code, key);
    return addPairs(ctx, pairs);
}

MethodResult adicionaProdutos(CallContext& ctx) { return addAcross(ctx, true); }

MethodResult adicionaClientes(CallContext& ctx) { return addAcross(ctx, false); }

MethodResult copiaProdutos(CallContext& ctx)
{
    const std::string origem = keyArg(ctx, 0);
    const auto clientes = codesArg(ctx, 1, as::ClientsLayout[0].name, false, "clientes");
    db::Session& s = ctx.db;
    // Without this check an unknown source would look like a client with no products, and the call
    // would succeed with nothing copied.
    requireClient(s, origem);
    const ds::Table produtos =
        s.queryTable("SELECT CDPRODUTO FROM PRODUTOCLIENTE WHERE CDCLIENTE = :CDCLIENTE "
                     "ORDER BY CDPRODUTO",
                     {{"CDCLIENTE", origem}});
    // Each comparison adds 0 or 1, so this counts the targets other than the source.
    std::size_t targets = 0;
    for (const auto& c : clientes)
        targets += c != origem;
    // The product is known before any pair is built, so an oversized copy is refused early. Three
    // targets and 40 products count as 120, including associations the targets already have.
    checkSize(targets * produtos.rowCount(), "associações");
    Pairs pairs;
    for (const auto& c : clientes) {
        // The source may be in its own target list; its associations exist already and would just
        // swell the ignored count.
        if (c == origem)
            continue;
        for (std::size_t r = 0; r < produtos.rowCount(); ++r)
            pairs.add(c, produtos.at(r, 0));
    }
    return addPairs(ctx, pairs);
}

// The pairs of packet argument `index` (PairsLayout, with `opField` also when not null).
struct PairRows {
    Pairs pairs;
    // ops[i] belongs to pairs.rows[i]. It stays empty when no operation field was asked for.
    std::vector<std::string> ops;  // per pair, with opField
};

// A null `opField` reads plain pairs, as for a removal; otherwise every row must also carry the
// code for added or removed, and pairs may not repeat.
PairRows pairsArg(const CallContext& ctx, std::size_t index, const char* opField)
{
    const ds::Table t = argPacket(ctx, index);
    const int iC = t.indexOf(as::PairsLayout[0].name);
    const int iP = t.indexOf(as::PairsLayout[1].name);
    // -1 also stands for a field not asked for, so the test below looks at `opField` before it
    // treats -1 as missing.
    const int iO = opField ? t.indexOf(opField) : -1;
    if (iC < 0 || iP < 0 || (opField && iO < 0))
        badRequest(argLabel(ctx, index) + " deve ter os campos "
                   + (opField ? std::string(opField) + ", " : "") + "CDCLIENTE e CDPRODUTO.");
    checkSize(t.rowCount(), "associações");
    PairRows out;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        const std::string_view c = trimmed(t.at(r, static_cast<std::size_t>(iC)));
        const std::string_view p = trimmed(t.at(r, static_cast<std::size_t>(iP)));
        const std::string line = argLabel(ctx, index) + ", linha " + std::to_string(r + 1);
        if (c.empty() || p.empty())
            badRequest(line + ": cliente e produto devem ser informados.");
        if (c.find('\0') != std::string_view::npos || p.find('\0') != std::string_view::npos)
            badRequest(line + ": código com caractere nulo.");
        std::string op;
        if (opField) {
            op = std::string(t.at(r, static_cast<std::size_t>(iO)));
            if (op != as::JournalAdded && op != as::JournalRemoved)
                badRequest(line + ": operação inválida (esperado " + as::JournalAdded + " ou "
                           + as::JournalRemoved + ").");
        }
        // In a plain list a repeat means the same thing twice and is dropped. With operations it
        // could say both added and removed for one pair, so it is refused.
        if (!out.pairs.add(c, p)) {
            if (opField)
                badRequest(line + ": associação repetida.");
            continue;
        }
        // Pushed only once the pair was accepted, which keeps both lists at the same index.
        if (opField)
            out.ops.push_back(std::move(op));
    }
    return out;
}

MethodResult excluiAssociacoes(CallContext& ctx)
{
    // Clients and products are not checked for existence: a pair naming an unknown one is simply
    // not stored and counts as ignored.
    const PairRows in = pairsArg(ctx, 0, nullptr);
    db::Session& s = ctx.db;
    db::Transaction tx(s);
    AssocJournal journal(ctx, AssocJournal::Origin::Bulk);
    std::size_t removed = 0;
    if (in.pairs.size() > 0) {
        const ds::Table gone = deletePairs(s, in.pairs);
        journal.removed(gone);
        removed = gone.rowCount();
    }
    const std::int64_t id = journal.commit(tx);
    // Of 10 distinct pairs with 7 stored, the answer is 7 removed and 3 ignored.
    return changeAnswer(id, removed, in.pairs.size() - removed);
}

// The single refusal for every sign that the change can no longer be undone as it stands. Throwing
// it leaves desfaz() before its commit, so removals already made in that transaction are rolled
// back.
[[noreturn]] void changedSince()
{
    throw ds::Error("Não é possível desfazer: as associações foram alteradas por outra operação desde "
                    "então. Nada foi alterado.",
                    "conflict");
}

// Undoes one whole change, given by its rows, by its id or by both. It checks that the newest
// journal row of each pair belongs to that change, that no row of the change is left out and that
// the caller made it; then it removes what was added and adds back what was removed. The undo is
// journaled as a change of its own, so it can be undone in the same way.
MethodResult desfaz(CallContext& ctx)
{
    const std::string given(trimmed(argString(ctx, 0)));
    PairRows in = pairsArg(ctx, 1, as::ChangesLayout[0].name);
    // Eighteen digits always fit in 64 bits, so the std::stoll() calls on this text below cannot
    // overflow.
    if (!given.empty() && (given.size() > 18 || given.find_first_not_of("0123456789") != std::string::npos))
        badRequest(argLabel(ctx, 0) + " deve ser o número de uma alteração.");
    if (in.pairs.size() == 0 && given.empty())
        badRequest(argLabel(ctx, 1) + " deve ter ao menos uma alteração.");
    db::Session& s = ctx.db;
    db::Transaction tx(s);
    if (in.pairs.size() == 0) {
        // The change's rows as the journal holds them.
        const ds::Table rows = s.queryTable("SELECT IDOPERACAO, CDCLIENTE, CDPRODUTO FROM ASSOCHIST "
                                            "WHERE CDALTERACAO = :ID ORDER BY NRSEQHIST",
                                            {{"ID", static_cast<std::int64_t>(std::stoll(given))}});
        // An id without journal rows gets the same refusal as a change altered since.
        if (rows.rowCount() == 0)
            changedSince();
        checkSize(rows.rowCount(), "associações");
        for (std::size_t r = 0; r < rows.rowCount(); ++r) {
            // A pair twice in one change (removed and added again) is not undone.
            if (!in.pairs.add(rows.at(r, 1), rows.at(r, 2)))
                changedSince();
            in.ops.emplace_back(rows.at(r, 0));
        }
    }

    // The newest journal row of each pair, in the pairs' order.
    const ds::Table latest = s.queryTable(
        "SELECT H.CDALTERACAO, H.IDOPERACAO FROM " + pairsSource(s)
            + " LEFT JOIN ASSOCHIST H ON H.NRSEQHIST = (SELECT MAX(H2.NRSEQHIST) FROM ASSOCHIST H2 "
              "WHERE H2.CDCLIENTE = T.C AND H2.CDPRODUTO = T.P) ORDER BY T.N",
        {in.pairs.param()});
    // The LEFT JOIN keeps a pair that has no journal row, with empty cells, so one row per pair is
    // expected. The loop below relies on it when it uses one index for `latest`, `in.ops` and
    // `in.pairs`.
    if (latest.rowCount() != in.pairs.size())
        throw ds::Error("Erro interno do servidor de aplicação.", "internal", "undo: pair rows differ");
    // There is at least one pair by now, so row 0 exists. Its change id becomes the reference for
    // all the others, and it must equal the given id if there is one.
    const std::string change(latest.at(0, 0));
    if (change.empty() || (!given.empty() && change != given))
        changedSince();
    Pairs toRemove, toAdd;
    for (std::size_t i = 0; i < latest.rowCount(); ++i) {
        // If change 12 added a pair and change 13 removed it, the newest row says 13, and undoing
        // 12 is refused. The operation must match too, since the caller's list states what it
        // believes was done.
        if (latest.at(i, 0) != change || latest.at(i, 1) != in.ops[i])
            changedSince();
        // The direction is reversed here: a pair the change added goes to `toRemove`, a removed
        // one to `toAdd`. The views point into `in.pairs`, which is not modified any more.
        const auto& row = in.pairs.rows[i].as_array();
        const std::string_view c = row[0].as_string(), p = row[1].as_string();
        (in.ops[i] == as::JournalAdded ? toRemove : toAdd).add(c, p);
    }
    // Every row of the change, no more, and the change the caller's own.
    AssocJournal journal(ctx, AssocJournal::Origin::Undo);
    // The count catches a partial list: 3 pairs out of a change of 5 rows are refused. MIN and MAX
    // both equal to the caller's value mean that every row has that author, and the verified flag
    // is compared likewise, so a claimed name does not match one proven by a token.
    const ds::Table made = s.queryTable("SELECT COUNT(*), MIN(NMUSUARIO), MAX(NMUSUARIO), MIN(IDUSUVERIF), "
                                        "MAX(IDUSUVERIF) FROM ASSOCHIST WHERE CDALTERACAO = :ID",
                                        {{"ID", static_cast<std::int64_t>(std::stoll(change))}});
    const std::string verified = journal.verified() ? as::JournalVerified : as::JournalClaimed;
    if (made.rowCount() != 1 || std::stoull(std::string(made.at(0, 0))) != in.pairs.size()
        || made.at(0, 1) != journal.user() || made.at(0, 2) != journal.user() || made.at(0, 3) != verified
        || made.at(0, 4) != verified)
        changedSince();

    if (toRemove.size() > 0) {
        const ds::Table gone = deletePairs(s, toRemove);
        // Fewer: a concurrent change removed one since the check.
        if (gone.rowCount() != toRemove.size())
            changedSince();
        journal.removed(gone);
    }
    if (toAdd.size() > 0) {
        // A client or product deleted since the change is reported by its code instead of as a
        // conflict.
        requireAllExist(s, toAdd);
        const ds::Table back = insertPairs(s, toAdd);
        // Fewer rows mean that a pair was already stored, because insertPairs() skips those
        // without an error.
        if (back.rowCount() != toAdd.size())
            changedSince();
        journal.added(back);
    }
    const std::int64_t id = journal.commit(tx);
    // An undo is all or nothing, so the ignored count is always 0 here.
    return changeAnswer(id, in.pairs.size(), 0);
}

// PosseClientes: the ownership of the clients a change touched and of those listed.
MethodResult posseClientes(CallContext& ctx)
{
    // May be empty, in which case only the listed clients are answered.
    const std::string id(trimmed(argString(ctx, 0)));
    const auto clients = codesArg(ctx, 1, as::ClientsLayout[0].name, true, "clientes");
    std::int64_t change = -1;  // no change: ids start at 1
    if (!id.empty()) {
        // The whole text must be consumed: "12a" stops at the "a" and is refused, as are a
        // negative number and one too large for 64 bits.
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), change);
        if (error != std::errc() || end != id.data() + id.size() || change < 0)
            badRequest(argLabel(ctx, 0) + " deve ser o número de uma alteração.");
    }
    db::Session& s = ctx.db;
    // UNION drops duplicates, so a client both listed and touched by the change comes once. The
    // second column repeats its code when it has at least one association and is empty when it has
    // none. No order is promised.
    return queryPacket(
        ctx,
        "SELECT K.C, CASE WHEN EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = K.C) "
        "THEN K.C ELSE '' END FROM (SELECT T.V AS C FROM "
            + listSource(s) + " UNION SELECT H.CDCLIENTE FROM ASSOCHIST H WHERE H.CDALTERACAO = :ID) K",
        {{"L", db::ValueList{clients}}, {"ID", change}});
}

}  // namespace

// The handlers above are local to this unit and are reached by clients through the names
// registered here, so a new handler has no effect until it gets its own line.
std::unique_ptr<ServerObject> makeAssociacoesObject()
{
    auto o = std::make_unique<ServerObject>(as::Contract);
    o->addMethod(as::ClassificaProdutos, classificaProdutos);
    o->addMethod(as::ClassificaClientes, classificaClientes);
    o->addMethod(as::AdicionaProdutos, adicionaProdutos);
    o->addMethod(as::AdicionaClientes, adicionaClientes);
    o->addMethod(as::CopiaProdutos, copiaProdutos);
    o->addMethod(as::ExcluiAssociacoes, excluiAssociacoes);
    o->addMethod(as::Desfaz, desfaz);
    o->addMethod(as::PosseClientes, posseClientes);
    addHistoricoMethods(*o);
    addFiltroMethods(*o);
    return o;
}

}  // namespace server
