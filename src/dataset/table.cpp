/*
 * Stores rows of text compactly: the bytes of the values sit one after another in a few large
 * strings, the chunks, and 32-bit offsets mark where each value starts. A row takes one mark per
 * field plus a closing mark, and one entry naming its chunk. Rows come in by one-call copy, value
 * by value between beginRow and endRow, or as marks laid over a text the table has adopted.
 * Reading turns the marks back into views of the chunk, which are good only while that text stays
 * in place.
 */
#include "dataset/table.h"

#include "dataset/errors.h"
#include "dataset/short_copy.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace ds {

namespace {

// Chunks start small so that a set of a few rows costs a few KiB, and double up to 1 MiB.
constexpr std::size_t kFirstChunk = 4 * 1024;
// Limits the doubling, not the chunk: a longer row or an adopted text still gets a chunk of its
// own size.
constexpr std::size_t kMaxChunk = 1024 * 1024;

// Folds ASCII letters only and ignores the locale, so the bytes of accented letters must match
// exactly.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Linear search; when two fields share a name, the first one wins.
int findName(const std::vector<FieldDesc>& fields, std::string_view name) noexcept
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (sameName(fields[i].name, name))
            return int(i);
    }
    return -1;
}

// Grows a vector by half its size instead of doubling, so the slack stays under a third of
// what is held.
template <typename T>
void growFor(std::vector<T>& v, std::size_t extra)
{
    const std::size_t need = v.size() + extra;
    if (need <= v.capacity())
        return;
    // A full vector of capacity 100 asked for 3 more goes to 166; the 16 gives an empty one a
    // useful start, and `need` wins when one row is larger than that step.
    v.reserve(std::max(need, v.capacity() + v.capacity() / 2 + 16));
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) noexcept
{
    // Equal lengths are what make indexing `b` with the positions of `a` valid below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

int Delta::indexOf(std::string_view name) const { return findName(fields, name); }

Table::Table(std::vector<FieldDesc> fields) : m_fields(std::move(fields)) {}

void Table::setFields(std::vector<FieldDesc> fields)
{
    // The number of marks per row depends on the number of fields, so a change with rows present
    // would make the existing marks point at the wrong values.
    if (rowCount() != 0 || m_building)
        throw Error("Os campos de uma tabela só podem ser trocados enquanto ela não tem linhas.");
    m_fields = std::move(fields);
}

int Table::indexOf(std::string_view name) const { return findName(m_fields, name); }

// A row gets its chunk entry last, so one still being built is not counted.
std::size_t Table::rowCount() const noexcept { return m_rowChunk.size(); }

std::string_view Table::at(std::size_t row, std::size_t col) const
{
    if (row >= rowCount() || col >= m_fields.size())
        throw Error("Posição fora da tabela (linha " + std::to_string(row) + ", coluna " + std::to_string(col)
                    + ").");
    const std::uint32_t* mark = m_marks.data() + markOf(row);
    const std::uint32_t chunk = m_rowChunk[row];
    // A value ends where the next one starts, less the separator bytes of its chunk; the last ends
    // at the closing mark. For "ab;cde" with gap 1 the marks are 0, 3, 6: the first value is 0 to
    // 3 - 1 = 2, the second 3 to 6.
    const std::uint32_t end =
        col + 1 < m_fields.size() ? mark[col + 1] - m_gaps[chunk] : mark[m_fields.size()];
    return std::string_view(m_chunks[chunk]).substr(mark[col], end - mark[col]);
}

void Table::appendRow(std::span<const std::string_view> values)
{
    if (m_building)
        throw Error("Há uma linha em construção na tabela.");
    if (values.size() != m_fields.size())
        throw Error("A linha tem " + std::to_string(values.size()) + " valores; a tabela tem "
                    + std::to_string(m_fields.size()) + " campos.");
    // Common case: the whole row fits in the current chunk, so it is copied in one pass with
    // no per-value checks.
    std::size_t bytes = 0;
    for (std::string_view v : values)
        bytes += v.size();
    // With no chunk yet, or with the row count at its limit, control falls through to beginRow,
    // which makes the first chunk or throws.
    if (!m_chunks.empty() && rowCount() < std::numeric_limits<std::uint32_t>::max()) {
        std::string& chunk = m_chunks.back();
        if (chunk.capacity() - chunk.size() >= bytes) {
            // Both index vectors get their room before the chunk is touched, so running out of
            // memory here leaves the table as it was.
            if (m_marks.capacity() - m_marks.size() < values.size() + 1)
                growFor(m_marks, values.size() + 1);
            if (m_rowChunk.capacity() == m_rowChunk.size())
                growFor(m_rowChunk, 1);
            const std::size_t start = chunk.size();
            chunk.resize(start + bytes);
            char* dst = chunk.data() + start;
            std::size_t offset = start;
            for (std::string_view v : values) {
                m_marks.push_back(std::uint32_t(offset));
                copyShort(dst, v.data(), v.size());
                dst += v.size();
                offset += v.size();
            }
            m_marks.push_back(std::uint32_t(offset));
            m_rowChunk.push_back(std::uint32_t(m_chunks.size() - 1));
            return;
        }
    }
    beginRow();
    for (std::string_view v : values)
        pushValue(v);  // on failure the row is dropped whole
    endRow();
}

void Table::appendRow(std::initializer_list<std::string_view> values)
{
    appendRow(std::span<const std::string_view>(values.begin(), values.size()));
}

void Table::beginRow()
{
    if (m_building)
        throw Error("Há uma linha em construção na tabela.");
    if (rowCount() >= std::numeric_limits<std::uint32_t>::max())
        throw Error("A tabela chegou ao número máximo de linhas.");
    // Room for the whole row is taken now, so the marks pushed later by pushValue and endRow cause
    // no reallocation.
    growFor(m_marks, m_fields.size() + 1);
    growFor(m_rowChunk, 1);
    if (m_chunks.empty()) {
        m_chunks.emplace_back();
        m_chunks.back().reserve(kFirstChunk);
        m_gaps.push_back(0);
    }
    m_pending = 0;
    m_building = true;
}

void Table::pushValue(std::string_view value)
{
    if (!m_building)
        throw Error("Valor fora de uma linha em construção.");
    if (m_pending >= m_fields.size()) {
        dropRow();
        throw Error("A linha tem mais valores que os " + std::to_string(m_fields.size())
                    + " campos da tabela.");
    }
    std::string* chunk = &m_chunks.back();
    if (chunk->capacity() - chunk->size() < value.size()) {
        // The row moves whole into a new chunk: all values of a row live in one chunk.
        const std::size_t firstMark = m_marks.size() - m_pending;
        // With no value pushed yet the row is empty and starts at the chunk's end, so nothing has
        // to move.
        std::size_t rowStart = chunk->size();
        if (m_pending > 0)
            rowStart = m_marks[firstMark];
        const std::size_t rowBytes = chunk->size() - rowStart;
        if (rowBytes + value.size() > std::numeric_limits<std::uint32_t>::max()) {
            dropRow();
            throw Error("Linha grande demais para a tabela.");
        }
        // A 4096-byte chunk is followed by one of 8192. The empty chunk left by adoptText has
        // little capacity, so the lower bound brings it to 4 KiB.
        const std::size_t grown = std::min(kMaxChunk, std::max(kFirstChunk, chunk->capacity() * 2));
        std::string next;
        next.reserve(std::max(grown, rowBytes + value.size()));
        next.append(*chunk, rowStart, rowBytes);
        chunk->resize(rowStart);
        // Marks count from the start of their chunk. If the row began at 4000 and holds 50 bytes,
        // its first mark becomes 0 and the new value goes in at 50.
        for (std::size_t i = firstMark; i < m_marks.size(); ++i)
            m_marks[i] -= std::uint32_t(rowStart);
        m_chunks.push_back(std::move(next));
        m_gaps.push_back(0);
        chunk = &m_chunks.back();
    }
    m_marks.push_back(std::uint32_t(chunk->size()));
    chunk->append(value);
    ++m_pending;
}

// Cuts the last chunk back to the row's first mark, which is enough because a row never spans two
// chunks. Finished rows are untouched.
void Table::dropRow() noexcept
{
    if (m_pending > 0) {
        m_chunks.back().resize(m_marks[m_marks.size() - m_pending]);
        m_marks.resize(m_marks.size() - m_pending);
    }
    m_pending = 0;
    m_building = false;
}

void Table::endRow()
{
    if (!m_building)
        throw Error("Nenhuma linha em construção na tabela.");
    if (m_pending != m_fields.size()) {
        const std::size_t got = m_pending;
        dropRow();
        throw Error("A linha tem " + std::to_string(got) + " valores; a tabela tem "
                    + std::to_string(m_fields.size()) + " campos.");
    }
    // The closing mark gives the last value its end, as no next value follows it.
    m_marks.push_back(std::uint32_t(m_chunks.back().size()));
    m_rowChunk.push_back(std::uint32_t(m_chunks.size() - 1));
    m_pending = 0;
    m_building = false;
}

// Takes over a whole text without splitting it and returns its chunk index for appendRowInPlace.
// `gap` is the number of bytes between neighbouring values of a row. Moving a short std::string
// copies its bytes, so views taken before the call may not point into the text held here.
std::size_t Table::adoptText(std::string text, std::uint8_t gap)
{
    if (m_building)
        throw Error("Há uma linha em construção na tabela.");
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw Error("Texto grande demais para a tabela.");
    // Appended rows go to the last chunk: a fresh one after the adopted text keeps it whole.
    m_chunks.push_back(std::move(text));
    m_gaps.push_back(gap);
    m_chunks.emplace_back();
    m_gaps.push_back(0);
    return m_chunks.size() - 2;
}

// Records a row whose values already lie in the chunk's text; only marks are stored, no bytes are
// copied.
void Table::appendRowInPlace(std::size_t chunk, std::span<const std::string_view> values)
{
    if (m_building)
        throw Error("Há uma linha em construção na tabela.");
    if (values.size() != m_fields.size())
        throw Error("A linha tem " + std::to_string(values.size()) + " valores; a tabela tem "
                    + std::to_string(m_fields.size()) + " campos.");
    if (chunk >= m_chunks.size() || rowCount() >= std::numeric_limits<std::uint32_t>::max())
        throw Error("Linha fora do texto da tabela.");
    const std::string& text = m_chunks[chunk];
    const char* base = text.data();
    // Since only starts are kept, each value must begin exactly one gap after the previous one
    // ends, or reading would return wrong bounds. With gap 1, a value at 0 of length 2 must be
    // followed by one at 3.
    for (std::size_t c = 0; c < values.size(); ++c) {
        const std::string_view v = values[c];
        if (v.data() < base || v.data() + v.size() > base + text.size()
            || (c > 0 && v.data() != values[c - 1].data() + values[c - 1].size() + m_gaps[chunk]))
            throw Error("Linha fora do texto da tabela.");
    }
    if (m_marks.capacity() - m_marks.size() < values.size() + 1)
        growFor(m_marks, values.size() + 1);
    if (m_rowChunk.capacity() == m_rowChunk.size())
        growFor(m_rowChunk, 1);
    for (std::string_view v : values)
        m_marks.push_back(std::uint32_t(v.data() - base));
    // A table without fields still gets its one mark per row, keeping the marks in step with the
    // rows.
    m_marks.push_back(values.empty() ? 0 : std::uint32_t(values.back().data() + values.back().size() - base));
    m_rowChunk.push_back(std::uint32_t(chunk));
}

// Hands the text back to the caller and empties the table, since the rows marked over that text
// would have nothing to point at. The fields stay.
std::string Table::releaseText(std::size_t chunk)
{
    if (chunk >= m_chunks.size())
        throw Error("Texto fora da tabela.");
    std::string text = std::move(m_chunks[chunk]);
    clear();
    return text;
}

// Sizes the index vectors only; the text itself gets no memory here. For 3 MiB of text it makes
// room for 3 + 2 = 5 chunks.
void Table::reserve(std::size_t rows, std::size_t bytes)
{
    m_marks.reserve(rows * (m_fields.size() + 1));
    m_rowChunk.reserve(rows);
    m_chunks.reserve(bytes / kMaxChunk + 2);
}

// Drops the rows and any row being built, but keeps the fields. Clearing a vector keeps its
// capacity, so shrink_to_fit asks for the memory back as well.
void Table::clear()
{
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_gaps.clear();
    m_gaps.shrink_to_fit();
    m_marks.clear();
    m_marks.shrink_to_fit();
    m_rowChunk.clear();
    m_rowChunk.shrink_to_fit();
    m_pending = 0;
    m_building = false;
}

// Counts capacity rather than size, so reserved but unused room is included.
std::size_t Table::memoryBytes() const noexcept
{
    std::size_t bytes = m_marks.capacity() * sizeof(std::uint32_t) + m_gaps.capacity()
        + m_rowChunk.capacity() * sizeof(std::uint32_t) + m_chunks.capacity() * sizeof(std::string)
        + m_fields.capacity() * sizeof(FieldDesc);
    for (const std::string& c : m_chunks)
        bytes += c.capacity();
    for (const FieldDesc& f : m_fields) {
        if (f.name.capacity() > 15)  // beyond the in-place buffer
            bytes += f.name.capacity() + 1;
    }
    return bytes;
}

// Compares values, not storage: two tables with the same rows are equal even if their chunks and
// gaps differ. The two buffers are reused for each row.
bool Table::operator==(const Table& other) const
{
    if (m_fields != other.m_fields || rowCount() != other.rowCount())
        return false;
    std::vector<std::string_view> mine(m_fields.size()), theirs(m_fields.size());
    for (std::size_t r = 0; r < rowCount(); ++r) {
        rowValues(r, mine);
        other.rowValues(r, theirs);
        if (mine != theirs)
            return false;
    }
    return true;
}

}  // namespace ds
