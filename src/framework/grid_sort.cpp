/*
 * Turns a column's values into strings whose byte order is the sort order. sortKindOf settles the
 * kind from the field's type or, for other types, from the values in the visible rows; sortKeys
 * then builds one key per row with the helper for that kind. Both read dates through dateKey, so a
 * text column classed as Date gets a real key for each non-empty value.
 */
#include "framework/grid_sort.h"

#include "framework/dialogs.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace fw {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '.' || c == '/' || c == '-' || c == ' '; }

bool digitsAt(std::string_view s, std::size_t at, std::size_t count)
{
    // Tested before any indexing, so callers may probe past the end of a short value.
    if (s.size() < at + count)
        return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(s[i]))
            return false;
    }
    return true;
}

// "YYYYMMDD" + the time's digits of a date value, or empty when `s` is no date.
std::string dateKey(std::string_view s)
{
    std::string key;
    std::size_t timeAt = 0;
    if (digitsAt(s, 0, 2) && s.size() >= 10 && s[2] == '/' && digitsAt(s, 3, 2) && s[5] == '/'
        && digitsAt(s, 6, 4)) {
        // Year, month and day are put most significant first: "18/12/2026" and "2026-12-18" both
        // give "20261218".
        key.append(s.substr(6, 4)).append(s.substr(3, 2)).append(s.substr(0, 2));
        timeAt = 10;
    } else if (digitsAt(s, 0, 4) && s.size() >= 10 && s[4] == '-' && digitsAt(s, 5, 2) && s[7] == '-'
               && digitsAt(s, 8, 2)) {
        key.append(s.substr(0, 4)).append(s.substr(5, 2)).append(s.substr(8, 2));
        timeAt = 10;
    } else {
        return {};
    }
    const std::string_view time = s.substr(timeAt);
    // A date without a time is a prefix of the timed keys of that day, so it sorts before them.
    if (time.empty())
        return key;
    // " 14:02" or "T14:02", then ":59" optionally.
    if ((time[0] != ' ' && time[0] != 'T') || !digitsAt(time, 1, 2) || time.size() < 6 || time[3] != ':'
        || !digitsAt(time, 4, 2))
        return {};
    key.append(time.substr(1, 2)).append(time.substr(4, 2));
    if (time.size() == 6)
        return key;
    if (time.size() == 9 && time[6] == ':' && digitsAt(time, 7, 2))
        return key.append(time.substr(7, 2));
    return {};
}

bool isDigitsValue(std::string_view s)
{
    // At least one digit is required, so a value of separators alone, such as "-", does not count.
    bool digit = false;
    for (char c : s) {
        if (isDigit(c))
            digit = true;
        else if (!isSeparator(c))
            return false;
    }
    return digit;
}

// Each run of digits as (its length without leading zeros + 1) then those digits: runs
// compare as numbers, run by run.
std::string digitsKey(std::string_view s)
{
    std::string key;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!isDigit(s[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && isDigit(s[end]))
            ++end;
        std::size_t first = i;
        // Stops at the last digit, so a run of zeros keeps one "0".
        while (first + 1 < end && s[first] == '0')
            ++first;
        // The length byte makes a shorter number sort first: "1.2" gives 2 "1" 2 "2" and "1.10"
        // gives 2 "1" 3 "10". The cap keeps it within one byte, and std::string compares bytes as
        // unsigned.
        key.push_back(static_cast<char>(std::min<std::size_t>(end - first, 250) + 1));
        key.append(s.substr(first, end - first));
        i = end;
    }
    return key;
}

// An integer as 20 digits of its offset from the smallest 64-bit value.
std::string integerKey(std::string_view s)
{
    const std::string text(s);
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return {};
    // Flipping the top bit puts negatives below positives: -1 becomes 9223372036854775807 and 0
    // becomes 9223372036854775808. The largest offset has 20 digits, so padding to 20 makes text
    // order match number order.
    const auto offset = static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63);
    std::string key = std::to_string(offset);
    return std::string(20 - key.size(), '0') + key;
}

}  // namespace

SortKind sortKindOf(const ds::RecordSet& set, int field)
{
    const ds::FieldType type = set.field(field).type();
    if (type == ds::FieldType::Date)
        return SortKind::Date;
    if (type == ds::FieldType::Integer)
        return SortKind::Digits;
    bool dates = true;
    bool digits = true;
    bool any = false;
    for (int row = 0; row < set.recordCount() && (dates || digits); ++row) {
        const std::string_view v = set.valueAt(row, field);
        if (v.empty())
            continue;
        any = true;
        dates = dates && !dateKey(v).empty();
        digits = digits && isDigitsValue(v);
    }
    if (!any)
        return SortKind::Text;
    // Dates are tried first because a value like "18/12/2026" also passes as digits with
    // separators.
    return dates ? SortKind::Date : digits ? SortKind::Digits : SortKind::Text;
}

std::vector<std::string> sortKeys(const ds::RecordSet& set, int field, SortKind kind)
{
    // Integer fields need their own key, since digitsKey skips a minus sign.
    const bool integer = set.field(field).type() == ds::FieldType::Integer;
    std::vector<std::string> keys(static_cast<std::size_t>(set.recordCount()));
    for (int row = 0; row < set.recordCount(); ++row) {
        const std::string_view v = set.valueAt(row, field);
        std::string& key = keys[static_cast<std::size_t>(row)];
        if (v.empty())
            continue;
        // A non-empty value's key starts with 1, above every empty value's.
        key.push_back('\x01');
        switch (kind) {
        case SortKind::Date: key += dateKey(v); break;
        case SortKind::Digits: key += integer ? integerKey(v) : digitsKey(v); break;
        case SortKind::Text:
            appendFolded(key, v);
            key.push_back('\0');
            key.append(v);
            break;
        }
    }
    return keys;
}

}  // namespace fw
