#pragma once
// Selection lists as the multi-pick lookup builds them: each code in single quotes, separated by
// commas, an embedded quote doubled: 'A','B''C'. Empty text = nothing chosen.

#include <string>
#include <string_view>
#include <vector>

namespace wire {

std::string buildSelectionList(const std::vector<std::string>& codes);
// Strict parse; raises wire::DecodeError (Portuguese text) on anything else than the form above
// (blanks around items are tolerated). Empty text gives an empty vector.
std::vector<std::string> parseSelectionList(std::string_view text);

}  // namespace wire
