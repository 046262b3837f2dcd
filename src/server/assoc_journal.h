#pragma once
// AssocJournal: the rows of one change to PRODUTOCLIENTE for the association journal (table
// ASSOCHIST; its columns and codes are in contracts/associacoes.h). Every method that adds or
// removes associations notes each one it really added or removed, then commits its transaction
// through commit(), which writes the rows in that same transaction: a change rolled back leaves
// no row, and no change commits without its rows.
//
// The author is the call's: the user its token names (verified), else the user the client
// claims (unverified), else nobody (empty, unverified).

#include "db/database.h"
#include "server/server_object.h"

#include <boost/json/array.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// `at` in UTC as the journal writes DTALTERACAO: "YYYY-MM-DD HH:MM:SS.mmm".
std::string journalTime(std::chrono::system_clock::time_point at);

// The author the journal records for the call `ctx` (see above): NMUSUARIO, and whether the
// call's token named it (IDUSUVERIF).
struct JournalAuthor {
    std::string user;
    bool verified = false;
};
JournalAuthor journalAuthor(const CallContext& ctx);

// The statements AssocJournal::commit() runs on a database of one kind: the next change id (one
// value), and the insert of a change's rows, binding ID, USUARIO, VERIF, DT, ORIGEM and ROWS (a
// JSON array of [IDOPERACAO, CDCLIENTE, CDPRODUTO], written in its order).
struct JournalSql {
    const char* nextId;
    const char* insertRows;
};
const JournalSql& journalSql(db::Kind kind);

class AssocJournal {
public:
    enum class Origin { Single, Bulk, Undo };

    AssocJournal(const CallContext& ctx, Origin origin);

    // Notes an association the change added or removed, in the order made.
    void added(std::string_view cdCliente, std::string_view cdProduto);
    void removed(std::string_view cdCliente, std::string_view cdProduto);
    // Notes every row of `pairs`: CDCLIENTE in column 0, CDPRODUTO in column 1.
    void added(const ds::Table& pairs);
    void removed(const ds::Table& pairs);
    // Notes the pairs (cdClientes[i], cdProdutos[i]); the lists are of one length.
    void added(const db::ValueList& cdClientes, const db::ValueList& cdProdutos);

    std::size_t size() const noexcept { return m_rows.size(); }
    // The change's author as recorded: NMUSUARIO, and whether the call's token named it.
    const std::string& user() const noexcept { return m_author.user; }
    bool verified() const noexcept { return m_author.verified; }

    // Writes the noted rows as one change with a new change id, then commits `tx`, the change's
    // own transaction on the session of the call. Returns the change id, or 0 when nothing was
    // noted (nothing is written; the transaction is committed all the same). A failure throws
    // before the commit, so `tx` rolls the change back.
    std::int64_t commit(db::Transaction& tx);

private:
    void note(const char* op, std::string_view cdCliente, std::string_view cdProduto);

    db::Session& m_db;
    Origin m_origin;
    JournalAuthor m_author;
    boost::json::array m_rows;  // [IDOPERACAO, CDCLIENTE, CDPRODUTO] per row, in order
};

}  // namespace server
