#pragma once
// JSON codec of data packets and deltas (change logs), as they travel:
//   packet: {"fields": [{"name": "CDCLIENTE", "type": "string", "size": 21}, ...],
//            "rows":   [["0000123", "ACME LTDA", ...], ...]}
//   delta:  {"fields": [...], "changes": [{"op": "insert", "row": [...]},
//                                          {"op": "delete", "row": [...]},
//                                          {"op": "modify", "row": [...], "old": [...]}]}
// A string value is a JSON string; a date is "YYYY-MM-DD" or null; an integer a JSON number or
// null. Decoding streams (no document tree) straight into a ds::Table. Every malformed,
// truncated, oversized or wrongly typed input raises wire::DecodeError with a Portuguese text;
// nothing crashes.

#include "dataset/errors.h"
#include "dataset/table.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace wire {

// A refused input. what() is a Portuguese text fit for the user (and for a 400 answer).
class DecodeError : public ds::Error {
public:
    explicit DecodeError(const std::string& message) : ds::Error(message, "bad_request") {}
};

struct Limits {
    std::size_t maxBytes = 512u << 20;  // whole input
    std::size_t maxRows = 20'000'000;
    std::size_t maxFields = 1024;
    std::size_t maxValueBytes = 1u << 20;
    std::size_t maxDepth = 16;
};

// Encodes rows as they are produced. fields() once, then row() per row, then finish().
// Also a ds::RowSink, so database results stream straight into it.
class PacketWriter : public ds::RowSink {
public:
    PacketWriter();
    explicit PacketWriter(std::string& out);  // appends to `out` (e.g. inside an envelope)
    void fields(const std::vector<ds::FieldDesc>& fields) override;
    void row(std::span<const std::string_view> values) override;
    // Closes the packet. With the default constructor returns the text; otherwise returns empty
    // and the text stands in the caller's string.
    std::string finish();

private:
    std::string m_own;
    std::string* m_out;
    std::vector<ds::FieldDesc> m_fieldsDesc;
    bool m_firstRow = true;
    bool m_open = false;
};

std::string encodePacket(const ds::Table& table);
void encodePacket(const ds::Table& table, std::string& out);  // appends
ds::Table decodePacket(std::string_view json, const Limits& limits = {});

std::string encodeDelta(const ds::Delta& delta);
ds::Delta decodeDelta(std::string_view json, const Limits& limits = {});
// The same from/to an already parsed value (the delta is one argument of an RPC call); the
// members of a parsed delta may stand in any order.
boost::json::value deltaToJson(const ds::Delta& delta);
ds::Delta deltaFromJson(const boost::json::value& v);

const char* typeName(ds::FieldType t) noexcept;  // "string", "date", "integer"

}  // namespace wire
