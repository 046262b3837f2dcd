#include "wire/dates.h"

#include "wire/json_text_p.h"
#include "wire/packet_codec.h"

#include <cstdio>

namespace wire {

namespace {

// Day 0 is 1899-12-30; it stands for "no date", so that one day cannot be represented.

// Days of the proleptic Gregorian calendar counted from 0000-03-01, for 1 <= y <= 9999.
long civilDays(int y, int m, int d) noexcept
{
    y -= m <= 2;
    const long era = y / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

const long kDay0 = civilDays(1899, 12, 30);
const long kMinDay = civilDays(1, 1, 1) - kDay0;
const long kMaxDay = civilDays(9999, 12, 31) - kDay0;

bool validYmd(int y, int m, int d) noexcept
{
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= ((m == 2 && leap) ? 29 : kDays[m - 1]);
}

} // namespace

int dayFromYmd(int y, int m, int d)
{
    if (!validYmd(y, m, d))
        throw DecodeError("Data inválida: " + std::to_string(d) + "/" + std::to_string(m) + "/"
                          + std::to_string(y) + ".");
    const long day = civilDays(y, m, d) - kDay0;
    if (day == 0)
        throw DecodeError("Data inválida: 30/12/1899 não pode ser representada.");
    return static_cast<int>(day);
}

void ymdFromDay(int day, int& y, int& m, int& d)
{
    if (day == 0) {
        y = m = d = 0;
        return;
    }
    if (day < kMinDay || day > kMaxDay)
        throw DecodeError("Data inválida: o dia " + std::to_string(day)
                          + " está fora do intervalo de 01/01/0001 a 31/12/9999.");
    const long z = day + kDay0;
    const long era = z / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::optional<std::string> dayToIso(int day)
{
    if (day == 0)
        return std::nullopt;
    int y, m, d;
    ymdFromDay(day, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf, 10);
}

int isoToDay(std::string_view iso)
{
    if (!detail::isIsoDate(iso)) {
        const std::string q = detail::quoteForMessage(iso);
        throw DecodeError("Data inválida" + (q.empty() ? std::string() : " " + q)
                          + ": esperado AAAA-MM-DD.");
    }
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i)
            v = v * 10 + (iso[i] - '0');
        return v;
    };
    return dayFromYmd(num(0, 4), num(5, 2), num(8, 2));
}

} // namespace wire
