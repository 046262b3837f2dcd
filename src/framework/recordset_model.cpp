/*
 * Turns a record set's notifications into Qt model signals, so that table views follow the set.
 * DataLink observes both a data source and the set behind it and passes events to optional
 * callbacks, which RecordSetModel fills in its constructor. The model keeps m_rows, the count its
 * views were last told, apart from the set's live count, and announces a one-row insert or removal
 * only when the two differ by exactly that row; otherwise it repaints or resets. Edits come back
 * through setData() and setFieldText(), which write to the current record only.
 */
#include "framework/recordset_model.h"

#include "framework/guard.h"

#include <algorithm>

namespace fw {

// ---------------------------------------------------------------------------------------------
// DataLink

DataLink::~DataLink() { setDataSource(nullptr); }

void DataLink::setDataSource(ds::DataSource* source)
{
    if (source == m_source)
        return;
    // The old set is released before the source changes, so this link is never left registered
    // with a set that its source no longer leads to.
    detachSet();
    if (m_source)
        m_source->removeObserver(this);
    m_source = source;
    if (m_source)
        m_source->addObserver(this);
    attachSet();
    if (onReset)
        onReset();
}

void DataLink::attachSet()
{
    m_set = m_source ? m_source->dataSet() : nullptr;
    if (m_set)
        m_set->addObserver(this);
}

void DataLink::detachSet()
{
    if (m_set)
        m_set->removeObserver(this);
    m_set = nullptr;
}

// The set is already going away, so the pointer is just dropped, without a removeObserver call on
// it.
void DataLink::recordSetDestroyed()
{
    m_set = nullptr;
    if (onReset)
        onReset();
}

// Only the source is dying here. The set may live on, so the link must still take itself off the
// set's observers.
void DataLink::dataSourceDestroyed()
{
    detachSet();
    m_source = nullptr;
    if (onReset)
        onReset();
}

void DataLink::dataSetChanged()
{
    // The source still leads to the observed set, so there is nothing to attach again and no
    // reason to reset the views.
    if (m_source && m_source->dataSet() == m_set)
        return;
    detachSet();
    attachSet();
    if (onReset)
        onReset();
}

void DataLink::recordSetReset()
{
    if (onReset)
        onReset();
}

void DataLink::rowInserted(int row)
{
    if (onRowInserted)
        onRowInserted(row);
}

void DataLink::rowRemoved(int row)
{
    if (onRowRemoved)
        onRowRemoved(row);
}

void DataLink::rowChanged(int row)
{
    if (onRowChanged)
        onRowChanged(row);
}

void DataLink::currentChanged(int oldRow, int newRow)
{
    if (onCurrentChanged)
        onCurrentChanged(oldRow, newRow);
}

void DataLink::stateChanged()
{
    if (onStateChanged)
        onStateChanged();
}

// ---------------------------------------------------------------------------------------------
// RecordSetModel

RecordSetModel::RecordSetModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_link.onReset = [this] { onReset(); };
    // The set's notifications may arrive in any order around one operation (state, then rows,
    // or the reverse): every step checks the count the views were told against the set's own.
    m_link.onRowInserted = [this](int row) {
        // With m_rows at 5, an actual count of 5 means the views already know the number and only
        // need a repaint; 6 allows a plain insert; anything else cannot be told as one row and
        // becomes a reset.
        const int actual = actualRows();
        if (actual == m_rows)
            return refreshAll();
        // row == m_rows is valid here: it is a row appended at the end.
        if (actual != m_rows + 1 || row < 0 || row > m_rows)
            return onReset();
        m_changingRows = true;
        // The set already holds the new row while the views still count the old ones. For an
        // insert at 2, a view that asks for row 3 during beginInsertRows must read set row 4;
        // setRow() applies this shift.
        m_shiftFrom = row;
        m_shift = 1;
        beginInsertRows({}, row, row);
        m_shiftFrom = -1;
        m_shift = 0;
        // The count changes between begin and end, as Qt expects: the views see the old number
        // until the insertion is under way and the new one when it ends.
        ++m_rows;
        endInsertRows();
        m_changingRows = false;
    };
    m_link.onRowRemoved = [this](int row) {
        const int actual = actualRows();
        if (actual == m_rows)
            return refreshAll();
        // Unlike an insert, row must be below m_rows, since it has to name a row the views still
        // know.
        if (actual != m_rows - 1 || row < 0 || row >= m_rows)
            return onReset();
        m_changingRows = true;
        // The mirror case: after set row 2 is gone, view row 3 reads set row 2, while view row 2
        // has no data left and setRow() answers -1 for it.
        m_shiftFrom = row + 1;
        m_shift = -1;
        m_removed = row;
        beginRemoveRows({}, row, row);
        m_shiftFrom = -1;
        m_shift = 0;
        m_removed = -1;
        --m_rows;
        endRemoveRows();
        m_changingRows = false;
    };
    m_link.onRowChanged = [this](int row) {
        if (row >= 0 && row < m_rows && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    };
    m_link.onCurrentChanged = [this](int oldRow, int newRow) { emit currentRowChanged(oldRow, newRow); };
    // When the count agrees, only the vertical header is repainted, because headerData() picks the
    // row marker from the set's state.
    m_link.onStateChanged = [this] {
        // Opening or closing without a reset notification still changes what is shown.
        if (actualRows() != m_rows)
            onReset();
        else if (m_rows > 0)
            emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);
        emit dataSetStateChanged();
    };
}

RecordSetModel::~RecordSetModel()
{
    // Detaching the source calls onReset, which would start a model reset and emit signals from a
    // model that is being destroyed; clearing the callback first prevents that.
    m_link.onReset = nullptr;
    m_link.setDataSource(nullptr);
}

// A missing or inactive set counts as zero rows, so closing a set empties the views.
int RecordSetModel::actualRows() const { return m_link.active() ? m_link.dataSet()->recordCount() : 0; }

void RecordSetModel::refreshAll()
{
    if (m_rows > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

void RecordSetModel::setDataSource(ds::DataSource* source) { m_link.setDataSource(source); }

void RecordSetModel::onReset()
{
    // Columns and row count are both replaced between begin and end, so no view sees new columns
    // with an old count. reset() is emitted last, when the new state can be read.
    beginResetModel();
    if (!m_explicit)
        rebuildDefaultColumns();
    m_rows = actualRows();
    endResetModel();
    emit reset();
}

void RecordSetModel::rebuildDefaultColumns()
{
    // Default columns come from the set's visible fields in field order; without a set there are
    // none.
    m_columns.clear();
    ds::RecordSet* set = m_link.dataSet();
    if (!set)
        return;
    for (int i = 0; i < set->fieldCount(); ++i) {
        const ds::Field& f = set->field(i);
        if (f.visible()) {
            GridColumn c;
            c.fieldName = QString::fromStdString(f.name());
            m_columns.push_back(std::move(c));
        }
    }
}

void RecordSetModel::setColumns(std::vector<GridColumn> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    // An empty list is the way back to the default columns, which then follow the set again at
    // every reset.
    m_explicit = !m_columns.empty();
    if (!m_explicit)
        rebuildDefaultColumns();
    m_rows = actualRows();
    endResetModel();
    emit reset();
}

int RecordSetModel::addColumn(GridColumn column)
{
    // The first column added by code replaces the default ones instead of joining them: with four
    // default columns showing, the call leaves one column and returns 0.
    if (!m_explicit) {
        std::vector<GridColumn> one;
        one.push_back(std::move(column));
        setColumns(std::move(one));
        return 0;
    }
    const int at = static_cast<int>(m_columns.size());
    beginInsertColumns({}, at, at);
    m_columns.push_back(std::move(column));
    endInsertColumns();
    return at;
}

void RecordSetModel::columnsChanged()
{
    if (!m_columns.empty())
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

ds::Field* RecordSetModel::field(int col) const
{
    ds::RecordSet* set = m_link.dataSet();
    if (!set || col < 0 || col >= columnCount())
        return nullptr;
    // The field is looked up by name each time, so no Field pointer outlives a change of set.
    // Callers must expect null.
    return set->findField(m_columns[static_cast<std::size_t>(col)].fieldName.toStdString());
}

QString RecordSetModel::caption(int col) const
{
    if (col < 0 || col >= columnCount())
        return {};
    // Order of choice: a blank title wins over everything, then the column's own caption, then the
    // field's display label, and last the bare field name when the set has no such field.
    const GridColumn& c = m_columns[static_cast<std::size_t>(col)];
    if (c.titleBlank)
        return {};
    if (!c.caption.isEmpty())
        return c.caption;
    if (ds::Field* f = field(col))
        return QString::fromStdString(f->displayLabel());
    return c.fieldName;
}

bool RecordSetModel::columnEditable(int col) const
{
    if (!m_editable || col < 0 || col >= columnCount())
        return false;
    if (m_columns[static_cast<std::size_t>(col)].readOnly)
        return false;
    // The model, the column, the field and the field's set can each forbid editing; a column
    // without a field is not editable.
    ds::Field* f = field(col);
    return f && !f->readOnly() && !f->dataSet().readOnly();
}

int RecordSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int RecordSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// Translates a view's row number to the set's. Outside the begin calls of an insert or removal
// m_removed and m_shiftFrom are -1, and the number passes through unchanged.
int RecordSetModel::setRow(int viewRow) const
{
    if (viewRow == m_removed)
        return -1;
    if (m_shiftFrom >= 0 && viewRow >= m_shiftFrom)
        return viewRow + m_shift;
    return viewRow;
}

QVariant RecordSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    if ((role == Qt::BackgroundRole || role == Qt::ToolTipRole) && m_rowHint) {
        // The hint receives the set's row number, not the view's, and no column, so its answer
        // holds for the whole row.
        const int row = setRow(index.row());
        ds::RecordSet* set = m_link.dataSet();
        return set && set->active() && row >= 0 && row < set->recordCount() ? m_rowHint(row, role)
                                                                            : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    ds::RecordSet* set = m_link.dataSet();
    ds::Field* f = field(index.column());
    const int row = setRow(index.row());
    // The set's own count is checked as well as m_rows, because the set may have changed before
    // its notification arrived here.
    if (!set || !f || !set->active() || row < 0 || row >= set->recordCount())
        return {};
    try {
        // f->text() takes no row, so `shown` has to stay alive while it runs: it is what directs
        // the field to this row. EditRole asks for the text with false, DisplayRole with true.
        ds::RecordSet::DisplayRow shown(*set, row);
        return QString::fromStdString(f->text(role == Qt::DisplayRole));
    } catch (...) {
        // A display-text handler that fails shows nothing rather than breaking the paint.
        return {};
    }
}

// Delivers in bulk the texts that data() gives for DisplayRole, over rows from `from` up to but
// not including `to`. The view passed to `out` is good only during that call, as the buffer behind
// it is reused for later cells.
void RecordSetModel::shownTexts(int from, int to,
                                const std::function<void(int row, int col, std::string_view text)>& out) const
{
    ds::RecordSet* set = m_link.dataSet();
    const int columns = columnCount();
    // Fields are resolved once per column here, which spares a lookup by name for every cell.
    std::vector<ds::Field*> fields(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        fields[static_cast<std::size_t>(c)] = field(c);
    std::string text;
    // The range is clipped to the known rows: from -2 to 10 with 6 rows visits 0 to 5.
    for (int viewRow = std::max(from, 0); viewRow < std::min(to, m_rows); ++viewRow) {
        const int row = setRow(viewRow);
        const bool shown = set && set->active() && row >= 0 && row < set->recordCount();
        for (int c = 0; c < columns; ++c) {
            ds::Field* f = fields[static_cast<std::size_t>(c)];
            // A cell without data is still reported, with an empty text, so the receiver gets
            // every column of every visited row.
            if (!shown || !f) {
                out(viewRow, c, {});
            } else if (!f->onGetText()) {
                // Without a display-text handler the stored value is passed straight on, with no
                // DisplayRow and no copy into `text`.
                out(viewRow, c, set->valueAt(row, f->index()));  // what Field::text() copies
            } else {
                try {
                    ds::RecordSet::DisplayRow display(*set, row);
                    text = f->text(true);
                } catch (...) {
                    text.clear();  // as data(): a failing display-text handler shows nothing
                }
                out(viewRow, c, text);
            }
        }
    }
}

QVariant RecordSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return caption(section);
    // Row indicator: the current row of the set, marked by its state.
    ds::RecordSet* set = m_link.dataSet();
    if (set && set->active() && set->recNo() == section) {
        switch (set->state()) {
        case ds::RecordSet::State::Insert: return QStringLiteral("*");
        case ds::RecordSet::State::Edit: return QStringLiteral("I");
        default: return QStringLiteral("\u25B6");
        }
    }
    return QString();
}

Qt::ItemFlags RecordSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (columnEditable(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

// Writes an editor's text into the set's current record. An exception from the field is not caught
// here; it travels to the guard in setData().
void RecordSetModel::setFieldText(const QModelIndex& index, const QString& text)
{
    ds::RecordSet* set = m_link.dataSet();
    ds::Field* f = field(index.column());
    if (!set || !f)
        return;
    if (set->recNo() != index.row())
        return;  // the editor belonged to a row that is no longer current
    if (set->state() != ds::RecordSet::State::Insert && set->state() != ds::RecordSet::State::Edit)
        return;  // the row was posted or cancelled meanwhile: the editor's text is stale
    const std::string value = text.toStdString();
    if (f->asString() == value)
        return;  // unchanged text does not mark the row modified
    f->setAsString(value);
}

bool RecordSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole)
        return false;
    // `ok` turns true only if setFieldText() returns, so an exception gives false. A stale or
    // unchanged text also returns normally and counts as success. No dataChanged is emitted here:
    // the views learn of a new value through the link's rowChanged.
    bool ok = false;
    guarded([&] {
        setFieldText(index, value.toString());
        ok = true;
    });
    return ok;
}

}  // namespace fw
