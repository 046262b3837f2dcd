#pragma once
// DBGrid: a QTableView over a data source, the framework's data-aware grid.
//
// Columns are defined by field name (caption, width, read-only, visible, lookup button, blank
// title); with none defined the grid shows every visible field of the set. The grid's current
// row is the record set's current row, both ways.
//
// Record work from the keyboard (where editing is on):
//   typing       starts editing the current row (RecordSet::edit(); on an empty set, insert())
//                and opens the cell editor with the typed character; a refused edit (ds::Abort)
//                drops the key silently; another failure is shown once and drops the key
//   Insert       starts a new row before the current one
//   Down         on the last row starts a new row at the end (not from an untouched new row)
//   Enter        writes the editor's text into the field and posts the row in entry
//   Esc          closes the editor and cancels the row in entry
//   Ctrl+Del     asks "Confirma exclusão?" (Sim/Não) and deletes the current row on Sim
//   Ctrl+Enter   clicks the lookup button of the current column, when it has one
//   moving off a row in entry posts it (an untouched new row is dropped instead); a post that
//   throws keeps the user on the row, still in entry.
// The cell editor takes the field's edit mask (masks.h) or, without one, the field's size as its
// maximum length, and its column's caption as accessible name; the lookup button is named
// "Pesquisar".
// Tab moves between cells and, from the last cell, out of the grid (Shift+Tab the other way).
//
// Sorting: a click on a column's title sorts the rows by that column, a second click on the
// same title the other way; the title shows the sort. Values compare by their kind (text,
// digits, dates: see grid_sort.h). The sort is the record set's own row order
// (RecordSet::sortRows): no data is fetched, the change log and the current row stay, and no
// scroll event fires. A row in entry is first dealt with as moving off it does (an untouched
// new row is dropped, another is posted); a post that throws keeps the order and the row in
// entry. The grid sorts its set again after every reload (a new packet, cancelUpdates) until
// clearSort(), or until the set no longer has the sorted column's field.
// An open editor takes its field's value again only when that value changes (a value set from
// code replaces the typed text); a change of another field of the row leaves it as typed.
//
// Events, all optional, run inside the grid's guarded dispatch; an exception from one stops what
// the grid was doing and is shown once by the general error display (ds::Abort silently):
//   onKeyDown(grid, key, modifiers)  first for every key (a Qt::Key); setting key to 0 swallows it
//   onKeyPress(grid, ch)             for each character (Backspace 8, Tab 9, Enter 13, Esc 27
//                                    included) after onKeyDown; may change it, 0 swallows it
//   onColExit(grid)                  before the selected column changes; a throw cancels the
//                                    move and keeps the focus in the column
//   onColEnter(grid)                 after the selected column changed
//   onEditButtonClick(grid)          the lookup button was clicked
//   onDrawColumnCell(grid, rect, colIndex, column, state)
//                                    after the grid painted a data cell; meanwhile the set's
//                                    fields read the painted row and canvas() is the painter,
//                                    its brush the cell background, its pen the text colour
//   onEnter(grid)                    the focus came into the grid
//   onExit(grid, newFocus)           the focus left the grid for newFocus (after an untouched
//                                    new row was dropped, where cancelOnExit is on)

#include "framework/recordset_model.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <vector>

class QPainter;
class QToolButton;

namespace fw {

// Cell state flags passed to onDrawColumnCell.
enum GridDrawState { gdSelected = 1, gdFocused = 2 };

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    void setDataSource(ds::DataSource* source);
    ds::DataSource* dataSource() const;
    ds::RecordSet* dataSet() const;
    RecordSetModel* recordSetModel() const noexcept { return m_model; }

    // --- Columns
    // Adds a column showing `fieldName`; returns its index.
    int addColumn(const QString& fieldName, const QString& caption = {}, int width = -1);
    void setColumns(std::vector<GridColumn> columns);
    const std::vector<GridColumn>& columns() const;
    int gridColumnCount() const;
    const GridColumn& gridColumn(int index) const;
    void setColumnCaption(int index, const QString& caption);
    void setColumnReadOnly(int index, bool readOnly);
    void setColumnVisible(int index, bool visible);
    void setColumnTitleBlank(int index, bool blank);
    // Shows or hides the lookup button of a column (in its current cell).
    void setColumnButton(int index, bool button);
    bool columnButton(int index) const;

    // --- Selected column (the current cell's column)
    int selectedIndex() const;
    void setSelectedIndex(int index);   // from code: no column events
    ds::Field* selectedField() const;   // null when the set lacks the column's field
    QString selectedFieldName() const;  // the column's field name

    // --- Sorting (see above)
    // Sorts by column `col` in `order`, as a click on its title does; throws what a post of the
    // row in entry throws.
    void sortRowsBy(int col, Qt::SortOrder order);
    void clearSort();
    // Deals with the set's row in entry as moving off it does: an untouched new row is dropped,
    // another is posted (what the post throws goes to the caller, the row staying in entry).
    void settleEntry();
    int sortedColumn() const noexcept { return m_sortColumn; }  // -1: not sorted
    Qt::SortOrder sortedOrder() const noexcept { return m_sortOrder; }

    // --- Options
    void setEditing(bool on);
    bool editing() const noexcept { return m_editing; }
    void setCancelOnExit(bool on) { m_cancelOnExit = on; }
    bool cancelOnExit() const noexcept { return m_cancelOnExit; }
    void setConfirmDelete(bool on) { m_confirmDelete = on; }
    bool confirmDelete() const noexcept { return m_confirmDelete; }
    void setTabsBetweenCells(bool on) { m_tabs = on; }
    bool tabsBetweenCells() const noexcept { return m_tabs; }
    void setTitles(bool on);
    void setLines(bool on) { setShowGrid(on); }
    void setResizableColumns(bool on);
    void setAlwaysShowSelection(bool on);

    // --- Several rows (off by default)
    // With it on, Ctrl+click adds a row to the selected rows or takes it out; Shift+click and
    // Shift+Up/Down select the rows from the last one clicked (or the current row) to this one.
    // Each such move makes the clicked row current (down to one chosen row, that row). Any other
    // move, and any reload or change of the set's rows, leaves the current row alone selected.
    void setMultiSelect(bool on);
    bool multiSelect() const noexcept { return m_multi; }
    // The selected rows in ascending order: the rows chosen as above when there are two or more,
    // else the current row alone (none when the set is closed or empty).
    QList<int> selectedRows() const;

    // --- Cell editor
    bool isEditorOpen() const;
    QLineEdit* cellEditor() const { return m_editor; }
    // The value the open editor would store in the field of column `col`: its text, or with an
    // edit mask on the field the text unmasked by the mask's rules (see masks.h).
    QString editorValue(int col) const;
    // Writes the open editor's text into its field and closes the editor. Throws what the
    // record set throws; the editor stays open then.
    void commitEdit();
    // Closes the editor without writing its text.
    void cancelEdit();
    // Opens the editor on the current cell (starting edit on the row as typing does); returns
    // false when the cell cannot be edited or the row refused.
    bool startEdit();

    QToolButton* editButton() const noexcept { return m_button; }
    // The painter while onDrawColumnCell runs; null otherwise.
    QPainter* canvas() const noexcept { return m_canvas; }

    // Confirms and deletes the current row, as Ctrl+Del does (asks when confirmDelete is on).
    void deleteCurrentRow();

    // --- Events
    std::function<void(DBGrid&, int& key, Qt::KeyboardModifiers modifiers)> onKeyDown;
    std::function<void(DBGrid&, QChar& key)> onKeyPress;
    std::function<void(DBGrid&)> onColExit;
    std::function<void(DBGrid&)> onColEnter;
    std::function<void(DBGrid&)> onEditButtonClick;
    std::function<void(DBGrid&, const QRect& rect, int colIndex, const GridColumn& column, int state)>
        onDrawColumnCell;
    std::function<void(DBGrid&)> onEnter;
    std::function<void(DBGrid&, QWidget* newFocus)> onExit;
    std::function<void(DBGrid&)> onDblClick;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DBGridDelegate;
    // Key handling shared by the grid and its editor; true when the key was consumed.
    bool handleKey(QKeyEvent* event, bool fromEditor);
    bool runKeyPress(QChar& ch);
    void typeChar(QChar ch);
    bool beginRowEdit();
    void moveToCell(int row, int col);  // throws when a column exit or post refuses
    void moveRows(int delta);
    void moveDown();
    void tabMove(bool forward);
    void followSet();
    void applyColumnLayout();
    void updateEditButton();
    void focusMoved(QWidget* old, QWidget* now);
    bool owns(QWidget* w) const;
    int firstVisibleColumn() const;
    int lastVisibleColumn() const;
    int nextVisibleColumn(int col, int step) const;
    int defaultWidth(int col) const;
    void paintHook(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    // Moves to (row, col) keeping the chosen rows, then chooses `rows` (multi-select).
    void extendTo(int row, int col, QList<int> rows);
    void applyMarks();
    QList<int> rangeTo(int row) const;
    // Puts the set's rows in the grid's sort; nothing while a row is in entry or when not sorted.
    void applySort();
    void showSort();

    RecordSetModel* m_model;
    class DBGridDelegate* m_delegate;
    QToolButton* m_button;
    QPointer<QLineEdit> m_editor;
    QPainter* m_canvas = nullptr;
    bool m_editing = true;
    bool m_cancelOnExit = true;
    bool m_confirmDelete = true;
    bool m_tabs = true;
    bool m_internalMove = false;
    bool m_layingOut = false;
    bool m_paintFailed = false;
    bool m_hasFocus = false;
    bool m_multi = false;
    bool m_extending = false;  // a move that keeps the chosen rows
    QList<int> m_marked;       // the chosen rows, ascending (multi-select; two or more count)
    int m_anchor = -1;         // where a Shift range starts
    bool m_sorting = false;    // applySort() is reordering the set
    int m_sortColumn = -1;     // the column of m_sortField as last sorted
    QString m_sortField;       // empty: not sorted
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// The form's active control for command-state rules: the widget that has the keyboard focus,
// or while a DBGrid's exit event runs the widget receiving it; a widget inside a grid (its cell
// editor, its lookup button) counts as the grid.
QWidget* focusTarget();

}  // namespace fw
