/*
 * Scans and checks text for the JSON codec: strings, dates and integers. The two string writers
 * look at eight bytes at a time while these are plain ASCII, then go byte by byte through a class
 * table and validate each multi-byte UTF-8 sequence. One of them writes escapes where needed, and
 * the other gives up on text that needs one. Nothing here raises a DecodeError; bad input is
 * reported through the return value, and the wording of a refusal is left to the caller.
 */
#include "wire/json_text_p.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace wire::detail {

namespace {

// 0: copied as is; 1: escaped; 2: first byte of a multi-byte UTF-8 sequence (validated).
constexpr std::array<std::uint8_t, 256> makeClasses()
{
    // 0x7F stays in class 0, because JSON requires escapes only below 0x20 and for the quote and
    // the backslash.
    std::array<std::uint8_t, 256> c{};
    for (int i = 0; i < 0x20; ++i)
        c[i] = 1;
    c['"'] = 1;
    c['\\'] = 1;
    for (int i = 0x80; i < 0x100; ++i)
        c[i] = 2;
    return c;
}
constexpr auto kClasses = makeClasses();

std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) noexcept
{
    return utf8SequenceLength(p, end);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Nonzero exactly when some byte is zero: 0x00 - 0x01 wraps to 0xFF and keeps its high bit, while
// 0x41 gives 0x40 and does not. A borrow can also mark the byte above a zero one, so the result
// tells whether there is a zero, not where.
constexpr std::uint64_t hasZeroByte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// True when one of the eight bytes is a control character, a quote, a backslash or not ASCII.
constexpr bool needsLook(std::uint64_t w)
{
    const std::uint64_t high = w & kHighs;
    // The same borrow with 0x20 in place of 1: 0x1F wraps and is marked, a space gives 0 and is
    // not.
    const std::uint64_t control = (w - 0x20 * kOnes) & ~w & kHighs;
    // XOR turns a matching byte into zero. The answer does not depend on byte order, so the word
    // can be loaded as it lies in memory.
    return (high | control | hasZeroByte(w ^ ('"' * kOnes)) | hasZeroByte(w ^ ('\\' * kOnes))) != 0;
}

}  // namespace

bool appendJsonString(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    out.push_back('"');
    while (p < end) {
        const unsigned char* run = p;
        // Needs eight whole bytes left, so the load never reads past the end; memcpy also lifts
        // any demand on alignment.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (needsLook(w))
                break;
            p += 8;
        }
        // Finds the exact byte that stopped the word loop, and covers a tail shorter than eight
        // bytes.
        while (p < end && kClasses[*p] == 0)
            ++p;
        if (p != run)
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        if (kClasses[*p] == 2) {
            // A length of 0 means invalid UTF-8. On that return `out` still holds the opening
            // quote and whatever was appended before the bad byte.
            const std::size_t n = utf8Sequence(p, end);
            if (n == 0)
                return false;
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        const unsigned char c = *p++;
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        std::size_t len = 2;
        switch (c) {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case '\b': esc[1] = 'b'; break;
        case '\f': esc[1] = 'f'; break;
        case '\n': esc[1] = 'n'; break;
        case '\r': esc[1] = 'r'; break;
        case '\t': esc[1] = 't'; break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = kHex[c >> 4];
            esc[5] = kHex[c & 0xF];
            len = 6;
        }
        out.append(esc, len);
    }
    out.push_back('"');
    return true;
}

bool copyPlainJsonText(char* dst, std::string_view s) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Eight bytes at a time while none needs a closer look.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (needsLook(w))
                break;
            p += 8;
        }
        if (p < end && end - p < 8) {
            // The tail, padded with plain letters, in one word.
            std::uint64_t w = 0x6161616161616161ull;
            // With three bytes left, the word holds those three and five letters that never need a
            // look. If it passes, the whole text has been checked and the scan ends without the
            // byte loop.
            std::memcpy(&w, p, static_cast<std::size_t>(end - p));
            if (!needsLook(w))
                break;
        }
        while (p < end && kClasses[*p] == 0)
            ++p;
        if (p == end)
            break;
        if (kClasses[*p] == 1)
            return false;
        const std::size_t n = utf8Sequence(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    // Copied only after the whole text has passed, so `dst` is untouched on false. It needs room
    // for s.size() bytes; no quotes or terminator are added.
    std::memcpy(dst, s.data(), s.size());
    return true;
}

std::size_t validUtf8Prefix(std::string_view s) noexcept
{
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        // Stops at the first bad sequence: "ab" followed by 0xFF gives 2. Text that is valid
        // throughout gives its full size.
        const std::size_t n = utf8Sequence(p, end);
        if (n == 0)
            break;
        p += n;
    }
    return static_cast<std::size_t>(p - begin);
}

std::string quoteForMessage(std::string_view s)
{
    if (s.empty() || s.size() > 24)
        return {};
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or unsigned
    // (above 0x7E).
    for (char c : s)
        if (c < 0x20 || c > 0x7E)
            return {};
    std::string q;
    q.reserve(s.size() + 2);
    q.push_back('"');
    q.append(s);
    q.push_back('"');
    return q;
}

bool isIsoDate(std::string_view s) noexcept
{
    // The length is tested first, which keeps the fixed positions below in range.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9')
            return false;
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i)
            v = v * 10 + (s[i] - '0');
        return v;
    };
    // Four and two digits: the parts fit the calendar types, whose ok() says whether they name a day.
    const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    // The calendar type accepts year 0, so that is ruled out separately. 2024-02-29 passes and
    // 2023-02-29 does not.
    return y >= 1 && ymd.ok();
}

bool isJsonInteger(std::string_view s) noexcept
{
    if (s.empty())
        return false;
    const bool neg = s[0] == '-';
    std::string_view digits = neg ? s.substr(1) : s;
    // Refuses leading zeros, as JSON does: "0" and "-0" pass, "007" and "-01" do not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0'))
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // A negative number must fit a signed 64-bit integer and any other an unsigned one, so the
    // range is -9223372036854775808 to 18446744073709551615. from_chars reports anything beyond as
    // an error.
    if (neg) {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        return r.ec == std::errc() && r.ptr == last;
    }
    std::uint64_t v = 0;
    auto r = std::from_chars(first, last, v);
    return r.ec == std::errc() && r.ptr == last;
}

}  // namespace wire::detail
