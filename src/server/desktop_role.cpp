/*
 * Prepares a PostgreSQL role for read-only access, working as a fixed sequence on one session.
 * Checks come first, so a refused name or role is left unaltered. Then the role is created or
 * altered, and its settings and privileges are rebuilt from a cleared state. Running it again on
 * the same role therefore reaches the same privileges.
 */
#include "server/desktop_role.h"

#include "dataset/errors.h"

namespace server {

namespace {

// Runs the statement that `format` (PostgreSQL's, quoting names with %I and texts with %L)
// builds from `params`: role names and passwords cannot be bound as parameters of DDL.
void executeFormatted(db::Session& session, const std::string& format, const db::Params& params)
{
    // The server quotes the values and returns the finished statement as text, which then runs as
    // a second call. `format` itself is pasted in raw, so outside values must come through
    // `params`: a role a"b becomes "a""b" under %I.
    const auto statement = session.queryValue("SELECT format(" + format + ")", params);
    session.execute(statement.value());
}

}  // namespace

void createDesktopRole(db::Session& session, const std::string& name,
                       const std::optional<std::string>& password)
{
    if (session.kind() != db::Kind::PostgreSQL)
        throw ds::Error(
            "O papel do desktop (--desktop-role) só existe no PostgreSQL: no SQLite o desktop lê o "
            "arquivo do banco na própria máquina.");
    // PostgreSQL by default cuts identifiers at 63 bytes and reserves the pg_ prefix for its own
    // roles.
    if (name.empty() || name.size() > 63 || name.starts_with("pg_"))
        throw ds::Error("Nome de papel do desktop inválido: \"" + name + "\".");
    const db::Params role{{"ROLE", name}};
    db::Transaction tx(session);
    const bool exists = session.queryValue("SELECT 1 FROM pg_roles WHERE rolname = :ROLE", role).has_value();
    if (exists) {
        // An owner can grant itself back whatever is revoked below, so a single owned object is
        // enough to refuse.
        const auto owned = session.queryValue("SELECT (SELECT count(*) FROM pg_class WHERE relowner = r.oid)"
                                              " + (SELECT count(*) FROM pg_namespace WHERE nspowner = r.oid)"
                                              " + (SELECT count(*) FROM pg_proc WHERE proowner = r.oid)"
                                              " + (SELECT count(*) FROM pg_type WHERE typowner = r.oid)"
                                              " FROM pg_roles r WHERE r.rolname = :ROLE",
                                              role);
        if (owned.value_or("0") != "0")
            throw ds::Error("O papel \"" + name
                            + "\" já é dono de objetos deste banco de dados; o papel do desktop não pode ser "
                              "dono de nada. Escolha outro nome.");
    }
    // Each attribute is spelled out because ALTER ROLE leaves unnamed ones as they were.
    const std::string attributes =
        " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS INHERIT";
    // format() accepts arguments of any type, so the cast gives the bound parameter one.
    executeFormatted(session,
                     std::string("'") + (exists ? "ALTER" : "CREATE") + " ROLE %I" + attributes
                         + "', CAST(:ROLE AS TEXT)",
                     role);
    if (password)
        executeFormatted(session, "'ALTER ROLE %I PASSWORD %L', CAST(:ROLE AS TEXT), CAST(:PASSWORD AS TEXT)",
                         {{"ROLE", name}, {"PASSWORD", *password}});
    executeFormatted(
        session,
        "'ALTER ROLE %I IN DATABASE %I SET default_transaction_read_only = on', CAST(:ROLE AS TEXT), "
        "current_database()",
        role);
    executeFormatted(session, "'GRANT CONNECT ON DATABASE %I TO %I', current_database(), CAST(:ROLE AS TEXT)",
                     role);
    executeFormatted(session, "'GRANT USAGE ON SCHEMA %I TO %I', current_schema(), CAST(:ROLE AS TEXT)",
                     role);
    // Must precede the GRANT SELECT below, which it would otherwise undo.
    executeFormatted(session,
                     "'REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM %I', current_schema(), CAST(:ROLE AS TEXT)",
                     role);
    executeFormatted(
        session, "'REVOKE ALL ON ALL SEQUENCES IN SCHEMA %I FROM %I', current_schema(), CAST(:ROLE AS TEXT)",
        role);
    std::string tables;
    for (std::string_view t : kDesktopTables)
        tables += (tables.empty() ? "" : ", ") + std::string(t);
    executeFormatted(session, "'GRANT SELECT ON " + tables + " TO %I', CAST(:ROLE AS TEXT)", role);
    tx.commit();
}

}  // namespace server
