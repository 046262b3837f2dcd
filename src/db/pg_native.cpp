// Session work on PostgreSQL through libpq, on the PGconn* SOCI opened. Parameters travel as
// text with their type left to the server; results come back as text, one row at a time.
#include "db/native_p.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace db::detail {
namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The error a failed result (or, with no result, the connection) reports.
Error errorOf(PGconn* conn, const PGresult* r, std::string_view sql,
              std::string_view generic = "Erro no banco de dados: ")
{
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string msg = primary ? std::string(primary) : trimmed(PQerrorMessage(conn));
    std::string detail = r ? trimmed(PQresultErrorMessage(r)) : msg;
    if (detail.empty())
        detail = msg;
    if (!sql.empty()) {
        detail += " | SQL: ";
        detail += sql;
    }
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view sqlState = state ? state : "";
    if (sqlState == "23505")
        return Error("Registro já existe no banco de dados: " + msg, "conflict", detail);
    if (PQstatus(conn) == CONNECTION_BAD || sqlState.starts_with("08")
        || sqlState.starts_with("57P"))
        return Error("Banco de dados indisponível: " + msg, "unavailable", detail);
    return Error(std::string(generic) + msg, {}, detail);
}

struct ParamArrays {
    std::vector<const char*> values;
};

// libpq reads text parameters up to their terminating NUL: each view must end where its string
// does (they all point at whole std::strings) and hold no NUL of its own.
ParamArrays paramArrays(const Statement& st)
{
    ParamArrays a;
    a.values.reserve(st.values.size());
    for (const BoundValue& v : st.values) {
        if (v.null) {
            a.values.push_back(nullptr);
            continue;
        }
        if (v.text.find('\0') != std::string_view::npos)
            throw Error("Valor de parâmetro com caractere nulo não é aceito.");
        a.values.push_back(v.text.data());
    }
    return a;
}

void cancelAndDrain(PGconn* conn) noexcept
{
    if (PGcancel* cancel = PQgetCancel(conn)) {
        char buf[256];
        PQcancel(cancel, buf, sizeof buf);
        PQfreeCancel(cancel);
    }
    while (PGresult* r = PQgetResult(conn))
        PQclear(r);
}

std::vector<ds::FieldDesc> fieldsOf(const PGresult* r, const FieldHints& hints)
{
    const int n = PQnfields(r);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        names.push_back(upperAscii(PQfname(r, i)));
    return describeFields(std::move(names), hints);
}

} // namespace

void pgConfigure(void* handle)
{
    auto* conn = static_cast<PGconn*>(handle);
    // Notices (NOTICE, WARNING) are the server's chatter, not failures: a library does not
    // print them on the process's stderr.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    if (PQsetClientEncoding(conn, "UTF8") != 0)
        throw errorOf(conn, nullptr, {});
    // The named-parameter scanner reads '' strings the standard way; dates travel as ISO.
    ResultPtr r(PQexec(conn, "SET DateStyle TO ISO, YMD; SET standard_conforming_strings TO on"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw errorOf(conn, r.get(), {});
}

long long pgExecute(void* handle, const Statement& st)
{
    auto* conn = static_cast<PGconn*>(handle);
    const ParamArrays a = paramArrays(st);
    ResultPtr r(PQexecParams(conn, st.positional.text.c_str(), static_cast<int>(a.values.size()),
                             nullptr, a.values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw errorOf(conn, r.get(), st.sql);
    return std::atoll(PQcmdTuples(r.get()));
}

void pgQuery(void* handle, const Statement& st, ds::RowSink& sink, const FieldHints& hints)
{
    auto* conn = static_cast<PGconn*>(handle);
    const ParamArrays a = paramArrays(st);
    if (!PQsendQueryParams(conn, st.positional.text.c_str(), static_cast<int>(a.values.size()),
                           nullptr, a.values.data(), nullptr, nullptr, 0))
        throw errorOf(conn, nullptr, st.sql);
    PQsetSingleRowMode(conn);

    std::optional<Error> failure;
    bool described = false;
    std::vector<std::string_view> values;
    try {
        while (PGresult* raw = PQgetResult(conn)) {
            ResultPtr r(raw);
            switch (PQresultStatus(raw)) {
            case PGRES_SINGLE_TUPLE: {
                if (!described) {
                    sink.fields(fieldsOf(raw, hints));
                    values.resize(static_cast<std::size_t>(PQnfields(raw)));
                    described = true;
                }
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const int col = static_cast<int>(i);
                    values[i] = PQgetisnull(raw, 0, col)
                        ? std::string_view()
                        : std::string_view(PQgetvalue(raw, 0, col),
                                           static_cast<std::size_t>(PQgetlength(raw, 0, col)));
                }
                sink.row(values);
                break;
            }
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
                if (!described && !failure) {
                    sink.fields(fieldsOf(raw, hints));
                    described = true;
                }
                break;
            default:
                // Keep reading until libpq has handed over every result, so the connection is
                // free for the next statement; the first failure is the one reported.
                if (!failure)
                    failure = errorOf(conn, raw, st.sql);
                break;
            }
        }
    } catch (...) {
        cancelAndDrain(conn);
        throw;
    }
    if (failure)
        throw *failure;
}

void pgCommit(void* handle)
{
    auto* conn = static_cast<PGconn*>(handle);
    ResultPtr r(PQexec(conn, "COMMIT"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw errorOf(conn, r.get(), "COMMIT");
    if (std::string_view(PQcmdStatus(r.get())) != "COMMIT")
        throw Error("Transação desfeita pelo banco de dados: um comando dela falhou; nada foi "
                    "gravado.",
                    {}, std::string("COMMIT answered ") + PQcmdStatus(r.get()));
}

void pgScript(void* handle, std::string_view script)
{
    auto* conn = static_cast<PGconn*>(handle);
    const std::string text(script);
    ResultPtr r(PQexec(conn, text.c_str()));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        throw errorOf(conn, r.get(), {}, "Erro ao executar script no banco de dados: ");
}

} // namespace db::detail
