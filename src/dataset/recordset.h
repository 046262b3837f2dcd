#pragma once
// RecordSet: the client-side record set the screens work on. Named string fields, rows held in
// compact storage, a current row, a state, before/after events and a change log of the rows
// inserted, deleted and modified since the last load or merge.
//
// Event rules:
//  - A before-event handler that throws aborts the operation: state, rows, current row and the
//    change log stay exactly as they were, and the exception propagates to the caller of the
//    operation (ds::Abort for a refusal without a message).
//  - After-events only tell; an exception thrown by one propagates to the caller, but the
//    operation itself is already done.
//  - setData() replaces everything, leaves the set browsing with the first row current and an
//    empty change log, and fires afterScroll exactly when the new data has at least one row.
//    Loading an open set passes through Inactive, so observers of the state see the reload.
//  - setData() refuses a packet that lacks a field declared with addField, or carries one with
//    another type: it throws ds::Error naming the field (detail: the packet's fields, or both
//    declarations) and the set keeps its rows, state, current row and change log. Accepted:
//    fields in another order (values follow their names), fields the set lacks (added after
//    the set's own) and other sizes (a size is a display width, no reason to refuse: the set's
//    fields take the packet's sizes when its fields stand in the set's order, else keep theirs).
//    A set without fields takes the packet's; fields taken from a packet are not declared, so
//    a later packet may lack them (their values are empty then).
//  - A move that changes the current row fires beforeScroll then afterScroll. Moving while
//    inserting or editing posts the row first (as the grid does).
//  - insert/append make a new row current: beforeInsert, beforeScroll, onNewRecord, afterInsert,
//    afterScroll. remove: beforeDelete, beforeScroll, afterDelete, then afterScroll when a row is
//    current. post and cancel fire no scroll event.
//
// Observers (the grid model, data sources) are told about every change of rows, current row
// and state; they are plain notifications and must not throw.

#include "dataset/errors.h"
#include "dataset/table.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ds {

class RecordSet;

// One field of a record set: its definition and access to the value in the current row
// (or in the row set by RecordSet::DisplayRow while a grid paints).
class Field {
public:
    // Display-text handler: fills `text` with what to show for the field's current value.
    // `displayText` is true for display, false for editing.
    using GetTextHandler = std::function<void(Field& field, std::string& text, bool displayText)>;

    const std::string& name() const noexcept { return m_name; }
    int index() const noexcept { return m_index; }
    RecordSet& dataSet() const noexcept { return *m_set; }
    FieldType type() const noexcept { return m_type; }
    int size() const noexcept { return m_size; }

    const std::string& displayLabel() const noexcept;  // falls back to name() when empty
    void setDisplayLabel(std::string label) { m_label = std::move(label); }
    bool visible() const noexcept { return m_visible; }
    void setVisible(bool v) noexcept { m_visible = v; }
    bool readOnly() const noexcept { return m_readOnly; }
    void setReadOnly(bool v) noexcept { m_readOnly = v; }
    bool required() const noexcept { return m_required; }
    void setRequired(bool v) noexcept { m_required = v; }
    const std::string& editMask() const noexcept { return m_editMask; }
    void setEditMask(std::string mask) { m_editMask = std::move(mask); }
    int tag() const noexcept { return m_tag; }
    void setTag(int tag) noexcept { m_tag = tag; }
    int displayWidth() const noexcept { return m_displayWidth ? m_displayWidth : m_size; }
    void setDisplayWidth(int w) noexcept { m_displayWidth = w; }

    void setOnGetText(GetTextHandler handler) { m_getText = std::move(handler); }
    const GetTextHandler& onGetText() const noexcept { return m_getText; }

    // Value of the current row; empty when the set is closed or has no current row.
    std::string asString() const;
    // Sets the value in the row being inserted or edited. Throws ds::Error when the set is not
    // inserting or editing, or the field is read-only. Marks the row modified.
    void setAsString(std::string_view value);
    bool isNull() const { return asString().empty(); }
    void clear() { setAsString({}); }
    // What a grid shows: the display-text handler's result when there is one, else asString().
    std::string text(bool displayText = true);

private:
    friend class RecordSet;
    Field(RecordSet* set, int index, const FieldDesc& desc);

    RecordSet* m_set;
    int m_index;
    std::string m_name;
    FieldType m_type;
    int m_size;
    bool m_declared = false;  // added by RecordSet::addField, not taken from a packet
    std::string m_label;
    bool m_visible = true;
    bool m_readOnly = false;
    bool m_required = false;
    std::string m_editMask;
    int m_tag = 0;
    int m_displayWidth = 0;
    GetTextHandler m_getText;
};

class RecordSetObserver {
public:
    virtual ~RecordSetObserver() = default;
    virtual void recordSetReset() {}          // opened, closed, loaded, fields changed
    virtual void rowInserted(int /*row*/) {}  // a row now stands at this index
    virtual void rowRemoved(int /*row*/) {}   // the row at this index went away
    virtual void rowChanged(int /*row*/) {}   // values of this row changed
    virtual void currentChanged(int /*oldRow*/, int /*newRow*/) {}
    virtual void stateChanged() {}
    virtual void recordSetDestroyed() {}  // the set is being destroyed: forget it
};

class RecordSet {
public:
    enum class State { Inactive, Browse, Insert, Edit };
    using Event = std::function<void(RecordSet&)>;

    explicit RecordSet(std::string name = {});
    ~RecordSet();
    RecordSet(const RecordSet&) = delete;
    RecordSet& operator=(const RecordSet&) = delete;

    const std::string& name() const noexcept { return m_name; }

    // --- Definition (only while closed; throws ds::Error otherwise)
    Field& addField(const FieldDesc& desc);
    void clearFields();
    int fieldCount() const noexcept;
    Field& field(int index) const;
    Field& fieldByName(std::string_view name) const;  // case-insensitive; throws when missing
    Field* findField(std::string_view name) const;    // nullptr when missing
    std::vector<FieldDesc> fieldDescs() const;

    // A set whose rows come from SQL refuses insert, edit and delete with a clear error.
    void setReadOnly(bool readOnly) noexcept { m_readOnly = readOnly; }
    bool readOnly() const noexcept { return m_readOnly; }

    // --- Lifecycle
    void open();   // empty set with the defined fields, browsing
    void close();  // drops rows, pending row and change log; state Inactive
    bool active() const noexcept { return m_state != State::Inactive; }
    State state() const noexcept { return m_state; }
    bool isEmpty() const noexcept { return recordCount() == 0; }
    int recordCount() const noexcept;  // visible rows, including a row being inserted
    int recNo() const noexcept;        // index of the current row, -1 when none
    bool bof() const noexcept;
    bool eof() const noexcept;

    // --- Moves (each may fire before/after scroll)
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);

    // --- Editing
    void insert();  // new row before the current one (at the end of an empty set)
    void append();  // new row at the end
    void edit();    // the current row; throws when empty or read-only
    void post();    // inserting/editing -> browsing, row enters the change log
    void cancel();  // drops a new row, restores an edited one; no-op while browsing
    // Deletes the current row. A row being inserted is cancelled instead (it is not stored yet);
    // an edit in progress goes with its row (the delta then holds the original values).
    void remove();
    bool modified() const noexcept { return m_modified; }  // a value was set in the pending row

    // --- Order
    // Puts the visible rows in the order of `less`, a strict weak order over their indices as
    // they stand before the call (read their values with valueAt); rows it holds equal keep their
    // order. Only the order changes: the change log keeps every entry (delta() lists the same
    // changes, its insertions and modifications in the new row order), and cancelUpdates() still
    // brings back the rows in their loaded order. A row being inserted or edited is posted first,
    // as a move does (a post that throws leaves the order as it was). The current row stays
    // current at its new place and no scroll event fires; observers get recordSetReset, then
    // currentChanged when the current row's index changed.
    void sortRows(const std::function<bool(int rowA, int rowB)>& less);

    // Value access on the current row (same as Field::asString / setAsString).
    std::string value(int col) const;
    void setValue(int col, std::string_view value);
    // Value of any visible row without moving the current row and without events.
    std::string_view valueAt(int row, int col) const;
    // Replaces a value of the visible row `row` as if the row had been loaded with it (a fresh
    // read of one value from its source): no change-log entry, no event; observers get
    // rowChanged(row). Throws ds::Error when the row is being inserted or edited or has a
    // change-log entry.
    void refreshValue(int row, int col, std::string_view value);

    // While a DisplayRow lives, field reads (asString, text) see `row` instead of the current
    // row; no event fires. Used by a grid while it paints one row's cells.
    class DisplayRow {
    public:
        DisplayRow(RecordSet& set, int row);
        ~DisplayRow();
        DisplayRow(const DisplayRow&) = delete;
        DisplayRow& operator=(const DisplayRow&) = delete;

    private:
        RecordSet& m_set;
        int m_saved;
    };

    // --- Change log
    int changeCount() const noexcept;
    Delta delta() const;    // deletions first, then insertions and modifications in row order
    void mergeChangeLog();  // pending changes become base data; log empty
    void cancelUpdates();   // inserted rows go, deleted rows come back, edits revert; log empty

    // --- Data packets
    Table data() const;         // current rows (change log applied)
    void setData(Table table);  // replaces everything, or refuses the packet (see the rules above)

    // --- Events (any may be empty)
    Event beforeInsert, afterInsert, beforeEdit, afterEdit, beforePost, afterPost;
    Event beforeCancel, afterCancel, beforeDelete, afterDelete, beforeScroll, afterScroll;
    Event onNewRecord;  // after a new row is made, before afterInsert; may set values

    void addObserver(RecordSetObserver* observer);
    void removeObserver(RecordSetObserver* observer);

private:
    friend class Field;
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string m_name;
    State m_state = State::Inactive;
    bool m_readOnly = false;
    bool m_modified = false;
    std::vector<std::unique_ptr<Field>> m_fields;
};

}  // namespace ds
