/*
 * Converts between day numbers, calendar parts and ISO text with the std::chrono calendar. Text is
 * checked for form, split into parts and then counted in days; the way back runs from number to
 * parts to text. Both ways keep to the years 1 to 9999 and raise DecodeError outside them.
 */
#include "wire/dates.h"

#include "wire/json_text_p.h"
#include "wire/packet_codec.h"

#include <chrono>
#include <cstdio>

namespace wire {

namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// Day 0 is 1899-12-30; it stands for "no date", so that one day cannot be represented.
constexpr sys_days kDay0 = year{1899} / std::chrono::December / 30;
// Dates before day 0 have negative numbers: the range runs from -693593 to 2958465.
constexpr int kMinDay = static_cast<int>((sys_days{year{1} / std::chrono::January / 1} - kDay0).count());
constexpr int kMaxDay = static_cast<int>((sys_days{year{9999} / std::chrono::December / 31} - kDay0).count());

}  // namespace

int dayFromYmd(int y, int m, int d)
{
    // The parts are range-checked before they become calendar values (month and day hold
    // small unsigned numbers only).
    const year_month_day ymd = m >= 1 && m <= 12 && d >= 1 && d <= 31
        ? year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}
        : year_month_day{};
    // Parts out of range left an all-zero date, which ok() rejects, as it does 29/2/2023. The year
    // is tested as the int passed in because the calendar type holds fewer bits.
    if (y < 1 || y > 9999 || !ymd.ok())
        throw DecodeError("Data inválida: " + std::to_string(d) + "/" + std::to_string(m) + "/"
                          + std::to_string(y) + ".");
    // For example, 1900-01-01 gives 2 and 1899-12-29 gives -1.
    const int n = static_cast<int>((sys_days{ymd} - kDay0).count());
    if (n == 0)
        throw DecodeError("Data inválida: 30/12/1899 não pode ser representada.");
    return n;
}

void ymdFromDay(int n, int& y, int& m, int& d)
{
    if (n == 0) {
        y = m = d = 0;
        return;
    }
    if (n < kMinDay || n > kMaxDay)
        throw DecodeError("Data inválida: o dia " + std::to_string(n)
                          + " está fora do intervalo de 01/01/0001 a 31/12/9999.");
    const year_month_day ymd{kDay0 + days{n}};
    y = static_cast<int>(ymd.year());
    m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

std::optional<std::string> dayToIso(int day)
{
    if (day == 0)
        return std::nullopt;
    int y, m, d;
    ymdFromDay(day, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    // ymdFromDay has limited the year to four digits, so the text is exactly 10 characters long.
    return std::string(buf, 10);
}

int isoToDay(std::string_view iso)
{
    if (!detail::isIsoDate(iso)) {
        const std::string q = detail::quoteForMessage(iso);
        throw DecodeError("Data inválida" + (q.empty() ? std::string() : " " + q) + ": esperado AAAA-MM-DD.");
    }
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i)
            v = v * 10 + (iso[i] - '0');
        return v;
    };
    // isIsoDate has already vouched for the digits and the calendar, so the only date still
    // refused here is 1899-12-30.
    return dayFromYmd(num(0, 4), num(5, 2), num(8, 2));
}

}  // namespace wire
