/*
 * Shows a record set in a table view and keeps the view's current cell and the set's current
 * record on the same row. Keys and clicks lead to handleKey() and moveToCell(), which write the
 * open editor's text, post or drop the row in entry and then move the set; changes made elsewhere
 * come back through model signals to followSet(). The delegate's cell editor is shared through
 * m_editor and sends its keys to the same handleKey(). m_internalMove marks current-cell changes
 * made by the grid itself, so that currentChanged() does not move the set for them. Key handling
 * runs inside fw::guarded, while the methods below it let exceptions out.
 */
#include "framework/dbgrid.h"

#include "dataset/errors.h"
#include "framework/grid_routines.h"
#include "framework/grid_sort.h"
#include "framework/guard.h"
#include "framework/masks.h"
#include "framework/routines.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace fw {

namespace {

QPointer<QWidget> g_exitTarget;  // the widget receiving the focus while an exit event runs

// True while a new or an existing row is in entry; a null set counts as not entering, so callers
// need no test of their own.
bool isEntering(const ds::RecordSet* set)
{
    return set
        && (set->state() == ds::RecordSet::State::Insert || set->state() == ds::RecordSet::State::Edit);
}

}  // namespace

// Answers with the grid for a widget inside one, so callers need not know about cell editors.
// While an exit event runs, the widget being entered takes precedence over what Qt reports as
// focused.
QWidget* focusTarget()
{
    QWidget* w = g_exitTarget ? g_exitTarget.data() : QApplication::focusWidget();
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* grid = qobject_cast<DBGrid*>(p))
            return grid;
        if (p->isWindow())
            break;  // a dialog owned by a grid is not inside it
    }
    return w;
}

// ---------------------------------------------------------------------------------------------
// Delegate: plain-text cell editor limited to the field's size; keys typed into the editor go
// through the grid's key handling first; painting calls the grid's cell hook.

class DBGridDelegate : public QStyledItemDelegate {
public:
    explicit DBGridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        editor->setAccessibleName(m_grid->m_model->caption(index.column()));
        // A mask takes the place of the length limit here; editorValue() applies the field's size
        // later, to the unmasked text.
        if (ds::Field* f = m_grid->m_model->field(index.column())) {
            const QString mask = QString::fromStdString(f->editMask());
            if (!mask.isEmpty())
                editor->setInputMask(toQtInputMask(mask));
            else if (f->size() > 0)
                editor->setMaxLength(f->size());
        }
        // commitEdit(), editorValue() and the event filter below all reach the editor through this
        // pointer.
        m_grid->m_editor = editor;
        return editor;
    }

    // Loads the field's value when the editor opens, and afterwards only when that value
    // changed: a view refreshes every open editor of a row whenever any field of the row
    // changes, which must not throw away what was typed and not yet written.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* le = qobject_cast<QLineEdit*>(editor);
        if (!le)
            return;
        const QString value = index.data(Qt::EditRole).toString();
        // The property is invalid on a new editor, so the first call loads the value even when it
        // is empty.
        const QVariant loaded = le->property(kLoadedValue);
        if (loaded.isValid() && loaded.toString() == value)
            return;
        le->setProperty(kLoadedValue, value);
        le->setText(value);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Asks the grid for the value instead of reading the editor, so a masked field is written
        // in the same form as by commitEdit().
        if (qobject_cast<QLineEdit*>(editor))
            model->setData(index, m_grid->editorValue(index.column()),
                           Qt::EditRole);  // guarded inside the model
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        m_grid->paintHook(painter, option, index);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && object == m_grid->m_editor) {
            // A key whose handling failed counts as consumed: it must not reach the grid again.
            bool consumed = true;
            auto* key = static_cast<QKeyEvent*>(event);
            fw::guarded([&] { consumed = m_grid->handleKey(key, true); });
            if (consumed)
                return true;
            // Keys the grid leaves alone go to the editor itself, never to the default
            // delegate handling (which would move or close on its own). One the editor ignores
            // propagates to the grid, which must not handle it a second time.
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride && object == m_grid->m_editor)
            return false;
        // Other events keep the base behaviour. On a loss of focus that means writing the text
        // through setModelData() and closing the editor.
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static constexpr const char* kLoadedValue = "fwLoadedValue";  // the field's value last loaded
    DBGrid* m_grid;
};

// ---------------------------------------------------------------------------------------------

DBGrid::DBGrid(QWidget* parent)
    : QTableView(parent), m_model(new RecordSetModel(this)), m_delegate(new DBGridDelegate(this)),
      m_button(new QToolButton(viewport()))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    // The chosen rows are rows of what was shown: a reload or a row added or gone ends them.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_marked.clear(); });
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { m_marked.clear(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { m_marked.clear(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { m_marked.clear(); });
    // The view opens no editor by itself: startEdit() does, once beginRowEdit() has put the set
    // into entry.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Tab belongs to tabMove(), which goes through moveToCell() and so writes the editor's text
    // before moving; the view's own navigation would skip that.
    setTabKeyNavigation(false);
    // The record set sorts its own rows in applySort(); the header supplies the clicks and shows
    // the indicator.
    setSortingEnabled(false);
    setWordWrap(false);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    // A title click sorts; it never moves the current row (a single-item selection selects no
    // column from the header).
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // A column's own width is honoured down to a narrow glyph column (the style's minimum is wider).
    horizontalHeader()->setMinimumSectionSize(8);
    // Uniform row heights keep scrolling through a million rows cheap.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(16);
    verticalHeader()->setSectionsClickable(false);
    setAlwaysShowSelection(true);

    m_button->setText(QStringLiteral("..."));
    m_button->setAccessibleName(QStringLiteral("Pesquisar"));
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setCursor(Qt::ArrowCursor);
    m_button->hide();
    connect(m_button, &QToolButton::clicked, this, [this] {
        fw::guarded([this] {
            if (onEditButtonClick)
                onEditButtonClick(*this);
        });
    });

    connect(m_model, &RecordSetModel::reset, this, [this] {
        fw::guarded([this] {
            m_paintFailed = false;
            applyColumnLayout();
            followSet();
            // applySort() runs set->sortRows() with m_sorting on, so a reset raised by the sort
            // itself does not start another one.
            if (!m_sorting)
                applySort();
        });
    });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        fw::guarded([&] {
            // The header flips its own indicator on a click; the grid's sort decides what it shows.
            struct Shown {
                DBGrid* grid;
                // Runs on each way out, also when sortRowsBy() throws or returns without sorting.
                ~Shown() { grid->showSort(); }
            } shown{this};
            // Clicks on one column alternate: ascending, descending, ascending again. Another
            // column starts ascending.
            const bool again = section == m_sortColumn && m_sortOrder == Qt::AscendingOrder;
            sortRowsBy(section, again ? Qt::DescendingOrder : Qt::AscendingOrder);
        });
    });
    connect(m_model, &RecordSetModel::currentRowChanged, this,
            [this] { fw::guarded([this] { followSet(); }); });
    connect(m_model, &RecordSetModel::dataSetStateChanged, this, [this] {
        fw::guarded([this] {
            if (!isEntering(dataSet()) && isEditorOpen())
                cancelEdit();  // posted or cancelled from elsewhere: the editor's text is stale
            updateEditButton();
        });
    });
    connect(m_model, &QAbstractItemModel::columnsInserted, this,
            [this] { fw::guarded([this] { applyColumnLayout(); }); });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        fw::guarded([&] {
            // Widths set by applyColumnLayout() are not stored, or a column with width 0, which
            // asks for the default, would be fixed at the first one computed. A section being
            // hidden reports size 0, which must not replace its stored width either.
            if (!m_layingOut && section >= 0 && section < gridColumnCount() && size > 0)
                m_model->column(section).width = size;
            updateEditButton();
        });
    });
    // All focus changes of the application arrive here; focusMoved() picks out those that cross
    // the grid's border.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget* old, QWidget* now) { fw::guarded([&] { focusMoved(old, now); }); });
}

// The model is a child object and outlives this class's members during destruction, so it is cut
// off from the source while the grid is still whole.
DBGrid::~DBGrid() { m_model->setDataSource(nullptr); }

void DBGrid::setDataSource(ds::DataSource* source)
{
    // The typed text belongs to a row of the old source, so it is dropped instead of written.
    if (isEditorOpen())
        cancelEdit();
    m_model->setDataSource(source);
}

ds::DataSource* DBGrid::dataSource() const { return m_model->dataSource(); }
ds::RecordSet* DBGrid::dataSet() const { return m_model->dataSet(); }

// --- Columns ---------------------------------------------------------------------------------

int DBGrid::addColumn(const QString& fieldName, const QString& caption, int width)
{
    GridColumn c;
    c.fieldName = fieldName;
    c.caption = caption;
    c.width = width;
    return m_model->addColumn(std::move(c));
}

void DBGrid::setColumns(std::vector<GridColumn> columns) { m_model->setColumns(std::move(columns)); }
const std::vector<GridColumn>& DBGrid::columns() const { return m_model->columns(); }
int DBGrid::gridColumnCount() const { return static_cast<int>(m_model->columns().size()); }
const GridColumn& DBGrid::gridColumn(int index) const
{
    // The cast turns a negative index into a huge one, so at() throws std::out_of_range for it
    // just as for an index past the end.
    return m_model->columns().at(static_cast<std::size_t>(index));
}

void DBGrid::setColumnCaption(int index, const QString& caption)
{
    m_model->column(index).caption = caption;
    m_model->columnsChanged();
}

void DBGrid::setColumnReadOnly(int index, bool readOnly) { m_model->column(index).readOnly = readOnly; }

void DBGrid::setColumnVisible(int index, bool visible)
{
    // The flag is stored as well as applied to the view, because applyColumnLayout() hides and
    // shows the columns from it again after a reset.
    m_model->column(index).visible = visible;
    setColumnHidden(index, !visible);
    updateEditButton();
}

void DBGrid::setColumnTitleBlank(int index, bool blank)
{
    m_model->column(index).titleBlank = blank;
    m_model->columnsChanged();
}

void DBGrid::setColumnButton(int index, bool button)
{
    if (index < 0 || index >= gridColumnCount())
        return;
    m_model->column(index).button = button;
    updateEditButton();
}

bool DBGrid::columnButton(int index) const
{
    return index >= 0 && index < gridColumnCount() && gridColumn(index).button;
}

// Width for a column that sets none: the widest of the field's text, counted as at most 60 average
// characters, the title, and 24 pixels. With 7-pixel characters, a display width of 20 gives 20 *
// 7 + 8 = 148, while 200 stops at 60 * 7 + 8 = 428 unless the title is wider.
int DBGrid::defaultWidth(int col) const
{
    int chars = 10;
    if (ds::Field* f = m_model->field(col))
        chars = f->displayWidth();
    const QFontMetrics fm(font());
    const int titleWidth = fm.horizontalAdvance(m_model->caption(col)) + 8;
    const int w = std::min(chars, 60) * fm.averageCharWidth() + 8;
    return std::max({w, titleWidth, 24});
}

void DBGrid::applyColumnLayout()
{
    // setColumnWidth() reports sectionResized at once, so the flag has to cover the whole loop.
    m_layingOut = true;
    for (int i = 0; i < gridColumnCount(); ++i) {
        const GridColumn& c = gridColumn(i);
        setColumnHidden(i, !c.visible);
        setColumnWidth(i, c.width > 0 ? c.width : defaultWidth(i));
    }
    m_layingOut = false;
    updateEditButton();
}

// --- Selected column -------------------------------------------------------------------------

int DBGrid::selectedIndex() const
{
    // Without a current cell the first visible column stands in; the result is -1 when no column
    // is visible, and callers have to allow for that.
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? cur.column() : firstVisibleColumn();
}

// Changes the column directly: unlike moveToCell() it discards the open editor's text and runs
// neither onColExit nor onColEnter.
void DBGrid::setSelectedIndex(int index)
{
    if (index < 0 || index >= gridColumnCount())
        return;
    if (isEditorOpen())
        cancelEdit();
    // Before the view has a current cell, the row comes from the set; without a set it is -1 and
    // the view does not move.
    const int row = currentIndex().isValid() ? currentIndex().row() : (dataSet() ? dataSet()->recNo() : -1);
    if (row >= 0 && row < m_model->rowCount()) {
        m_internalMove = true;
        setCurrentIndex(m_model->index(row, index));
        m_internalMove = false;
    }
    updateEditButton();
}

ds::Field* DBGrid::selectedField() const { return m_model->field(selectedIndex()); }

QString DBGrid::selectedFieldName() const
{
    const int col = selectedIndex();
    return col >= 0 && col < gridColumnCount() ? gridColumn(col).fieldName : QString();
}

// Starting one step outside the range makes the edge column the first one tested.
int DBGrid::firstVisibleColumn() const { return nextVisibleColumn(-1, 1); }
int DBGrid::lastVisibleColumn() const { return nextVisibleColumn(gridColumnCount(), -1); }

// Steps away from col without testing col itself. With columns 0 to 2 and column 1 hidden, (0, 1)
// gives 2 and (2, 1) gives -1.
int DBGrid::nextVisibleColumn(int col, int step) const
{
    for (int c = col + step; c >= 0 && c < gridColumnCount(); c += step) {
        if (!isColumnHidden(c))
            return c;
    }
    return -1;
}

// --- Sorting ---------------------------------------------------------------------------------

void DBGrid::sortRowsBy(int col, Qt::SortOrder order)
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active() || col < 0 || col >= gridColumnCount() || !m_model->field(col))
        return;
    // applySort() works in the Browse state alone, so a row in entry has to be settled first.
    settleEntry();  // a throw keeps the order as it was
    // The field name is what identifies the sort; applySort() looks the column index up from it
    // again.
    m_sortField = gridColumn(col).fieldName;
    m_sortColumn = col;
    m_sortOrder = order;
    applySort();
    showSort();
}

// Ends an entry before the rows change order: an untouched new row is dropped, any other entry is
// posted. commitEdit() comes first so that text still in the editor reaches the field before
// modified() is asked.
void DBGrid::settleEntry()
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active())
        return;
    commitEdit();
    if (set->state() == ds::RecordSet::State::Insert && !set->modified()) {
        cancelEdit();
        set->cancel();
    } else if (isEntering(set)) {
        set->post();
    }
}

// Forgets the sort and removes the indicator, but leaves the rows in their present order.
void DBGrid::clearSort()
{
    m_sortColumn = -1;
    m_sortField.clear();
    showSort();
}

void DBGrid::applySort()
{
    ds::RecordSet* set = dataSet();
    // Also called after resets, so having no sort chosen or a row in entry is an ordinary case and
    // returns quietly.
    if (m_sortField.isEmpty() || !set || !set->active() || set->state() != ds::RecordSet::State::Browse)
        return;
    // The sort follows its field wherever the columns put it.
    m_sortColumn = IndiceCol(*this, m_sortField);
    ds::Field* f = m_model->field(m_sortColumn);
    if (!f) {
        clearSort();
        return;
    }
    // One key per row is built beforehand, indexed by the row numbers that sortRows() passes to
    // the comparison, so comparing reads no fields.
    const std::vector<std::string> keys = sortKeys(*set, f->index(), sortKindOf(*set, f->index()));
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    m_sorting = true;
    // Clears m_sorting even when sortRows() throws; left on, it would keep later resets from
    // sorting.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_sorting};
    set->sortRows([&](int a, int b) {
        // Descending swaps the operands instead of negating the result: equal keys must compare
        // false in both directions for the ordering to be valid.
        return descending ? keys[std::size_t(b)] < keys[std::size_t(a)]
                          : keys[std::size_t(a)] < keys[std::size_t(b)];
    });
}

void DBGrid::showSort()
{
    QHeaderView* header = horizontalHeader();
    header->setSortIndicatorShown(m_sortColumn >= 0);
    if (m_sortColumn >= 0)
        header->setSortIndicator(m_sortColumn, m_sortOrder);
}

// --- Options ---------------------------------------------------------------------------------

void DBGrid::setEditing(bool on)
{
    m_editing = on;
    m_model->setEditable(on);
    // The editor closes with its text unwritten, but a row already in entry stays in entry.
    if (!on && isEditorOpen())
        cancelEdit();
}

void DBGrid::setTitles(bool on) { horizontalHeader()->setVisible(on); }

void DBGrid::setResizableColumns(bool on)
{
    horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// A view that is not active paints its selection with the Inactive colours. Copying the Active
// ones into that group keeps the current cell equally visible; switching off brings back the
// application's own inactive colours.
void DBGrid::setAlwaysShowSelection(bool on)
{
    QPalette p = palette();
    const QPalette base = QApplication::palette(this);
    if (on) {
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   base.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   base.color(QPalette::Active, QPalette::HighlightedText));
    } else {
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   base.color(QPalette::Inactive, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   base.color(QPalette::Inactive, QPalette::HighlightedText));
    }
    setPalette(p);
}

// --- Editing ---------------------------------------------------------------------------------

bool DBGrid::isEditorOpen() const { return m_editor && state() == QAbstractItemView::EditingState; }

// Writes the text to the field and no further: posting the row is left to the caller. When the
// write throws, the caller's following move or post does not happen either.
void DBGrid::commitEdit()
{
    if (!isEditorOpen())
        return;
    QLineEdit* editor = m_editor;
    const QModelIndex idx = currentIndex();
    m_model->setFieldText(idx, editorValue(idx.column()));  // throws: the editor stays open
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    m_editor = nullptr;
}

QString DBGrid::editorValue(int col) const
{
    if (!m_editor)
        return {};
    ds::Field* f = m_model->field(col);
    const QString mask = f ? QString::fromStdString(f->editMask()) : QString();
    if (mask.isEmpty())
        return m_editor->text();
    // displayText() keeps the blanks at their mask positions, where text() would leave them out
    // and shift the characters after them.
    QString value = UnmaskText(mask, m_editor->displayText());
    // A masked editor has no length limit from createEditor(), so the size is applied here: size 5
    // cuts "123456" to "12345".
    if (f && f->size() > 0 && value.size() > f->size())
        value.truncate(f->size());
    return value;
}

void DBGrid::cancelEdit()
{
    if (!m_editor)
        return;
    QLineEdit* editor = m_editor;
    // Cleared before the editor closes, so whatever runs during closing finds isEditorOpen() false
    // and does not come back here.
    m_editor = nullptr;
    if (state() == QAbstractItemView::EditingState)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Puts the current row into entry, or starts a new row when the set is empty, and tells whether a
// row is in entry afterwards. Editing must be on and the selected column editable. Exceptions
// other than ds::Abort go on to the caller.
bool DBGrid::beginRowEdit()
{
    ds::RecordSet* set = dataSet();
    if (!m_editing || !set || !set->active() || !m_model->columnEditable(selectedIndex()))
        return false;
    if (set->state() == ds::RecordSet::State::Browse) {
        try {
            if (set->isEmpty())
                set->insert();
            else
                set->edit();
        } catch (const ds::Abort&) {
            return false;  // refused without a message: the row stays as it was
        }
    }
    return isEntering(set);
}

bool DBGrid::startEdit()
{
    if (isEditorOpen())
        return true;
    if (!beginRowEdit())
        return false;
    // Read after beginRowEdit(), which may just have inserted the row to be edited.
    const QModelIndex idx =
        currentIndex().isValid() ? currentIndex() : m_model->index(dataSet()->recNo(), selectedIndex());
    if (!idx.isValid())
        return false;
    // AllEditTriggers forces the editor open although the constructor switched the view's triggers
    // off; the cell itself must still be editable.
    if (!edit(idx, QAbstractItemView::AllEditTriggers, nullptr))
        return false;
    if (m_editor) {
        m_editor->setFocus();
        m_editor->selectAll();
    }
    updateEditButton();
    return isEditorOpen();
}

// A newly opened editor has its whole value selected, so typing 7 over 123 leaves 7, and a
// backspace leaves nothing. In an editor that was already open, the character goes in at the
// cursor.
void DBGrid::typeChar(QChar ch)
{
    if (!startEdit())
        return;
    if (ch == QChar(8))
        m_editor->backspace();
    else
        m_editor->insert(QString(ch));
}

void DBGrid::deleteCurrentRow()
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active() || set->isEmpty() || set->readOnly())
        return;
    if (set->state() == ds::RecordSet::State::Insert) {
        // A new row holds nothing stored: dropping it needs no confirmation.
        cancelEdit();
        set->cancel();
        return;
    }
    if (m_confirmDelete) {
        if (!confirm(this, QStringLiteral("Confirmação"), QStringLiteral("Confirma exclusão?")))
            return;
    }
    // The text belongs to the row about to go and must not end up in the row that takes its place.
    cancelEdit();
    set->remove();
}

// --- Moves -----------------------------------------------------------------------------------

void DBGrid::moveToCell(int row, int col)
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active() || col < 0 || col >= gridColumnCount())
        return;
    const int curCol = selectedIndex();
    const int curRow = set->recNo();
    if (row == curRow && col == curCol)
        return;
    // The order matters, as each step can throw and so stop the rest: first the typed text, then
    // leaving the column, then the row in entry, and last the view. After a refusal the view's
    // current cell has not yet been moved by this method.
    commitEdit();
    if (col != curCol && onColExit)
        onColExit(*this);  // a throw keeps the user in the column
    if (row != curRow && row >= 0) {
        if (set->state() == ds::RecordSet::State::Insert && !set->modified()) {
            // An untouched new row is dropped, not posted; rows after it move up by one.
            set->cancel();
            // With the new row at 2 and a target of 5, the wanted record is at 4 once the new row
            // is gone.
            if (row > curRow)
                --row;
        } else if (isEntering(set)) {
            set->post();
        }
        // Dropping or posting may have changed the number of rows, so the target is limited again:
        // 9 in a set that now holds 8 rows becomes 7. In an empty set it becomes 0 and the move is
        // skipped.
        row = std::clamp(row, 0, std::max(0, set->recordCount() - 1));
        if (set->recordCount() > 0 && row != set->recNo())
            set->moveTo(row);
    }
    // The view goes to the row the set really stands on, which need not be the one asked for.
    const int newRow = set->recNo();
    if (newRow >= 0 && newRow < m_model->rowCount()) {
        m_internalMove = true;
        setCurrentIndex(m_model->index(newRow, col));
        m_internalMove = false;
        scrollTo(currentIndex());
    }
    // A plain move ends a choice of several rows and makes its row the new anchor. extendTo() sets
    // m_extending to keep both.
    if (!m_extending) {
        m_marked.clear();
        m_anchor = newRow;
    }
    // Runs after the view has moved, so the handler finds the new column as the selected one.
    if (col != curCol && onColEnter)
        onColEnter(*this);
    updateEditButton();
}

void DBGrid::setMultiSelect(bool on)
{
    m_multi = on;
    m_marked.clear();
}

QList<int> DBGrid::selectedRows() const
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active() || set->isEmpty())
        return {};
    // Marks count from two rows up; otherwise the current record is the choice, so an active set
    // with rows always yields at least one.
    if (m_multi && m_marked.size() >= 2)
        return m_marked;
    return {set->recNo()};
}

// Both ends are included and the order is ascending in either direction: anchor 5 and row 3 give
// 3, 4, 5. Without an anchor the range starts at the current record.
QList<int> DBGrid::rangeTo(int row) const
{
    ds::RecordSet* set = dataSet();
    const int from = m_anchor >= 0 ? m_anchor : (set ? set->recNo() : row);
    QList<int> out;
    for (int r = std::min(from, row); r <= std::max(from, row); ++r)
        out << r;
    return out;
}

void DBGrid::extendTo(int row, int col, QList<int> rows)
{
    // Keeps moveToCell() from clearing the marks and moving the anchor. The flag must be reset on
    // a throw too, or later plain moves would no longer end the choice.
    m_extending = true;
    try {
        moveToCell(row, col);
    } catch (...) {
        m_extending = false;
        throw;
    }
    m_extending = false;
    ds::RecordSet* set = dataSet();
    if (!set || set->recNo() != row)
        return;  // the move was refused or the rows changed: nothing chosen
    // A toggled list may be unordered or hold a row twice: 5, 2, 5 becomes 2, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    m_marked = rows;
    applyMarks();
}

void DBGrid::applyMarks()
{
    if (m_marked.size() < 2)
        return;  // the current cell's own selection stands
    QItemSelection chosen;
    const int last = m_model->columnCount() - 1;
    for (int r : m_marked)
        if (r < m_model->rowCount())
            chosen.select(m_model->index(r, 0), m_model->index(r, last));
    // The rows go straight to the selection model, so the view's single-selection mode, which
    // governs clicks and keys, does not reduce them to one.
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    viewport()->update();
}

void DBGrid::moveRows(int delta)
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active() || set->isEmpty())
        return;
    // A step past either end stops there: from row 3 of 10, -5 gives row 0 and +20 gives row 9.
    const int target = std::clamp(set->recNo() + delta, 0, set->recordCount() - 1);
    moveToCell(target, selectedIndex());
}

void DBGrid::moveDown()
{
    ds::RecordSet* set = dataSet();
    if (!set || !set->active())
        return;
    const bool atEnd = set->isEmpty() || set->recNo() >= set->recordCount() - 1;
    if (!atEnd) {
        moveRows(1);
        return;
    }
    if (!m_editing || set->readOnly())
        return;
    if (set->state() == ds::RecordSet::State::Insert && !set->modified())
        return;  // already on an untouched new row
    // The last row has to be stored before a new one follows it. If the write or the post throws,
    // nothing is appended and the user stays on the row.
    commitEdit();
    if (isEntering(set))
        set->post();
    set->append();
}

void DBGrid::tabMove(bool forward)
{
    ds::RecordSet* set = dataSet();
    const int col = selectedIndex();
    const int next = nextVisibleColumn(col, forward ? 1 : -1);
    if (m_tabs && set && set->active() && !set->isEmpty()) {
        if (next >= 0) {
            moveToCell(set->recNo(), next);
            return;
        }
        // Past the last visible column, Tab goes to the first one of the next row; backwards it
        // goes to the last one of the previous row.
        const int row = set->recNo() + (forward ? 1 : -1);
        if (row >= 0 && row < set->recordCount()) {
            moveToCell(row, forward ? firstVisibleColumn() : lastVisibleColumn());
            return;
        }
    }
    // From the last cell (or with tabs off) the focus leaves the grid.
    commitEdit();
    // The qualified call goes straight to QWidget, past any override in the view classes.
    QWidget::focusNextPrevChild(forward);
}

// Brings the view to the set's record, the opposite direction to currentChanged(). The column is
// kept where there is one; for an inactive set the current cell stays as it is.
void DBGrid::followSet()
{
    ds::RecordSet* set = dataSet();
    const int row = set && set->active() ? set->recNo() : -1;
    // The set has left the row the editor was opened on, so its text must not be written to the
    // record now current.
    if (isEditorOpen() && currentIndex().row() != row)
        cancelEdit();
    if (row >= 0 && row < m_model->rowCount()) {
        int col = currentIndex().isValid() ? currentIndex().column() : firstVisibleColumn();
        if (col < 0)
            col = 0;
        if (col < gridColumnCount()) {
            m_internalMove = true;
            setCurrentIndex(m_model->index(row, col));
            m_internalMove = false;
            scrollTo(currentIndex());
        }
    }
    viewport()->update();
    updateEditButton();
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // While the set's rows are inserted or removed the view moves its current index on its
    // own (off a removed row, to the next one): the set's current row stands, and the grid
    // follows it once the change is told.
    if (!m_internalMove && !m_model->changingRows() && current.isValid()) {
        ds::RecordSet* set = dataSet();
        if (set && set->active() && current.row() != set->recNo()) {
            // Moved by the view itself (not through our keys or clicks): bring the set along;
            // if it refuses, the view goes back to the set's row.
            fw::guarded([&] {
                try {
                    if (isEntering(set))
                        set->post();
                    set->moveTo(current.row());
                } catch (...) {
                    // Queued because the view is still in the middle of its own change of current
                    // cell; followSet() would set another one inside it.
                    QMetaObject::invokeMethod(
                        this, [this] { fw::guarded([this] { followSet(); }); }, Qt::QueuedConnection);
                    // Passed on so that the surrounding guard still deals with the error.
                    throw;
                }
            });
        }
    }
    updateEditButton();
}

// --- Keys and mouse --------------------------------------------------------------------------

bool DBGrid::runKeyPress(QChar& ch)
{
    // The handler may replace ch with another character or set it to null, which swallows the key;
    // false tells the caller to stop.
    if (onKeyPress)
        onKeyPress(*this, ch);
    return !ch.isNull();
}

// Serves keys from the grid and, with fromEditor, from the open cell editor. True means consumed;
// false leaves the key to the editor or to the view's default handling. onKeyDown comes first and
// may change the key, with 0 swallowing it. Tab, Enter, Escape, Backspace and printable keys then
// pass through onKeyPress as characters before they act.
bool DBGrid::handleKey(QKeyEvent* event, bool fromEditor)
{
    int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (onKeyDown)
        onKeyDown(*this, key, mods);
    if (key == 0)
        return true;
    const bool ctrl = mods & Qt::ControlModifier;
    ds::RecordSet* set = dataSet();

    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        QChar ch(9);
        if (!runKeyPress(ch))
            return true;
        // Qt usually reports Shift+Tab as Key_Backtab; that and a Tab carrying Shift both go
        // backwards.
        tabMove(key == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        QChar ch(13);
        if (!runKeyPress(ch))
            return true;
        // Ctrl+Enter presses the lookup button where it is shown and is consumed either way. Plain
        // Enter writes and posts the row without moving.
        if (ctrl) {
            if (columnButton(selectedIndex()) && m_button->isVisible())
                m_button->click();
            return true;
        }
        commitEdit();
        if (isEntering(set))
            set->post();
        return true;
    }
    case Qt::Key_Escape: {
        QChar ch(27);
        if (!runKeyPress(ch))
            return true;
        // One press closes the editor and cancels the entry of the whole row, including fields
        // already written.
        cancelEdit();
        if (isEntering(set))
            set->cancel();
        return true;
    }
    case Qt::Key_Backspace: {
        QChar ch(8);
        if (!runKeyPress(ch))
            return true;
        // onKeyPress turned the backspace into another character, which has to be inserted here:
        // the editor would still act on the original key and delete.
        if (ch != QChar(8)) {
            if (fromEditor)
                m_editor->insert(QString(ch));
            else
                typeChar(ch);
            return true;
        }
        if (fromEditor)
            return false;
        typeChar(ch);
        return true;
    }
    case Qt::Key_Insert:
        if (mods == Qt::NoModifier) {
            if (m_editing && set && set->active() && !set->readOnly()) {
                // A second new row is not started on top of an untouched one.
                if (set->state() == ds::RecordSet::State::Insert && !set->modified())
                    return true;
                commitEdit();
                if (isEntering(set))
                    set->post();
                set->insert();
            }
            return true;
        }
        break;
    case Qt::Key_Delete:
        // Without Ctrl the key falls through to the text handling, has no printable character
        // there and is left to the editor or the view.
        if (ctrl) {
            if (m_editing)
                deleteCurrentRow();
            return true;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Ranges are chosen in the Browse state alone; with a row in entry, Shift+arrow acts like
        // the plain arrow.
        if (m_multi && (mods & Qt::ShiftModifier) && set && set->active() && !set->isEmpty()
            && set->state() == ds::RecordSet::State::Browse) {
            const int row =
                std::clamp(set->recNo() + (key == Qt::Key_Up ? -1 : 1), 0, set->recordCount() - 1);
            // The anchor stays put, so the range grows and shrinks with the arrows: from anchor 4,
            // rows 5 and 6 mark 4 to 6, and going up again leaves 4 to 5.
            extendTo(row, selectedIndex(), rangeTo(row));
            return true;
        }
        if (key == Qt::Key_Up)
            moveRows(-1);
        else
            moveDown();
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // One row less than fits, so a row of the old page stays in view: 200 pixels with 20-pixel
        // rows give 9. The inner max avoids a division by zero when there is no row to measure.
        const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
        moveRows(key == Qt::Key_PageUp ? -page : page);
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        // Inside the editor, Home and End move the text cursor; with Ctrl they move between rows
        // even from there.
        if (fromEditor && !ctrl)
            return false;
        // 1 << 30 just means far beyond either end. moveRows() clamps the result, and adding a
        // smaller row number still fits in an int.
        if (ctrl)
            moveRows(key == Qt::Key_Home ? -(1 << 30) : (1 << 30));
        else if (set && set->active() && !set->isEmpty())
            moveToCell(set->recNo(), key == Qt::Key_Home ? firstVisibleColumn() : lastVisibleColumn());
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (fromEditor)
            return false;
        if (set && set->active() && !set->isEmpty()) {
            const int col = nextVisibleColumn(selectedIndex(), key == Qt::Key_Left ? -1 : 1);
            if (col >= 0)
                moveToCell(set->recNo(), col);
        }
        return true;
    case Qt::Key_F2:
        if (!fromEditor)
            startEdit();
        return true;
    default: break;
    }

    // The text comes from the event itself, so a key changed by onKeyDown affects the cases above
    // but not the character used here.
    const QString text = event->text();
    // Ctrl together with Alt is let through because AltGr characters arrive that way on Windows;
    // Ctrl alone marks a command.
    if (text.isEmpty() || !text.at(0).isPrint() || (ctrl && !(mods & Qt::AltModifier)))
        return false;
    QChar ch = text.at(0);
    const QChar typed = ch;
    if (!runKeyPress(ch))
        return true;
    if (fromEditor) {
        if (ch == typed && text.size() == 1)
            return false;  // the editor inserts it as typed
        m_editor->insert(QString(ch));
        return true;
    }
    typeChar(ch);
    return true;
}

bool DBGrid::event(QEvent* event)
{
    // Tab would otherwise move the focus before the grid sees it (QWidget::event).
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is not excluded, since Shift+Tab moves backwards in the grid; with Ctrl or Alt the
        // key keeps its usual handling.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QTableView::event(event);
}

void DBGrid::keyPressEvent(QKeyEvent* event)
{
    if (m_editor && QApplication::focusWidget() == m_editor) {
        // A key the editor ignored propagates here; the grid's handling already saw it.
        event->ignore();
        return;
    }
    // Stays true when handleKey() throws, so the view's default handling does not act on a key
    // that has already failed.
    bool consumed = true;
    fw::guarded([&] { consumed = handleKey(event, false); });
    if (consumed)
        event->accept();
    else
        QTableView::keyPressEvent(event);
}

void DBGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex idx = indexAt(event->position().toPoint());
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    ds::RecordSet* set = dataSet();
    if (m_multi && mods && idx.isValid() && event->button() == Qt::LeftButton && set && set->active()
        && set->state() == ds::RecordSet::State::Browse) {
        QList<int> rows;
        if (mods & Qt::ShiftModifier) {
            rows = rangeTo(idx.row());
        } else {
            // Ctrl toggles the clicked row, but one row always remains. With 2 and 5 marked, a
            // click on 5 leaves 2; with 5 alone, a click on it gives 5, 5, which extendTo()
            // reduces to one.
            rows = m_marked.size() >= 2 ? m_marked : QList<int>{set->recNo()};
            if (rows.contains(idx.row()) && rows.size() > 1)
                rows.removeAll(idx.row());
            else
                rows << idx.row();
        }
        // Down to one chosen row, that row is the current one.
        const int target = rows.size() == 1 ? rows.front() : idx.row();
        // Shift keeps the anchor, so further Shift clicks measure from the same row; Ctrl moves it
        // to the target row.
        const int anchor = mods & Qt::ShiftModifier ? m_anchor : target;
        fw::guarded([&] { extendTo(target, idx.column(), rows); });
        m_anchor = anchor;
        // The base handler, which would take the focus, is not called on this path.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    // The set moves before the view. If writing or posting fails, the base handler is not called,
    // so the click cannot carry the current cell away from the row still in entry.
    if (idx.isValid() && idx != currentIndex()) {
        bool moved = false;
        fw::guarded([&] {
            moveToCell(idx.row(), idx.column());
            moved = true;
        });
        if (!moved) {
            setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
    }
    // The set has already been moved above, so currentChanged() must not move it for this click.
    m_internalMove = true;
    QTableView::mousePressEvent(event);
    m_internalMove = false;
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    fw::guarded([&] {
        // A handler replaces the opening of the editor and runs wherever the click fell; without
        // one, a double click outside the cells does nothing.
        if (onDblClick)
            onDblClick(*this);
        else if (indexAt(event->position().toPoint()).isValid())
            startEdit();
    });
}

// --- Focus -----------------------------------------------------------------------------------

bool DBGrid::owns(QWidget* w) const
{
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (p == this)
            return true;
        if (p->isWindow())
            return false;  // a dialog owned by the grid is another window
    }
    return false;
}

void DBGrid::focusMoved(QWidget* old, QWidget* now)
{
    if (!now)
        return;  // the window lost activation; the focus did not move between controls
    // A move into another top-level window (a message box, a search dialog, a popup) is
    // neither an exit nor an enter: the grid keeps its row in entry, and the focus coming back
    // from there finds the grid as it was.
    if (now->window() != window())
        return;
    // Nor is a move to a frame that holds the grid (a child window's frame takes the focus on a
    // click on its toolbar and hands it back to the control that had it).
    if (now != this && now->isAncestorOf(this))
        return;
    // m_hasFocus covers a stay interrupted by another window: when a dialog hands the focus to a
    // different control, old lies outside the grid, yet the exit still has to run.
    const bool wasIn = m_hasFocus || owns(old);
    const bool nowIn = owns(now);
    if (wasIn == nowIn)
        return;
    // Set before the handlers run, so that a focus change they cause is compared with the new
    // state.
    m_hasFocus = nowIn;
    if (nowIn) {
        if (onEnter)
            onEnter(*this);
        return;
    }
    // From here to the end, focusTarget() answers with the widget being entered. A handler may
    // move the focus and nest another exit, so the earlier target is put back on the way out, also
    // after a throw.
    QPointer<QWidget> previous = g_exitTarget;
    g_exitTarget = now;
    struct Restore {
        QPointer<QWidget>& target;
        QPointer<QWidget> value;
        ~Restore() { target = value; }
    } restore{g_exitTarget, previous};
    ds::RecordSet* set = dataSet();
    // An untouched new row is gone before onExit runs. A row with changes stays in entry; posting
    // it is left to the handler or to a later move.
    if (m_cancelOnExit && set && set->state() == ds::RecordSet::State::Insert && !set->modified()) {
        cancelEdit();
        set->cancel();
    }
    if (onExit)
        onExit(*this, now);
}

// --- Painting and the lookup button ----------------------------------------------------------

void DBGrid::paintHook(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!onDrawColumnCell || m_paintFailed || !index.isValid() || index.column() >= gridColumnCount())
        return;
    ds::RecordSet* set = dataSet();
    if (!set || !set->active() || index.row() >= set->recordCount())
        return;
    const bool selected = option.state & QStyle::State_Selected;
    int state = 0;
    if (selected)
        state |= gdSelected;
    if (index == currentIndex() && hasFocus())
        state |= gdFocused;
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    painter->setBrush(option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // Points at the painter just while the hook runs; both ways out clear it, since the painter
    // does not outlast the paint call.
    m_canvas = painter;
    try {
        // Lives as long as the hook call and names the row being painted, which is often not the
        // current record; it is gone before the catch block runs.
        ds::RecordSet::DisplayRow shown(*set, index.row());
        onDrawColumnCell(*this, option.rect, index.column(), gridColumn(index.column()), state);
    } catch (...) {
        // One report per failing hook: a message box shown from inside painting would repaint
        // the grid and fail again. The hook runs again after the next reset of the data.
        m_paintFailed = true;
        m_canvas = nullptr;
        painter->restore();
        // Kept by pointer because it is shown from the event loop, after this catch block has
        // ended.
        const std::exception_ptr error = std::current_exception();
        QMetaObject::invokeMethod(
            this, [error] { reportException(error); }, Qt::QueuedConnection);
        return;
    }
    m_canvas = nullptr;
    painter->restore();
}

// Places the lookup button over the current cell or hides it. It depends on the cell, the column's
// flag and visibility, and the geometry, so whatever changes one of these has to call it again.
void DBGrid::updateEditButton()
{
    const QModelIndex cur = currentIndex();
    ds::RecordSet* set = dataSet();
    const bool wanted = cur.isValid() && set && set->active() && cur.row() < m_model->rowCount()
        && columnButton(cur.column()) && !isColumnHidden(cur.column());
    if (!wanted) {
        m_button->hide();
        return;
    }
    const QRect rect = visualRect(cur);
    // The cell is scrolled out of view, where the button would otherwise lie over other content.
    if (rect.isEmpty() || !viewport()->rect().intersects(rect)) {
        m_button->hide();
        return;
    }
    // Square up to 20 pixels and flush with the cell's right edge: right() 99 and height 18 give w
    // = 18, covering x 82 to 99.
    const int w = std::min(rect.height(), 20);
    m_button->setGeometry(rect.right() - w + 1, rect.top(), w, rect.height());
    m_button->show();
    m_button->raise();
}

// The button is a child of the viewport and not tied to a cell, so it has to be placed anew after
// scrolling, and after the layout changes handled below.
void DBGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    updateEditButton();
}

void DBGrid::updateGeometries()
{
    QTableView::updateGeometries();
    updateEditButton();
}

void DBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    updateEditButton();
}

}  // namespace fw
