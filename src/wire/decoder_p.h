#pragma once
// Internal: the streaming decoder shared by the packet, delta and reply decoders.

#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <string_view>

namespace wire::detail {

enum class DocKind { Packet, Delta, Reply };

// Decodes `json` as one document of kind `kind` into the one target that matches it
// (`table` for Packet, `delta` for Delta, `reply` for Reply). Raises DecodeError; the target
// is then in an unspecified but valid state.
void decodeDocument(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                    ds::Delta* delta, Reply* reply);

} // namespace wire::detail
