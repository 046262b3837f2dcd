// Session work on SQLite through the C API, on the sqlite3* handle SOCI opened.
#include "db/native_p.h"

#include <sqlite3.h>

#include <memory>

namespace db::detail {
namespace {

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view sql)
{
    const std::string msg = sqlite3_errmsg(db);
    const int ext = sqlite3_extended_errcode(db);
    std::string detail = msg;
    if (!sql.empty()) {
        detail += " | SQL: ";
        detail += sql;
    }
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw Error("Registro já existe no banco de dados: " + msg, "conflict", detail);
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw Error("Banco de dados ocupado; tente novamente: " + msg, "unavailable", detail);
    throw Error("Erro no banco de dados: " + msg, {}, detail);
}

bool blank(std::string_view s)
{
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';')
            return false;
    }
    return true;
}

StmtPtr prepare(sqlite3* db, const Statement& st)
{
    const std::string& text = st.positional.text;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &raw, &tail);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK)
        fail(db, rc, st.sql);
    if (!stmt)
        throw Error("Comando SQL vazio.");
    const std::string_view rest(tail, text.data() + text.size() - tail);
    if (!blank(rest)) {
        sqlite3_stmt* next = nullptr;
        const int rc2 = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next,
                                           nullptr);
        StmtPtr nextPtr(next);
        if (rc2 != SQLITE_OK || nextPtr)
            throw Error("Só um comando SQL é aceito por vez.", {}, std::string(st.sql));
    }
    const int expected = static_cast<int>(st.values.size());
    if (sqlite3_bind_parameter_count(stmt.get()) != expected)
        throw Error("Parâmetros do comando SQL devem ser nomeados (:NOME).", {},
                    std::string(st.sql));
    for (int i = 0; i < expected; ++i) {
        const BoundValue& v = st.values[static_cast<std::size_t>(i)];
        const int brc = v.null
            ? sqlite3_bind_null(stmt.get(), i + 1)
            : sqlite3_bind_text64(stmt.get(), i + 1, v.text.data(), v.text.size(), SQLITE_STATIC,
                                  SQLITE_UTF8);
        if (brc != SQLITE_OK)
            fail(db, brc, st.sql);
    }
    return stmt;
}

} // namespace

void sqliteConfigure(void* handle)
{
    auto* db = static_cast<sqlite3*>(handle);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    const int rc = sqlite3_exec(db,
                                "PRAGMA journal_mode=WAL;"
                                "PRAGMA synchronous=FULL;"
                                "PRAGMA foreign_keys=ON;",
                                nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Error("Não foi possível abrir o banco de dados: " + msg,
                    (rc & 0xff) == SQLITE_BUSY ? "unavailable" : "", msg);
    }
}

long long sqliteExecute(void* handle, const Statement& st)
{
    auto* db = static_cast<sqlite3*>(handle);
    StmtPtr stmt = prepare(db, st);
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(db, rc, st.sql);
    // sqlite3_changes() keeps the last DML statement's count through DDL; it is this
    // statement's own count (triggers' rows excluded) only when something changed.
    if (sqlite3_total_changes64(db) == before)
        return 0;
    return static_cast<long long>(sqlite3_changes64(db));
}

void sqliteQuery(void* handle, const Statement& st, ds::RowSink& sink, const FieldHints& hints)
{
    auto* db = static_cast<sqlite3*>(handle);
    StmtPtr stmt = prepare(db, st);
    sqlite3_stmt* s = stmt.get();
    const int n = sqlite3_column_count(s);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(s, i);
        names.push_back(upperAscii(name ? name : ""));
    }
    sink.fields(describeFields(std::move(names), hints));
    std::vector<std::string_view> values(static_cast<std::size_t>(n));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            values[static_cast<std::size_t>(i)] = text
                ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
                : std::string_view();
        }
        sink.row(values);
    }
    if (rc != SQLITE_DONE)
        fail(db, rc, st.sql);
}

void sqliteScript(void* handle, std::string_view script)
{
    auto* db = static_cast<sqlite3*>(handle);
    const std::string text(script);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw Error("Erro ao executar script no banco de dados: " + msg,
                    (rc & 0xff) == SQLITE_BUSY ? "unavailable" : "", msg);
    }
}

} // namespace db::detail
