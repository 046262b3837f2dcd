#pragma once
// Dates: the desktop keeps day numbers (days since 1899-12-30; 0 = no date); the wire carries
// ISO 8601 "YYYY-MM-DD" or null.

#include <optional>
#include <string>
#include <string_view>

namespace wire {

std::optional<std::string> dayToIso(int day);  // nullopt for 0
int isoToDay(std::string_view iso);            // throws DecodeError when not a valid date
int dayFromYmd(int y, int m, int d);           // throws DecodeError when invalid
void ymdFromDay(int day, int& y, int& m, int& d);

}  // namespace wire
