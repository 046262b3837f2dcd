#pragma once
// Named parameters rewritten to the backend's positional ones. Each distinct name (compared
// case-insensitively) gets one position, used for every occurrence: SQLite "?N", PostgreSQL "$N".

#include "db/database.h"

#include <string>
#include <string_view>
#include <vector>

namespace db::detail {

struct PositionalSql {
    std::string text;                // SQL with positional placeholders
    std::vector<std::string> names;  // distinct names; position N is names[N-1]
};

// `sql` with each ":NAME" that paramNames() finds replaced by its position. Throws db::Error
// when the text holds a positional mark of its own ("$1" on PostgreSQL).
PositionalSql toPositional(std::string_view sql, Kind kind);

// The value each position binds, in order. Throws db::Error when a name has no Param or is
// given twice. ValueList values are turned into JSON array text kept in `storage`.
struct BoundValue {
    bool null = true;
    std::string_view text;  // integers rendered as decimal
};
std::vector<BoundValue> bindValues(const PositionalSql& sql, const Params& params,
                                   std::vector<std::string>& storage);

bool sameNameCi(std::string_view a, std::string_view b) noexcept;
std::string upperAscii(std::string_view s);

}  // namespace db::detail
