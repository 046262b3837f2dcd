#pragma once
// A session's prepared statements, kept by SQL text so a statement the server runs on every call
// is parsed and planned once per connection. Least recently used entries beyond the capacity
// are handed back to the backend to be released. Used by one thread at a time, like its Session.

#include "db/named_params_p.h"

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db::detail {

struct CachedStatement {
    PositionalSql positional;
    void* stmt = nullptr;  // SQLite: the sqlite3_stmt*
    std::string name;      // PostgreSQL: the server-side statement name
    bool busy = false;     // a call is running it (a sink that runs the same SQL gets its own)
};

class StatementCache {
public:
    static constexpr std::size_t kDefaultCapacity = 128;
    explicit StatementCache(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The entry for `sql`, made the most recently used; nullptr when there is none.
    CachedStatement* find(std::string_view sql)
    {
        auto it = m_index.find(sql);
        if (it == m_index.end())
            return nullptr;
        m_lru.splice(m_lru.begin(), m_lru, it->second);
        return &it->second->second;
    }

    // Adds the entry for `sql` (which has none). Idle entries past the capacity, oldest first,
    // are moved to `evicted` for the caller to release.
    CachedStatement& add(std::string_view sql, CachedStatement entry, std::vector<CachedStatement>& evicted)
    {
        m_lru.emplace_front(std::string(sql), std::move(entry));
        m_index.emplace(std::string_view(m_lru.front().first), m_lru.begin());
        for (auto it = std::prev(m_lru.end()); m_lru.size() > m_capacity && it != m_lru.begin();) {
            auto victim = it--;
            if (victim->second.busy)
                continue;
            m_index.erase(std::string_view(victim->first));
            evicted.push_back(std::move(victim->second));
            m_lru.erase(victim);
        }
        return m_lru.front().second;
    }

    // Removes `entry` (after a failure) and returns it for the caller to release.
    CachedStatement take(CachedStatement* entry)
    {
        for (auto it = m_lru.begin(); it != m_lru.end(); ++it) {
            if (&it->second != entry)
                continue;
            CachedStatement out = std::move(it->second);
            m_index.erase(std::string_view(it->first));
            m_lru.erase(it);
            return out;
        }
        return {};
    }

    // Removes every entry and returns them for the caller to release.
    std::vector<CachedStatement> takeAll()
    {
        std::vector<CachedStatement> out;
        out.reserve(m_lru.size());
        for (auto& e : m_lru)
            out.push_back(std::move(e.second));
        m_index.clear();
        m_lru.clear();
        return out;
    }

    std::size_t size() const noexcept { return m_lru.size(); }

    // For PostgreSQL: a statement name unique within the session.
    std::string nextName() { return "pc_s" + std::to_string(++m_named); }
    // Statement names evicted while they could not be released at once (PostgreSQL, inside a
    // transaction); released before a later statement.
    std::vector<std::string> pendingRelease;
    // For PostgreSQL: the server process the statements were prepared on.
    int backendPid = 0;

private:
    using Entry = std::pair<std::string, CachedStatement>;
    std::size_t m_capacity;
    std::list<Entry> m_lru;  // front: most recently used; nodes never move, keys stay valid
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
    unsigned long long m_named = 0;
};

}  // namespace db::detail
