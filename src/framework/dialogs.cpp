/*
 * Runs the modal dialogs that pick one row or several codes from a record set, find text in a
 * column, and ask for a file name to save to. The pick lists stack models: a RecordSetModel over
 * the set, for several codes a CheckModel that adds check boxes, and on top a FoldFilter that
 * hides rows without the search text; ListDialog shows the result and maps its rows back to record
 * numbers. Searches compare text folded by foldForSearch(), and appendFolded() must give the same
 * result in UTF-8. A closed set is opened through the opener registered for it, or else directly.
 */
#include "framework/dialogs.h"

#include "framework/guard.h"
#include "framework/recordset_model.h"
#include "framework/routines.h"
#include "wire/selection_list.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <string_view>

namespace fw {

// Makes searches ignore case and accents: decomposition splits a letter from its marks, the
// non-spacing marks are dropped, and what is left is case-folded. "Exclusão" and "EXCLUSAO" both
// give "exclusao". Both the search text and the text searched must pass through here, or through
// appendFolded(), to be comparable.
QString foldForSearch(const QString& text)
{
    // ASCII text decomposes to itself and folds to lower case.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out.toCaseFolded();
}

namespace {

// Maps a set's address to the function that opens it. The map does not own the sets, so an entry
// must be removed before its set goes away: a later set at the same address would otherwise be
// opened by the old function.
std::map<const ds::RecordSet*, std::function<void()>>& openers()
{
    static std::map<const ds::RecordSet*, std::function<void()>> map;
    return map;
}

// Does nothing for an open set. A registered but empty function counts as none and falls back to
// open(). An opener may return with the set still closed, so the callers test active() again
// afterwards.
void openSet(ds::RecordSet& set)
{
    if (set.active())
        return;
    auto it = openers().find(&set);
    if (it != openers().end() && it->second)
        it->second();
    else
        set.open();
}

struct Caption {
    QString title;
    QString empty;
};

// Splits at the first bar only: "Clientes|Nenhum cliente" gives the title "Clientes" and the
// message "Nenhum cliente", and a further bar would stay in the message. Without a bar, or with
// nothing after it, the default message is used.
Caption splitCaption(const QString& caption)
{
    Caption c;
    const int bar = caption.indexOf(QLatin1Char('|'));
    c.title = bar < 0 ? caption : caption.left(bar);
    c.empty = bar < 0 ? QString() : caption.mid(bar + 1);
    if (c.empty.isEmpty())
        c.empty = QStringLiteral("Nenhum registro encontrado.");
    return c;
}

void showEmpty(const Caption& c)
{
    QMessageBox box(QMessageBox::Information, c.title, c.empty, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

// foldForSearch() of one character from U+0080 to U+017F (Latin-1 and Latin Extended-A), as
// UTF-8: at most three UTF-16 units, so at most nine bytes. These characters decompose into
// starters and non-spacing marks only, so a text made of them and of ASCII folds character by
// character: the marks that canonical reordering could move are all dropped.
struct LatinFold {
    // Not null-terminated: just the first `size` bytes count.
    char bytes[9];
    std::uint8_t size;
};

const std::array<LatinFold, 0x100>& latinFolds()
{
    // Built once, on the first call, and read-only from then on. Entry 0 is U+0080, so "é"
    // (U+00E9) sits at index 0x69 and holds "e".
    static const std::array<LatinFold, 0x100> table = [] {
        std::array<LatinFold, 0x100> t{};
        for (char16_t c = 0x80; c < 0x180; ++c) {
            const QByteArray folded = foldForSearch(QString(QChar(c))).toUtf8();
            LatinFold& f = t[c - 0x80];
            Q_ASSERT(folded.size() <= qsizetype(sizeof f.bytes));
            // Q_ASSERT is compiled out of release builds, so the size is clamped as well to keep
            // the copy within `bytes`.
            f.size = static_cast<std::uint8_t>(std::min<qsizetype>(folded.size(), sizeof f.bytes));
            std::copy_n(folded.constData(), f.size, f.bytes);
        }
        return t;
    }();
    return table;
}

}  // namespace

// Appends to `out` what foldForSearch() gives for `text`, without a QString on the usual path. One
// pass handles ASCII and the two-byte characters up to U+017F; the first byte outside these ends
// the pass and the whole text is folded by foldForSearch() instead. `text` must not point into
// `out`, because resizing `out` may move its buffer.
void appendFolded(std::string& out, std::string_view text)
{
    const std::size_t start = out.size();
    // A character of one byte folds to one byte, of two bytes to at most nine.
    out.resize(start + text.size() * 9 / 2 + 1);
    // Written through a raw pointer into space already reserved by the resize above, so the loop
    // needs no bounds check. The worst case is 4.5 bytes out for each byte in, and the extra 1
    // makes up for the integer division rounding down.
    char* d = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const std::array<LatinFold, 0x100>* latin = nullptr;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            *d++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++p;
            continue;
        }
        // Two-byte sequences C2 80 .. C5 BF stand for U+0080 .. U+017F.
        if (c < 0xC2 || c > 0xC5 || end - p < 2 || (p[1] & 0xC0) != 0x80)
            break;
        // Fetched on the first non-ASCII character, so plain ASCII text never touches the table.
        if (!latin)
            latin = &latinFolds();
        // The low 5 bits of the lead and the low 6 of the second byte form the code point. For
        // "ã", C3 A3: 3 << 6 | 0x23 is 0xE3, and less 0x80 gives entry 0x63, which holds "a".
        const LatinFold& f = (*latin)[static_cast<std::size_t>(((c & 0x1F) << 6 | (p[1] & 0x3F)) - 0x80)];
        d = std::copy_n(f.bytes, f.size, d);
        p += 2;
    }
    // The pass covered the whole text, so the unused tail of the worst-case space is cut off.
    if (p == end) {
        out.resize(static_cast<std::size_t>(d - out.data()));
        return;
    }
    // Drops what the pass has written so far. The fold starts over from the first byte, since a
    // mark further on can belong with characters already folded.
    out.resize(start);
    const QByteArray folded =
        foldForSearch(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toUtf8();
    out.append(folded.constData(), static_cast<std::size_t>(folded.size()));
}

namespace {

// Keeps the rows that hold the filter text in any column, compared folded: a flat proxy over a
// table model whose rows and shown texts are those of a record-set model (the source itself, or
// the model an identity proxy source wraps). Each source row's shown texts are folded once and
// kept (built in slices while the dialog waits for the user, or for the rows not folded yet at a
// key), and a text that holds the previous one only searches the rows that held that. The cache
// is dropped when the source's rows or shown texts change.
class FoldFilter : public QAbstractProxyModel {
public:
    // `texts` gives the source's shown texts in bulk; it must outlive the filter.
    FoldFilter(const RecordSetModel& texts, QObject* parent) : QAbstractProxyModel(parent), m_texts(texts) {}

    // Changes of rows or columns in the source go to reset(), which keeps the search text; changed
    // data goes to sourceDataChanged(), which looks at the roles first. The old source is
    // disconnected so that it cannot reset a filter that no longer shows it. A new source starts
    // with no text and all its rows shown.
    void setSourceModel(QAbstractItemModel* model) override
    {
        beginResetModel();
        if (QAbstractItemModel* old = sourceModel())
            disconnect(old, nullptr, this, nullptr);
        QAbstractProxyModel::setSourceModel(model);
        const auto rebuild = [this] { reset(); };
        connect(model, &QAbstractItemModel::modelReset, this, rebuild);
        connect(model, &QAbstractItemModel::layoutChanged, this, rebuild);
        connect(model, &QAbstractItemModel::rowsInserted, this, rebuild);
        connect(model, &QAbstractItemModel::rowsRemoved, this, rebuild);
        connect(model, &QAbstractItemModel::columnsInserted, this, rebuild);
        connect(model, &QAbstractItemModel::columnsRemoved, this, rebuild);
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    sourceDataChanged(from, to, roles);
                });
        clearFolded();
        m_text.clear();
        showAll();
        endResetModel();
    }

    void setText(const QString& text)
    {
        // Compared after trimming and folding, so a trailing space or a change of case returns
        // below without a model reset, and the view keeps its current row.
        const QString wanted = foldForSearch(text.trimmed());
        if (wanted == m_text)
            return;
        // A row that holds the new text also holds any part of it, so going from "mar" to "maria"
        // searches just the rows already kept. Going back to "mar" searches all of them again. The
        // test for an empty m_text sends the first search through the full loop.
        const bool narrowing = !m_text.isEmpty() && wanted.contains(m_text);
        beginResetModel();
        if (wanted.isEmpty()) {
            showAll();
        } else {
            // The row test reads the cache without checking it, so every source row must be folded
            // before the first call.
            foldRows(sourceRowCount());
            const auto holds = rowTest(wanted);
            std::vector<int> kept;
            if (narrowing) {
                for (int row : m_rows) {
                    if (holds(row))
                        kept.push_back(row);
                }
            } else {
                for (int row = 0; row < sourceRowCount(); ++row) {
                    if (holds(row))
                        kept.push_back(row);
                }
            }
            m_rows = std::move(kept);
        }
        m_text = wanted;
        endResetModel();
    }

    // Folds the texts of up to `count` more rows; false when every row is folded.
    bool foldSome(int count)
    {
        // With 10000 rows and a count of 4000, three calls fold up to 4000, 8000 and 10000 rows,
        // and the third returns false.
        foldRows(std::min(sourceRowCount(), foldedRows() + count));
        return foldedRows() < sourceRowCount();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
    }
    QModelIndex mapToSource(const QModelIndex& proxy) const override
    {
        if (!proxy.isValid() || !sourceModel() || proxy.row() >= rowCount())
            return {};
        // m_rows turns a shown row into its source row; columns pass through unchanged.
        return sourceModel()->index(m_rows[static_cast<std::size_t>(proxy.row())], proxy.column());
    }
    QModelIndex mapFromSource(const QModelIndex& source) const override
    {
        if (!source.isValid())
            return {};
        // The binary search relies on m_rows being ascending, which both showAll() and the loops
        // in setText() keep. With rows {2, 5, 9} shown, source row 5 maps to shown row 1, while
        // source row 6 is hidden and gives an invalid index.
        const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), source.row());
        if (it == m_rows.end() || *it != source.row())
            return {};
        return index(static_cast<int>(it - m_rows.begin()), source.column());
    }

private:
    int sourceRowCount() const { return sourceModel() ? sourceModel()->rowCount() : 0; }
    // m_starts holds one entry more than there are folded rows, so its initial single 0 means
    // none.
    int foldedRows() const { return static_cast<int>(m_starts.size()) - 1; }

    void showAll()
    {
        m_rows.resize(static_cast<std::size_t>(sourceRowCount()));
        std::iota(m_rows.begin(), m_rows.end(), 0);
    }

    // Called when the source's texts may have changed. The leading 0 must stay in m_starts: it is
    // the start of row 0, and foldedRows() subtracts it.
    void clearFolded()
    {
        m_folded.clear();
        m_folded.shrink_to_fit();
        m_starts.assign(1, 0);
    }

    // The folded text of a folded source row.
    std::string_view foldedRow(int row) const
    {
        // With m_starts {0, 13, 20}, row 1 begins at byte 13 and is 7 bytes long. The view points
        // into m_folded, so it must not be kept across foldRows() or clearFolded(), which may move
        // or free the buffer.
        const std::size_t from = m_starts[static_cast<std::size_t>(row)];
        return std::string_view(m_folded).substr(from, m_starts[static_cast<std::size_t>(row) + 1] - from);
    }

    // Whether a folded row holds `wanted`: compared as UTF-8, which matches where UTF-16 does for
    // any text that is valid Unicode (the rows always are); a search text that is not (a lone
    // surrogate) is compared in UTF-16.
    std::function<bool(int)> rowTest(const QString& wanted) const
    {
        std::string needle = wanted.toStdString();
        // A lone surrogate has no UTF-8 form and is replaced in the conversion, so the text does
        // not survive the round trip. Searching for the replacement character could match rows
        // that do not hold the typed text.
        if (QString::fromStdString(needle) != wanted) {
            return [this, wanted](int row) {
                const std::string_view text = foldedRow(row);
                return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).contains(wanted);
            };
        }
        return [this, needle = std::move(needle)](int row) {
            return foldedRow(row).find(needle) != std::string_view::npos;
        };
    }

    // Folds the shown texts of the rows before `end` that are not folded yet; columns joined by
    // a line break, which no search text holds. Folding each column apart gives the fold of the
    // joined text: a line break neither decomposes nor combines with its neighbours.
    void foldRows(int end)
    {
        const int columns = sourceModel() ? sourceModel()->columnCount() : 0;
        // Folding goes on from the first row not yet done, so slices from the timer and a full run
        // from setText() can follow each other in any order without folding a row twice.
        const int from = foldedRows();
        if (end <= from)
            return;
        const auto rows = static_cast<std::size_t>(sourceRowCount());
        // Room for every row at the mean length so far (a guess before the first): a buffer of
        // megabytes grown by doubling is copied and touched again at each step.
        const std::size_t mean =
            from > 0 ? m_folded.size() / static_cast<std::size_t>(from) + 1 : kGuessedRowBytes;
        // If the first 4000 rows took 200000 bytes, the mean is 51 and 10000 rows get room for
        // 510000. A low estimate costs another growth later, not a wrong result.
        if (m_folded.capacity() < mean * rows)
            m_folded.reserve(mean * rows);
        m_starts.reserve(rows + 1);
        // Without columns no text would arrive to close a row, so the rows are recorded here as
        // empty and foldedRows() still reaches `end`.
        if (columns == 0) {
            m_starts.resize(static_cast<std::size_t>(end) + 1, m_folded.size());
            return;
        }
        // Depends on the texts arriving row by row with columns in ascending order: column 0 opens
        // a row and the last column closes it. A first row of "Ana" and "São Paulo" becomes "ana",
        // a line break and "sao paulo", 13 bytes, and leaves m_starts as {0, 13}.
        m_texts.shownTexts(from, end, [&](int, int col, std::string_view text) {
            if (col)
                m_folded.push_back('\n');
            appendFolded(m_folded, text);
            if (col == columns - 1)
                m_starts.push_back(m_folded.size());
        });
    }

    // Rebuilds the filter after the source changed. m_text is emptied before setText() runs, since
    // with the old value in place setText() would see the same text and return at once, leaving
    // every row shown. It also keeps setText() from narrowing from row numbers that no longer
    // apply.
    void reset()
    {
        beginResetModel();
        clearFolded();
        const QString text = m_text;
        m_text.clear();
        showAll();
        endResetModel();
        if (!text.isEmpty())
            setText(text);
    }

    // An empty role list means that any role may have changed, so it counts as a change of text. A
    // changed check box must not reach reset(), which would lose the view's current row and the
    // folded texts. The source rows may be scattered or hidden in the filter, so the whole shown
    // range is reported for the columns concerned.
    void sourceDataChanged(const QModelIndex& from, const QModelIndex& to, const QList<int>& roles)
    {
        if (roles.isEmpty() || roles.contains(Qt::DisplayRole)) {
            reset();  // shown texts changed: fold them again
            return;
        }
        // Another role (a check box): the rows stay, the view repaints them.
        if (rowCount() > 0)
            emit dataChanged(index(0, from.column()), index(rowCount() - 1, to.column()), roles);
    }

    static constexpr std::size_t kGuessedRowBytes = 48;
    const RecordSetModel& m_texts;
    std::string m_folded;                  // the source rows' folded texts (UTF-8) from row 0 on, end to end
    std::vector<std::size_t> m_starts{0};  // where each folded row starts in m_folded, then its end
    std::vector<int> m_rows;               // source rows shown, ascending
    QString m_text;
};

// Adds a check box to column 0 of a record-set model; the checks are kept per source row.
class CheckModel : public QIdentityProxyModel {
public:
    // Holds a reference to the caller's vector, which must outlive the model. The caller may also
    // write to the vector directly and must then call changed().
    explicit CheckModel(std::vector<char>& checked, QObject* parent)
        : QIdentityProxyModel(parent), m_checked(checked)
    {}

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::CheckStateRole && index.column() == 0) {
            const auto row = static_cast<std::size_t>(index.row());
            // The vector is sized when the dialog opens, so a row added to the source later has no
            // entry and reads as unchecked.
            return row < m_checked.size() && m_checked[row] ? Qt::Checked : Qt::Unchecked;
        }
        return QIdentityProxyModel::data(index, role);
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::CheckStateRole || index.column() != 0)
            return false;
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= m_checked.size())
            return false;
        // Notifying with CheckStateRole alone tells the filter above that no shown text changed.
        m_checked[row] = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Cells can be checked but never edited as text, whatever the source model allows.
        Qt::ItemFlags f = QIdentityProxyModel::flags(index) & ~Qt::ItemIsEditable;
        if (index.column() == 0)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    // Tells the views to read the check boxes again after the vector was written directly. One
    // signal covers all rows, so checking thousands of them does not send thousands of signals.
    void changed()
    {
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    }

private:
    std::vector<char>& m_checked;
};

// Dialog frame shared by the pick lists: search box, list, buttons.
class ListDialog : public QDialog {
public:
    // `texts`: the record-set model behind `model` (see FoldFilter).
    ListDialog(const QString& title, QAbstractItemModel* model, const RecordSetModel& texts, QWidget* parent)
        : QDialog(parent)
    {
        setWindowTitle(title);
        setModal(true);
        resize(520, 380);
        m_filter = new FoldFilter(texts, this);
        m_filter->setSourceModel(model);

        auto* layout = new QVBoxLayout(this);
        auto* searchRow = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("Procurar:"), this);
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("search"));
        label->setBuddy(m_search);
        searchRow->addWidget(label);
        searchRow->addWidget(m_search, 1);
        layout->addLayout(searchRow);

        m_view = new QTableView(this);
        m_view->setObjectName(QStringLiteral("list"));
        // Row heights are set before the rows come: set after, each row's section is resized.
        m_view->verticalHeader()->hide();
        m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
        m_view->setModel(m_filter);
        m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_view->setSelectionMode(QAbstractItemView::SingleSelection);
        m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Tab leaves the list for the buttons instead of walking through its cells.
        m_view->setTabKeyNavigation(false);
        m_view->horizontalHeader()->setStretchLastSection(true);
        layout->addWidget(m_view, 1);

        m_buttons = new QHBoxLayout;
        m_buttons->addStretch(1);
        layout->addLayout(m_buttons);
        m_ok = addButton(QStringLiteral("OK"));
        m_cancel = addButton(QStringLiteral("Cancelar"));
        // OK is the default button and addButton() turns autoDefault off, so Enter in the search
        // box accepts the dialog whichever buttons are added later.
        m_ok->setDefault(true);
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

        connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
            fw::guarded([&] {
                m_filter->setText(text);
                // The filter's reset leaves the view without a current row. Taking the first match
                // lets the user type and press Enter without touching the list.
                if (!m_view->currentIndex().isValid() && m_filter->rowCount() > 0)
                    m_view->setCurrentIndex(m_filter->index(0, 0));
            });
        });
        // Lets eventFilter() see the arrow and page keys before the line edit does.
        m_search->installEventFilter(this);
        m_search->setFocus();

        // Once the list has painted, the rows' texts are folded in slices while the dialog
        // waits for the first key.
        m_folding = new QTimer(this);
        // Started with an interval of 0, the timer fires when the event loop has nothing else
        // waiting, so keys and painting come between slices. It is not started again after the
        // cache is dropped; setText() then folds what it needs.
        connect(m_folding, &QTimer::timeout, this, [this] {
            fw::guarded([&] {
                if (!m_filter->foldSome(kFoldSlice))
                    m_folding->stop();
            });
        });
        m_view->viewport()->installEventFilter(this);
    }

    QPushButton* addButton(const QString& text)
    {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        m_buttons->addWidget(b);
        return b;
    }

    // Source row of the current row; -1 when none.
    int currentSourceRow() const
    {
        const QModelIndex idx = m_view->currentIndex();
        return idx.isValid() ? m_filter->mapToSource(idx).row() : -1;
    }

    // `model` must be the filter's own source, as its indexes are passed to mapFromSource(). A row
    // that is hidden or does not exist, such as -1, selects the first row shown instead.
    void setCurrentSourceRow(int row, QAbstractItemModel* model)
    {
        const QModelIndex idx = m_filter->mapFromSource(model->index(row, 0));
        if (idx.isValid())
            m_view->setCurrentIndex(idx);
        else if (m_filter->rowCount() > 0)
            m_view->setCurrentIndex(m_filter->index(0, 0));
    }

    // Source rows shown (filtered), in order.
    std::vector<int> shownSourceRows() const
    {
        std::vector<int> rows;
        rows.reserve(static_cast<std::size_t>(m_filter->rowCount()));
        for (int r = 0; r < m_filter->rowCount(); ++r)
            rows.push_back(m_filter->mapToSource(m_filter->index(r, 0)).row());
        return rows;
    }

    QTableView* view() const { return m_view; }
    QPushButton* ok() const { return m_ok; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Tested on the first paint only; later paints must not start the timer again once it has
        // stopped.
        if (object == m_view->viewport() && event->type() == QEvent::Paint && !m_foldingStarted) {
            m_foldingStarted = true;
            m_folding->start(0);
        }
        if (object == m_search && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            // Sent to the list while the focus stays in the search box, so the user can type and
            // choose by turns. Returning true keeps the line edit from handling the same key.
            case Qt::Key_PageDown: QApplication::sendEvent(m_view, event); return true;
            default: break;
            }
        }
        return QDialog::eventFilter(object, event);
    }

private:
    static constexpr int kFoldSlice = 4000;  // rows folded per pass of the event loop
    QTimer* m_folding = nullptr;
    bool m_foldingStarted = false;
    FoldFilter* m_filter;
    QLineEdit* m_search;
    QTableView* m_view;
    QHBoxLayout* m_buttons;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace

void registerOpener(const ds::RecordSet* set, std::function<void()> opener)
{
    // A second registration for the same set replaces the first.
    openers()[set] = std::move(opener);
}

void unregisterOpener(const ds::RecordSet* set) { openers().erase(set); }

// Lets the user pick one row and makes it the set's current row. Returns false, with the set not
// moved, when there is nothing to show or the user cancels. With openClosed off, a closed set is
// treated like an empty one.
bool Pesquisar(ds::DataSource& source, const QString& caption, bool /*multiSelect*/, bool openClosed)
{
    const Caption c = splitCaption(caption);
    ds::RecordSet* set = source.dataSet();
    if (set && openClosed)
        openSet(*set);
    if (!set || !set->active() || set->isEmpty()) {
        showEmpty(c);
        return false;
    }

    // Declared before the dialog so that it is destroyed after it: the dialog's filter keeps a
    // reference to this model.
    RecordSetModel model;
    model.setEditable(false);
    model.setDataSource(&source);
    ListDialog dialog(c.title, &model, model, QApplication::activeWindow());
    dialog.setCurrentSourceRow(set->recNo(), &model);
    // With no row left by the search there is nothing to pick, so OK does nothing and the dialog
    // stays open.
    QObject::connect(dialog.ok(), &QPushButton::clicked, &dialog, [&dialog] {
        if (dialog.currentSourceRow() >= 0)
            dialog.accept();
    });
    QObject::connect(dialog.view(), &QTableView::doubleClicked, &dialog, [&dialog](const QModelIndex& idx) {
        if (idx.isValid())
            dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const int row = dialog.currentSourceRow();
    // The event loop ran while the dialog was open, so the set may have been closed or reloaded
    // with fewer rows; the row number is tested again before it is used.
    if (row < 0 || !set->active() || row >= set->recordCount())
        return false;
    // Picking the row that is already current makes no move, and so sets off none of the work that
    // leaving a row brings.
    if (row != set->recNo())
        set->moveTo(row);
    return true;
}

// Lets the user check rows and returns the values of `fieldName` in them as a selection list. On
// entry `list` names the codes that start checked; it is written only on OK, so cancelling leaves
// it as it was.
bool PesquisaLista(ds::DataSource& source, const QString& fieldName, const QString& caption,
                   bool /*multiSelect*/, QString& list)
{
    const Caption c = splitCaption(caption);
    ds::RecordSet* set = source.dataSet();
    if (set)
        openSet(*set);
    if (!set || !set->active() || set->isEmpty()) {
        showEmpty(c);
        return false;
    }
    ds::Field* codeField = set->findField(fieldName.toStdString());
    if (!codeField)
        throw ds::Error("O campo " + fieldName.toStdString() + " não existe na lista de pesquisa.");
    const int codeCol = codeField->index();

    std::set<std::string> preset;
    try {
        for (std::string& code : wire::parseSelectionList(list.toStdString()))
            preset.insert(std::move(code));
    } catch (...) {
        preset.clear();  // not a selection list: nothing starts checked
    }
    const int rows = set->recordCount();
    std::vector<char> checked(static_cast<std::size_t>(rows), 0);
    // Compares stored values, not display texts. Rows that share a listed code all start checked,
    // and a listed code that no row has is not carried into the result.
    for (int r = 0; r < rows && !preset.empty(); ++r)
        checked[static_cast<std::size_t>(r)] = preset.count(std::string(set->valueAt(r, codeCol))) ? 1 : 0;

    RecordSetModel model;
    model.setEditable(false);
    model.setDataSource(&source);
    // The checks, the model chain and the dialog are declared in order of dependence, so that each
    // is destroyed before what it refers to.
    CheckModel checks(checked, nullptr);
    checks.setSourceModel(&model);
    ListDialog dialog(c.title, &checks, model, QApplication::activeWindow());
    dialog.setCurrentSourceRow(0, &checks);
    QPushButton* all = dialog.addButton(QStringLiteral("Marcar todos"));
    QPushButton* none = dialog.addButton(QStringLiteral("Desmarcar todos"));
    // Acts on the rows the search currently shows; hidden rows keep their checks. The user can
    // thus search for one text, mark all, search for another and mark again, adding to the first
    // choice.
    auto setShown = [&](char value) {
        for (int r : dialog.shownSourceRows())
            checked[static_cast<std::size_t>(r)] = value;
        checks.changed();
    };
    QObject::connect(all, &QPushButton::clicked, &dialog, [&] { fw::guarded([&] { setShown(1); }); });
    QObject::connect(none, &QPushButton::clicked, &dialog, [&] { fw::guarded([&] { setShown(0); }); });
    QObject::connect(dialog.ok(), &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(dialog.view(), &QTableView::doubleClicked, &dialog, [&](const QModelIndex& idx) {
        fw::guarded([&] {
            const int row = dialog.currentSourceRow();
            if (idx.isValid() && row >= 0) {
                // Flips the check between 0 and 1, so a double click marks or clears a row here,
                // whereas in Pesquisar() it accepts the dialog.
                checked[static_cast<std::size_t>(row)] ^= 1;
                checks.changed();
            }
        });
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    std::vector<std::string> codes;
    // Bounded both by the checks made at opening and by the rows the set has now, so neither is
    // read past its end.
    const int now = std::min(rows, set->active() ? set->recordCount() : 0);
    // Goes over the set's rows, not the shown ones: a checked row hidden by the last search still
    // counts. The codes come out in row order, whatever order they were checked in.
    for (int r = 0; r < now; ++r) {
        if (checked[static_cast<std::size_t>(r)])
            codes.emplace_back(set->valueAt(r, codeCol));
    }
    list = QString::fromStdString(wire::buildSelectionList(codes));
    return true;
}

// Searches one visible column from the current row on and moves the set to the next match. The
// dialog stays open after a match, so pressing the button again goes on from there.
void Procura(ds::RecordSet& set)
{
    if (!set.active())
        return;
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QStringLiteral("Procurar"));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QHBoxLayout;
    auto* columnLabel = new QLabel(QStringLiteral("Coluna:"), &dialog);
    auto* column = new QComboBox(&dialog);
    column->setObjectName(QStringLiteral("column"));
    columnLabel->setBuddy(column);
    // Gives the field index for each entry of the combo box, as hidden fields are left out of it.
    // With field 1 of four hidden, this is {0, 2, 3} and the second entry stands for field 2.
    std::vector<int> fieldIndexes;
    for (int i = 0; i < set.fieldCount(); ++i) {
        const ds::Field& f = set.field(i);
        if (!f.visible())
            continue;
        column->addItem(QString::fromStdString(f.displayLabel()));
        fieldIndexes.push_back(i);
    }
    auto* textLabel = new QLabel(QStringLiteral("Texto:"), &dialog);
    auto* text = new QLineEdit(&dialog);
    text->setObjectName(QStringLiteral("text"));
    textLabel->setBuddy(text);
    form->addWidget(columnLabel);
    form->addWidget(column, 1);
    form->addWidget(textLabel);
    form->addWidget(text, 2);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* findNext = new QPushButton(QStringLiteral("Localizar próximo"), &dialog);
    auto* close = new QPushButton(QStringLiteral("Fechar"), &dialog);
    findNext->setDefault(true);
    close->setAutoDefault(false);
    buttons->addWidget(findNext);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(findNext, &QPushButton::clicked, &dialog, [&] {
        fw::guarded([&] {
            const QString wanted = foldForSearch(text->text().trimmed());
            const int choice = column->currentIndex();
            // The set is tested again at each click, since it can be closed or emptied while the
            // dialog is open. The test for an empty set also keeps the modulo below from dividing
            // by 0.
            if (wanted.isEmpty() || choice < 0 || !set.active() || set.isEmpty())
                return;
            ds::Field& f = set.field(fieldIndexes[static_cast<std::size_t>(choice)]);
            const int count = set.recordCount();
            const int start = set.recNo();
            for (int step = 1; step <= count; ++step) {
                // Starts after the current row and wraps around, testing the current row last.
                // With 5 rows and row 3 current the order is 4, 0, 1, 2, 3, so a repeated search
                // moves on, and a lone match on the current row is still found instead of being
                // reported as missing.
                const int row = (start + step) % count;
                QString shown;
                {
                    // While this object lives, the field reads `row` without the set moving there.
                    // The block ends it before moveTo() is called.
                    ds::RecordSet::DisplayRow display(set, row);
                    shown = QString::fromStdString(f.text(true));
                }
                const QString raw =
                    QString::fromUtf8(set.valueAt(row, f.index()).data(),
                                      static_cast<qsizetype>(set.valueAt(row, f.index()).size()));
                // The stored value is searched as well as the shown text, because a display
                // handler can make the two differ.
                if (foldForSearch(shown).contains(wanted) || foldForSearch(raw).contains(wanted)) {
                    if (row != set.recNo())
                        set.moveTo(row);
                    return;
                }
            }
            QMessageBox box(QMessageBox::Information, QStringLiteral("Procurar"),
                            QStringLiteral("Texto não encontrado."), QMessageBox::NoButton, &dialog);
            box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            box.exec();
        });
    });
    text->setFocus();
    dialog.exec();
}

// Asks for a file to save to and returns its absolute path, or an empty string when the user
// cancels. Nothing is written here.
QString SaveFileName(QWidget* parent, const QString& title, const QString& suggested, const QString& filter,
                     const QString& suffix)
{
    QFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("dlgSalvar"));
    // Qt's own dialog is used so that the labels set below apply on every platform.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);  // asked below, in Portuguese
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    // A name typed without a suffix takes that of the file type chosen ("(*.xlsx)").
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog, suffix](const QString& chosen) {
            const qsizetype star = chosen.lastIndexOf(QLatin1String("(*."));
            const qsizetype end = chosen.indexOf(QLatin1Char(')'), star);
            // For "Planilha (*.xlsx)", star is 9 and end is 16, so 4 characters from position 12
            // give "xlsx". A file type without such a pattern falls back to the caller's suffix.
            dialog.setDefaultSuffix(star >= 0 && end > star ? chosen.mid(star + 3, end - star - 3) : suffix);
        });
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Salvar em:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Nome do arquivo:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Tipo:"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Salvar"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
    // A bare file name is placed in the home directory; a suggestion with an absolute path keeps
    // its own directory.
    const QFileInfo start(QDir(QDir::homePath()), suggested);
    dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
    // Declining to replace an existing file shows the same dialog again, so the user can correct
    // the name without starting over.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        // The dialog has already added the default suffix to a name typed without one, so the
        // existence test looks at the file that would really be replaced.
        const QString path = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
        if (!QFileInfo::exists(path)
            || confirm(parent, title,
                       QStringLiteral("O arquivo %1 já existe. Deseja substituí-lo?")
                           .arg(QDir::toNativeSeparators(path))))
            return path;
    }
}

}  // namespace fw
