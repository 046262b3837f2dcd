/*
 * Writes tables and deltas as JSON packets, and reads packets, deltas and reply envelopes back. On
 * the writing side a row is first tried as plain byte copies; a general path then escapes what
 * needs it or throws. On the reading side one Handler, driven by Boost.JSON's streaming parser,
 * keeps a stack of contexts and a pending key. For large packets a direct scanner takes the plain
 * rows out of the middle and the parser resumes after them; if that route declines, the outputs
 * are reset and the whole input is read again by the parser alone, which words the refusal. The
 * field list comes before the rows or changes in both directions, because column types decide how
 * a value is written and checked.
 */
#include "wire/packet_codec.h"

#include "dataset/short_copy.h"
#include "wire/decoder_p.h"
#include "wire/json_text_p.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wire {

const char* typeName(ds::FieldType t) noexcept
{
    // These words must stay equal to the ones Handler::onString accepts for 'type', or a written
    // packet could not be read back.
    switch (t) {
    case ds::FieldType::String: return "string";
    case ds::FieldType::Date: return "date";
    case ds::FieldType::Integer: return "integer";
    }
    return "string";
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

// Leaves the outer object open: the caller goes on with ,"rows":[ or ,"changes":[ and closes it at
// the end. An empty list gives {"fields":[] and nothing more.
void appendFields(std::string& out, const std::vector<ds::FieldDesc>& fields)
{
    out += "{\"fields\":[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (i)
            out.push_back(',');
        out += "{\"name\":";
        if (!detail::appendJsonString(out, f.name))
            throw ds::Error("O nome de um campo não é texto UTF-8 válido.", "internal");
        out += ",\"type\":\"";
        out += typeName(f.type);
        out += "\",\"size\":";
        // Sixteen characters hold any 32-bit integer with its sign (11 at most), so the
        // conversion's error code is not looked at.
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, f.size);
        out.append(buf, r.ptr);
        out.push_back('}');
    }
    out += "]";
}

// Puts the field's name in the message but not the value that was refused.
[[noreturn]] void badValue(const ds::FieldDesc& f, const char* what)
{
    throw ds::Error("Não foi possível gerar o pacote de dados: o campo " + f.name + " " + what, "internal");
}

// Appends one value array when no value needs an escape: one resize per row, then plain
// copies (multi-byte UTF-8 validated in place). Returns false, leaving `out` as it was, when
// some value needs the general path.
bool appendValuesFast(std::string& out, const std::vector<ds::FieldDesc>& fields,
                      std::span<const std::string_view> values)
{
    std::size_t total = 1 + values.size();  // brackets and commas
    // These sizes must match, byte for byte, what the second loop writes, since the room is made
    // once. For the string ab, an empty date and the integer 7: 4 + 4 + 1, plus 4 for brackets and
    // commas, gives 13, the length of ["ab",null,7].
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (fields[i].type == ds::FieldType::String)
            total += values[i].size() + 2;
        else if (values[i].empty())
            total += 4;  // null
        else
            total += values[i].size() + (fields[i].type == ds::FieldType::Date ? 2 : 0);
    }
    const std::size_t old = out.size();
    out.resize(old + total);
    // Taken after the resize, which may have moved the buffer.
    char* p = out.data() + old;
    *p++ = '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            *p++ = ',';
        const std::string_view v = values[i];
        if (fields[i].type != ds::FieldType::String) {
            // An empty date or integer stands for null. An empty string does not: it goes on to
            // the quoted copy and comes out as "".
            if (v.empty()) {
                std::memcpy(p, "null", 4);
                p += 4;
                continue;
            }
            // A bad date or integer raises no error here. The row is taken back and the general
            // path meets the same value again, where it throws with the field's name.
            const bool ok =
                fields[i].type == ds::FieldType::Date ? detail::isIsoDate(v) : detail::isJsonInteger(v);
            if (!ok) {
                out.resize(old);
                return false;
            }
            // An integer is written as its own digits without quotes; a date falls through to the
            // quoted copy that strings use.
            if (fields[i].type == ds::FieldType::Integer) {
                std::memcpy(p, v.data(), v.size());
                p += v.size();
                continue;
            }
        }
        *p++ = '"';
        // A failed copy may have written part of the value, so the whole row is cut off again and
        // not just this value.
        if (!detail::copyPlainJsonText(p, v)) {
            out.resize(old);
            return false;
        }
        p += v.size();
        *p++ = '"';
    }
    *p++ = ']';
    assert(p == out.data() + out.size());
    return true;
}

// Appends one value array ([...]) of the given field types.
void appendValues(std::string& out, const std::vector<ds::FieldDesc>& fields,
                  std::span<const std::string_view> values)
{
    // Both paths below index `fields` by the position of the value, so the counts must agree
    // before either one runs.
    if (values.size() != fields.size())
        throw ds::Error("Não foi possível gerar o pacote de dados: uma linha tem "
                            + std::to_string(values.size()) + " valores, esperados "
                            + std::to_string(fields.size()) + ".",
                        "internal");
    // When the fast path declines, the general path starts the row over from its opening bracket.
    // It differs in that it can escape text and can say which field is wrong.
    if (appendValuesFast(out, fields, values))
        return;
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out.push_back(',');
        const std::string_view v = values[i];
        switch (fields[i].type) {
        case ds::FieldType::String:
            if (!detail::appendJsonString(out, v))
                badValue(fields[i], "tem texto que não é UTF-8 válido.");
            break;
        case ds::FieldType::Date:
            if (v.empty()) {
                out += "null";
            } else {
                if (!detail::isIsoDate(v))
                    badValue(fields[i], "tem uma data inválida.");
                out.push_back('"');
                out.append(v);
                out.push_back('"');
            }
            break;
        case ds::FieldType::Integer:
            if (v.empty()) {
                out += "null";
            } else {
                if (!detail::isJsonInteger(v))
                    badValue(fields[i], "tem um valor que não é um número inteiro.");
                out.append(v);
            }
            break;
        }
    }
    out.push_back(']');
}

// `scratch` comes from the caller so that its capacity serves one row after another. Its views
// point into `values` and are good only as long as that vector is unchanged.
void appendValues(std::string& out, const std::vector<ds::FieldDesc>& fields,
                  const std::vector<std::string>& values, std::vector<std::string_view>& scratch)
{
    scratch.assign(values.begin(), values.end());
    appendValues(out, fields, std::span<const std::string_view>(scratch));
}

// True when each value starts where the one before ends (a row as a table stores it).
bool contiguous(std::span<const std::string_view> values) noexcept
{
    // A row of no value or one value counts as contiguous. encodePacket therefore asks for at
    // least one column first, because plainRow reads the first and the last value.
    for (std::size_t c = 1; c < values.size(); ++c)
        if (values[c].data() != values[c - 1].data() + values[c - 1].size())
            return false;
    return true;
}

// For contiguous() values, at least one: true when every value is valid UTF-8 that needs no
// escape. The row's text as a whole is checked; a value is then valid on its own exactly when
// it does not start inside a multi-byte sequence (on a continuation byte).
bool plainRow(std::span<const std::string_view> values) noexcept
{
    // Contiguous values form one run of bytes, from the start of the first to the end of the last,
    // so one scan covers the row however many columns it has.
    const std::string_view& last = values.back();
    const std::size_t bytes = std::size_t(last.data() + last.size() - values.front().data());
    if (!detail::isPlainJsonText(std::string_view(values.front().data(), bytes)))
        return false;
    // Example: the two bytes of é, C3 A9, split between neighbouring values pass the check of the
    // whole row, but the second value then starts with A9, whose top bits are 10, and the row is
    // declined.
    for (std::size_t c = 1; c < values.size(); ++c)
        if (!values[c].empty() && (static_cast<unsigned char>(values[c][0]) & 0xC0) == 0x80)
            return false;
    return true;
}

}  // namespace

// Without an argument the writer collects the text in its own string and finish() gives it away.
// With one it appends to the caller's string, which must live until finish() has run.
PacketWriter::PacketWriter() : m_out(&m_own) {}
PacketWriter::PacketWriter(std::string& out) : m_out(&out) {}

void PacketWriter::fields(const std::vector<ds::FieldDesc>& fields)
{
    // m_open holds from the field list until finish(); it is what enforces the order fields(),
    // then row() as often as needed, then finish().
    if (m_open)
        throw ds::Error("Não foi possível gerar o pacote de dados: campos definidos duas vezes.", "internal");
    // Kept as a copy because each later row is checked and formatted by these types.
    m_fieldsDesc = fields;
    appendFields(*m_out, fields);
    *m_out += ",\"rows\":[";
    m_open = true;
    m_firstRow = true;
}

void PacketWriter::row(std::span<const std::string_view> values)
{
    if (!m_open)
        throw ds::Error("Não foi possível gerar o pacote de dados: linha antes dos campos.", "internal");
    // The comma goes before a row and not after it, so finish() can close the list without taking
    // one back.
    if (!m_firstRow)
        m_out->push_back(',');
    m_firstRow = false;
    appendValues(*m_out, m_fieldsDesc, values);
}

std::string PacketWriter::finish()
{
    // A writer that was given no fields still yields a complete packet: {"fields":[],"rows":[]}.
    if (!m_open)
        fields({});
    *m_out += "]}";
    m_open = false;
    // With an outside string the text is already where the caller wants it, so the return value is
    // empty.
    if (m_out == &m_own)
        return std::move(m_own);
    return {};
}

void encodePacket(const ds::Table& table, std::string& out)
{
    // An estimate to save growth steps. The resizes further down still enlarge `out` when escapes
    // or long names need more.
    out.reserve(out.size() + table.memoryBytes() + 64 * table.fieldCount() + 32);
    const auto& fields = table.fields();
    const std::size_t cols = fields.size();
    const std::size_t rows = table.rowCount();
    appendFields(out, fields);
    out += ",\"rows\":[";
    // One set of views, refilled by rowValues for each row, so the loop allocates nothing for them
    // per row.
    std::vector<std::string_view> values(cols);
    const bool allStrings = std::all_of(
        fields.begin(), fields.end(), [](const ds::FieldDesc& f) { return f.type == ds::FieldType::String; });
    // Plain rows of string fields are written straight into room made ahead in blocks (so the
    // zero fill stays in cache); a row that needs escaping or is not valid UTF-8 goes through
    // the general path, which escapes it or refuses it.
    constexpr std::size_t kBlock = 64 * 1024;
    // Counts the bytes of `out` that are finished text. Whatever lies between `used` and
    // out.size() is room made ahead, to be overwritten or cut off.
    std::size_t used = out.size();
    for (std::size_t r = 0; r < rows; ++r) {
        table.rowValues(r, values);
        if (cols)
            __builtin_prefetch(values[0].data() + 1024);  // the stored text, ahead of the copy
        if (allStrings) {
            // For two columns: 4 quotes, 1 comma between values, 2 brackets and 1 comma before the
            // row make 8, which is 3 * 2 + 2. The lengths of the values are added next.
            std::size_t need = 3 * cols + 2;  // quotes, commas, brackets, the comma between rows
            for (std::string_view v : values)
                need += v.size();
            // Makes room for this row at least, and for a whole block when the row is smaller, so
            // many short rows share one resize.
            if (out.size() - used < need)
                out.resize(used + std::max(need, kBlock));
            // Worked out anew for each row, since the resize above may have moved the buffer.
            char* const start = out.data() + used;
            char* p = start;
            if (r)
                *p++ = ',';
            *p++ = '[';
            bool plain = true;
            if (cols && contiguous(values)) {
                // One check over the row's text, then short copies.
                plain = plainRow(values);
                // When plainRow said no, the loop does not run at all and the row goes to the
                // general path.
                for (std::size_t c = 0; c < cols && plain; ++c) {
                    if (c)
                        *p++ = ',';
                    *p++ = '"';
                    ds::copyShort(p, values[c].data(), values[c].size());
                    p += values[c].size();
                    *p++ = '"';
                }
            } else {
                for (std::size_t c = 0; c < cols && plain; ++c) {
                    if (c)
                        *p++ = ',';
                    *p++ = '"';
                    // The first value that is not plain ends the loop. What was written for this
                    // row does not matter then, because `used` has not moved.
                    plain = detail::copyPlainJsonText(p, values[c]);
                    p += values[c].size();
                    *p++ = '"';
                }
            }
            if (plain) {
                *p++ = ']';
                // `used` moves only here, once the row has its closing bracket; until then a row
                // can be given up without any undoing.
                used += std::size_t(p - start);
                continue;
            }
        }
        // Drops the room made ahead together with a plain row given up halfway, so the general
        // path appends right after the last finished row. With mixed field types there is no such
        // room and this changes nothing.
        out.resize(used);
        if (r)
            out.push_back(',');
        appendValues(out, fields, values);
        // appendValues grows the string by just what it writes, so no room ahead is left and the
        // next plain row makes a new block.
        used = out.size();
    }
    // Without this cut the zero bytes left in the last block would end up inside the packet.
    out.resize(used);
    out += "]}";
}

std::string encodePacket(const ds::Table& table)
{
    std::string out;
    encodePacket(table, out);
    return out;
}

std::string encodeDelta(const ds::Delta& delta)
{
    std::string out;
    appendFields(out, delta.fields);
    out += ",\"changes\":[";
    // Shared by the 'row' and 'old' lists of all changes, so its capacity is reused.
    std::vector<std::string_view> scratch;
    for (std::size_t i = 0; i < delta.changes.size(); ++i) {
        const auto& c = delta.changes[i];
        if (i)
            out.push_back(',');
        switch (c.op) {
        case ds::Change::Op::Insert: out += "{\"op\":\"insert\",\"row\":"; break;
        case ds::Change::Op::Delete: out += "{\"op\":\"delete\",\"row\":"; break;
        case ds::Change::Op::Modify: out += "{\"op\":\"modify\",\"row\":"; break;
        }
        appendValues(out, delta.fields, c.row, scratch);
        // Only a modify carries the values from before the change. Handler::endChange keeps the
        // same rule when reading: it refuses a modify without 'old' and an insert or delete with
        // it.
        if (c.op == ds::Change::Op::Modify) {
            out += ",\"old\":";
            appendValues(out, delta.fields, c.old, scratch);
        }
        out.push_back('}');
    }
    out += "]}";
    return out;
}

// Goes through the text form, so the tree holds what encodeDelta would send and bad values are
// refused in the same way, at the price of one parse.
boost::json::value deltaToJson(const ds::Delta& delta) { return boost::json::parse(encodeDelta(delta)); }

ds::Delta deltaFromJson(const boost::json::value& v)
{
    // A parsed object's members have no order, but the streaming decoder reads "fields" before
    // "changes": hand it "fields" first, whatever order the sender's JSON library wrote.
    if (const boost::json::object* o = v.if_object(); o && o->contains("fields")) {
        // A boost::json::object is serialized in the order its members were inserted, so inserting
        // "fields" first is enough to put it first in the text.
        boost::json::object ordered;
        ordered["fields"] = o->at("fields");
        for (const auto& member : *o)
            if (member.key() != "fields")
                ordered[member.key()] = member.value();
        return decodeDelta(boost::json::serialize(ordered));
    }
    // A value that is no object, or has no "fields", goes on as it is: the decoder refuses it with
    // its usual message.
    return decodeDelta(boost::json::serialize(v));
}

// ---------------------------------------------------------------------------------------------
// Decoding: one SAX handler for packets, deltas and reply envelopes. The grammar is fixed, so a
// context stack and the pending key say what each value must be; anything else is refused at
// once with a message naming where it happened.

namespace {

namespace json = boost::json;
using detail::DocKind;

// Where in the grammar the parser stands. The stack of these mirrors the open objects and lists:
// inside the values of a change it reads Packet, Changes, Change, Values; inside a reply's row,
// Envelope, Packet, Rows, Row.
enum class Ctx : std::uint8_t {
    Envelope,
    Packet,
    Fields,
    Field,
    Rows,
    Row,
    Changes,
    Change,
    Values,
    Error,
    Methods
};
// The key whose value is due next; None while list items are read. The position in this list is
// also the bit used in the m_...Seen masks, so the list cannot outgrow the bits of an unsigned.
enum class Key : std::uint8_t {
    None,
    Ok,
    Data,
    ErrorObj,
    Methods,
    Fields,
    Rows,
    Changes,
    Name,
    Type,
    Size,
    Op,
    Row,
    Old,
    Code,
    Message
};

// Key::Data is entry 2 of the list, so its bit is 4; several keys are joined with | to test them
// at once.
constexpr unsigned bit(Key k) { return 1u << static_cast<unsigned>(k); }

// Bounds both object keys and field names. It counts bytes, so an é in UTF-8 takes two of the 128.
constexpr std::size_t kMaxNameBytes = 128;
constexpr int kMaxFieldSize = 1 << 20;

// The parser calls an on_... method for each token, and a false return with `ec` set stops it.
// Opening an object or list pushes a context and closing it pops the context. Wrong kinds of value
// are refused when they are met, missing parts when the container closes. A key waits in m_key
// until the value after it takes it.
class Handler {
public:
    // Boost.JSON reads these maxima from the handler. The largest size_t leaves the limiting to
    // Limits and to the checks below.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Handler(const Limits& limits, DocKind kind, ds::Table* table, ds::Delta* delta, Reply* reply,
            std::size_t rowsHint, std::size_t bytesHint)
        : m_limits(limits), m_kind(kind), m_table(table), m_delta(delta), m_reply(reply),
          m_rowsHint(rowsHint), m_bytesHint(bytesHint)
    {
        // The grammar nests four contexts deep at most, so the stack does not reallocate while
        // parsing.
        m_stack.reserve(8);
    }

    std::string message;  // the refusal raised by the handler, if any

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec)
    {
        const Key key = takeKey();
        // An empty stack means this is the document's outermost value: the envelope of a reply, or
        // the packet itself.
        if (m_stack.empty()) {
            if (m_kind == DocKind::Reply) {
                m_envSeen = 0;
                m_stack.push_back(Ctx::Envelope);
            } else {
                beginPacket();
            }
            return true;
        }
        switch (m_stack.back()) {
        case Ctx::Envelope:
            if (key == Key::Data) {
                // A reply's rows go to a table made here inside the reply, so m_table is pointed
                // at it before the packet begins. A null 'data' does not come this way and makes
                // no table.
                m_reply->data.emplace();
                m_table = &*m_reply->data;
                beginPacket();
                return true;
            }
            if (key == Key::ErrorObj) {
                m_errSeen = 0;
                m_stack.push_back(Ctx::Error);
                return true;
            }
            break;
        case Ctx::Fields:
            // Tested before the new field is begun, so exactly maxFields fields pass and the next
            // one is refused.
            if (m_fields.size() >= m_limits.maxFields)
                return fail("o pacote tem mais campos que o limite de " + std::to_string(m_limits.maxFields)
                                + ".",
                            ec);
            m_field = ds::FieldDesc{};
            m_fieldSeen = 0;
            m_stack.push_back(Ctx::Field);
            return true;
        case Ctx::Changes:
            if (m_delta->changes.size() >= m_limits.maxRows)
                return fail("o pacote tem mais alterações que o limite de " + std::to_string(m_limits.maxRows)
                                + ".",
                            ec);
            // endChange moved the previous change out, so a fresh one is needed before any of its
            // keys is read.
            m_change = ds::Change{};
            m_changeSeen = 0;
            m_stack.push_back(Ctx::Change);
            return true;
        default: break;
        }
        return fail(wrongValue(key), ec);
    }

    // Most keys may come in any order, so a missing one can be told only when the object closes.
    // The m_...Seen masks say which ones came.
    bool on_object_end(std::size_t, json::error_code& ec)
    {
        const Ctx ctx = m_stack.back();
        m_stack.pop_back();
        switch (ctx) {
        case Ctx::Envelope: return endEnvelope(ec);
        case Ctx::Packet: return endPacket(ec);
        case Ctx::Field: return endField(ec);
        case Ctx::Change: return endChange(ec);
        case Ctx::Error:
            if (!(m_errSeen & bit(Key::Code)) || !(m_errSeen & bit(Key::Message)))
                return fail("o erro deve ter 'code' e 'message'.", ec);
            return true;
        default: return true;
        }
    }

    bool on_array_begin(json::error_code& ec)
    {
        const Key key = takeKey();
        if (m_stack.empty())
            return fail(wrongValue(key), ec);
        switch (m_stack.back()) {
        case Ctx::Envelope:
            if (key == Key::Methods) {
                m_stack.push_back(Ctx::Methods);
                return true;
            }
            break;
        case Ctx::Packet:
            if (key == Key::Fields) {
                m_stack.push_back(Ctx::Fields);
                return true;
            }
            if (key == Key::Rows) {
                m_stack.push_back(Ctx::Rows);
                return true;
            }
            if (key == Key::Changes) {
                m_stack.push_back(Ctx::Changes);
                return true;
            }
            break;
        case Ctx::Rows:
            // A packet without fields may still have an empty 'rows' list, as
            // PacketWriter::finish() writes it; it is the first row inside it that is refused.
            if (m_types.empty())
                return fail("o pacote não tem campos, mas traz linhas.", ec);
            if (m_rows >= m_limits.maxRows)
                return fail(
                    "o pacote tem mais linhas que o limite de " + std::to_string(m_limits.maxRows) + ".", ec);
            m_col = 0;
            // A row enters the table in steps: beginRow here, pushValue for each value, and endRow
            // in on_array_end once the count is right. A refused row is left open, and the
            // decoding ends there.
            m_table->beginRow();
            m_stack.push_back(Ctx::Row);
            return true;
        case Ctx::Change:
            if (key == Key::Row || key == Key::Old) {
                if (m_types.empty())
                    return fail("o pacote não tem campos, mas traz alterações.", ec);
                // Points into m_change, which stays put until endChange moves it, so 'row' and
                // 'old' may come in either order.
                m_values = key == Key::Row ? &m_change.row : &m_change.old;
                m_col = 0;
                m_stack.push_back(Ctx::Values);
                return true;
            }
            break;
        default: break;
        }
        return fail(wrongValue(key), ec);
    }

    bool on_array_end(std::size_t, json::error_code& ec)
    {
        const Ctx ctx = m_stack.back();
        m_stack.pop_back();
        switch (ctx) {
        case Ctx::Fields: return endFields(ec);
        case Ctx::Row:
            // m_col also counts surplus values that were not stored, so the message gives the true
            // number: five values under three fields read as 5 where 3 were expected.
            if (m_col != m_types.size())
                return fail("a linha " + std::to_string(m_rows + 1) + " tem " + std::to_string(m_col)
                                + " valores, esperados " + std::to_string(m_types.size()) + ".",
                            ec);
            m_table->endRow();
            ++m_rows;
            return true;
        case Ctx::Values:
            if (m_col != m_types.size())
                return fail("a alteração " + std::to_string(m_delta->changes.size() + 1) + " tem "
                                + std::to_string(m_col) + " valores em '"
                                + (m_values == &m_change.row ? "row" : "old") + "', esperados "
                                + std::to_string(m_types.size()) + ".",
                            ec);
            return true;
        default: return true;
        }
    }

    bool on_key_part(json::string_view s, std::size_t n, json::error_code& ec)
    {
        // `n` is the length of the key so far and not of this piece, so an overlong key is refused
        // before its pieces pile up in m_keyBuf.
        if (n > kMaxNameBytes)
            return fail("chave desconhecida.", ec);
        m_keyBuf.append(s.data(), s.size());
        return true;
    }

    bool on_key(json::string_view s, std::size_t n, json::error_code& ec)
    {
        if (n > kMaxNameBytes)
            return fail("chave desconhecida.", ec);
        std::string_view k(s.data(), s.size());
        // A key that arrived in one piece is read straight from the parser's view; only a divided
        // one is put together in the buffer.
        if (!m_keyBuf.empty()) {
            m_keyBuf.append(k);
            k = m_keyBuf;
        }
        const bool ok = setKey(k, ec);
        // Cleared after setKey, since `k` may be a view of this very buffer.
        m_keyBuf.clear();
        return ok;
    }

    bool on_string_part(json::string_view s, std::size_t n, json::error_code& ec)
    {
        // The running total is tested on each piece, so m_buf does not grow past maxValueBytes.
        if (n > m_limits.maxValueBytes)
            return failTooLong(ec);
        m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_string(json::string_view s, std::size_t n, json::error_code& ec)
    {
        // Hot path: a whole string value for a string column of a packet row.
        if (!m_stack.empty() && m_stack.back() == Ctx::Row && m_col < m_types.size()
            && m_types[m_col] == ds::FieldType::String && m_buf.empty() && n <= m_limits.maxValueBytes) {
            // An empty m_buf tells that no earlier piece is waiting, so `s` is the entire value
            // and can go to the table without passing through the buffer.
            m_table->pushValue(std::string_view(s.data(), s.size()));
            ++m_col;
            return true;
        }
        if (n > m_limits.maxValueBytes)
            return failTooLong(ec);
        std::string_view v(s.data(), s.size());
        if (!m_buf.empty()) {
            m_buf.append(v);
            v = m_buf;
        }
        const bool ok = onString(v, ec);
        // Cleared only now, because `v` may view the buffer while onString works.
        m_buf.clear();
        return ok;
    }

    // Pieces of a number's text are ignored: the parser delivers the finished value to on_int64,
    // on_uint64 or on_double.
    bool on_number_part(json::string_view, json::error_code&) { return true; }

    // The digits are made again from the value. Twenty-four characters are enough for
    // -9223372036854775808, which has 20. The second argument to onInteger is -1 when the value
    // lies outside 0..kMaxFieldSize; that matters only if it is a field's 'size'.
    bool on_int64(std::int64_t i, json::string_view, json::error_code& ec)
    {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        return onInteger(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)),
                         i >= 0 && i <= kMaxFieldSize ? static_cast<int>(i) : -1, ec);
    }

    // Integers too large for the signed form arrive here, up to 18446744073709551615, again 20
    // characters.
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec)
    {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, u);
        return onInteger(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)),
                         u <= static_cast<std::uint64_t>(kMaxFieldSize) ? static_cast<int>(u) : -1, ec);
    }

    // A number with a decimal part, or beyond 64 bits, arrives as a double. So 5.0 is refused in
    // an integer column although its value is whole.
    bool on_double(double, json::string_view, json::error_code& ec)
    {
        const Key key = takeKey();
        if (inValues() && m_col < m_types.size() && m_types[m_col] == ds::FieldType::Integer)
            return fail(columnWhere() + " deve ser um número inteiro (sem casas decimais) ou null.", ec);
        if (inValues() && m_col >= m_types.size()) {
            ++m_col;
            return true;
        }
        return fail(wrongValue(key), ec);
    }

    bool on_bool(bool b, json::error_code& ec)
    {
        // The one place where a boolean belongs is 'ok' in the envelope. m_ok is held back until
        // endEnvelope has checked it against the other keys.
        const Key key = takeKey();
        if (!m_stack.empty() && m_stack.back() == Ctx::Envelope && key == Key::Ok) {
            m_ok = b;
            return true;
        }
        if (inValues() && m_col >= m_types.size()) {
            ++m_col;
            return true;
        }
        return fail(wrongValue(key), ec);
    }

    bool on_null(json::error_code& ec)
    {
        const Key key = takeKey();
        if (inValues()) {
            if (m_col >= m_types.size()) {
                ++m_col;
                return true;
            }
            // A string column takes no null. For dates and integers null is stored as an empty
            // value, which is the form appendValues turns back into null.
            if (m_types[m_col] == ds::FieldType::String)
                return fail(wrongValue(key), ec);
            pushValue({});
            return true;
        }
        // 'data': null is accepted and leaves the reply's table unmade.
        if (!m_stack.empty() && m_stack.back() == Ctx::Envelope && key == Key::Data)
            return true;
        return fail(wrongValue(key), ec);
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    // For the direct row scanner: the table being filled when the parser has just entered the
    // 'rows' list of a packet whose fields are all strings; nullptr otherwise.
    ds::Table* rowsOfStrings() const
    {
        if (m_stack.empty() || m_stack.back() != Ctx::Rows || m_types.empty() || !m_table)
            return nullptr;
        for (ds::FieldType t : m_types)
            if (t != ds::FieldType::String)
                return nullptr;
        return m_table;
    }
    std::size_t depth() const { return m_stack.size(); }
    std::size_t rowsRead() const { return m_rows; }
    // Credits the rows that the direct scanner put into the table, so the row limit and the row
    // numbers in messages go on from there.
    void addRows(std::size_t n) { m_rows += n; }

private:
    // The code in `ec` only makes the parser stop; the reason is in `message`, which
    // decodeDocumentStreaming looks at first.
    bool fail(std::string text, json::error_code& ec)
    {
        message = std::move(text);
        ec = json::error::exception;
        return false;
    }

    bool failTooLong(json::error_code& ec)
    {
        // Names the column when the text is one of a row's values. Elsewhere, or in a surplus
        // value, there is no field to name.
        std::string where;
        if (inValues() && m_col < m_types.size())
            where = columnWhere();
        else
            where = "um texto";
        return fail(where + " passa do limite de " + std::to_string(m_limits.maxValueBytes) + " bytes.", ec);
    }

    // Reading the key also clears it, so it cannot be taken for the key of a later value. Inside a
    // value list it is None already, because the opening of the list took it.
    Key takeKey()
    {
        const Key k = m_key;
        m_key = Key::None;
        return k;
    }

    bool inValues() const
    {
        return !m_stack.empty() && (m_stack.back() == Ctx::Row || m_stack.back() == Ctx::Values);
    }

    // Needs Row or Values on top of the stack. m_rows and the change count cover finished items
    // only, so the one being read is that number plus one.
    std::string rowWhere() const
    {
        if (m_stack.back() == Ctx::Row)
            return "da linha " + std::to_string(m_rows + 1);
        return "da alteração " + std::to_string(m_delta->changes.size() + 1);
    }

    const std::string& fieldName(std::size_t col) const { return m_fields[col].name; }

    // "o campo X da linha N" for the value being read.
    std::string columnWhere() const { return "o campo " + fieldName(m_col) + " " + rowWhere(); }

    // Clears what an earlier packet would leave behind. m_types in particular must be empty until
    // the field list closes, for that is how the row checks know there are no fields yet.
    void beginPacket()
    {
        m_pktSeen = 0;
        m_fields.clear();
        m_types.clear();
        m_rows = 0;
        m_stack.push_back(Ctx::Packet);
    }

    // Which words are known depends on the object being read, and `seen` is chosen along with
    // them. A key is refused when the object does not know it, when it comes twice, or when it
    // comes before 'fields' but needs the column types.
    bool setKey(std::string_view k, json::error_code& ec)
    {
        Key key = Key::None;
        unsigned* seen = nullptr;
        switch (m_stack.back()) {
        case Ctx::Envelope:
            seen = &m_envSeen;
            if (k == "ok")
                key = Key::Ok;
            else if (k == "data")
                key = Key::Data;
            else if (k == "error")
                key = Key::ErrorObj;
            else if (k == "methods")
                key = Key::Methods;
            break;
        case Ctx::Packet:
            seen = &m_pktSeen;
            if (k == "fields") {
                key = Key::Fields;
            } else if ((k == "rows" && m_kind != DocKind::Delta)
                       || (k == "changes" && m_kind == DocKind::Delta)) {
                key = m_kind == DocKind::Delta ? Key::Changes : Key::Rows;
                // The values are checked and stored while they stream in, so their types have to
                // be known before the first one.
                if (!(m_pktSeen & bit(Key::Fields)))
                    return fail("'fields' deve vir antes de '" + std::string(k) + "'.", ec);
            }
            break;
        case Ctx::Field:
            seen = &m_fieldSeen;
            if (k == "name")
                key = Key::Name;
            else if (k == "type")
                key = Key::Type;
            else if (k == "size")
                key = Key::Size;
            break;
        case Ctx::Change:
            seen = &m_changeSeen;
            if (k == "op")
                key = Key::Op;
            else if (k == "row")
                key = Key::Row;
            else if (k == "old")
                key = Key::Old;
            break;
        case Ctx::Error:
            seen = &m_errSeen;
            if (k == "code")
                key = Key::Code;
            else if (k == "message")
                key = Key::Message;
            break;
        default: break;
        }
        if (key == Key::None) {
            // This is text from outside, so it is quoted only if quoteForMessage accepts it;
            // otherwise the message leaves it out.
            const std::string q = detail::quoteForMessage(k);
            return fail("chave desconhecida" + (q.empty() ? std::string() : " " + q) + ".", ec);
        }
        // `seen` is set in each context that can set `key`, so it is not null here. `k` is one of
        // the known words by now and can go into the message as it is.
        if (*seen & bit(key))
            return fail("a chave \"" + std::string(k) + "\" aparece duas vezes.", ec);
        *seen |= bit(key);
        m_key = key;
        return true;
    }

    void pushValue(std::string_view v)
    {
        // Values of a packet row go straight into the table; values of a change are collected as
        // strings of their own in m_change.
        if (m_stack.back() == Ctx::Row)
            m_table->pushValue(v);
        else
            m_values->emplace_back(v);
        ++m_col;
    }

    bool onString(std::string_view v, json::error_code& ec)
    {
        if (inValues()) {
            // A surplus value is counted and dropped, so that on_array_end can say how many came.
            // The same is done for numbers, booleans and null.
            if (m_col >= m_types.size()) {
                ++m_col;
                return true;
            }
            switch (m_types[m_col]) {
            case ds::FieldType::String: break;
            case ds::FieldType::Date:
                if (!detail::isIsoDate(v))
                    return fail(columnWhere() + " tem uma data inválida"
                                    + (detail::quoteForMessage(v).empty() ? std::string()
                                                                          : " " + detail::quoteForMessage(v))
                                    + " (esperado AAAA-MM-DD ou null).",
                                ec);
                break;
            // A quoted number is not taken for an integer: "5" in an integer column is refused.
            case ds::FieldType::Integer: return fail(wrongValue(Key::None), ec);
            }
            pushValue(v);
            return true;
        }
        const Key key = takeKey();
        if (m_stack.empty())
            return fail(wrongValue(key), ec);
        switch (m_stack.back()) {
        case Ctx::Field:
            if (key == Key::Name) {
                // Field names have their own limit here, which applies even when maxValueBytes
                // would let a longer text through.
                if (v.empty() || v.size() > kMaxNameBytes)
                    return fail("o nome do campo " + std::to_string(m_fields.size() + 1) + " deve ter de 1 a "
                                    + std::to_string(kMaxNameBytes) + " bytes.",
                                ec);
                m_field.name.assign(v);
                return true;
            }
            if (key == Key::Type) {
                if (v == "string")
                    m_field.type = ds::FieldType::String;
                else if (v == "date")
                    m_field.type = ds::FieldType::Date;
                else if (v == "integer")
                    m_field.type = ds::FieldType::Integer;
                else
                    return fail(wrongValue(key), ec);
                return true;
            }
            break;
        case Ctx::Change:
            if (key == Key::Op) {
                if (v == "insert")
                    m_change.op = ds::Change::Op::Insert;
                else if (v == "delete")
                    m_change.op = ds::Change::Op::Delete;
                else if (v == "modify")
                    m_change.op = ds::Change::Op::Modify;
                else
                    return fail(wrongValue(key), ec);
                return true;
            }
            break;
        case Ctx::Error:
            if (key == Key::Code) {
                m_reply->code.assign(v);
                return true;
            }
            if (key == Key::Message) {
                m_reply->message.assign(v);
                return true;
            }
            break;
        case Ctx::Methods: m_reply->methods.emplace_back(v); return true;
        default: break;
        }
        return fail(wrongValue(key), ec);
    }

    // `text` is what an integer column stores; `asSize` serves only a field's 'size' and is
    // negative when the number is out of range for one.
    bool onInteger(std::string_view text, int asSize, json::error_code& ec)
    {
        if (inValues()) {
            if (m_col >= m_types.size()) {
                ++m_col;
                return true;
            }
            if (m_types[m_col] != ds::FieldType::Integer)
                return fail(wrongValue(Key::None), ec);
            pushValue(text);
            return true;
        }
        const Key key = takeKey();
        if (!m_stack.empty() && m_stack.back() == Ctx::Field && key == Key::Size && asSize >= 0) {
            m_field.size = asSize;
            return true;
        }
        return fail(wrongValue(key), ec);
    }

    // 'name' and 'type' are required. 'size' is not: without it the field keeps the size a new
    // FieldDesc starts with.
    bool endField(json::error_code& ec)
    {
        const std::string n = std::to_string(m_fields.size() + 1);
        if (!(m_fieldSeen & bit(Key::Name)))
            return fail("o campo " + n + " não tem 'name'.", ec);
        if (!(m_fieldSeen & bit(Key::Type)))
            return fail("o campo " + m_field.name + " não tem 'type'.", ec);
        // Names are compared by ds::sameName and not byte by byte. The scan runs over all earlier
        // fields, whose number is bounded by maxFields.
        for (const auto& f : m_fields)
            if (ds::sameName(f.name, m_field.name))
                return fail("o campo " + m_field.name + " aparece duas vezes.", ec);
        m_fields.push_back(std::move(m_field));
        return true;
    }

    bool endFields(json::error_code&)
    {
        m_types.clear();
        // The types are kept apart from the names so that each value needs just one small lookup.
        for (const auto& f : m_fields)
            m_types.push_back(f.type);
        if (m_kind == DocKind::Delta) {
            m_delta->fields = m_fields;
        } else {
            m_table->setFields(m_fields);
            // The hint is only a count of brackets in the input, so it is capped at the row limit
            // before any room is made. A hint of zero skips the reservation.
            if (m_rowsHint && !m_fields.empty())
                m_table->reserve(std::min(m_rowsHint, m_limits.maxRows), m_bytesHint);
        }
        return true;
    }

    bool endChange(json::error_code& ec)
    {
        const std::string n = std::to_string(m_delta->changes.size() + 1);
        if (!(m_changeSeen & bit(Key::Op)))
            return fail("a alteração " + n + " não tem 'op'.", ec);
        if (!(m_changeSeen & bit(Key::Row)))
            return fail("a alteração " + n + " não tem 'row'.", ec);
        const bool isModify = m_change.op == ds::Change::Op::Modify;
        const bool hasOld = m_changeSeen & bit(Key::Old);
        if (isModify && !hasOld)
            return fail("a alteração " + n + " é \"modify\" e não tem 'old'.", ec);
        if (!isModify && hasOld)
            return fail("a alteração " + n + " só pode ter 'old' quando é \"modify\".", ec);
        m_delta->changes.push_back(std::move(m_change));
        return true;
    }

    bool endPacket(json::error_code& ec)
    {
        if (!(m_pktSeen & bit(Key::Fields)))
            return fail("falta a lista 'fields'.", ec);
        // The list must be present even when it is empty: {"fields":[]} alone is refused.
        const Key body = m_kind == DocKind::Delta ? Key::Changes : Key::Rows;
        if (!(m_pktSeen & bit(body)))
            return fail(body == Key::Rows ? "falta a lista 'rows'." : "falta a lista 'changes'.", ec);
        return true;
    }

    bool endEnvelope(json::error_code& ec)
    {
        if (!(m_envSeen & bit(Key::Ok)))
            return fail("falta 'ok'.", ec);
        const bool hasError = m_envSeen & bit(Key::ErrorObj);
        if (m_ok && hasError)
            return fail("uma resposta de sucesso não pode trazer 'error'.", ec);
        if (!m_ok && !hasError)
            return fail("uma resposta de falha deve trazer 'error'.", ec);
        // The mask records that a key came, whatever its value, so even 'data': null is refused in
        // a failure.
        if (!m_ok && (m_envSeen & (bit(Key::Data) | bit(Key::Methods))))
            return fail("uma resposta de falha não pode trazer 'data' nem 'methods'.", ec);
        // Set only after the checks above, so a refused envelope does not write its 'ok' into the
        // reply.
        m_reply->ok = m_ok;
        return true;
    }

    // Builds the message for a value of the wrong kind from the context on top of the stack. The
    // caller passes the key it has taken, since m_key is already cleared. In value lists the key
    // plays no part and the column's type decides.
    std::string wrongValue(Key key) const
    {
        if (m_stack.empty())
            return "o conteúdo deve ser um objeto JSON.";
        const std::string fieldNo = std::to_string(m_fields.size() + 1);
        switch (m_stack.back()) {
        case Ctx::Envelope:
            switch (key) {
            case Key::Ok: return "'ok' deve ser true ou false.";
            case Key::Data: return "'data' deve ser um pacote de dados ou null.";
            case Key::ErrorObj: return "'error' deve ser um objeto com 'code' e 'message'.";
            default: return "'methods' deve ser uma lista de nomes.";
            }
        case Ctx::Packet:
            switch (key) {
            case Key::Fields: return "'fields' deve ser uma lista de campos.";
            case Key::Rows: return "'rows' deve ser uma lista de linhas.";
            default: return "'changes' deve ser uma lista de alterações.";
            }
        case Ctx::Fields: return "cada item de 'fields' deve ser um objeto com 'name', 'type' e 'size'.";
        case Ctx::Field:
            switch (key) {
            case Key::Name: return "o nome do campo " + fieldNo + " deve ser um texto.";
            case Key::Type:
                return "o tipo do campo " + fieldNo + " deve ser \"string\", \"date\" ou \"integer\".";
            default:
                return "o tamanho do campo " + fieldNo + " deve ser um número inteiro de 0 a "
                    + std::to_string(kMaxFieldSize) + ".";
            }
        case Ctx::Rows: return "a linha " + std::to_string(m_rows + 1) + " deve ser uma lista de valores.";
        case Ctx::Row:
        case Ctx::Values:
            // Must come before the lookup in m_types, which a surplus value would overrun.
            if (m_col >= m_types.size())
                return "há valores demais " + rowWhere() + ".";
            switch (m_types[m_col]) {
            case ds::FieldType::String: return columnWhere() + " deve ser um texto.";
            case ds::FieldType::Date: return columnWhere() + " deve ser uma data AAAA-MM-DD ou null.";
            case ds::FieldType::Integer: return columnWhere() + " deve ser um número inteiro ou null.";
            }
            break;
        case Ctx::Changes:
            return "a alteração " + std::to_string(m_delta->changes.size() + 1)
                + " deve ser um objeto com 'op' e 'row'.";
        case Ctx::Change:
            switch (key) {
            case Key::Op:
                return "a operação da alteração " + std::to_string(m_delta->changes.size() + 1)
                    + " deve ser \"insert\", \"delete\" ou \"modify\".";
            case Key::Row: return "'row' deve ser uma lista de valores.";
            default: return "'old' deve ser uma lista de valores.";
            }
        case Ctx::Error:
            return key == Key::Code ? "'code' do erro deve ser um texto."
                                    : "'message' do erro deve ser um texto.";
        case Ctx::Methods: return "cada item de 'methods' deve ser um texto.";
        }
        return "valor inesperado.";
    }

    // Held by reference, so the limits must outlive the parser that contains this handler.
    const Limits& m_limits;
    DocKind m_kind;
    // These outputs belong to the caller. A delta fills m_delta; the other kinds fill m_table,
    // which a reply sets when its 'data' opens.
    ds::Table* m_table;
    ds::Delta* m_delta;
    Reply* m_reply;
    std::size_t m_rowsHint;
    std::size_t m_bytesHint;

    std::vector<Ctx> m_stack;
    Key m_key = Key::None;
    // This buffer and the next hold the earlier pieces of a divided key or string and are empty
    // between tokens.
    std::string m_keyBuf;
    std::string m_buf;
    unsigned m_envSeen = 0, m_pktSeen = 0, m_fieldSeen = 0, m_changeSeen = 0, m_errSeen = 0;
    bool m_ok = false;

    std::vector<ds::FieldDesc> m_fields;
    // Types of m_fields in the same order, filled when the 'fields' list closes.
    std::vector<ds::FieldType> m_types;
    ds::FieldDesc m_field;
    ds::Change m_change;
    std::vector<std::string>* m_values = nullptr;
    // Values met so far in the current list, surplus ones included, so it can be larger than
    // m_types.size() and must be tested before it is used as an index.
    std::size_t m_col = 0;
    std::size_t m_rows = 0;
};

// Inputs from this size on try the direct row scanner first.
constexpr std::size_t kDirectRowsFrom = 4096;

const char* prefixFor(DocKind kind)
{
    switch (kind) {
    case DocKind::Packet: return "Pacote de dados inválido: ";
    case DocKind::Delta: return "Pacote de alterações inválido: ";
    case DocKind::Reply: return "Resposta do servidor inválida: ";
    }
    return "";
}

// How many '[' `json` holds.
std::size_t countOpenBrackets(std::string_view json)
{
    // Brackets inside strings are counted too, which an estimate can bear.
    std::size_t n = 0;
    const char* p = json.data();
    const char* end = p + json.size();
#if defined(__SSE2__)
    // Per-byte counters (a match subtracts -1), summed before any of them can wrap.
    const __m128i open = _mm_set1_epi8('[');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        __m128i counts = zero;
        // A byte counter gains at most 1 per round, so 255 rounds bring it to 255 at most; one
        // more round could turn it back to 0.
        for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(x, open));
        }
        // Adds the sixteen counters in two halves of eight. Each sum is at most 8 * 255 = 2040, so
        // the 16-bit word 4 holds the whole of the upper one.
        const __m128i sums = _mm_sad_epu8(counts, zero);
        n += std::size_t(_mm_cvtsi128_si64(sums)) + std::size_t(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; p < end; ++p)
        n += *p == '[';
    return n;
}

// Estimate of the number of rows, for the table's first reservation: every row opens with '['.
// Up to 1 MiB every '[' is counted; above, those of 64 windows of 4 KiB spread evenly over the
// input, scaled to the whole, plus a sixteenth for the error (the input is not read whole
// twice). Too low costs the table one more growth; too high, capacity it does not use.
std::size_t countRowsHint(std::string_view json)
{
    constexpr std::size_t kWindows = 64, kWindow = 4096;
    if (json.size() <= (1u << 20))
        return countOpenBrackets(json);
    // Above 1 MiB the stride is at least 16384 bytes, so the 4096-byte windows do not overlap and
    // the last one ends inside the input.
    const std::size_t stride = json.size() / kWindows;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < kWindows; ++i)
        seen += countOpenBrackets(json.substr(i * stride, kWindow));
    // Example: 1000 brackets seen in the 262144 sampled bytes of a 4 MiB input scale up to 16000;
    // the return adds 1000 and 1, giving 17001.
    const auto estimate =
        static_cast<std::size_t>(double(seen) / double(kWindows * kWindow) * double(json.size()));
    return estimate + estimate / 16 + 1;
}

}  // namespace

namespace detail {

namespace {

// Just the four characters JSON allows between tokens; std::isspace would accept others as well.
bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* skipSpace(const char* p, const char* end)
{
    while (p < end && isJsonSpace(*p))
        ++p;
    return p;
}

// Position just past the '[' that follows the first key "rows" (outside any string), or
// nullptr. Only a guess: the streaming decoder confirms it.
const char* findRowsList(const char* p, const char* end)
{
    while (p < end) {
        const char c = *p++;
        if (c != '"')
            continue;
        const char* body = p;
        // An escape is stepped over as a pair, so \" does not end the string. The length test
        // keeps a backslash in the last position from carrying `p` past the end.
        while (p < end && *p != '"')
            p += (*p == '\\' && end - p > 1) ? 2 : 1;
        if (p >= end)
            return nullptr;
        const bool isRows = p - body == 4 && std::memcmp(body, "rows", 4) == 0;
        ++p;
        if (!isRows)
            continue;
        // A string "rows" that is not followed by a colon is a value, such as the name of a field,
        // and the search goes on after it.
        const char* q = skipSpace(p, end);
        if (q == end || *q != ':')
            continue;
        q = skipSpace(q + 1, end);
        if (q != end && *q == '[')
            return q + 1;
    }
    return nullptr;
}

// scanPlainRows copies the values into the table, or, given the index of the table's chunk
// that holds the input, points the rows into it.
constexpr std::size_t kCopyRows = std::size_t(-1);

// Values in place are separated by exactly '","' (as the server writes them); a row written
// otherwise is copied.
constexpr std::uint8_t kInPlaceGap = 3;

bool compactRow(const std::vector<std::string_view>& values)
{
    for (std::size_t c = 1; c < values.size(); ++c) {
        // In "ab","cd" the first value starts at offset 1 and has 2 bytes, so the next must start
        // at 1 + 2 + 3 = 6, where c stands. A space after the comma makes the row one to be
        // copied.
        if (values[c].data() != values[c - 1].data() + values[c - 1].size() + kInPlaceGap)
            return false;
    }
    return true;
}

// Where the direct row scanner stopped. The streaming decoder, which has seen the list open and
// no row yet, may take over at the list's closing ']' that ends the last row taken (or an empty
// list), or at the start of a row, provided that row opens with '[' or no row was taken yet
// (then anything may follow). Any other stop declines the input: `at` is nullptr.
struct RowsStop {
    const char* at = nullptr;
    bool rowStart = false;
};

// Reads rows of plain string values from `p` (just inside the 'rows' list) into `table` while
// they are plain: '[' "text", ... ']' separated by commas. Stops before the first row that is
// not (an escape, another kind of value, a malformed row, a limit reached). `rows` counts the
// rows taken; a stopped row leaves nothing in the table.
RowsStop scanPlainRows(const char* p, const char* end, std::size_t cols, std::size_t maxRows,
                       std::size_t maxValueBytes, ds::Table& table, std::size_t& rows,
                       std::size_t inPlace = kCopyRows)
{
    std::vector<std::string_view> values(cols);
    p = skipSpace(p, end);
    if (p < end && *p == ']')
        return {p, false};
    for (;;) {
        // Remembered so that a stop in the middle of the row can go back to its start; nothing of
        // the row is in the table by then.
        const char* rowStart = p;
        // At the row limit the scan stops without an error. The handler has been credited with the
        // rows taken, so it meets the same limit at the next '[' and refuses there.
        if (rows >= maxRows || p == end || *p != '[')
            return {rowStart, true};
        __builtin_prefetch(p + 1024);  // the input streams in ahead of the scan
        ++p;
        for (std::size_t c = 0; c < cols; ++c) {
            p = skipSpace(p, end);
            if (c) {
                if (p == end || *p != ',')
                    return {rowStart, true};
                p = skipSpace(p + 1, end);
            }
            if (p == end || *p != '"')
                return {rowStart, true};
            const char* body = p + 1;
            const char* close = scanPlainJsonString(body, end);
            if (!close || std::size_t(close - body) > maxValueBytes)
                return {rowStart, true};
            // A view into the input, not a copy; the row is stored only after its closing bracket
            // has been found.
            values[c] = std::string_view(body, std::size_t(close - body));
            p = close + 1;
        }
        // A row with more values than columns has a comma here, so it stops the scan and is left
        // to the parser to refuse.
        p = skipSpace(p, end);
        if (p == end || *p != ']')
            return {rowStart, true};
        if (inPlace != kCopyRows && compactRow(values))
            table.appendRowInPlace(inPlace, values);
        else
            table.appendRow(values);
        ++rows;
        p = skipSpace(p + 1, end);
        if (p < end && *p == ']')
            return {p, false};
        if (p == end || *p != ',')
            return {};  // a row not followed by ',' or ']': malformed
        p = skipSpace(p + 1, end);
    }
}

}  // namespace

// Works in three stages: the parser reads up to the '[' of 'rows', the scanner takes plain rows,
// and the parser reads the rest as if those rows had not been there. False means declined for
// whatever reason, without saying why, and the outputs may be half filled; decodeLarge resets
// them.
bool decodeDocumentFast(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                        Reply* reply, std::string* text)
{
    if (kind == DocKind::Delta || json.size() > limits.maxBytes)
        return false;
    const char* const begin = json.data();
    const char* const end = begin + json.size();
    const char* rows = findRowsList(begin, end);
    if (!rows)
        return false;

    std::size_t rowsHint = 0, bytesHint = 0;
    // At 64 KiB or less the table grows as it goes; above that the scan for the hint is worth its
    // cost.
    if (json.size() > (1u << 16)) {
        rowsHint = countRowsHint(json);
        bytesHint = json.size();
    }
    json::parse_options opt;
    opt.max_depth = limits.maxDepth;
    json::basic_parser<Handler> parser(opt, limits, kind, table, nullptr, reply, rowsHint, bytesHint);
    json::error_code ec;
    // A declined input goes back to `text`, whole, for the decoder that takes over.
    struct GiveBack {
        ds::Table* table = nullptr;
        std::size_t chunk = 0;
        std::string* text = nullptr;
        bool done = false;
        ~GiveBack()
        {
            // Runs on each way out, by return or by exception. The text has to leave the table
            // before decodeLarge resets that table, because the streaming decoder then reads the
            // same bytes again.
            if (table && !done)
                *text = table->releaseText(chunk);
        }
    } giveBack;
    try {
        // Everything before the rows goes through the streaming decoder, which must then stand
        // just inside the 'rows' list.
        const std::size_t head = std::size_t(rows - begin);
        // The first argument says that more input follows, so ending inside the open list is no
        // error. Stopping short or failing declines the input, and the message comes from the
        // second reading.
        if (parser.write_some(true, begin, head, ec) != head || ec)
            return false;
        Handler& h = parser.handler();
        const char* rest = rows;
        // Null when the guess of findRowsList was wrong or some column is not a string. `rest`
        // then still points at the first row and the parser reads on by itself.
        ds::Table* target = h.rowsOfStrings();
        // A row is one level below the list: leave lists at the depth limit to the parser.
        if (target && h.depth() + 1 < limits.maxDepth) {
            // The table takes the input and its rows point into it, when the input is `text`
            // and its bytes move with it (they are not inside the string object itself).
            std::size_t inPlace = kCopyRows;
            const char* const object = reinterpret_cast<const char*>(text);
            if (text && text->data() == begin && text->size() == json.size()
                && (begin + json.size() <= object || begin >= object + sizeof(std::string))) {
                const std::size_t chunk = target->adoptText(std::move(*text), kInPlaceGap);
                if (target->chunkText(chunk).data() == begin) {
                    inPlace = chunk;
                    // From here until `done` is set, any way out gives the text back.
                    giveBack.table = target;
                    giveBack.chunk = chunk;
                    giveBack.text = text;
                } else {
                    *text = target->releaseText(chunk);  // not where the rows are: copy them
                }
            }
            std::size_t taken = 0;
            const RowsStop stop =
                scanPlainRows(rows, end, target->fieldCount(), limits.maxRows - h.rowsRead(),
                              limits.maxValueBytes, *target, taken, inPlace);
            // The parser has not seen the commas after the rows taken. In [["a"],] it would be
            // handed the last ] alone and take the list for a well-formed one, so after at least
            // one row only a '[' may follow at a row start.
            if (!stop.at || (stop.rowStart && taken && (stop.at == end || *stop.at != '[')))
                return false;
            // Must come before the parser goes on, or its row limit would start again from zero.
            h.addRows(taken);
            rest = stop.at;
        }
        const std::size_t tail = std::size_t(end - rest);
        // Now the input is declared complete, so a truncated document is an error here; bytes left
        // unread after its end decline it too.
        if (parser.write_some(false, rest, tail, ec) != tail || ec)
            return false;
    } catch (const ds::Error&) {
        // Not reported from here: the streaming decoder reads the input again and gives its errors
        // the prefix for this kind of document.
        return false;
    }
    giveBack.done = true;
    return true;
}

namespace {

// decodeDocument of `json`, which is `*text` when the decoder may take that text over.
void decodeLarge(std::string_view json, std::string* text, const Limits& limits, DocKind kind,
                 ds::Table* table, ds::Delta* delta, Reply* reply)
{
    // Large packets (alone or in a reply) read their plain rows directly; whatever that path
    // does not take, and every refusal, comes from the streaming decoder over the whole input.
    if (kind != DocKind::Delta && json.size() >= kDirectRowsFrom) {
        if (decodeDocumentFast(json, limits, kind, table, reply, text))
            return;
        // The declined attempt may have left fields and rows behind, and the second reading must
        // start from empty outputs. A delta needs no reset because it does not take the direct
        // route.
        if (table)
            *table = ds::Table();
        if (reply)
            *reply = Reply();
    }
    decodeDocumentStreaming(json, limits, kind, table, delta, reply);
}

}  // namespace

void decodeDocument(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                    ds::Delta* delta, Reply* reply)
{
    // The text is only borrowed here, so without a string to take over the direct scanner copies
    // the rows it reads.
    decodeLarge(json, nullptr, limits, kind, table, delta, reply);
}

// The caller gives up the string: after a successful direct read the table may own its bytes, with
// rows pointing into them.
void decodeDocument(std::string&& json, const Limits& limits, DocKind kind, ds::Table* table, Reply* reply)
{
    decodeLarge(json, &json, limits, kind, table, nullptr, reply);
}

void decodeDocumentStreaming(std::string_view json, const Limits& limits, DocKind kind, ds::Table* table,
                             ds::Delta* delta, Reply* reply)
{
    const std::string prefix = prefixFor(kind);
    // The size is tested before anything reads the input, the row estimate included.
    if (json.size() > limits.maxBytes)
        throw DecodeError(prefix + "o conteúdo tem " + std::to_string(json.size())
                          + " bytes, acima do limite de " + std::to_string(limits.maxBytes) + ".");
    // Also true for an input of no bytes. Without this test such input would be reported as
    // truncated.
    if (json.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw DecodeError(prefix + "o conteúdo está vazio.");

    std::size_t rowsHint = 0, bytesHint = 0;
    if (kind == DocKind::Packet && json.size() > (1u << 16)) {
        rowsHint = countRowsHint(json);
        bytesHint = json.size();
    }

    json::parse_options opt;
    opt.max_depth = limits.maxDepth;
    json::basic_parser<Handler> parser(opt, limits, kind, table, delta, reply, rowsHint, bytesHint);
    json::error_code ec;
    std::size_t used = 0;
    try {
        used = parser.write_some(false, json.data(), json.size(), ec);
    } catch (const DecodeError&) {
        throw;
    } catch (const ds::Error& e) {
        throw DecodeError(prefix + e.what());
    }
    if (ec) {
        // A refusal by the handler comes first, since its `ec` is just the general code that
        // fail() sets and says nothing about the cause.
        if (!parser.handler().message.empty())
            throw DecodeError(prefix + parser.handler().message);
        if (ec == json::error::incomplete)
            throw DecodeError(prefix + "o conteúdo terminou antes do fim (dados truncados).");
        if (ec == json::error::too_deep)
            throw DecodeError(prefix + "há mais de " + std::to_string(limits.maxDepth)
                              + " níveis de listas e objetos.");
        if (ec == json::error::extra_data)
            throw DecodeError(prefix + "há conteúdo depois do fim dos dados.");
        // `used` is the number of bytes consumed, so adding 1 gives a position counted from one.
        throw DecodeError(prefix + "o conteúdo não é JSON válido em UTF-8 (perto do byte "
                          + std::to_string(used + 1) + ").");
    }
    // No error but unread bytes means that the document closed before the input did.
    if (used != json.size())
        throw DecodeError(prefix + "há conteúdo depois do fim dos dados.");
}

}  // namespace detail

// The table is returned only for a packet accepted to its end; a refusal throws, and the
// half-filled table is discarded with it.
ds::Table decodePacket(std::string_view json, const Limits& limits)
{
    ds::Table table;
    detail::decodeDocument(json, limits, detail::DocKind::Packet, &table, nullptr, nullptr);
    return table;
}

ds::Delta decodeDelta(std::string_view json, const Limits& limits)
{
    ds::Delta delta;
    detail::decodeDocument(json, limits, detail::DocKind::Delta, nullptr, &delta, nullptr);
    return delta;
}

}  // namespace wire
