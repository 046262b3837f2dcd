#pragma once
// Data-aware plumbing of the framework's widgets.
//
// DataLink: follows one ds::DataSource and the record set it points at, and tells its owner of
// every change (set switched, reset, rows, current row, state). Widgets own no data: they pull
// what they show through the link and push edits back into the record set.
//
// RecordSetModel: a QAbstractTableModel over the record set behind a data source. Rows are the
// set's visible rows (a row being inserted included); columns are a list of column definitions
// by field name (GridColumn). Values are read live from the set (RecordSet::DisplayRow +
// Field::text()), with no per-row cache, so a million rows cost nothing but the set itself.
// Row insertions and removals are announced with exact begin/endInsertRows and
// begin/endRemoveRows, mirroring the set's own notifications.
//
// Lifetime: a record set or data source destroyed before the link is forgotten (the widget then
// shows nothing), so a form's member sets and sources may go before its child widgets.

#include "dataset/datasource.h"
#include "dataset/recordset.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class DataLink : private ds::RecordSetObserver, private ds::DataSourceObserver {
public:
    DataLink() = default;
    ~DataLink() override;
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    void setDataSource(ds::DataSource* source);
    ds::DataSource* dataSource() const noexcept { return m_source; }
    // The record set behind the data source; null when there is none.
    ds::RecordSet* dataSet() const noexcept { return m_set; }
    // True when there is a set and it is open.
    bool active() const noexcept { return m_set && m_set->active(); }

    // Notifications (any may be empty). They must not throw.
    std::function<void()> onReset;  // set switched, opened, closed, loaded or refielded
    std::function<void(int row)> onRowInserted;
    std::function<void(int row)> onRowRemoved;
    std::function<void(int row)> onRowChanged;
    std::function<void(int oldRow, int newRow)> onCurrentChanged;
    std::function<void()> onStateChanged;

private:
    void attachSet();
    void detachSet();
    void recordSetReset() override;
    void rowInserted(int row) override;
    void rowRemoved(int row) override;
    void rowChanged(int row) override;
    void currentChanged(int oldRow, int newRow) override;
    void stateChanged() override;
    void recordSetDestroyed() override;
    void dataSetChanged() override;
    void dataSourceDestroyed() override;

    ds::DataSource* m_source = nullptr;
    ds::RecordSet* m_set = nullptr;
};

// One column of a grid: the field it shows and how.
struct GridColumn {
    QString fieldName;
    QString caption;  // empty: the field's display label
    int width = -1;   // pixels; -1: from the field's display width
    bool readOnly = false;
    bool visible = true;
    bool button = false;      // lookup (ellipsis) button in the current cell
    bool titleBlank = false;  // the title shows nothing whatever the caption
    // The cell's text in an export (grid_export.h) given the text the grid shows; empty: that
    // text as it is. For a column the grid draws as a picture over a code.
    std::function<std::string(std::string_view shown)> exportText;
};

class RecordSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordSetModel(QObject* parent = nullptr);
    ~RecordSetModel() override;

    void setDataSource(ds::DataSource* source);
    ds::DataSource* dataSource() const noexcept { return m_link.dataSource(); }
    ds::RecordSet* dataSet() const noexcept { return m_link.dataSet(); }

    // Explicit columns. With none, the model shows every visible field of the set, in order.
    void setColumns(std::vector<GridColumn> columns);
    int addColumn(GridColumn column);
    const std::vector<GridColumn>& columns() const noexcept { return m_columns; }
    GridColumn& column(int index) { return m_columns.at(static_cast<std::size_t>(index)); }
    bool hasExplicitColumns() const noexcept { return m_explicit; }
    // Tells views that column settings (caption, visibility, ...) changed.
    void columnsChanged();

    // The field that column `col` shows in the current set; null when the set lacks it.
    ds::Field* field(int col) const;
    // Caption of column `col` as the title shows it.
    QString caption(int col) const;

    // Editing allowed at all (the grid's option).
    void setEditable(bool editable) { m_editable = editable; }
    bool editable() const noexcept { return m_editable; }
    bool columnEditable(int col) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Writes the text into the field of the current row, which must be `index.row()` and be
    // inserting or editing. Throws what the record set throws (read-only, wrong state).
    void setFieldText(const QModelIndex& index, const QString& text);
    // Through Qt: the same, with any failure reported by the guard; returns false on failure.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The shown text (what data() gives for Qt::DisplayRole, as UTF-8) of every column of the
    // rows from `from` up to `to` (not included), handed to `out(row, column, text)` row by row,
    // column by column: reads rows in bulk (a search over every row) without a QVariant or a
    // field look-up per cell. `text` is valid during the call only.
    void shownTexts(int from, int to,
                    const std::function<void(int row, int col, std::string_view text)>& out) const;

    // Per-row hints beside the values: `hint(row, role)` gives a row of the set its background
    // (Qt::BackgroundRole, a QBrush or QColor) or tooltip (Qt::ToolTipRole), or an invalid
    // QVariant for none; it is asked whenever a view paints or asks, and must not throw. Empty:
    // no hints. hintsChanged() tells views to ask again.
    void setRowHint(std::function<QVariant(int row, int role)> hint) { m_rowHint = std::move(hint); }
    void hintsChanged() { refreshAll(); }

    // True while a row insertion or removal of the set is being announced to views: a current
    // index that a view moves meanwhile follows the rows, not the user.
    bool changingRows() const noexcept { return m_changingRows; }

signals:
    void currentRowChanged(int oldRow, int newRow);
    void dataSetStateChanged();
    void reset();

private:
    void rebuildDefaultColumns();
    void onReset();
    int actualRows() const;
    void refreshAll();

    DataLink m_link;
    std::function<QVariant(int row, int role)> m_rowHint;
    std::vector<GridColumn> m_columns;
    bool m_explicit = false;
    bool m_editable = true;
    int setRow(int viewRow) const;  // the set's row shown at a view row (-1: none)

    int m_rows = 0;  // rows as announced to views
    // While a row insertion or removal is being announced, views still see the rows as they
    // were: view rows from m_shiftFrom on stand m_shift rows further in the set, and the row
    // m_removed (if any) is gone already.
    int m_shiftFrom = -1;
    int m_shift = 0;
    int m_removed = -1;
    bool m_changingRows = false;
};

}  // namespace fw
