#include "server/schema.h"

#include <algorithm>
#include <cctype>

namespace server {

namespace {

// The PostgreSQL advisory lock that init's migrations take (a number of this system's own).
constexpr long long kSchemaLock = 5300530053;

bool hasVersionTable(db::Session& session)
{
    const char* sql = session.kind() == db::Kind::PostgreSQL
        ? "SELECT COUNT(*) FROM information_schema.tables "
          "WHERE table_schema = current_schema() AND table_name = 'schemaversao'"
        : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'SCHEMAVERSAO'";
    auto n = session.queryValue(sql);
    return n && *n != "0";
}

// Whether `stmt` (up to a semicolon) is a whole statement: not when the semicolon falls inside a
// trigger's BEGIN ... END block (SQLite).
bool wholeStatement(std::string_view stmt)
{
    std::string up(stmt);
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) {
        return std::isspace(c) ? ' ' : static_cast<char>(std::toupper(c));
    });
    const auto first = up.find_first_not_of(' ');
    const auto last = up.find_last_not_of(' ');
    if (first == std::string::npos || up.compare(first, 15, "CREATE TRIGGER ") != 0
        || up.find(" BEGIN ") == std::string::npos)
        return true;
    return last >= 3 && up.compare(last - 3, 4, " END") == 0;
}

// The statements of a script, comments removed, split at the semicolons that end statements.
// The scripts keep semicolons out of comments and string literals, so this split is exact for
// them.
std::vector<std::string> statementsOf(std::string_view script)
{
    std::string text;
    text.reserve(script.size());
    std::size_t pos = 0;
    while (pos < script.size()) {
        auto end = script.find('\n', pos);
        if (end == std::string_view::npos)
            end = script.size();
        auto line = script.substr(pos, end - pos);
        auto dash = line.find("--");
        text.append(line.substr(0, dash));
        text.push_back('\n');
        pos = end + 1;
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto semi = text.find(';', start);
        while (semi != std::string::npos
               && !wholeStatement(std::string_view(text).substr(start, semi - start)))
            semi = text.find(';', semi + 1);
        std::string stmt = text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        auto first = stmt.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            auto last = stmt.find_last_not_of(" \t\r\n");
            out.push_back(stmt.substr(first, last - first + 1));
        }
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return out;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

}  // namespace

int latestSchemaVersion(db::Kind kind)
{
    auto scripts = schemaScripts(kind);
    return scripts.empty() ? 0 : scripts.back().version;
}

int currentSchemaVersion(db::Session& session)
{
    if (!hasVersionTable(session))
        return 0;
    auto v = session.queryValue("SELECT MAX(VERSAO) FROM SCHEMAVERSAO");
    if (!v || v->empty())
        return 0;
    return std::stoi(*v);
}

void initSchema(db::Session& session)
{
    const int current = currentSchemaVersion(session);
    const int latest = latestSchemaVersion(session.kind());
    if (current > latest)
        throw ds::Error("O esquema do banco de dados (versão " + std::to_string(current)
                            + ") é mais novo que o deste servidor (versão " + std::to_string(latest)
                            + "); atualize o servidor de aplicação.",
                        "unavailable");
    for (const auto& script : schemaScripts(session.kind())) {
        if (script.version <= current)
            continue;
        db::Transaction tx(session);
        // Several servers on one database may run init at once (each service's start): the
        // versions are brought in one transaction at a time (SQLite: the write lock its
        // transactions take at once; PostgreSQL: a lock held to the end of the transaction),
        // and one another init brought in meanwhile is not run again.
        if (session.kind() == db::Kind::PostgreSQL)
            session.execute("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")");
        if (currentSchemaVersion(session) >= script.version)
            continue;
        for (const auto& stmt : statementsOf(script.sql))
            session.execute(stmt);
        session.execute("INSERT INTO SCHEMAVERSAO (VERSAO) VALUES (:VERSAO)",
                        {{"VERSAO", std::int64_t{script.version}}});
        tx.commit();
    }
}

void checkSchema(db::Session& session)
{
    const int current = currentSchemaVersion(session);
    const int latest = latestSchemaVersion(session.kind());
    if (current < latest)
        throw ds::Error("O esquema do banco de dados está desatualizado (versão " + std::to_string(current)
                            + ", esperada " + std::to_string(latest) + "); execute 'appserver init'.",
                        "unavailable");
    if (current > latest)
        throw ds::Error("O esquema do banco de dados (versão " + std::to_string(current)
                            + ") é mais novo que o deste servidor (versão " + std::to_string(latest)
                            + "); atualize o servidor de aplicação.",
                        "unavailable");
}

std::vector<IndexDefinition> secondaryIndexes(db::Kind kind)
{
    std::vector<IndexDefinition> out;
    // The name following `keyword` (and an optional IF [NOT] EXISTS) at the start of `up`.
    const auto nameAfter = [](const std::string& stmt, const std::string& up, std::size_t p) {
        for (const char* opt : {"IF NOT EXISTS ", "IF EXISTS "}) {
            const std::size_t n = std::char_traits<char>::length(opt);
            if (up.compare(p, n, opt) == 0)
                p += n;
        }
        auto end = up.find_first_of(" \t\r\n", p);
        return upper(stmt.substr(p, end == std::string::npos ? std::string::npos : end - p));
    };
    for (const auto& script : schemaScripts(kind)) {
        for (auto& stmt : statementsOf(script.sql)) {
            const std::string up = upper(stmt);
            if (up.rfind("CREATE INDEX ", 0) == 0) {
                out.push_back({nameAfter(stmt, up, 13), stmt});
            } else if (up.rfind("DROP INDEX ", 0) == 0) {
                const std::string name = nameAfter(stmt, up, 11);
                std::erase_if(out, [&](const IndexDefinition& ix) { return ix.name == name; });
            }
        }
    }
    return out;
}

}  // namespace server
