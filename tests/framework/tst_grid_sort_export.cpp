// Sorting a grid by a click on a column's title, and exporting its list as CSV through the real
// save dialog; the files are read back by Python's csv module.

#include "dataset/errors.h"
#include "framework/dbgrid.h"
#include "framework/grid_export.h"
#include "framework/grid_routines.h"
#include "support/gui_driver.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using fwtest::ErrorHost;

namespace {

// Three columns of each kind, rows out of every order.
ds::Table mixed()
{
    // DESDE and CADASTRO hold the same dates, one as dd/mm/yyyy text and one as a date field, so
    // sorting by either must give the same row order. The "alfa" row leaves three columns empty to
    // show where empty values go.
    ds::Table t({{"NOME", ds::FieldType::String, 30},
                 {"CODIGO", ds::FieldType::String, 10},
                 {"INSCRICAO", ds::FieldType::String, 20},
                 {"DESDE", ds::FieldType::String, 10},
                 {"CADASTRO", ds::FieldType::Date, 10}});
    t.appendRow({"beta", "10", "11222333000181", "05/01/2021", "2021-01-05"});
    t.appendRow({"Álvaro", "9", "12345678909", "18/12/2020", "2020-12-18"});
    t.appendRow({"alfa", "0002", "", "", ""});
    t.appendRow({"Ângela", "1.10", "01234567000195", "01/02/2021", "2021-02-01"});
    t.appendRow({"Beatriz", "1.2", "00012345678", "31/12/2019", "2019-12-31"});
    return t;
}

// A record set shown by a grid in a real window, which the tests click and export from. Members
// are destroyed in reverse order, so the window and its grid go before the data source, and the
// source before the set it points to.
struct Fixture {
    ds::RecordSet set{"cdsLista"};
    ds::DataSource source{"dtsLista", &set};
    QWidget window;
    // A child of `window`, which deletes it; the fixture must not.
    fw::DBGrid* grid;
    // Counts afterScroll events, so that a test can tell whether the current record was reported
    // as changed.
    int scrolls = 0;

    explicit Fixture(ds::Table table = mixed())
    {
        // Loaded before the handler below is attached, so the load itself is not counted in
        // `scrolls`.
        set.setData(std::move(table));
        set.afterScroll = [this](ds::RecordSet&) { ++scrolls; };
        auto* layout = new QVBoxLayout(&window);
        grid = new fw::DBGrid(&window);
        layout->addWidget(grid);
        grid->setDataSource(&source);
        window.resize(700, 300);
        window.show();
        window.activateWindow();
    }

    // A real click on the title of `column`.
    void clickTitle(int column) const
    {
        // The section's position is relative to the header's viewport, which is also the widget
        // that receives the mouse, so the two agree even when scrolled. Aiming at the middle
        // avoids the resize handles at the edges: a section at 100 that is 80 wide is clicked at
        // 140.
        QHeaderView* header = grid->horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, header->height() / 2));
    }

    // Lists a field's values in the record set's own row order without moving the current row.
    // Sorting reorders the set itself, so this shows the result of a title click.
    QStringList column(const char* field) const
    {
        QStringList out;
        const int f = set.fieldByName(field).index();
        for (int r = 0; r < set.recordCount(); ++r)
            out << QString::fromStdString(std::string(set.valueAt(r, f)));
        return out;
    }
};

// Writes `bytes` to the file at `path`; false when it cannot.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// On failure it gives a marker text rather than nothing, so that a missing file cannot be mistaken
// for an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

}  // namespace

// The sort tests click titles and read the record set back; the export tests run the export and
// compare the file, or the old bytes when it was cancelled.
class TstGridSortExport : public QObject {
    Q_OBJECT
private slots:
    void titleClickSortsByTheColumnsKind_data();
    void titleClickSortsByTheColumnsKind();
    void sortDealsWithTheRowInEntryFirst();
    void sortHoldsThroughReloads();
    void exportWritesWhatTheGridShows();
    void exportAsksBeforeReplacingAFile();
    void exportAsXlsxWritesTextCells();
    void largeExportShowsProgressAndCancelKeepsTheFile();
};

void TstGridSortExport::titleClickSortsByTheColumnsKind_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("ascending");  // values of the field, sorted
    // Comparing bytes would put "Beatriz" first, since capitals come before small letters, and the
    // accented names last. Here "Ângela" sorts as "angela", after "Álvaro" and before the names in
    // b.
    QTest::newRow("text, ignoring case and accents")
        << "NOME" << QStringList{"alfa", "Álvaro", "Ângela", "Beatriz", "beta"};
    // Each run of digits compares as a number: "1.2" comes before "1.10" because 2 is less than
    // 10, and "0002" counts as 2, between them and 9.
    QTest::newRow("digits as numbers, run by run")
        << "CODIGO" << QStringList{"1.2", "1.10", "0002", "9", "10"};
    // Leading zeros carry no weight: "01234567000195" is 1234567000195, larger than 12345678909,
    // although as text it would come first. An empty value precedes every number.
    QTest::newRow("inscriptions by their number")
        << "INSCRICAO" << QStringList{"", "00012345678", "12345678909", "01234567000195", "11222333000181"};
    // As text "01/02/2021" would come before every other date; read as 1 February 2021 it is the
    // latest and goes last.
    QTest::newRow("dates written dd/mm/yyyy")
        << "DESDE" << QStringList{"", "31/12/2019", "18/12/2020", "05/01/2021", "01/02/2021"};
    QTest::newRow("date field") << "CADASTRO"
                                << QStringList{"", "2019-12-31", "2020-12-18", "2021-01-05", "2021-02-01"};
}

void TstGridSortExport::titleClickSortsByTheColumnsKind()
{
    QFETCH(QString, field);
    QFETCH(QStringList, ascending);
    ErrorHost host;
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.set.moveTo(3);  // "Ângela"
    // Reset after the move above, so that only scrolls caused by sorting are counted.
    f.scrolls = 0;
    const int col = fw::IndiceCol(*f.grid, field);
    QVERIFY(col >= 0);

    f.clickTitle(col);
    QCOMPARE(f.column(field.toLatin1()), ascending);
    QCOMPARE(f.grid->horizontalHeader()->sortIndicatorSection(), col);
    QCOMPARE(f.grid->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QVERIFY(f.grid->horizontalHeader()->isSortIndicatorShown());
    QCOMPARE(QString::fromStdString(f.set.fieldByName("NOME").asString()), QString("Ângela"));
    // The current record is kept, not its position. Sorting by CODIGO takes "Ângela" (1.10) from
    // row 3 to row 1, and the grid's current row has to move with the set's.
    QCOMPARE(f.grid->currentIndex().row(), f.set.recNo());

    f.clickTitle(col);
    // Reversing the list is enough because no column holds the same value twice; with ties, the
    // order among equal rows would matter as well.
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(f.column(field.toLatin1()), descending);
    QCOMPARE(f.grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(QString::fromStdString(f.set.fieldByName("NOME").asString()), QString("Ângela"));
    QCOMPARE(f.grid->currentIndex().row(), f.set.recNo());
    QCOMPARE(f.scrolls, 0);  // the current row never changed
    QCOMPARE(host.errors, QStringList());
}

// An untouched new row is dropped and a typed one posted before the sort; a refused post keeps
// the row in entry and the order, with one message.
void TstGridSortExport::sortDealsWithTheRowInEntryFirst()
{
    ErrorHost host;
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.grid->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return f.grid->hasFocus(); }));
    // Captured by reference, so clearing it later lets the same beforePost hook accept the row.
    bool refuse = true;
    int posts = 0;
    f.set.beforePost = [&](ds::RecordSet&) {
        if (refuse)
            throw ds::Error("Nome recusado.");
    };
    f.set.afterPost = [&](ds::RecordSet&) { ++posts; };

    QTest::keyClick(f.grid, Qt::Key_Insert);
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    f.clickTitle(0);
    QCOMPARE(f.set.recordCount(), 5);
    QCOMPARE(f.column("NOME"), (QStringList{"alfa", "Álvaro", "Ângela", "Beatriz", "beta"}));

    QTest::keyClick(f.grid, Qt::Key_Insert);
    // The text is still in the open editor when the title is clicked, so the sort has to take it
    // from there before posting the row.
    fwtest::typeIntoFocus(QStringLiteral("Aaron"));
    QVERIFY(f.grid->isEditorOpen());
    f.clickTitle(0);  // descending, refused
    QCOMPARE(host.errors, QStringList{"Nome recusado."});
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    // A refused post leaves the direction alone too. The next click therefore still asks for
    // descending order rather than turning back to ascending.
    QCOMPARE(f.grid->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

    refuse = false;
    f.clickTitle(0);
    // afterPost runs only for a row that was really posted: neither the blank row dropped earlier
    // nor the refused attempt counts.
    QCOMPARE(posts, 1);
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    QCOMPARE(f.column("NOME"), (QStringList{"beta", "Beatriz", "Ângela", "Álvaro", "alfa", "Aaron"}));
    QCOMPARE(QString::fromStdString(f.set.fieldByName("NOME").asString()), QString("Aaron"));
    QCOMPARE(f.set.changeCount(), 1);
    // Sorting moves rows without recording changes, so the delta holds just the insert of "Aaron".
    QCOMPARE(f.set.delta().changes.size(), std::size_t(1));
    QCOMPARE(f.set.delta().changes[0].op, ds::Change::Op::Insert);
    f.set.cancelUpdates();  // the loaded rows, sorted again
    QCOMPARE(f.column("NOME"), (QStringList{"beta", "Beatriz", "Ângela", "Álvaro", "alfa"}));
}

void TstGridSortExport::sortHoldsThroughReloads()
{
    ErrorHost host;
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    const int codigo = fw::IndiceCol(*f.grid, QStringLiteral("CODIGO"));
    f.clickTitle(codigo);
    // The first click sorts ascending, this second one descending.
    f.clickTitle(codigo);
    ds::Table again = mixed();
    again.appendRow({"novo", "100", "", "", ""});
    f.set.setData(std::move(again));
    // The sort is applied again to the new rows: "100" was appended last but comes first in
    // descending order.
    QCOMPARE(f.column("CODIGO"), (QStringList{"100", "10", "9", "0002", "1.10", "1.2"}));
    QCOMPARE(f.grid->horizontalHeader()->sortIndicatorSection(), codigo);
    QCOMPARE(f.grid->currentIndex().row(), f.set.recNo());

    // A packet without the sorted field ends the sort.
    ds::Table other({{"NOME", ds::FieldType::String, 30}});
    other.appendRow({"b"});
    other.appendRow({"a"});
    // The columns, the open rows and the field list are cleared first, so that the next packet
    // brings its own single field.
    f.grid->setColumns({});
    f.set.close();
    f.set.clearFields();
    f.set.setData(std::move(other));
    // The packet's own order, "b" before "a", which shows that no sort was applied.
    QCOMPARE(f.column("NOME"), (QStringList{"b", "a"}));
    QCOMPARE(f.grid->sortedColumn(), -1);
    QVERIFY(!f.grid->horizontalHeader()->isSortIndicatorShown());
}

// Titles, then the rows in the grid's order; hidden columns left out; digits kept as text;
// separators, quotes, accents and formula-like texts survive as they are.
void TstGridSortExport::exportWritesWhatTheGridShows()
{
    ErrorHost host;
    ds::Table t({{"CODIGO", ds::FieldType::String, 10},
                 {"NOME", ds::FieldType::String, 40},
                 {"OCULTO", ds::FieldType::String, 5},
                 {"INSCRICAO", ds::FieldType::String, 20}});
    // Appended ahead of "0001", so that the file's order shows whether the export follows the
    // grid's sort.
    t.appendRow({"0002", "Ação; \"Filial\" Sul", "x", "01234567000195"});
    t.appendRow({"0001", "=SOMA(A1:A9)", "y", "00012345678"});
    t.appendRow({"0003", "-5 graus\nlinha 2", "z", ""});
    t.appendRow({"0004", "\t=HIPERLINK(\"http://x\")", "w", ""});
    t.appendRow({"0005", "\r@SOMA(A1)", "v", ""});
    Fixture f(std::move(t));
    // Column titles come from three places: INSCRICAO uses its caption, NOME has none and uses
    // this label, and CODIGO has neither and falls back to the field name.
    f.set.fieldByName("NOME").setDisplayLabel("Nome fantasia");
    std::vector<fw::GridColumn> columns(4);
    columns[0].fieldName = "CODIGO";
    columns[1].fieldName = "NOME";
    columns[2].fieldName = "OCULTO";
    columns[2].visible = false;
    columns[3].fieldName = "INSCRICAO";
    columns[3].caption = "CNPJ/CPF";
    f.grid->setColumns(std::move(columns));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.clickTitle(0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.csv"));
    // Set up before the call because ExportarLista returns only after its dialogs have closed; the
    // sequence answers them from inside.
    fwtest::ModalSequence dialogs({fwtest::saveAs(path)});
    QVERIFY(fw::ExportarLista(*f.grid, &f.window, QStringLiteral("lista.csv")));
    QVERIFY(dialogs.finished());

    // Digits are written as ="0001" so that a spreadsheet keeps the leading zeros. Text that a
    // spreadsheet could take for a formula, such as one starting with = or -, or with a tab or
    // carriage return before = or @, gets an apostrophe in front. Empty cells stay empty, and the
    // line break in "0003" stays inside its cell.
    const QList<QStringList> expected{
        {"CODIGO", "Nome fantasia", "CNPJ/CPF"},
        {"=\"0001\"", "'=SOMA(A1:A9)", "=\"00012345678\""},
        {"=\"0002\"", "Ação; \"Filial\" Sul", "=\"01234567000195\""},
        {"=\"0003\"", "'-5 graus\nlinha 2", ""},
        {"=\"0004\"", "'\t=HIPERLINK(\"http://x\")", ""},
        {"=\"0005\"", "'\r@SOMA(A1)", ""},
    };
    QCOMPARE(fwtest::csvRowsByPython(path), expected);
    QCOMPARE(host.errors, QStringList());
}

// A name ending in .xlsx writes a workbook: the same titles and rows, every cell a text cell
// as shown (no ="..." needed, no formula), the file that was there replaced whole.
void TstGridSortExport::exportAsXlsxWritesTextCells()
{
    ErrorHost host;
    ds::Table t({{"CODIGO", ds::FieldType::String, 10}, {"NOME", ds::FieldType::String, 40}});
    t.appendRow({"0002", "Ação; \"Filial\" Sul"});
    t.appendRow({"0001", "=SOMA(A1:A9)"});
    Fixture f(std::move(t));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.clickTitle(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.xlsx"));
    QVERIFY(writeFile(path, "anterior"));
    fwtest::ModalSequence dialogs({fwtest::saveAs(path), fwtest::replaceAnswer(QStringLiteral("Sim"))});
    // The suggested name ends in .csv, but the path chosen in the dialog ends in .xlsx, and that
    // one decides the format.
    QVERIFY(fw::ExportarLista(*f.grid, &f.window, QStringLiteral("lista.csv")));
    QVERIFY(dialogs.finished());
    QCOMPARE(
        fwtest::xlsxRowsByPython(path),
        (QList<QStringList>{{"CODIGO", "NOME"}, {"0001", "=SOMA(A1:A9)"}, {"0002", "Ação; \"Filial\" Sul"}}));
    // Hidden files are listed too, so a temporary file left beside the workbook would fail this.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"lista.xlsx"});
    QCOMPARE(host.errors, QStringList());
}

// An existing file is replaced only after "Sim"; "Não" asks for another name, and cancelling
// then writes nothing.
void TstGridSortExport::exportAsksBeforeReplacingAFile()
{
    ErrorHost host;
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.csv"));
    QVERIFY(writeFile(path, "anterior"));
    {
        // The inner block ends this sequence before the next one is created, so that two never
        // wait for the same dialogs.
        fwtest::ModalSequence dialogs({fwtest::saveAs(path), fwtest::replaceAnswer(QStringLiteral("Não")),
                                       fwtest::saveAs(path, false)});
        QVERIFY(!fw::ExportarLista(*f.grid, &f.window, QStringLiteral("lista.csv")));
        // The order of the windows shows that "Não" leads back to the save dialog instead of
        // ending the export.
        QCOMPARE(dialogs.windows, (QStringList{"QFileDialog", "QMessageBox", "QFileDialog"}));
    }
    QCOMPARE(readFile(path), QByteArray("anterior"));

    fwtest::ModalSequence dialogs({fwtest::saveAs(path), fwtest::replaceAnswer(QStringLiteral("Sim"))});
    QVERIFY(fw::ExportarLista(*f.grid, &f.window, QStringLiteral("lista.csv")));
    QVERIFY(dialogs.finished());
    // One title row and the five rows of mixed().
    QCOMPARE(fwtest::csvRowsByPython(path).size(), 6);
    QCOMPARE(host.errors, QStringList());
}

// From kExportProgressRows rows a progress window shows; "Cancelar" there leaves the file that
// was there as it was.
void TstGridSortExport::largeExportShowsProgressAndCancelKeepsTheFile()
{
    ErrorHost host;
    ds::Table t({{"CODIGO", ds::FieldType::String, 10}, {"NOME", ds::FieldType::String, 30}});
    // Has to reach kExportProgressRows; with fewer rows no progress window would open and the
    // driver below would have nothing to cancel.
    const int rows = 400000;
    for (int i = 0; i < rows; ++i)
        t.appendRow({std::to_string(i), "Cliente número " + std::to_string(i)});
    Fixture f(std::move(t));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grande.csv"));
    QVERIFY(writeFile(path, "anterior"));

    QString label;
    fwtest::ModalDriver cancel([&](QWidget* w) {
        auto* progress = qobject_cast<QProgressDialog*>(w);
        QVERIFY(progress);
        label = progress->labelText();
        QVERIFY(fwtest::clickButton(w, QStringLiteral("Cancelar")));
    });
    // exportGrid takes the path directly, with no save dialog or question about replacing, so the
    // progress window is the one the driver meets.
    QCOMPARE(fw::exportGrid(*f.grid, path, &f.window), fw::ExportResult::Cancelled);
    QVERIFY(cancel.ran());
    QCOMPARE(label, QString("Exportando a lista..."));
    QCOMPARE(readFile(path), QByteArray("anterior"));

    // Left alone, it writes every row.
    QCOMPARE(fw::exportGrid(*f.grid, path, &f.window), fw::ExportResult::Written);
    const QList<QStringList> back = fwtest::csvRowsByPython(path);
    // One more than the data rows, for the titles.
    QCOMPARE(back.size(), rows + 1);
    // Numbering starts at 0, so the last of 400000 rows is 399999. Its presence shows that the end
    // of the list was written as well.
    QCOMPARE(back.last(), (QStringList{"=\"399999\"", "Cliente número 399999"}));
}

// Provides main() with a QApplication, which the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TstGridSortExport)
#include "tst_grid_sort_export.moc"
