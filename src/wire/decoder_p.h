#pragma once
// Internal: the streaming decoder shared by the packet, delta and reply decoders.

#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <string>
#include <string_view>

namespace wire::detail {

enum class DocKind { Packet, Delta, Reply };

// Decodes `json` as one document of kind `kind` into the one target that matches it
// (`table` for Packet, `delta` for Delta, `reply` for Reply). Raises DecodeError; the target
// is then in an unspecified but valid state.
void decodeDocument(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                    ds::Delta* delta, Reply* reply);

// decodeDocument with the streaming decoder alone, whatever the size.
void decodeDocumentStreaming(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                             ds::Delta* delta, Reply* reply);

// The same for a packet, or a reply carrying one, with the rows of string fields read by a
// direct scanner while they are plain (no escape, only strings) and the rest by the streaming
// decoder. Returns true with exactly the result decodeDocument gives; returns false, the target
// then in an unspecified but valid state, when the input needs decodeDocument (which also gives
// every refusal). decodeDocument tries this first for large inputs.
//
// With `text` the storage of `json` itself, the rows of string fields it reads point into that
// text, which the target table then holds (ds::Table::adoptText); on false `text` holds it again,
// whole and unchanged.
bool decodeDocumentFast(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                        Reply* reply, std::string* text = nullptr);

// decodeDocument of a packet or a reply that takes its input over: a large one may keep it as
// the storage of its rows instead of copying them. Same result and refusals as decodeDocument.
void decodeDocument(std::string&& json, const Limits& limits, DocKind kind, ds::Table* table, Reply* reply);

}  // namespace wire::detail
