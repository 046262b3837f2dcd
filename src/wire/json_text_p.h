#pragma once
// Internal helpers of the wire library: JSON text output and the texts of refusals.

#include <string>
#include <string_view>

namespace wire::detail {

// Appends `s` as a JSON string (quotes included) to `out`. Quote, backslash and control
// characters are escaped; valid UTF-8 passes through unchanged. Returns false, leaving `out`
// with a partial value, when `s` is not valid UTF-8.
bool appendJsonString(std::string& out, std::string_view s);

// Copies `s` to `dst` (room for s.size() bytes) when it is valid UTF-8 that needs no escape
// inside a JSON string; returns false otherwise (`dst` then holds a partial copy).
bool copyPlainJsonText(char* dst, std::string_view s) noexcept;

// Scans the body of a JSON string that starts at `p` (just past its opening quote). Returns the
// position of the closing quote when the body is plain: valid UTF-8 (no overlong forms,
// surrogates or code points above U+10FFFF), no escape and no control character. Returns
// nullptr otherwise, or when `end` comes first: such a string needs the general decoder.
const char* scanPlainJsonString(const char* p, const char* end) noexcept;

// Length of the longest prefix of `s` that is valid UTF-8.
std::size_t validUtf8Prefix(std::string_view s) noexcept;

// A short quotation of outside text for a message: printable ASCII only, at most 24 characters;
// empty when the text does not qualify (so nothing odd ever lands in a message).
std::string quoteForMessage(std::string_view s);

// "YYYY-MM-DD" naming a valid Gregorian date in years 1..9999.
bool isIsoDate(std::string_view s) noexcept;

// A canonical JSON integer that fits 64 bits (signed, or unsigned when not negative).
bool isJsonInteger(std::string_view s) noexcept;

} // namespace wire::detail
