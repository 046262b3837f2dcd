#pragma once
// Internal helpers of the wire library: JSON text output and the texts of refusals.

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wire::detail {

// Appends `s` as a JSON string (quotes included) to `out`. Quote, backslash and control
// characters are escaped; valid UTF-8 passes through unchanged. Returns false, leaving `out`
// with a partial value, when `s` is not valid UTF-8.
bool appendJsonString(std::string& out, std::string_view s);

// Copies `s` to `dst` (room for s.size() bytes) when it is valid UTF-8 that needs no escape
// inside a JSON string; returns false otherwise (`dst` then holds a partial copy).
bool copyPlainJsonText(char* dst, std::string_view s) noexcept;

// Length of the valid UTF-8 sequence starting at p (p < end, *p >= 0x80), 0 when invalid.
// Refuses overlong forms, surrogates and code points above U+10FFFF, as JSON decoders do.
inline std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) noexcept
{
    const unsigned char b0 = p[0];
    const std::size_t avail = static_cast<std::size_t>(end - p);
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return avail >= 2 && cont(p[1]) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (avail < 3 || !cont(p[1]) || !cont(p[2]))
            return 0;
        if (b0 == 0xE0 && p[1] < 0xA0)
            return 0;  // overlong
        if (b0 == 0xED && p[1] >= 0xA0)
            return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3]))
            return 0;
        if (b0 == 0xF0 && p[1] < 0x90)
            return 0;  // overlong
        if (b0 == 0xF4 && p[1] >= 0x90)
            return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// The first position in [begin, stop) of a byte that a JSON string cannot hold as it is: a
// quote, a backslash, a control character, or the start of an invalid UTF-8 sequence; `stop`
// when there is none. Inline: it runs once per value (or row) of a large packet.
inline const char* skipPlainJsonText(const char* begin, const char* stop) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* end = reinterpret_cast<const unsigned char*>(stop);
#if defined(__SSE2__)
    // Sixteen bytes at a time: the first quote, backslash, control or non-ASCII byte. A valid
    // multi-byte sequence is stepped over in place, so text with accents stays in this loop.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // Signed compare: bytes 0x80..0xFF are negative, so below 0x20 as well.
    auto hits = [&](const unsigned char* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space))));
    };
    // Steps over the hit at p: the position to return, or nullptr after a valid sequence.
    auto step = [&](const unsigned char*& at) -> const char* {
        if (*at < 0x80)
            return reinterpret_cast<const char*>(at);  // a quote, an escape or a control character
        const std::size_t n = utf8SequenceLength(at, end);
        if (n == 0)
            return reinterpret_cast<const char*>(at);
        at += n;
        return nullptr;
    };
    while (end - p >= 16) {
        const unsigned mask = hits(p);
        if (!mask) {
            p += 16;
            continue;
        }
        p += __builtin_ctz(mask);
        if (const char* found = step(p))
            return found;
    }
    // The last few bytes of a range of sixteen or more: the last sixteen, less those seen.
    if (p < end && stop - begin >= 16) {
        const unsigned char* last = end - 16;
        const unsigned mask = hits(last) >> (p - last);
        if (!mask)
            return stop;
        p += __builtin_ctz(mask);
        if (const char* found = step(p))
            return found;
    }
#endif
    while (p < end) {
        const unsigned char c = *p;
        if (c == '"' || c < 0x20 || c == '\\')
            break;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 0)
            break;
        p += n;
    }
    return reinterpret_cast<const char*>(p);
}

// Scans the body of a JSON string that starts at `begin` (just past its opening quote).
// Returns the position of the closing quote when the body is plain: valid UTF-8, no escape and
// no control character. Returns nullptr otherwise, or when `stop` comes first: such a string
// needs the general decoder.
inline const char* scanPlainJsonString(const char* begin, const char* stop) noexcept
{
    const char* p = skipPlainJsonText(begin, stop);
    return p != stop && *p == '"' ? p : nullptr;
}

// True when `s` is valid UTF-8 that needs no escape inside a JSON string.
inline bool isPlainJsonText(std::string_view s) noexcept
{
    return skipPlainJsonText(s.data(), s.data() + s.size()) == s.data() + s.size();
}

// Length of the longest prefix of `s` that is valid UTF-8.
std::size_t validUtf8Prefix(std::string_view s) noexcept;

// A short quotation of outside text for a message: printable ASCII only, at most 24 characters;
// empty when the text does not qualify (so nothing odd ever lands in a message).
std::string quoteForMessage(std::string_view s);

// "YYYY-MM-DD" naming a valid Gregorian date in years 1..9999.
bool isIsoDate(std::string_view s) noexcept;

// A canonical JSON integer that fits 64 bits (signed, or unsigned when not negative).
bool isJsonInteger(std::string_view s) noexcept;

}  // namespace wire::detail
