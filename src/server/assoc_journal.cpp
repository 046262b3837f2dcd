/*
 * Collects the association changes of one call in memory and writes them to ASSOCHIST with a
 * single INSERT, right before the caller's transaction commits. Every overload for additions and
 * removals ends in note(), which appends one three-element row to m_rows. commit() then fetches a
 * change id, binds the author, time and origin once and the rows as one JSON parameter, and checks
 * the row count. The statements depend on the session's database kind. Callers note what they
 * changed first and call commit() last, in place of committing the transaction themselves.
 */
#include "server/assoc_journal.h"

#include "contracts/associacoes.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace server {

namespace {

namespace as = contracts::associacoes;

const char* originCode(AssocJournal::Origin origin)
{
    switch (origin) {
    case AssocJournal::Origin::Single: return as::JournalSingle;
    case AssocJournal::Origin::Bulk: return as::JournalBulk;
    case AssocJournal::Origin::Undo: return as::JournalUndo;
    }
    // Reached only by a value outside the enumeration, because the switch covers every named
    // origin.
    return as::JournalSingle;
}

std::string utcNow() { return journalTime(std::chrono::system_clock::now()); }

// One statement writes every row of a change from the JSON array :ROWS.
constexpr const char* kSqliteInsert =
    "INSERT INTO ASSOCHIST (CDALTERACAO, IDOPERACAO, CDCLIENTE, CDPRODUTO, NMUSUARIO, IDUSUVERIF, "
    "DTALTERACAO, IDORIGEM) "
    "SELECT :ID, json_extract(R.value, '$[0]'), json_extract(R.value, '$[1]'), json_extract(R.value, "
    "'$[2]'), "
    ":USUARIO, :VERIF, :DT, :ORIGEM FROM json_each(:ROWS) R ORDER BY R.key";
// WITH ORDINALITY numbers the array elements, so ORDER BY R.N inserts the rows in the order they
// were noted, as R.key does for SQLite. The undo reads a change back by NRSEQHIST and relies on
// that order.
constexpr const char* kPgInsert =
    "INSERT INTO ASSOCHIST (CDALTERACAO, IDOPERACAO, CDCLIENTE, CDPRODUTO, NMUSUARIO, IDUSUVERIF, "
    "DTALTERACAO, IDORIGEM) "
    "SELECT CAST(:ID AS BIGINT), R.V ->> 0, R.V ->> 1, R.V ->> 2, CAST(:USUARIO AS VARCHAR), "
    "CAST(:VERIF AS VARCHAR), CAST(:DT AS TIMESTAMP), CAST(:ORIGEM AS VARCHAR) "
    "FROM json_array_elements(CAST(:ROWS AS json)) WITH ORDINALITY AS R(V, N) ORDER BY R.N";

}  // namespace

const JournalSql& journalSql(db::Kind kind)
{
    // SQLite writers hold the database's write lock from BEGIN IMMEDIATE on, so the next id is
    // read safely inside the transaction.
    static const JournalSql sqlite{"SELECT COALESCE(MAX(CDALTERACAO), 0) + 1 FROM ASSOCHIST", kSqliteInsert};
    // A sequence gives concurrent sessions different ids without a lock; a change rolled back
    // after this leaves a gap in the numbers.
    static const JournalSql pg{"SELECT nextval('SQASSOCALTERACAO')", kPgInsert};
    return kind == db::Kind::PostgreSQL ? pg : sqlite;
}

std::string journalTime(std::chrono::system_clock::time_point at)
{
    // Whole seconds go through gmtime_r and the remainder is printed apart: 1500 ms gives 1 s and
    // 500, so "1970-01-01 00:00:01.500".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

JournalAuthor journalAuthor(const CallContext& ctx)
{
    // The token's user wins even when the client also claims a name.
    if (ctx.caller)
        return {*ctx.caller, true};
    if (ctx.claimed)
        return {*ctx.claimed, false};
    return {};
}

// The session is held by reference and must outlive the journal. The author is settled here, so
// callers can read it before commit().
AssocJournal::AssocJournal(const CallContext& ctx, Origin origin)
    : m_db(ctx.db), m_origin(origin), m_author(journalAuthor(ctx))
{}

void AssocJournal::note(const char* op, std::string_view cdCliente, std::string_view cdProduto)
{
    // The insert statements read these elements by position: 0, 1 and 2. The codes are copied, so
    // the caller's table may be gone by the time commit() runs.
    boost::json::array row;
    row.reserve(3);
    row.emplace_back(op);
    row.emplace_back(boost::json::string(cdCliente));
    row.emplace_back(boost::json::string(cdProduto));
    m_rows.emplace_back(std::move(row));
}

void AssocJournal::added(std::string_view cdCliente, std::string_view cdProduto)
{
    note(as::JournalAdded, cdCliente, cdProduto);
}

void AssocJournal::removed(std::string_view cdCliente, std::string_view cdProduto)
{
    note(as::JournalRemoved, cdCliente, cdProduto);
}

void AssocJournal::added(const ds::Table& pairs)
{
    for (std::size_t r = 0; r < pairs.rowCount(); ++r)
        added(pairs.at(r, 0), pairs.at(r, 1));
}

void AssocJournal::removed(const ds::Table& pairs)
{
    for (std::size_t r = 0; r < pairs.rowCount(); ++r)
        removed(pairs.at(r, 0), pairs.at(r, 1));
}

void AssocJournal::added(const db::ValueList& cdClientes, const db::ValueList& cdProdutos)
{
    // Checked before the first note, so a mismatch leaves the journal as it was.
    if (cdClientes.values.size() != cdProdutos.values.size())
        throw std::logic_error("AssocJournal::added: lists of different lengths");
    for (std::size_t i = 0; i < cdClientes.values.size(); ++i)
        added(cdClientes.values[i], cdProdutos.values[i]);
}

std::int64_t AssocJournal::commit(db::Transaction& tx)
{
    // No id is fetched for an empty change, which leaves 0 free to mean that nothing was recorded.
    if (m_rows.empty()) {
        tx.commit();
        return 0;
    }
    const JournalSql& sql = journalSql(m_db.kind());
    const auto next = m_db.queryValue(sql.nextId);
    if (!next)
        throw ds::Error("Erro interno do servidor de aplicação.", "internal", "no change id");
    const std::int64_t id = std::stoll(*next);
    const long long written =
        m_db.execute(sql.insertRows,
                     {{"ID", id},
                      {"USUARIO", m_author.user},
                      {"VERIF", std::string(m_author.verified ? as::JournalVerified : as::JournalClaimed)},
                      {"DT", utcNow()},
                      {"ORIGEM", std::string(originCode(m_origin))},
                      {"ROWS", boost::json::serialize(m_rows)}});
    // Compared before the commit, so a short write throws while the change can still be rolled
    // back.
    if (static_cast<std::size_t>(written) != m_rows.size())
        throw ds::Error("Erro interno do servidor de aplicação.", "internal",
                        "journal wrote " + std::to_string(written) + " of " + std::to_string(m_rows.size()));
    tx.commit();
    // Cleared only after the commit succeeded, so the same rows are not written again by a later
    // call.
    m_rows.clear();
    return id;
}

}  // namespace server
