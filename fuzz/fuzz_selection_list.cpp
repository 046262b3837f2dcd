// Parses one input as a selection list; an accepted list must build and parse back to the
// same codes, and the built text must itself be stable.

#include "wire/packet_codec.h"
#include "wire/selection_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> codes;
    try {
        codes = wire::parseSelectionList(in);
    } catch (const wire::DecodeError&) {
        return 0;
    }
    const std::string text = wire::buildSelectionList(codes);
    if (wire::parseSelectionList(text) != codes) {
        std::fprintf(stderr, "selection list round trip mismatch\n");
        std::abort();
    }
    if (wire::buildSelectionList(wire::parseSelectionList(text)) != text) {
        std::fprintf(stderr, "selection list text not stable\n");
        std::abort();
    }
    return 0;
}
