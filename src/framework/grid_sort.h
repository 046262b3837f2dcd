#pragma once
// How a grid sorts a column: the kind of the column's values and byte-comparable sort keys.
//
// Kinds, taken from the field and from the values the set holds at the moment of sorting:
//   Date    a date field, or a text field whose every value is a date ("18/12/2026" or
//           "2026-12-18", optionally followed by a time "14:02" or "14:02:59"): by the day,
//           then the time
//   Digits  an integer field, or a text field whose every value is digits, possibly split by
//           ". / - " (codes, inscriptions, "03.02.00017"): each run of digits compared as a
//           number, run by run, so "9" < "10" and "1.2" < "1.10". An inscription sorts by its
//           number: CPFs (11 digits) before CNPJs (14 digits), a company's branches together.
//   Text    anything else: ignoring letter case and accents ("Álvaro" beside "alvaro"), the
//           stored text breaking ties
// An empty value sorts before every other (last when descending). Keys compare as plain bytes.

#include "dataset/recordset.h"

#include <string>
#include <vector>

namespace fw {

enum class SortKind { Text, Digits, Date };

// The kind of field `field`'s values among the visible rows of `set` (Text for an empty set).
SortKind sortKindOf(const ds::RecordSet& set, int field);

// One key per visible row of `set` for field `field` sorted as `kind`.
std::vector<std::string> sortKeys(const ds::RecordSet& set, int field, SortKind kind);

}  // namespace fw
