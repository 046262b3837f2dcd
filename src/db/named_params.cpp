/*
 * Finds the :NAME parameters in SQL text and pairs them with the caller's values. A single
 * left-to-right scan steps over strings, quoted identifiers and comments, so a colon inside them
 * is plain text. The same scan serves listing names and rewriting, so both agree on which names
 * exist and in what order. That order is the contract with the binding step: the name at index 0
 * is position 1 in the rewritten text, and its value comes first in the bound list.
 */
#include "db/named_params_p.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <cctype>

namespace db::detail {
namespace {

// A digit cannot start a name, so the colon in 12:30 stays text. The cast matters because the
// cctype functions are undefined for negative char values.
bool isIdentStart(char c) noexcept { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

bool isIdentChar(char c) noexcept { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Index just past the quoted run that starts at sql[i] (the opening `quote`); a doubled closing
// quote stands for itself. With `backslash`, a backslash escapes the next character.
std::size_t skipQuoted(std::string_view sql, std::size_t i, char close, bool backslash)
{
    ++i;
    while (i < sql.size()) {
        const char c = sql[i];
        if (backslash && c == '\\') {
            // May step past the end when the backslash is the last character; the loop then stops
            // and the final return gives sql.size().
            i += 2;
            continue;
        }
        ++i;
        if (c == close) {
            // In 'it''s' the second quote of the pair is skipped and the run goes on. A bracketed
            // name ends at its first ].
            if (i < sql.size() && sql[i] == close && close != ']') {
                ++i;
                continue;
            }
            return i;
        }
    }
    return sql.size();
}

// PostgreSQL dollar quoting: $tag$ ... $tag$. Returns 0 when sql[i] does not open one.
std::size_t skipDollarQuoted(std::string_view sql, std::size_t i)
{
    std::size_t j = i + 1;
    if (j < sql.size() && isIdentStart(sql[j])) {
        while (j < sql.size() && isIdentChar(sql[j]))
            ++j;
    }
    if (j >= sql.size() || sql[j] != '$')
        return 0;
    // The tag keeps both dollar signs. For $a$x$a$ at i = 0, j is 2, the tag is $a$, the search
    // from 3 finds 4, and the result is 4 + 3 = 7.
    const std::string_view tag = sql.substr(i, j - i + 1);
    const std::size_t end = sql.find(tag, j + 1);
    return end == std::string_view::npos ? sql.size() : end + tag.size();
}

}  // namespace

bool sameNameCi(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        // Bytes outside a-z are left alone whatever the locale, so multi-byte UTF-8 characters
        // survive: "ação" becomes "AçãO".
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

namespace {

struct Scanned {
    std::vector<std::string> names;  // distinct, in order of first use
    bool positionalMark = false;     // "$1" on PostgreSQL
};

// The one reading of SQL text for parameters. Appends to `rewritten` (when given) the text with
// each ":NAME" replaced by its position ("?N" on SQLite, "$N" on PostgreSQL).
Scanned scan(std::string_view sql, Kind kind, std::string* rewritten)
{
    const bool pg = kind == Kind::PostgreSQL;
    Scanned out;
    std::size_t i = 0;
    // Copies sql[i, end) and moves i to end in one step, so no text is lost or repeated. Callers
    // pass an end beyond i, which keeps the loop advancing.
    auto copyTo = [&](std::size_t end) {
        if (rewritten)
            rewritten->append(sql.substr(i, end - i));
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        // A $ that follows an identifier character belongs to that identifier, as in tab$x, and
        // opens no dollar quote.
        const bool afterIdent = i > 0 && (isIdentChar(sql[i - 1]) || sql[i - 1] == '$');
        if (c == '\'') {
            // Backslash escapes count only when the E stands alone before the quote, as in
            // E'a\'b', not when it ends a longer word.
            const bool escaped = pg && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e')
                && !(i > 1 && (isIdentChar(sql[i - 2]) || sql[i - 2] == '$'));
            copyTo(skipQuoted(sql, i, '\'', escaped));
        } else if (c == '"') {
            copyTo(skipQuoted(sql, i, '"', false));
        } else if (!pg && c == '`') {
            copyTo(skipQuoted(sql, i, '`', false));
        } else if (!pg && c == '[') {
            copyTo(skipQuoted(sql, i, ']', false));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t nl = sql.find('\n', i);
            copyTo(nl == std::string_view::npos ? sql.size() : nl);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            copyTo(end == std::string_view::npos ? sql.size() : end + 2);
        } else if (pg && c == '$' && !afterIdent) {
            if (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
                out.positionalMark = true;
            const std::size_t end = skipDollarQuoted(sql, i);
            copyTo(end ? end : i + 1);
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            // Both colons of a cast such as x::text are consumed together; otherwise the second
            // would make :text a parameter.
            copyTo(i + 2);
        } else if (c == ':' && i + 1 < sql.size() && isIdentStart(sql[i + 1])) {
            std::size_t j = i + 1;
            while (j < sql.size() && isIdentChar(sql[j]))
                ++j;
            const std::string_view name = sql.substr(i + 1, j - i - 1);
            std::size_t pos = 0;
            // With a = :ID, b = :x, c = :id the names are ID and x, and on SQLite the text becomes
            // a = ?1, b = ?2, c = ?1. The first spelling is the one kept.
            while (pos < out.names.size() && !sameNameCi(out.names[pos], name))
                ++pos;
            if (pos == out.names.size())
                out.names.emplace_back(name);
            if (rewritten) {
                *rewritten += pg ? '$' : '?';
                *rewritten += std::to_string(pos + 1);
            }
            i = j;
        } else {
            copyTo(i + 1);
        }
    }
    return out;
}

}  // namespace

PositionalSql toPositional(std::string_view sql, Kind kind)
{
    PositionalSql out;
    out.text.reserve(sql.size() + 8);
    Scanned scanned = scan(sql, kind, &out.text);
    // "$1" written in the SQL would alias the positions named parameters are given.
    if (scanned.positionalMark)
        throw Error("Parâmetros do comando SQL devem ser nomeados (:NOME).", {}, std::string(sql));
    out.names = std::move(scanned.names);
    return out;
}

std::vector<BoundValue> bindValues(const PositionalSql& sql, const Params& params,
                                   std::vector<std::string>& storage)
{
    std::vector<BoundValue> values(sql.names.size());
    // Each position adds at most one string, so the reserved room rules out a reallocation, which
    // could move short strings and leave earlier views dangling.
    storage.clear();
    storage.reserve(sql.names.size());  // string_views into storage must stay valid
    for (std::size_t pos = 0; pos < sql.names.size(); ++pos) {
        const Param* found = nullptr;
        // The search continues after a match to catch duplicates. Params whose name is not in the
        // SQL are ignored.
        for (const Param& p : params) {
            if (!sameNameCi(p.name, sql.names[pos]))
                continue;
            if (found)
                throw Error("Parâmetro informado mais de uma vez: " + sql.names[pos]);
            found = &p;
        }
        if (!found)
            throw Error("Parâmetro não informado: " + sql.names[pos]);
        // Starts out null and stays so when the value is none of the kinds tested below.
        BoundValue& v = values[pos];
        if (const auto* s = std::get_if<std::string>(&found->value)) {
            v.null = false;
            // Points into the caller's params, which must therefore outlive the returned values,
            // as storage must.
            v.text = *s;
        } else if (const auto* n = std::get_if<std::int64_t>(&found->value)) {
            v.null = false;
            v.text = storage.emplace_back(std::to_string(*n));
        } else if (const auto* list = std::get_if<ValueList>(&found->value)) {
            // A whole list takes one position: A and B bind as ["A","B"], and an empty list as []
            // rather than null.
            boost::json::array a;
            a.reserve(list->values.size());
            for (const std::string& code : list->values) {
                // No database keeps a NUL inside a text; PostgreSQL's json refuses its escape.
                if (code.find('\0') != std::string::npos)
                    throw Error("Valor de lista com caractere nulo não é aceito.", "bad_request");
                a.emplace_back(boost::json::string_view(code.data(), code.size()));
            }
            v.null = false;
            v.text = storage.emplace_back(boost::json::serialize(a));
        }
    }
    return values;
}

}  // namespace db::detail

namespace db {

std::vector<std::string> paramNames(std::string_view sql, Kind kind)
{
    // With no output string nothing is rewritten, and a "$1" in the text is not refused here as it
    // is in toPositional().
    return detail::scan(sql, kind, nullptr).names;
}

}  // namespace db
