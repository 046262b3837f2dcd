#pragma once
// Table: the contents of a data packet (field descriptions and rows of text), stored compactly.
// It is what travels between the wire codec, the database layer and a record set: the codec
// decodes straight into a Table, RecordSet::setData() takes it over without copying values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ds {

enum class FieldType { String, Date, Integer };

// One column of a packet. For Date the text is ISO "YYYY-MM-DD" (empty = null); for Integer a
// decimal number (empty = null); for String any UTF-8 text (empty string for empty).
struct FieldDesc {
    std::string name;
    FieldType type = FieldType::String;
    int size = 20;  // width in characters

    bool operator==(const FieldDesc&) const = default;
};

// Rows of UTF-8 text in one arena: a row costs fieldCount() + 1 marks of 4 bytes (where each
// value starts, then where the last one ends; a value ends where the next one starts, less the
// chunk's gap) plus its bytes; there is no allocation per value. Values are addressed by
// (row, column).
class Table {
public:
    Table() = default;
    explicit Table(std::vector<FieldDesc> fields);

    const std::vector<FieldDesc>& fields() const noexcept { return m_fields; }
    void setFields(std::vector<FieldDesc> fields);  // only while the table has no row
    std::size_t fieldCount() const noexcept { return m_fields.size(); }
    int indexOf(std::string_view name) const;  // case-insensitive; -1 when missing

    std::size_t rowCount() const noexcept;
    std::string_view at(std::size_t row, std::size_t col) const;
    // All values of `row` into out[0..fieldCount()), without bounds checks: the caller keeps
    // row < rowCount() and out.size() >= fieldCount(). For encoders walking every row.
    void rowValues(std::size_t row, std::span<std::string_view> out) const noexcept
    {
        const std::size_t n = m_fields.size();
        const std::uint32_t* mark = m_marks.data() + row * (n + 1);
        const std::uint32_t chunk = m_rowChunk[row];
        const char* base = m_chunks[chunk].data();
        const std::uint32_t gap = m_gaps[chunk];
        for (std::size_t c = 0; c < n; ++c) {
            const std::uint32_t end = c + 1 < n ? mark[c + 1] - gap : mark[n];
            out[c] = std::string_view(base + mark[c], end - mark[c]);
        }
    }

    // Appends a row; values.size() must equal fieldCount() (throws ds::Error otherwise).
    void appendRow(std::span<const std::string_view> values);
    void appendRow(std::initializer_list<std::string_view> values);
    // Low-level building for decoders: begin a row, push fieldCount() values, end it.
    void beginRow();
    void pushValue(std::string_view value);
    void endRow();  // throws ds::Error when the row has the wrong number of values

    // Rows that point into a text the table holds instead of copying their values (a decoder
    // reading a received packet in place): adoptText() takes `text` as a chunk of its own and
    // returns its index; appendRowInPlace() appends a row whose values all lie inside that
    // chunk, in order, each `gap` bytes after the one before (views into its text; throws
    // ds::Error otherwise, or when the count is wrong).
    // The adopted text stays whole (rows appended otherwise never change its bytes);
    // releaseText() hands it back and drops every row (the fields stay).
    std::size_t adoptText(std::string text, std::uint8_t gap);
    const std::string& chunkText(std::size_t chunk) const { return m_chunks.at(chunk); }
    void appendRowInPlace(std::size_t chunk, std::span<const std::string_view> values);
    std::string releaseText(std::size_t chunk);

    void reserve(std::size_t rows, std::size_t bytes);
    void clear();  // drops rows, keeps fields

    // Bytes held (arena + cells), for memory accounting.
    std::size_t memoryBytes() const noexcept;

    bool operator==(const Table& other) const;  // same fields and values

private:
    void dropRow() noexcept;  // abandons the row being built, bytes and cells
    std::size_t markOf(std::size_t row) const noexcept { return row * (m_fields.size() + 1); }
    std::vector<FieldDesc> m_fields;
    std::vector<std::string> m_chunks;      // arena chunks; a row never spans two
    std::vector<std::uint8_t> m_gaps;       // per chunk: bytes between two values of a row
    std::vector<std::uint32_t> m_marks;     // rowCount() * (fieldCount() + 1), into the row's chunk
    std::vector<std::uint32_t> m_rowChunk;  // chunk index of each row
    std::size_t m_pending = 0;              // values pushed into the row being built
    bool m_building = false;
};

// Receives rows as they are produced (a query result, a decoder): fields once, then rows.
// Used by the database layer to stream results into an encoder or a Table without a copy.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void fields(const std::vector<FieldDesc>& fields) = 0;
    virtual void row(std::span<const std::string_view> values) = 0;
};

// A RowSink that fills a Table.
class TableSink : public RowSink {
public:
    explicit TableSink(Table& table) : m_table(table) {}
    void fields(const std::vector<FieldDesc>& fields) override { m_table.setFields(fields); }
    void row(std::span<const std::string_view> values) override { m_table.appendRow(values); }

private:
    Table& m_table;
};

// A change log as it travels: each entry an inserted, deleted or modified row (modified rows
// carry their original values in `old`). Values are in field order.
struct Change {
    enum class Op { Insert, Delete, Modify };
    Op op = Op::Insert;
    std::vector<std::string> row;
    std::vector<std::string> old;  // only for Modify

    bool operator==(const Change&) const = default;
};

struct Delta {
    std::vector<FieldDesc> fields;
    std::vector<Change> changes;

    int indexOf(std::string_view name) const;  // case-insensitive; -1 when missing
    bool operator==(const Delta&) const = default;
};

// Case-insensitive ASCII comparison of field names.
bool sameName(std::string_view a, std::string_view b) noexcept;

}  // namespace ds
