#include "dataset/recordset.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ds {

namespace {

// Table row of a row being inserted: its values live in the edit buffer until it is posted.
constexpr std::uint32_t kPending = std::numeric_limits<std::uint32_t>::max();
// No DisplayRow in force: field reads see the current row.
constexpr int kNoDisplay = INT_MIN;

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

const char* typeName(FieldType t)
{
    switch (t) {
    case FieldType::String: return "texto";
    case FieldType::Date: return "data";
    case FieldType::Integer: return "número inteiro";
    }
    return "?";
}

// "NOME String(30)", for error details.
std::string describe(const FieldDesc& f)
{
    const char* type = f.type == FieldType::String ? "String"
        : f.type == FieldType::Date                ? "Date"
                                                   : "Integer";
    return f.name + " " + type + "(" + std::to_string(f.size) + ")";
}

}  // namespace

// Rows are references into one append-only Table. A visible row names the table row holding its
// current values (`cur`) and the one holding its values at the last load or merge (`orig`, -1 for
// a row inserted since). The change-log entry of a row follows from the pair: inserted when
// orig < 0, modified when cur != orig. Deleted rows that existed at the last load or merge are
// kept apart with their original values and their place (`baseIdx`, the row's index in the data
// as last loaded or merged), so that cancelUpdates can put them back where they were.
struct RecordSet::Impl {
    struct RowRef {
        std::uint32_t cur;
        std::int32_t orig;
        std::int32_t baseIdx;
    };
    struct Deleted {
        std::int32_t orig;
        std::int32_t baseIdx;
    };

    Table table;
    std::vector<RowRef> rows;
    std::vector<Deleted> deleted;
    std::vector<std::string> buffer;  // values of the row being inserted or edited
    int current = -1;
    int savedCurrent = -1;  // current row before insert/append, restored by cancel
    int displayRow = kNoDisplay;
    bool bof = true;
    bool eof = true;
    int logged = 0;  // visible rows with a change-log entry
    std::vector<RecordSetObserver*> observers;

    // Drops the row being inserted or the edit in progress, with notifications; no event.
    void dropPending(RecordSet& s);
    // insert() (before the current row) and append() (at the end): posts a pending row, runs the
    // before-events, then starts the new row unless a handler changed the state.
    static void beginNew(RecordSet& s, bool atEnd);
    // Makes a pending new row at `row` current (`old` was current) and runs the new-row events.
    static void startNew(RecordSet& s, int row, int old);

    // Empties rows, deleted rows, pending row and log; no current row. No notification.
    void clearContents()
    {
        rows.clear();
        deleted.clear();
        buffer.clear();
        logged = 0;
        current = -1;
        bof = eof = true;
    }

    template <typename F>
    void notify(F f)
    {
        const std::vector<RecordSetObserver*> list = observers;
        for (RecordSetObserver* o : list) {
            if (std::find(observers.begin(), observers.end(), o) != observers.end())
                f(o);
        }
    }

    bool sameValues(std::uint32_t tableRow) const
    {
        for (std::size_t c = 0; c < buffer.size(); ++c) {
            if (table.at(tableRow, c) != buffer[c])
                return false;
        }
        return true;
    }

    std::uint32_t appendBuffer()
    {
        std::vector<std::string_view> values(buffer.begin(), buffer.end());
        const auto row = std::uint32_t(table.rowCount());
        table.appendRow(values);
        return row;
    }

    std::vector<std::string> rowValues(std::uint32_t tableRow) const
    {
        std::vector<std::string> v;
        v.reserve(table.fieldCount());
        for (std::size_t c = 0; c < table.fieldCount(); ++c)
            v.emplace_back(table.at(tableRow, c));
        return v;
    }

    int clampRow(int row) const
    {
        if (rows.empty())
            return -1;
        return std::clamp(row, 0, int(rows.size()) - 1);
    }

    // Rewrites the table with only the rows in use once dropped versions outweigh them.
    void compactIfWasteful()
    {
        std::size_t live = 0;
        for (const RowRef& r : rows)
            live += r.cur != kPending ? 1 : 0;
        if (table.rowCount() < 1024 || table.rowCount() < 2 * live)
            return;
        Table fresh(table.fields());
        fresh.reserve(live, 0);
        std::vector<std::string_view> values(table.fieldCount());
        for (RowRef& r : rows) {
            if (r.cur == kPending)
                continue;
            for (std::size_t c = 0; c < values.size(); ++c)
                values[c] = table.at(r.cur, c);
            fresh.appendRow(values);
            r.cur = std::uint32_t(fresh.rowCount() - 1);
            r.orig = std::int32_t(r.cur);
        }
        table = std::move(fresh);
    }

    // The change log's invariants (checked after every operation that changes rows or the log
    // in builds with PC_CHECK_INVARIANTS, the sanitizer build; a violation aborts with its name):
    //  - `logged` counts exactly the visible rows that are inserted (orig < 0) or modified
    //    (cur != orig); a pending row is not counted;
    //  - a pending row (cur == kPending) exists exactly in the inserting state, and is current;
    //    the value buffer is filled exactly while inserting or editing;
    //  - a row has a place in the loaded data (baseIdx >= 0) exactly when it has original values,
    //    and the places of visible and deleted rows are distinct and together 0..n-1;
    //  - every table reference is inside the table; the current row is a row, or -1 when none.
    void checkInvariants(const RecordSet& s) const
    {
#ifdef PC_CHECK_INVARIANTS
        auto require = [](bool ok, const char* what) {
            if (ok)
                return;
            std::fprintf(stderr, "RecordSet: change-log invariant broken: %s\n", what);
            std::abort();
        };
        if (!s.active()) {
            require(rows.empty() && deleted.empty() && logged == 0, "a closed set holds no rows");
            return;
        }
        const bool inserting = s.m_state == State::Insert;
        const bool editing = s.m_state == State::Edit;
        int entries = 0;
        int pending = 0;
        std::size_t placed = deleted.size();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const RowRef& r = rows[i];
            if (r.cur == kPending) {
                ++pending;
                require(inserting && int(i) == current, "the pending row is the current row of an insert");
                require(r.orig < 0 && r.baseIdx < 0, "a pending row has no original values");
                continue;
            }
            require(r.cur < table.rowCount(), "current values are inside the table");
            require(r.orig < std::int32_t(table.rowCount()), "original values are inside the table");
            require((r.orig >= 0) == (r.baseIdx >= 0),
                    "a row has a place exactly when it has original values");
            if (r.orig < 0 || r.cur != std::uint32_t(r.orig))
                ++entries;
            if (r.baseIdx >= 0)
                ++placed;
        }
        require(entries == logged, "the count of logged rows matches the rows");
        require(pending == (inserting ? 1 : 0), "one pending row exactly while inserting");
        require(inserting || editing ? buffer.size() == s.m_fields.size() : buffer.empty(),
                "the value buffer is filled exactly while inserting or editing");
        std::vector<bool> seen(placed, false);
        auto place = [&](std::int32_t idx) {
            require(idx >= 0 && std::size_t(idx) < placed && !seen[std::size_t(idx)],
                    "places of visible and deleted rows are distinct and dense");
            seen[std::size_t(idx)] = true;
        };
        for (const RowRef& r : rows)
            if (r.baseIdx >= 0)
                place(r.baseIdx);
        for (const Deleted& del : deleted) {
            require(del.orig >= 0 && del.orig < std::int32_t(table.rowCount()),
                    "a deleted row keeps its original values");
            place(del.baseIdx);
        }
        require(rows.empty() ? current == -1 : current >= 0 && current < int(rows.size()),
                "the current row is a row, or -1 when there is none");
#else
        (void)s;
#endif
    }
};

// ---------------------------------------------------------------- Field

Field::Field(RecordSet* set, int index, const FieldDesc& desc)
    : m_set(set), m_index(index), m_name(desc.name), m_type(desc.type), m_size(desc.size)
{}

const std::string& Field::displayLabel() const noexcept { return m_label.empty() ? m_name : m_label; }

std::string Field::asString() const
{
    const RecordSet& s = *m_set;
    const int row = s.d->displayRow != kNoDisplay ? s.d->displayRow : s.d->current;
    if (!s.active() || row < 0 || row >= s.recordCount())
        return {};
    return std::string(s.valueAt(row, m_index));
}

void Field::setAsString(std::string_view value) { m_set->setValue(m_index, value); }

std::string Field::text(bool displayText)
{
    if (!m_getText)
        return asString();
    std::string t;
    m_getText(*this, t, displayText);
    return t;
}

// ---------------------------------------------------------------- RecordSet: definition

RecordSet::RecordSet(std::string name) : d(std::make_unique<Impl>()), m_name(std::move(name)) {}

RecordSet::~RecordSet()
{
    d->notify([](RecordSetObserver* o) { o->recordSetDestroyed(); });
}

Field& RecordSet::addField(const FieldDesc& desc)
{
    if (active())
        throw Error("Os campos só podem ser definidos com o conjunto de registros fechado.");
    if (findField(desc.name))
        throw Error("O campo " + quoted(desc.name) + " já existe.");
    m_fields.push_back(std::unique_ptr<Field>(new Field(this, int(m_fields.size()), desc)));
    m_fields.back()->m_declared = true;
    return *m_fields.back();
}

void RecordSet::clearFields()
{
    if (active())
        throw Error("Os campos só podem ser definidos com o conjunto de registros fechado.");
    m_fields.clear();
    d->table = Table();
}

int RecordSet::fieldCount() const noexcept { return int(m_fields.size()); }

Field& RecordSet::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw Error("Campo de índice " + std::to_string(index) + " inexistente.");
    return *m_fields[std::size_t(index)];
}

Field& RecordSet::fieldByName(std::string_view name) const
{
    if (Field* f = findField(name))
        return *f;
    throw Error("Campo " + quoted(name) + " não encontrado"
                + (m_name.empty() ? std::string() : " em " + quoted(m_name)) + ".");
}

Field* RecordSet::findField(std::string_view name) const
{
    for (const auto& f : m_fields) {
        if (sameName(f->name(), name))
            return f.get();
    }
    return nullptr;
}

std::vector<FieldDesc> RecordSet::fieldDescs() const
{
    std::vector<FieldDesc> descs;
    descs.reserve(m_fields.size());
    for (const auto& f : m_fields)
        descs.push_back(FieldDesc{f->name(), f->type(), f->size()});
    return descs;
}

// ---------------------------------------------------------------- RecordSet: lifecycle

namespace {

// `prefix` + " conjunto de registros \"name\"", or empty for a set without a name.
std::string setLabel(const RecordSet& s, const char* prefix)
{
    return s.name().empty() ? std::string()
                            : prefix + std::string(" conjunto de registros ") + quoted(s.name());
}

void requireActive(const RecordSet& s)
{
    if (!s.active())
        throw Error("O conjunto de registros" + (s.name().empty() ? std::string() : " " + quoted(s.name()))
                    + " está fechado.");
}

void requireWritable(const RecordSet& s)
{
    if (s.readOnly())
        throw Error("O conjunto de registros" + (s.name().empty() ? std::string() : " " + quoted(s.name()))
                    + " é somente leitura.");
}

void fire(const RecordSet::Event& e, RecordSet& s)
{
    if (e)
        e(s);
}

}  // namespace

void RecordSet::open()
{
    if (active())
        return;
    d->table = Table(fieldDescs());
    d->clearContents();
    m_modified = false;
    m_state = State::Browse;
    d->checkInvariants(*this);
    d->notify([](RecordSetObserver* o) { o->recordSetReset(); });
    d->notify([](RecordSetObserver* o) { o->stateChanged(); });
}

void RecordSet::close()
{
    if (!active())
        return;
    d->table.clear();
    d->clearContents();
    d->rows.shrink_to_fit();
    m_modified = false;
    m_state = State::Inactive;
    d->checkInvariants(*this);
    d->notify([](RecordSetObserver* o) { o->recordSetReset(); });
    d->notify([](RecordSetObserver* o) { o->stateChanged(); });
}

int RecordSet::recordCount() const noexcept { return active() ? int(d->rows.size()) : 0; }
int RecordSet::recNo() const noexcept { return active() ? d->current : -1; }
bool RecordSet::bof() const noexcept { return !active() || d->rows.empty() || d->bof; }
bool RecordSet::eof() const noexcept { return !active() || d->rows.empty() || d->eof; }

// ---------------------------------------------------------------- RecordSet: moves

namespace {

// Posts a pending row before a move; false when the set is no longer open afterwards (an
// after-post handler may close it).
bool prepareMove(RecordSet& s)
{
    requireActive(s);
    if (s.state() == RecordSet::State::Insert || s.state() == RecordSet::State::Edit)
        s.post();
    return s.active() && s.state() == RecordSet::State::Browse;
}

}  // namespace

void RecordSet::first()
{
    if (!prepareMove(*this))
        return;
    moveTo(0);
    d->bof = true;
}

void RecordSet::last()
{
    if (!prepareMove(*this))
        return;
    moveTo(recordCount() - 1);
    d->eof = true;
}

void RecordSet::next()
{
    if (!prepareMove(*this))
        return;
    if (d->current >= recordCount() - 1) {
        d->eof = true;
        return;
    }
    moveTo(d->current + 1);
}

void RecordSet::prior()
{
    if (!prepareMove(*this))
        return;
    if (d->current <= 0) {
        d->bof = true;
        return;
    }
    moveTo(d->current - 1);
}

void RecordSet::moveTo(int row)
{
    if (!prepareMove(*this))
        return;
    const int target = d->clampRow(row);
    if (target == d->current)
        return;
    fire(beforeScroll, *this);
    if (!active() || m_state != State::Browse)
        return;
    const int old = d->current;
    d->current = d->clampRow(target);
    d->bof = d->eof = false;
    const int now = d->current;
    d->notify([old, now](RecordSetObserver* o) { o->currentChanged(old, now); });
    fire(afterScroll, *this);
}

// ---------------------------------------------------------------- RecordSet: editing

// Drops the row being inserted or the edit in progress, with notifications; no event.
void RecordSet::Impl::dropPending(RecordSet& s)
{
    Impl& d = *this;
    auto& state = s.m_state;
    auto& modified = s.m_modified;
    if (state == RecordSet::State::Insert) {
        const int row = d.current;
        d.rows.erase(d.rows.begin() + row);
        d.current = d.clampRow(d.savedCurrent);
        if (d.current < 0 && !d.rows.empty())
            d.current = 0;
        d.buffer.clear();
        modified = false;
        state = RecordSet::State::Browse;
        d.bof = d.eof = false;
        d.checkInvariants(s);
        const int now = d.current;
        d.notify([row](RecordSetObserver* o) { o->rowRemoved(row); });
        d.notify([row, now](RecordSetObserver* o) { o->currentChanged(row, now); });
    } else if (state == RecordSet::State::Edit) {
        d.buffer.clear();
        modified = false;
        state = RecordSet::State::Browse;
        d.checkInvariants(s);
        const int row = d.current;
        d.notify([row](RecordSetObserver* o) { o->rowChanged(row); });
    } else {
        return;
    }
    d.notify([](RecordSetObserver* o) { o->stateChanged(); });
}

void RecordSet::insert() { Impl::beginNew(*this, false); }

void RecordSet::append() { Impl::beginNew(*this, true); }

void RecordSet::Impl::beginNew(RecordSet& s, bool atEnd)
{
    requireActive(s);
    requireWritable(s);
    if (s.m_state != State::Browse) {
        s.post();
        requireActive(s);
    }
    fire(s.beforeInsert, s);
    fire(s.beforeScroll, s);
    if (!s.active() || s.m_state != State::Browse)
        return;
    Impl* d = s.d.get();
    const int old = d->current;
    const int row = atEnd || d->rows.empty() || old < 0 ? int(d->rows.size()) : old;
    Impl::startNew(s, row, old);
}

void RecordSet::Impl::startNew(RecordSet& s, int row, int old)
{
    Impl* d = s.d.get();
    d->rows.insert(d->rows.begin() + row, Impl::RowRef{kPending, -1, -1});
    d->buffer.assign(s.m_fields.size(), std::string());
    d->savedCurrent = old;
    d->current = row;
    d->bof = d->eof = false;
    s.m_modified = false;
    s.m_state = State::Insert;
    d->checkInvariants(s);
    d->notify([row](RecordSetObserver* o) { o->rowInserted(row); });
    d->notify([old, row](RecordSetObserver* o) { o->currentChanged(old, row); });
    d->notify([](RecordSetObserver* o) { o->stateChanged(); });
    try {
        fire(s.onNewRecord, s);
    } catch (...) {
        // A failing new-record handler undoes the insert.
        if (s.m_state == State::Insert)
            d->dropPending(s);
        throw;
    }
    // Values given by the new-record handler are defaults, not the user's changes.
    s.m_modified = false;
    fire(s.afterInsert, s);
    fire(s.afterScroll, s);
}

void RecordSet::edit()
{
    requireActive(*this);
    if (m_state == State::Insert || m_state == State::Edit)
        return;
    requireWritable(*this);
    if (d->rows.empty() || d->current < 0)
        throw Error("Não há registro para alterar.");
    fire(beforeEdit, *this);
    if (!active() || m_state != State::Browse || d->current < 0)
        return;
    d->buffer = d->rowValues(d->rows[std::size_t(d->current)].cur);
    m_modified = false;
    m_state = State::Edit;
    d->checkInvariants(*this);
    d->notify([](RecordSetObserver* o) { o->stateChanged(); });
    fire(afterEdit, *this);
}

void RecordSet::post()
{
    requireActive(*this);
    if (m_state != State::Insert && m_state != State::Edit)
        return;
    fire(beforePost, *this);
    // The before-post handler may itself have posted, cancelled or closed.
    if (m_state != State::Insert && m_state != State::Edit)
        return;
    const int row = d->current;
    Impl::RowRef& r = d->rows[std::size_t(row)];
    if (m_state == State::Insert) {
        r.cur = d->appendBuffer();
        ++d->logged;
    } else if (d->sameValues(r.cur)) {
        // Nothing changed: no new version, no log entry.
    } else if (r.orig >= 0 && d->sameValues(std::uint32_t(r.orig))) {
        // Back to the loaded values: the row no longer has a change to send.
        if (r.cur != std::uint32_t(r.orig))
            --d->logged;
        r.cur = std::uint32_t(r.orig);
    } else {
        const bool hadEntry = r.orig < 0 || r.cur != std::uint32_t(r.orig);
        r.cur = d->appendBuffer();
        if (!hadEntry)
            ++d->logged;
    }
    d->buffer.clear();
    m_modified = false;
    m_state = State::Browse;
    d->checkInvariants(*this);
    d->notify([row](RecordSetObserver* o) { o->rowChanged(row); });
    d->notify([](RecordSetObserver* o) { o->stateChanged(); });
    fire(afterPost, *this);
}

void RecordSet::cancel()
{
    if (m_state != State::Insert && m_state != State::Edit)
        return;
    fire(beforeCancel, *this);
    if (m_state != State::Insert && m_state != State::Edit)
        return;
    d->dropPending(*this);
    fire(afterCancel, *this);
}

void RecordSet::remove()
{
    requireActive(*this);
    requireWritable(*this);
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (d->rows.empty() || d->current < 0)
        throw Error("Não há registro para excluir.");
    fire(beforeDelete, *this);
    fire(beforeScroll, *this);
    if (!active() || m_state == State::Insert || d->current < 0)
        return;
    const bool wasEditing = m_state == State::Edit;
    if (wasEditing) {
        d->buffer.clear();
        m_modified = false;
        m_state = State::Browse;
    }
    const int row = d->current;
    const Impl::RowRef r = d->rows[std::size_t(row)];
    if (r.orig < 0) {
        --d->logged;  // inserted since the last merge: leaves no entry at all
    } else {
        if (r.cur != std::uint32_t(r.orig))
            --d->logged;  // a modified row becomes a deletion of its original values
        d->deleted.push_back(Impl::Deleted{r.orig, r.baseIdx});
    }
    d->rows.erase(d->rows.begin() + row);
    d->current = d->clampRow(row);
    d->bof = d->rows.empty();
    d->eof = d->rows.empty() || row >= int(d->rows.size());
    d->checkInvariants(*this);
    const int now = d->current;
    d->notify([row](RecordSetObserver* o) { o->rowRemoved(row); });
    d->notify([row, now](RecordSetObserver* o) { o->currentChanged(row, now); });
    if (wasEditing)
        d->notify([](RecordSetObserver* o) { o->stateChanged(); });
    fire(afterDelete, *this);
    if (active() && recNo() >= 0)
        fire(afterScroll, *this);
}

// ---------------------------------------------------------------- RecordSet: order

void RecordSet::sortRows(const std::function<bool(int rowA, int rowB)>& less)
{
    if (!prepareMove(*this))
        return;
    const int n = int(d->rows.size());
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        order[std::size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<Impl::RowRef> sorted;
    sorted.reserve(std::size_t(n));
    const int old = d->current;
    int now = -1;
    for (int i = 0; i < n; ++i) {
        const int from = order[std::size_t(i)];
        sorted.push_back(d->rows[std::size_t(from)]);
        if (from == old)
            now = i;
    }
    d->rows.swap(sorted);
    d->current = now;
    d->checkInvariants(*this);
    d->notify([](RecordSetObserver* o) { o->recordSetReset(); });
    if (now != old)
        d->notify([old, now](RecordSetObserver* o) { o->currentChanged(old, now); });
}

// ---------------------------------------------------------------- RecordSet: values

std::string RecordSet::value(int col) const
{
    field(col);  // checks the index
    if (!active() || d->current < 0)
        return {};
    return std::string(valueAt(d->current, col));
}

void RecordSet::setValue(int col, std::string_view value)
{
    Field& f = field(col);
    if (m_state != State::Insert && m_state != State::Edit)
        throw Error("Não é possível alterar o campo " + quoted(f.name())
                    + ": o registro não está em inclusão nem em edição.");
    if (f.readOnly())
        throw Error("O campo " + quoted(f.name()) + " é somente leitura.");
    d->buffer[std::size_t(col)] = std::string(value);
    m_modified = true;
    const int row = d->current;
    d->notify([row](RecordSetObserver* o) { o->rowChanged(row); });
}

std::string_view RecordSet::valueAt(int row, int col) const
{
    field(col);
    if (!active() || row < 0 || row >= int(d->rows.size()))
        throw Error("Registro " + std::to_string(row) + " inexistente.");
    if ((m_state == State::Insert || m_state == State::Edit) && row == d->current)
        return d->buffer[std::size_t(col)];
    return d->table.at(d->rows[std::size_t(row)].cur, std::size_t(col));
}

void RecordSet::refreshValue(int row, int col, std::string_view value)
{
    valueAt(row, col);  // checks the row and the column
    Impl::RowRef& ref = d->rows[std::size_t(row)];
    if (((m_state == State::Insert || m_state == State::Edit) && row == d->current)
        || ref.orig != std::int32_t(ref.cur))
        throw Error("Registro " + std::to_string(row) + " alterado: o valor de " + quoted(field(col).name())
                    + " não pode ser relido.");
    std::vector<std::string> values = d->rowValues(ref.cur);
    values[std::size_t(col)] = std::string(value);
    const std::vector<std::string_view> views(values.begin(), values.end());
    const auto at = std::uint32_t(d->table.rowCount());
    d->table.appendRow(views);
    ref.cur = at;
    ref.orig = std::int32_t(at);
    d->notify([row](RecordSetObserver* o) { o->rowChanged(row); });
}

RecordSet::DisplayRow::DisplayRow(RecordSet& set, int row) : m_set(set), m_saved(set.d->displayRow)
{
    m_set.d->displayRow = row;
}

RecordSet::DisplayRow::~DisplayRow() { m_set.d->displayRow = m_saved; }

// ---------------------------------------------------------------- RecordSet: change log

int RecordSet::changeCount() const noexcept
{
    if (!active())
        return 0;
    return d->logged + int(d->deleted.size());
}

Delta RecordSet::delta() const
{
    Delta out;
    out.fields = fieldDescs();
    if (!active())
        return out;
    // Deletions first, so that a key deleted and entered again is freed before it is reused.
    for (const Impl::Deleted& del : d->deleted)
        out.changes.push_back(Change{Change::Op::Delete, d->rowValues(std::uint32_t(del.orig)), {}});
    for (const Impl::RowRef& r : d->rows) {
        if (r.cur == kPending)
            continue;
        if (r.orig < 0)
            out.changes.push_back(Change{Change::Op::Insert, d->rowValues(r.cur), {}});
        else if (r.cur != std::uint32_t(r.orig))
            out.changes.push_back(
                Change{Change::Op::Modify, d->rowValues(r.cur), d->rowValues(std::uint32_t(r.orig))});
    }
    return out;
}

void RecordSet::mergeChangeLog()
{
    if (!active())
        return;
    std::int32_t base = 0;
    for (Impl::RowRef& r : d->rows) {
        if (r.cur == kPending)
            continue;
        r.orig = std::int32_t(r.cur);
        r.baseIdx = base++;
    }
    d->deleted.clear();
    d->logged = 0;
    d->compactIfWasteful();
    d->checkInvariants(*this);
}

void RecordSet::cancelUpdates()
{
    if (!active())
        return;
    const bool hadPending = m_state == State::Insert || m_state == State::Edit;
    if (m_state == State::Insert)
        d->rows.erase(d->rows.begin() + d->current);
    if (hadPending) {
        d->current = d->clampRow(m_state == State::Insert ? d->savedCurrent : d->current);
        d->buffer.clear();
        m_modified = false;
        m_state = State::Browse;
    }
    const int oldCurrent = d->current;
    const int keptBase = oldCurrent >= 0 ? d->rows[std::size_t(oldCurrent)].baseIdx : -1;

    std::size_t baseCount = d->deleted.size();
    for (const Impl::RowRef& r : d->rows)
        baseCount += r.baseIdx >= 0 ? 1 : 0;
    std::vector<Impl::RowRef> restored(baseCount);
    for (const Impl::RowRef& r : d->rows) {
        if (r.baseIdx >= 0)
            restored[std::size_t(r.baseIdx)] = Impl::RowRef{std::uint32_t(r.orig), r.orig, r.baseIdx};
    }
    for (const Impl::Deleted& del : d->deleted)
        restored[std::size_t(del.baseIdx)] = Impl::RowRef{std::uint32_t(del.orig), del.orig, del.baseIdx};
    d->rows.swap(restored);
    d->deleted.clear();
    d->logged = 0;
    d->current = keptBase >= 0 ? keptBase : d->clampRow(oldCurrent < 0 ? 0 : oldCurrent);
    d->bof = d->eof = d->rows.empty();
    d->checkInvariants(*this);
    d->notify([](RecordSetObserver* o) { o->recordSetReset(); });
    if (hadPending)
        d->notify([](RecordSetObserver* o) { o->stateChanged(); });
}

// ---------------------------------------------------------------- RecordSet: data packets

Table RecordSet::data() const
{
    Table out(fieldDescs());
    if (!active())
        return out;
    out.reserve(d->rows.size(), 0);
    std::vector<std::string_view> values(m_fields.size());
    for (const Impl::RowRef& r : d->rows) {
        if (r.cur == kPending)
            continue;
        for (std::size_t c = 0; c < values.size(); ++c)
            values[c] = d->table.at(r.cur, c);
        out.appendRow(values);
    }
    return out;
}

void RecordSet::setData(Table table)
{
    if (table.rowCount() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw Error("O pacote de dados tem linhas demais para um conjunto de registros.");

    // A declared field the packet lacks, or carries with another type, refuses it before
    // anything changes.
    const std::vector<FieldDesc>& incoming = table.fields();
    for (const auto& f : m_fields) {
        if (!f->m_declared)
            continue;
        const int i = table.indexOf(f->name());
        if (i < 0) {
            std::string got;
            for (const FieldDesc& in : incoming)
                got += (got.empty() ? "" : ", ") + in.name;
            throw Error("O pacote de dados não tem o campo " + quoted(f->name()) + setLabel(*this, " do")
                            + ".",
                        {}, "campos do pacote: " + (got.empty() ? "nenhum" : got));
        }
        const FieldDesc& in = incoming[std::size_t(i)];
        if (in.type != f->type())
            throw Error("O campo " + quoted(f->name()) + setLabel(*this, " do") + " é " + typeName(f->type())
                            + ", mas o pacote de dados o traz como " + typeName(in.type) + ".",
                        {},
                        "declarado " + describe(FieldDesc{f->name(), f->type(), f->size()}) + "; no pacote "
                            + describe(in));
    }

    // Fields: a set without fields takes the packet's; a set whose fields match the packet's
    // (same names, same order) keeps its Field objects; otherwise the packet is laid out in the
    // set's fields, followed by the packet's fields the set lacks (values of a field taken from
    // an earlier packet that this one lacks are empty). Field objects are never replaced, so
    // references to them hold.
    bool matches = incoming.size() == m_fields.size();
    for (std::size_t i = 0; matches && i < incoming.size(); ++i)
        matches = sameName(incoming[i].name, m_fields[i]->name());
    std::vector<FieldDesc> added;
    std::vector<int> sourceOf;  // per set column: packet column, or -1
    if (!matches && !m_fields.empty()) {
        for (const auto& f : m_fields)
            sourceOf.push_back(table.indexOf(f->name()));
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            if (!findField(incoming[i].name)
                && std::none_of(added.begin(), added.end(),
                                [&](const FieldDesc& a) { return sameName(a.name, incoming[i].name); })) {
                added.push_back(incoming[i]);
                sourceOf.push_back(int(i));
            }
        }
        std::vector<FieldDesc> layout = fieldDescs();
        layout.insert(layout.end(), added.begin(), added.end());
        Table laid(layout);
        laid.reserve(table.rowCount(), 0);
        std::vector<std::string_view> values(layout.size());
        for (std::size_t r = 0; r < table.rowCount(); ++r) {
            for (std::size_t c = 0; c < values.size(); ++c)
                values[c] = sourceOf[c] >= 0 ? table.at(r, std::size_t(sourceOf[c])) : std::string_view();
            laid.appendRow(values);
        }
        table = std::move(laid);
    }

    if (active()) {
        // A reload passes through the closed state, as observers of the state expect.
        d->table.clear();
        d->rows.clear();
        d->deleted.clear();
        d->buffer.clear();
        d->logged = 0;
        d->current = -1;
        m_modified = false;
        m_state = State::Inactive;
        d->notify([](RecordSetObserver* o) { o->recordSetReset(); });
        d->notify([](RecordSetObserver* o) { o->stateChanged(); });
    }

    if (m_fields.empty()) {
        for (const FieldDesc& f : table.fields())
            m_fields.push_back(std::unique_ptr<Field>(new Field(this, int(m_fields.size()), f)));
    } else if (matches) {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            m_fields[i]->m_type = table.fields()[i].type;
            m_fields[i]->m_size = table.fields()[i].size;
        }
    } else {
        for (const FieldDesc& f : added)
            m_fields.push_back(std::unique_ptr<Field>(new Field(this, int(m_fields.size()), f)));
    }

    d->table = std::move(table);
    const auto n = std::int32_t(d->table.rowCount());
    d->rows.clear();
    d->rows.reserve(std::size_t(n));
    for (std::int32_t i = 0; i < n; ++i)
        d->rows.push_back(Impl::RowRef{std::uint32_t(i), i, i});
    d->deleted.clear();
    d->buffer.clear();
    d->logged = 0;
    d->current = n > 0 ? 0 : -1;
    d->bof = true;
    d->eof = n == 0;
    m_modified = false;
    m_state = State::Browse;
    d->checkInvariants(*this);
    d->notify([](RecordSetObserver* o) { o->recordSetReset(); });
    d->notify([](RecordSetObserver* o) { o->stateChanged(); });
    if (n > 0)
        fire(afterScroll, *this);
}

// ---------------------------------------------------------------- RecordSet: observers

void RecordSet::addObserver(RecordSetObserver* observer)
{
    if (observer && std::find(d->observers.begin(), d->observers.end(), observer) == d->observers.end())
        d->observers.push_back(observer);
}

void RecordSet::removeObserver(RecordSetObserver* observer)
{
    d->observers.erase(std::remove(d->observers.begin(), d->observers.end(), observer), d->observers.end());
}

}  // namespace ds
