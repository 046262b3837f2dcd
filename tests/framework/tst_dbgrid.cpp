// The data-aware grid and its model, driven through real focus moves, keys and clicks.

#include "dataset/errors.h"
#include "framework/dbgrid.h"
#include "framework/grid_routines.h"
#include "support/gui_driver.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using fwtest::ErrorHost;

namespace {

// Builds the sample rows by position: row i gets the code "00" plus i + 1 and a name that repeats
// after five. So people(3) is 001 Ana, 002 Bruno, 003 Carla. Row indexes start at 0 but codes at
// 1, so row 1 holds "002". The tests compare against these pairs, so changing the order or the
// names breaks them.
ds::Table people(int rows = 3)
{
    ds::Table t({{"CODIGO", ds::FieldType::String, 5}, {"NOME", ds::FieldType::String, 20}});
    static const char* const names[] = {"Ana", "Bruno", "Carla", "Davi", "Elza"};
    for (int i = 0; i < rows; ++i) {
        const std::string code = "00" + std::to_string(i + 1);
        t.appendRow({code, names[i % 5]});
    }
    return t;
}

// A window with a grid over a three-row set and a line edit to move the focus to.
struct Fixture {
    // Member order matters: source is built with the address of set, so set must come first.
    // Destruction runs the other way, so window and its child grid go while source and set still
    // exist.
    ds::RecordSet set{"cdsPessoa"};
    ds::DataSource source{"dtsPessoa", &set};
    QWidget window;
    // Plain pointers, since window is the Qt parent of both widgets and deletes them with itself.
    fw::DBGrid* grid;
    QLineEdit* other;

    // The set is filled and its label set before the grid gets the data source, so the grid finds
    // open data when it is attached. Showing and activating the window takes effect only as events
    // are processed; a test that needs the focus must go through focusGrid().
    explicit Fixture(int rows = 3)
    {
        set.setData(people(rows));
        set.fieldByName("CODIGO").setDisplayLabel("Código");
        auto* layout = new QVBoxLayout(&window);
        grid = new fw::DBGrid(&window);
        grid->setObjectName("grid");
        other = new QLineEdit(&window);
        other->setObjectName("other");
        layout->addWidget(grid);
        layout->addWidget(other);
        grid->setDataSource(&source);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
    }

    // Waits in two steps, because a widget gets the keyboard focus only once its window is active.
    // Returns false when either wait runs out, so callers wrap it in QVERIFY and stop before
    // sending keys that would go nowhere.
    bool focusGrid()
    {
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        grid->setFocus();
        return QTest::qWaitFor([&] { return grid->hasFocus(); });
    }

    // Reads from the set's current record, so the answer depends on where the test has left the
    // set. After a move, the same call gives another row's text.
    QString value(const char* field) const
    {
        return QString::fromStdString(set.fieldByName(field).asString());
    }
};

}  // namespace

// Qt Test runs the private slots as test functions, in the order declared. A slot whose name ends
// in _data is not run as a test: it supplies the rows for the slot of the same name without the
// ending. Each test builds its own set and widgets, so none depends on what an earlier one left.
class TstDBGrid : public QObject {
    Q_OBJECT
private slots:
    void modelFollowsRecordSetChangesConsistently();
    void currentRowIsTheRecordSetsBothWays();
    void columnsByFieldWithCaptionWidthAndBlankTitle();
    void typingStartsEditEnterPostsEscCancels_data();
    void typingStartsEditEnterPostsEscCancels();
    void refusedEditDropsTheKeySilently();
    void newRowFromInsertKeyOrDownAtLastRow_data();
    void newRowFromInsertKeyOrDownAtLastRow();
    void failingPostKeepsRowInEntryWithOneMessage_data();
    void failingPostKeepsRowInEntryWithOneMessage();
    void untouchedNewRowIsDroppedWhenFocusLeaves_data();
    void untouchedNewRowIsDroppedWhenFocusLeaves();
    void modalWindowOpenedFromTheGridIsNeitherExitNorEnter_data();
    void modalWindowOpenedFromTheGridIsNeitherExitNorEnter();
    void focusPassingThroughTheGridsFrameIsNoExit();
    void droppedNewRowLeavesTheRowItWasStartedFrom_data();
    void droppedNewRowLeavesTheRowItWasStartedFrom();
    void eventOrderUnderFocusMovesAndTab();
    void throwingColumnExitKeepsColumnAndFocus();
    void keyHooksChangeOrSwallowKeys();
    void openEditorKeepsTypedTextWhenAnotherFieldChanges();
    void lookupButtonShownOnItsColumnAndClicked();
    void deleteAsksForConfirmation_data();
    void deleteAsksForConfirmation();
    void cellPaintingHookReadsThePaintedRow();
    void editorHonoursFieldSize();
    void editorAppliesTheFieldsEditMask_data();
    void editorAppliesTheFieldsEditMask();
    void severalRowsChosenWithCtrlAndShift_data();
    void severalRowsChosenWithCtrlAndShift();
};

// Drives the model without a view, so that row signals and cell texts are checked apart from the
// focus and editing rules of the grid.
void TstDBGrid::modelFollowsRecordSetChangesConsistently()
{
    ds::RecordSet set;
    ds::DataSource source("dts", &set);
    fw::RecordSetModel model;
    // Attached before the model has a data source, so it watches the first load as well. It checks
    // the model's signals against its contents at each change and reports an inconsistency as a
    // test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDataSource(&source);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    set.setData(people(3));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.index(1, 1).data().toString(), QString("Bruno"));

    set.moveTo(1);
    // The new row takes index 1 and pushes Bruno to 2. The arguments of rowsInserted are parent,
    // first and last, so at(0).at(1) is the first row inserted by the first signal, here 1.
    set.insert();  // before row 1
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(model.rowCount(), 4);
    set.fieldByName("NOME").setAsString("Nova");
    QCOMPARE(model.index(1, 1).data().toString(), QString("Nova"));
    // Dropping the new row must be announced as a removal of row 1, after which Bruno is back at
    // index 1. A model that just reset itself would show the right text but leave the removed spy
    // empty.
    set.cancel();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(model.index(1, 1).data().toString(), QString("Bruno"));

    // Appending gives Ana, Bruno, Carla, Fim, so the new row is index 3. Removing row 0 afterwards
    // leaves three rows with Bruno first.
    set.append();
    set.fieldByName("NOME").setAsString("Fim");
    set.post();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.index(3, 1).data().toString(), QString("Fim"));
    set.moveTo(0);
    set.remove();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 1).data().toString(), QString("Bruno"));

    // Display-text handlers are what the cells show.
    set.close();
    QCOMPARE(model.rowCount(), 0);
    // Set on the field while the set is closed, so the check after the next load also shows that
    // the handler outlives closing and reloading.
    set.fieldByName("NOME").setOnGetText(
        [](ds::Field& f, std::string& text, bool) { text = "<" + f.asString() + ">"; });
    set.setData(people(2));
    QCOMPARE(model.index(0, 1).data().toString(), QString("<Ana>"));

    // Another set behind the same data source.
    ds::RecordSet other;
    other.setData(people(5));
    // The model has to follow the data source, not the set it first found there. Setting null
    // afterwards must empty the model, and it also detaches the local set, which is destroyed
    // before source because it was declared later.
    source.setDataSet(&other);
    QCOMPARE(model.rowCount(), 5);
    source.setDataSet(nullptr);
    QCOMPARE(model.rowCount(), 0);
}

// Follows one position from both sides: the set moves to 2 and the grid goes along, then Up in the
// grid takes the set to 1 and a click takes it to 0.
void TstDBGrid::currentRowIsTheRecordSetsBothWays()
{
    Fixture f;
    QVERIFY(f.focusGrid());
    QCOMPARE(f.grid->currentIndex().row(), 0);
    f.set.moveTo(2);
    QCOMPARE(f.grid->currentIndex().row(), 2);
    QTest::keyClick(f.grid, Qt::Key_Up);
    QCOMPARE(f.set.recNo(), 1);
    // visualRect() is in viewport coordinates, so the click has to go to the viewport and not to
    // the grid widget itself.
    const QRect cell = f.grid->visualRect(f.grid->model()->index(0, 1));
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(f.set.recNo(), 0);
    QCOMPARE(f.grid->selectedIndex(), 1);
    QCOMPARE(f.grid->selectedFieldName(), QString("NOME"));
    // A reload keeps the grid on the set's (first) row.
    f.set.setData(people(4));
    QCOMPARE(f.grid->currentIndex().row(), 0);
    QCOMPARE(f.grid->model()->rowCount(), 4);
}

void TstDBGrid::columnsByFieldWithCaptionWidthAndBlankTitle()
{
    Fixture f;
    QCOMPARE(f.grid->gridColumnCount(), 2);  // no columns defined: the set's visible fields
    QCOMPARE(f.grid->model()->headerData(0, Qt::Horizontal).toString(), QString("Código"));

    // The first column added replaces the ones taken from the set's fields: after three calls the
    // count is 3, not 5. Columns keep the order in which they were added, so NOME is now column 0
    // and CODIGO column 1.
    f.grid->addColumn("NOME", "Nome da pessoa", 150);
    f.grid->addColumn("codigo");
    f.grid->addColumn("FALTA");
    QCOMPARE(f.grid->gridColumnCount(), 3);
    QCOMPARE(f.grid->model()->headerData(0, Qt::Horizontal).toString(), QString("Nome da pessoa"));
    QCOMPARE(f.grid->columnWidth(0), 150);
    QCOMPARE(f.grid->model()->index(1, 1).data().toString(), QString("002"));
    QCOMPARE(f.grid->model()->index(1, 2).data().toString(), QString());  // a field the set lacks

    // Field names match without regard to case, both when the column was added as "codigo" and in
    // this search. A field with no column gives -1, so a caller has to check the result before
    // using it as a column index.
    QCOMPARE(fw::IndiceCol(*f.grid, "CODIGO"), 1);
    QCOMPARE(fw::IndiceCol(*f.grid, "nome"), 0);
    QCOMPARE(fw::IndiceCol(*f.grid, "NMFANTCLIE"), -1);

    // The blank title wins over the caption: column 1 has "4" set but shows an empty header.
    f.grid->setColumnCaption(1, "4");
    f.grid->setColumnTitleBlank(1, true);
    QCOMPARE(f.grid->model()->headerData(1, Qt::Horizontal).toString(), QString());

    // A width the user drags is kept across a reload.
    f.grid->horizontalHeader()->resizeSection(0, 90);
    f.set.setData(people(2));
    QCOMPARE(f.grid->columnWidth(0), 90);
}

// Each row ends the same typed edit with another key. Enter and Down both store "Xy", but only
// Down leaves row 0; Esc brings back the "Ana" that was there before.
void TstDBGrid::typingStartsEditEnterPostsEscCancels_data()
{
    QTest::addColumn<int>("endKey");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Enter posts") << int(Qt::Key_Return) << "Xy";
    QTest::newRow("Esc cancels") << int(Qt::Key_Escape) << "Ana";
    QTest::newRow("Down posts and moves") << int(Qt::Key_Down) << "Xy";
}

void TstDBGrid::typingStartsEditEnterPostsEscCancels()
{
    QFETCH(int, endKey);
    QFETCH(QString, expected);
    // Gathers the messages reported during the test, so an empty list at the end proves that no
    // error was shown. Being declared before the fixture, it is destroyed after it.
    ErrorHost host;
    Fixture f;
    QVERIFY(f.focusGrid());
    f.grid->setSelectedIndex(1);
    // The first character opens the editor and the rest must go to whichever widget then has the
    // focus, hence the helpers that type into the focus instead of key clicks sent to the grid.
    // The editor holds "Xy" and not "AnaXy": typing replaces the old text.
    fwtest::typeIntoFocus("Xy");
    QCOMPARE(f.set.state(), ds::RecordSet::State::Edit);
    QVERIFY(f.grid->isEditorOpen());
    QCOMPARE(f.grid->cellEditor()->text(), QString("Xy"));
    fwtest::keyIntoFocus(Qt::Key(endKey));
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    QVERIFY(!f.grid->isEditorOpen());
    // Reads row 0 by position and not through the current record, because after Down the set
    // stands on row 1.
    QCOMPARE(QString::fromStdString(std::string(f.set.valueAt(0, 1))), expected);
    QCOMPARE(f.set.recNo(), endKey == Qt::Key_Down ? 1 : 0);
    QVERIFY(f.grid->hasFocus());
    QVERIFY(host.errors.isEmpty());
}

void TstDBGrid::refusedEditDropsTheKeySilently()
{
    ErrorHost host;
    Fixture f;
    int tries = 0;
    // Abort refuses the edit without a message. The counter must end at 1: one key press may ask
    // for the edit only once, even though both starting the edit and opening the editor depend on
    // it.
    f.set.beforeEdit = [&](ds::RecordSet&) {
        ++tries;
        throw ds::Abort();
    };
    QVERIFY(f.focusGrid());
    fwtest::typeIntoFocus("7");
    QCOMPARE(tries, 1);
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    QVERIFY(!f.grid->isEditorOpen());
    QCOMPARE(f.value("CODIGO"), QString("001"));
    QVERIFY(host.errors.isEmpty());

    // A refusal with a message is shown once and drops the key as well.
    f.set.beforeEdit = [](ds::RecordSet&) { throw ds::Error("Registro bloqueado."); };
    fwtest::typeIntoFocus("7");
    QCOMPARE(host.errors, QStringList{"Registro bloqueado."});
    QVERIFY(!f.grid->isEditorOpen());
}

void TstDBGrid::newRowFromInsertKeyOrDownAtLastRow_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<int>("newRow");  // -1: no new row
    // Row numbers are those of a three-row set. Insert on row 1 puts the new row at 1, ahead of
    // Bruno; Down on row 2, the last, puts it at 3. With editing off neither key may add a row.
    QTest::newRow("Insert before the current row") << 1 << int(Qt::Key_Insert) << true << 1;
    QTest::newRow("Down at the last row appends") << 2 << int(Qt::Key_Down) << true << 3;
    QTest::newRow("Down elsewhere only moves") << 0 << int(Qt::Key_Down) << true << -1;
    QTest::newRow("Insert with editing off") << 1 << int(Qt::Key_Insert) << false << -1;
    QTest::newRow("Down at the end with editing off") << 2 << int(Qt::Key_Down) << false << -1;
}

void TstDBGrid::newRowFromInsertKeyOrDownAtLastRow()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(bool, editing);
    QFETCH(int, newRow);
    Fixture f;
    f.grid->setEditing(editing);
    QVERIFY(f.focusGrid());
    f.set.moveTo(startRow);
    QTest::keyClick(f.grid, Qt::Key(key));
    // For the cases without a new row it is enough that the set still browses and still has three
    // records.
    if (newRow < 0) {
        QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
        QCOMPARE(f.set.recordCount(), 3);
        return;
    }
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    QCOMPARE(f.set.recordCount(), 4);
    QCOMPARE(f.set.recNo(), newRow);
    QCOMPARE(f.grid->currentIndex().row(), newRow);
    // Down from the untouched new row: at the end it makes no further row; elsewhere the row
    // is dropped as the user moves off it.
    QTest::keyClick(f.grid, Qt::Key_Down);
    // A new row at 3 is the last of four, so Down has nowhere to go and it stays in entry. A new
    // row at 1 has Bruno below it at 2; Down moves there, the untouched row goes, and Bruno ends
    // up current at index 1.
    const bool atEnd = newRow == 3;
    QCOMPARE(f.set.recordCount(), atEnd ? 4 : 3);
    QCOMPARE(f.set.state(), atEnd ? ds::RecordSet::State::Insert : ds::RecordSet::State::Browse);
    if (!atEnd)
        QCOMPARE(f.value("NOME"), QString("Bruno"));
}

void TstDBGrid::failingPostKeepsRowInEntryWithOneMessage_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Up moves off the row") << int(Qt::Key_Up);
    QTest::newRow("Tab to the next row") << int(Qt::Key_Tab);
}

// A post refused by the set's own check must leave everything as it was: the set in Insert, the
// typed code in its field, the grid on the same row and the focus inside the grid. The three keys
// reach the post in different ways but must each give a single message.
void TstDBGrid::failingPostKeepsRowInEntryWithOneMessage()
{
    QFETCH(int, key);
    ErrorHost host;
    Fixture f;
    // Refuses a row without a name. Throwing from beforePost stops the post, and the message is
    // what the host should receive.
    f.set.beforePost = [](ds::RecordSet& s) {
        if (s.fieldByName("NOME").asString().empty())
            throw ds::Error("Nome deve ser informado.");
    };
    QVERIFY(f.focusGrid());
    // Row 2 leaves a neighbour on both sides once the new row is in: Bruno above at 1 for Up,
    // Carla below at 3 for Tab. So both keys really try to leave the row.
    f.set.moveTo(2);
    f.grid->setSelectedIndex(1);
    QTest::keyClick(f.grid, Qt::Key_Insert);
    // Typing a code marks the row as touched. Without that, moving off it would drop the row
    // quietly and the check on the name would never run.
    f.grid->setSelectedIndex(0);
    fwtest::typeIntoFocus("9");  // touched, but without a name
    if (key == Qt::Key_Tab)
        fwtest::keyIntoFocus(Qt::Key_Tab);  // to the name column: no post yet
    fwtest::keyIntoFocus(Qt::Key(key));
    QCOMPARE(host.errors, QStringList{"Nome deve ser informado."});
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    QCOMPARE(f.set.recNo(), 2);
    QCOMPARE(f.grid->currentIndex().row(), 2);
    QCOMPARE(f.value("CODIGO"), QString("9"));
    // The focus may be on the grid itself or on a child such as the cell editor; either counts as
    // still being in the grid.
    QVERIFY(f.grid->hasFocus() || f.grid->isAncestorOf(QApplication::focusWidget()));
}

// The row goes only when the option is on and nothing was typed. Each of the other two cases
// changes one of these conditions, and either change is enough to keep the row.
void TstDBGrid::untouchedNewRowIsDroppedWhenFocusLeaves_data()
{
    QTest::addColumn<bool>("cancelOnExit");
    QTest::addColumn<bool>("touched");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("untouched, option on") << true << false << true;
    QTest::newRow("untouched, option off") << false << false << false;
    QTest::newRow("touched, option on") << true << true << false;
}

void TstDBGrid::untouchedNewRowIsDroppedWhenFocusLeaves()
{
    QFETCH(bool, cancelOnExit);
    QFETCH(bool, touched);
    QFETCH(bool, dropped);
    Fixture f;
    f.grid->setCancelOnExit(cancelOnExit);
    // Inactive and null are values that a correct exit cannot produce here, so the comparisons
    // below also fail if onExit is never called.
    ds::RecordSet::State stateAtExit = ds::RecordSet::State::Inactive;
    QWidget* exitFocus = nullptr;
    f.grid->onExit = [&](fw::DBGrid& g, QWidget* now) {
        stateAtExit = g.dataSet()->state();
        exitFocus = now;
    };
    QVERIFY(f.focusGrid());
    QTest::keyClick(f.grid, Qt::Key_Insert);
    if (touched)
        fwtest::typeIntoFocus("5");
    // A real click on the line edit, so the focus moves as it does for a user and onExit gets the
    // widget that takes it.
    QTest::mouseClick(f.other, Qt::LeftButton);
    QTRY_VERIFY(f.other->hasFocus());
    QCOMPARE(exitFocus, f.other);
    QCOMPARE(f.set.recordCount(), dropped ? 3 : 4);
    QCOMPARE(f.set.state(), dropped ? ds::RecordSet::State::Browse : ds::RecordSet::State::Insert);
    QCOMPARE(stateAtExit, f.set.state());  // the row was dropped before onExit ran
    if (touched)
        QCOMPARE(f.value("CODIGO"), QString("5"));  // the editor's text reached the field on exit
}

void TstDBGrid::modalWindowOpenedFromTheGridIsNeitherExitNorEnter_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("message box over the window") << "box";
    QTest::newRow("dialog with a line edit, child of the grid") << "dialog";
}

void TstDBGrid::modalWindowOpenedFromTheGridIsNeitherExitNorEnter()
{
    // F3 on an untouched new row opens a modal window from the grid's own key event, as a
    // check's message or a search dialog does: the row stays in entry and the grid sees no
    // exit on opening and no enter on coming back.
    QFETCH(QString, window);
    ErrorHost host;
    Fixture f;
    QStringList events;
    f.grid->onEnter = [&](fw::DBGrid&) { events << "enter"; };
    f.grid->onExit = [&](fw::DBGrid&, QWidget*) { events << "exit"; };
    // Starting values that the checks after F3 do not accept, so they fail if the modal window
    // never came up.
    ds::RecordSet::State stateInModal = ds::RecordSet::State::Inactive;
    bool focusInModal = false;
    // The key is passed by reference: setting it to 0 tells the grid that F3 is dealt with and
    // needs no further handling. Other keys return untouched, which lets Insert do its normal
    // work.
    f.grid->onKeyDown = [&](fw::DBGrid& g, int& key, Qt::KeyboardModifiers) {
        if (key != Qt::Key_F3)
            return;
        key = 0;
        // Must exist before exec() is called, because exec() does not return until the window
        // closes. The callback runs while the window is open, notes the state of the set and the
        // place of the focus, and then closes it.
        fwtest::ModalDriver driver([&](QWidget* modal) {
            stateInModal = f.set.state();
            focusInModal = fw::focusTarget() && fw::focusTarget()->window() == modal;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::Ok)->click();
            else
                static_cast<QDialog*>(modal)->accept();
        });
        // The two windows differ in their parent. The box belongs to the grid's window, the dialog
        // to the grid itself, so the dialog's line edit is a descendant of the grid although it
        // lies in another window.
        if (window == QLatin1String("box")) {
            QMessageBox box(QMessageBox::Critical, "Erro", "Produto deve ser informado.", QMessageBox::Ok,
                            g.window());
            box.exec();
        } else {
            QDialog dialog(&g);
            auto* edit = new QLineEdit(&dialog);
            (new QVBoxLayout(&dialog))->addWidget(edit);
            edit->setFocus();
            dialog.exec();
        }
        QVERIFY(driver.ran());
    };
    QVERIFY(f.focusGrid());
    f.set.moveTo(1);
    QTest::keyClick(f.grid, Qt::Key_Insert);
    // Taking the focus has already logged an "enter"; from here on the list shows only what the
    // modal window causes.
    events.clear();
    QTest::keyClick(f.grid, Qt::Key_F3);
    QCOMPARE(stateInModal, ds::RecordSet::State::Insert);
    QVERIFY(focusInModal);      // the focus was in the modal window, and counted there
    f.window.activateWindow();  // as a window manager does when the modal window goes
    QTRY_VERIFY(f.grid->hasFocus());
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    QCOMPARE(f.set.recordCount(), 4);
    // The new row was inserted at 1 and must still be current there, with the set holding four
    // records.
    QCOMPARE(f.set.recNo(), 1);
    QCOMPARE(events, QStringList());
    QVERIFY(host.errors.isEmpty());

    // A move to another control of the same window is still an exit that drops the row.
    QTest::mouseClick(f.other, Qt::LeftButton);
    QTRY_VERIFY(f.other->hasFocus());
    QCOMPARE(events, QStringList{"exit"});
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    QCOMPARE(f.set.recordCount(), 3);
}

void TstDBGrid::focusPassingThroughTheGridsFrameIsNoExit()
{
    // A child window's frame takes the focus on a click on its toolbar and gives it back.
    Fixture f;
    QStringList events;
    f.grid->onEnter = [&](fw::DBGrid&) { events << "enter"; };
    f.grid->onExit = [&](fw::DBGrid&, QWidget*) { events << "exit"; };
    f.window.setFocusPolicy(Qt::ClickFocus);
    QVERIFY(f.focusGrid());
    QTest::keyClick(f.grid, Qt::Key_Insert);
    events.clear();
    // The window is the parent of the grid, not a sibling control. Were this counted as an exit,
    // the untouched new row would be dropped and the set would be back in Browse.
    f.window.setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(f.window.hasFocus());
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    f.grid->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(f.grid->hasFocus());
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    QCOMPARE(events, QStringList());
}

void TstDBGrid::droppedNewRowLeavesTheRowItWasStartedFrom_data()
{
    // how: the way the new row goes; startRow: current row when it was started
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("startKey");
    // The names count rows from 1, while startRow is the record number from 0: "row 2" is startRow
    // 1. In the last case Down appends at index 3, and Esc must lead back to index 2.
    QTest::newRow("Esc on a row inserted before row 2") << "esc" << 1 << int(Qt::Key_Insert);
    QTest::newRow("Esc after typing into it") << "typed esc" << 1 << int(Qt::Key_Insert);
    QTest::newRow("focus leaves the untouched row") << "leave" << 1 << int(Qt::Key_Insert);
    QTest::newRow("Ctrl+Del on the new row") << "delete" << 1 << int(Qt::Key_Insert);
    QTest::newRow("cancelled from code") << "code" << 0 << int(Qt::Key_Insert);
    QTest::newRow("Esc on a row appended by Down") << "esc" << 2 << int(Qt::Key_Down);
}

void TstDBGrid::droppedNewRowLeavesTheRowItWasStartedFrom()
{
    QFETCH(QString, how);
    QFETCH(int, startRow);
    QFETCH(int, startKey);
    ErrorHost host;
    Fixture f;
    QVERIFY(f.focusGrid());
    f.set.moveTo(startRow);
    // The name is kept besides the number, so the test notices if the position is right but
    // another record stands there.
    const QString startName = f.value("NOME");
    QTest::keyClick(f.grid, Qt::Key(startKey));
    QCOMPARE(f.set.state(), ds::RecordSet::State::Insert);
    if (how == QLatin1String("typed esc"))
        fwtest::typeIntoFocus("9");
    // Takes in both "esc" and "typed esc"; in the second the key goes to the open editor, in the
    // first to the grid. The Ctrl+Del branch has no ModalDriver to answer a question, unlike
    // deleteAsksForConfirmation: dropping a new row is expected to ask nothing.
    if (how.endsWith(QLatin1String("esc")))
        fwtest::keyIntoFocus(Qt::Key_Escape);
    else if (how == QLatin1String("leave"))
        QTest::mouseClick(f.other, Qt::LeftButton);
    else if (how == QLatin1String("delete"))
        QTest::keyClick(f.grid, Qt::Key_Delete, Qt::ControlModifier);
    else
        f.set.cancel();
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    QCOMPARE(f.set.recordCount(), 3);
    QCOMPARE(f.set.recNo(), startRow);
    QCOMPARE(f.value("NOME"), startName);
    QCOMPARE(f.grid->currentIndex().row(), startRow);
    QVERIFY(host.errors.isEmpty());
}

// Two rows of two columns make the whole Tab path short enough to list: across row 0, on to row 1,
// across it and out to the line edit. The expected list fixes both which events come and their
// order.
void TstDBGrid::eventOrderUnderFocusMovesAndTab()
{
    Fixture f(2);
    QStringList events;
    QWidget* targetDuringExit = nullptr;
    f.grid->onEnter = [&](fw::DBGrid&) { events << "enter"; };
    // The column is read at the moment of the call, so colExit must still see the old column and
    // colEnter already the new one.
    f.grid->onColExit = [&](fw::DBGrid& g) { events << QString("colExit:%1").arg(g.selectedIndex()); };
    f.grid->onColEnter = [&](fw::DBGrid& g) { events << QString("colEnter:%1").arg(g.selectedIndex()); };
    f.grid->onExit = [&](fw::DBGrid&, QWidget* now) {
        events << "exit:" + (now ? now->objectName() : QString("-"));
        targetDuringExit = fw::focusTarget();
    };
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.other->setFocus();
    QTRY_VERIFY(f.other->hasFocus());
    events.clear();
    // The click lands on column 0, which is already the selected one, so it brings an "enter" and
    // no column events.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {},
                      f.grid->visualRect(f.grid->model()->index(0, 0)).center());
    QTRY_VERIFY(f.grid->hasFocus());
    QCOMPARE(fw::focusTarget(), f.grid);
    QTest::keyClick(f.grid, Qt::Key_Tab);  // column 0 -> 1
    QTest::keyClick(f.grid, Qt::Key_Tab);  // last column -> next row, column 0
    QCOMPARE(f.set.recNo(), 1);
    fwtest::typeIntoFocus("x");  // editor open: it still counts as the grid
    QCOMPARE(fw::focusTarget(), f.grid);
    QTest::keyClick(f.grid->cellEditor(), Qt::Key_Tab);  // row 1: column 0 -> 1
    fwtest::keyIntoFocus(Qt::Key_Tab);                   // last cell of the last row: out of the grid
    QTRY_VERIFY(f.other->hasFocus());
    // The three column moves give three colExit/colEnter pairs, and opening the editor adds
    // nothing. The last Tab leaves from column 1 with "exit:other" alone: going out of the grid is
    // no column exit.
    QCOMPARE(events,
             (QStringList{"enter", "colExit:0", "colEnter:1", "colExit:1", "colEnter:0", "colExit:0",
                          "colEnter:1", "exit:other"}));
    QCOMPARE(targetDuringExit, f.other);
    QCOMPARE(f.set.state(), ds::RecordSet::State::Edit);  // leaving the grid does not post
    QCOMPARE(f.value("CODIGO"), QString("x"));
}

void TstDBGrid::throwingColumnExitKeepsColumnAndFocus()
{
    ErrorHost host;
    Fixture f;
    bool refuse = true;
    int exits = 0;
    // Counts the attempts and refuses them until the flag is cleared. Three are made: Tab, the
    // mouse click and Right. The first two are refused with a message each, which is why exits
    // ends at 3 and the errors at 2.
    f.grid->onColExit = [&](fw::DBGrid&) {
        ++exits;
        if (refuse)
            throw ds::Error("Código inválido.");
    };
    QVERIFY(f.focusGrid());
    fwtest::typeIntoFocus("12");
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QCOMPARE(host.errors, QStringList{"Código inválido."});
    QCOMPARE(f.grid->selectedIndex(), 0);
    QVERIFY(f.grid->hasFocus());
    QCOMPARE(f.value("CODIGO"), QString("12"));  // the check saw the typed text
    // A click on another cell has to pass the same check as Tab, so it must not get round the
    // refusal.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {},
                      f.grid->visualRect(f.grid->model()->index(0, 1)).center());
    QCOMPARE(f.grid->selectedIndex(), 0);
    QCOMPARE(host.errors.size(), 2);
    refuse = false;
    QTest::keyClick(f.grid, Qt::Key_Right);
    QCOMPARE(f.grid->selectedIndex(), 1);
    QCOMPARE(exits, 3);
    QCOMPARE(host.errors.size(), 2);
}

void TstDBGrid::keyHooksChangeOrSwallowKeys()
{
    ErrorHost host;
    Fixture f;
    QList<int> presses;
    // Logs the character as it arrives, before changing it. Lower-case letters become capitals;
    // digits and the control characters 8, 13, 27 and 9 pass; setting 0 swallows the rest. Without
    // the control characters in the list, Backspace, Enter, Esc and Tab would stop working.
    f.grid->onKeyPress = [&](fw::DBGrid&, QChar& key) {
        presses << key.unicode();
        if (key >= 'a' && key <= 'z')
            key = key.toUpper();
        else if (!key.isDigit() && key != QChar(8) && key != QChar(13) && key != QChar(27) && key != QChar(9))
            key = QChar(0);
    };
    f.grid->onKeyDown = [](fw::DBGrid&, int& key, Qt::KeyboardModifiers mods) {
        if (key == Qt::Key_PageDown && (mods & Qt::AltModifier))
            key = 0;
    };
    QVERIFY(f.focusGrid());
    fwtest::typeIntoFocus("-");  // swallowed before any edit starts
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    // Of the five characters, "a" opens the editor as "A", "-" and the space are swallowed, and
    // "b" and "1" follow as "B" and "1", which gives "AB1".
    fwtest::typeIntoFocus("a-b 1");  // first key opens the editor, the rest go through it
    QCOMPARE(f.grid->cellEditor()->text(), QString("AB1"));
    fwtest::keyIntoFocus(Qt::Key_Backspace);
    QCOMPARE(f.grid->cellEditor()->text(), QString("AB"));
    fwtest::keyIntoFocus(Qt::Key_Return);
    QCOMPARE(f.value("CODIGO"), QString("AB"));
    // Each key appears once and in its unchanged form, swallowed ones included. The first '-' is
    // the one typed before the edit. A key passed on by both the grid and its editor would show up
    // twice.
    QCOMPARE(presses, (QList<int>{'-', 'a', '-', 'b', ' ', '1', 8, 13}));

    f.set.moveTo(2);
    // Row 2 is the last one, so the record count would also give away a row added at the end.
    QTest::keyClick(f.grid, Qt::Key_PageDown, Qt::AltModifier);  // swallowed by the key-down hook
    QCOMPARE(f.set.recNo(), 2);
    QCOMPARE(f.set.recordCount(), 3);
    QTest::keyClick(f.grid, Qt::Key_Escape);
    QCOMPARE(presses.last(), 27);
    QVERIFY(host.errors.isEmpty());
}

void TstDBGrid::openEditorKeepsTypedTextWhenAnotherFieldChanges()
{
    ErrorHost host;
    Fixture f;
    // Each character typed into the code clears the name, as a key handler of a screen does.
    f.grid->onKeyPress = [&](fw::DBGrid& g, QChar&) {
        // Clearing the name tells the grid of a field change after each key. If the editor
        // reloaded its text on any change of the record, the characters typed so far would be
        // lost, since they are not yet in the code field.
        if (g.dataSet()->state() != ds::RecordSet::State::Browse)
            g.dataSet()->fieldByName("NOME").clear();
    };
    QVERIFY(f.focusGrid());
    QTest::keyClick(f.grid, Qt::Key_Insert);
    fwtest::typeIntoFocus("12345");
    QCOMPARE(f.grid->cellEditor()->text(), QString("12345"));
    QCOMPARE(f.value("NOME"), QString());

    // A value set from code into the editor's own field replaces the typed text.
    f.set.fieldByName("NOME").setAsString("Nome");
    QCOMPARE(f.grid->cellEditor()->text(), QString("12345"));
    f.set.fieldByName("CODIGO").setAsString("777");
    QCOMPARE(f.grid->cellEditor()->text(), QString("777"));
    // The new character lands after the replaced text, giving "7778". Typing it runs the key hook
    // again, which is why the name is empty at the end although it was set to "Nome" above.
    fwtest::typeIntoFocus("8");
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QCOMPARE(f.value("CODIGO"), QString("7778"));
    QCOMPARE(f.value("NOME"), QString());
    QVERIFY(host.errors.isEmpty());
}

void TstDBGrid::lookupButtonShownOnItsColumnAndClicked()
{
    Fixture f;
    int clicks = 0;
    QString column;
    // Reads the column inside the handler, as a screen would do to tell which lookup to open.
    f.grid->onEditButtonClick = [&](fw::DBGrid& g) {
        ++clicks;
        column = g.selectedFieldName();
    };
    QVERIFY(f.focusGrid());
    QToolButton* button = f.grid->editButton();
    QVERIFY(!button->isVisible());
    // The grid stands on CODIGO already, so marking the column must show the button at once,
    // without waiting for a move of the current cell.
    f.grid->setColumnButton(fw::IndiceCol(*f.grid, "CODIGO"), true);
    QVERIFY(button->isVisible());
    const QRect cell = f.grid->visualRect(f.grid->currentIndex());
    QVERIFY(cell.contains(button->geometry().center()));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(column, QString("CODIGO"));
    QVERIFY(f.grid->hasFocus());  // the button takes no focus
    // Ctrl+Enter is the keyboard's way to the same handler, so the count goes to 2.
    QTest::keyClick(f.grid, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(clicks, 2);

    QTest::keyClick(f.grid, Qt::Key_Right);  // other column: no button
    QVERIFY(!button->isVisible());
    QTest::keyClick(f.grid, Qt::Key_Left);
    QVERIFY(button->isVisible());
    QTest::keyClick(f.grid, Qt::Key_Down);  // follows the current cell
    QVERIFY(f.grid->visualRect(f.grid->currentIndex()).contains(button->geometry().center()));
    f.grid->setColumnButton(0, false);
    QVERIFY(!button->isVisible());
}

void TstDBGrid::deleteAsksForConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("Sim deletes") << "Sim" << 2;
    QTest::newRow("Não keeps") << "Não" << 3;
}

void TstDBGrid::deleteAsksForConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(int, rowsAfter);
    Fixture f;
    QVERIFY(f.focusGrid());
    f.set.moveTo(1);
    QString question;
    // Set up before the key is sent, because the question blocks inside the key click until it is
    // answered. The text is copied out here since the box is gone by the time it is compared.
    fwtest::ModalDriver driver([&](QWidget* box) {
        question = fwtest::labelText(box, "exclus");
        QVERIFY(fwtest::clickButton(box, answer));
    });
    QTest::keyClick(f.grid, Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(driver.ran());
    QVERIFY(!driver.timedOut());
    QCOMPARE(question, QString("Confirma exclusão?"));
    QCOMPARE(f.set.recordCount(), rowsAfter);
    // Both answers leave the set at index 1. With "Sim" Bruno is removed and Carla moves up into
    // his place; with "Não" he is still there.
    QCOMPARE(f.value("NOME"), rowsAfter == 2 ? QString("Carla") : QString("Bruno"));
}

void TstDBGrid::cellPaintingHookReadsThePaintedRow()
{
    Fixture f;
    f.grid->addColumn("CODIGO");
    f.grid->addColumn("NOME");
    QStringList seen;
    int withCanvas = 0;
    // Runs for each painted cell. During the call the grid's set reads as the row being painted,
    // not the current one, so a handler can take any field of that row.
    f.grid->onDrawColumnCell = [&](fw::DBGrid& g, const QRect& rect, int col, const fw::GridColumn& column,
                                   int) {
        if (column.fieldName != "NOME")
            return;
        seen << QString::fromStdString(g.dataSet()->fieldByName("NOME").asString());
        // With one name logged for each row from the top down, the last index in the list is the
        // painted row: after "Bruno" it holds two names, so row 1.
        QCOMPARE(rect, g.visualRect(g.model()->index(seen.size() - 1, col)));
        if (g.canvas()) {
            ++withCanvas;
            g.canvas()->fillRect(rect, Qt::red);
        }
    };
    // The current row is set to 1 first, so that the checks after painting can tell whether the
    // set was put back where it stood.
    f.set.moveTo(1);
    const QImage image = f.grid->viewport()->grab().toImage();
    QCOMPARE(seen, (QStringList{"Ana", "Bruno", "Carla"}));
    QCOMPARE(withCanvas, 3);
    QCOMPARE(f.set.recNo(), 1);  // painting does not move the current row
    QCOMPARE(f.value("NOME"), QString("Bruno"));
    const QRect cell = f.grid->visualRect(f.grid->model()->index(2, 1));
    QCOMPARE(image.pixelColor(cell.center()), QColor(Qt::red));
    QVERIFY(fw::IndiceCol(*f.grid, "NOME") == 1);

    // A failing hook is reported once, not once per cell or repaint.
    ErrorHost host;
    f.grid->onDrawColumnCell = [](fw::DBGrid&, const QRect&, int, const fw::GridColumn&, int) {
        throw ds::Error("Falha ao desenhar.");
    };
    f.grid->viewport()->grab();
    f.grid->viewport()->grab();
    // Two grabs of three rows by two columns could call the failing hook twelve times, yet one
    // message is expected. The check keeps trying for a while, so the report may arrive after the
    // painting is done.
    QTRY_COMPARE(host.errors, QStringList{"Falha ao desenhar."});
}

void TstDBGrid::editorHonoursFieldSize()
{
    Fixture f;
    QVERIFY(f.focusGrid());
    fwtest::typeIntoFocus("1234567");  // CODIGO holds 5 characters
    QCOMPARE(f.grid->cellEditor()->text(), QString("12345"));
    fwtest::keyIntoFocus(Qt::Key_Return);
    QCOMPARE(f.value("CODIGO"), QString("12345"));
}

void TstDBGrid::editorAppliesTheFieldsEditMask_data()
{
    // A mask has three parts split by semicolons: the pattern, whether its literals are stored,
    // and the character shown for an open position. With "99.99", typing 1001 fills 10.01; flag 1
    // stores "10.01", which just fits the five characters of CODIGO, and flag 0 stores "1001".
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("literals saved") << "99.99;1;_"
                                    << "1001"
                                    << "10.01";
    QTest::newRow("literals not saved") << "99.99;0;_"
                                        << "1001"
                                        << "1001";
    QTest::newRow("letters refused by a digit mask") << "0000;0;_"
                                                     << "1a2b"
                                                     << "12";
    QTest::newRow("upper case") << ">LL;0;_"
                                << "sp"
                                << "SP";
    QTest::newRow("inscription, blank space") << "!99999999999999;1; "
                                              << "123"
                                              << "123";
}

void TstDBGrid::editorAppliesTheFieldsEditMask()
{
    QFETCH(QString, mask);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    Fixture f;
    // Set before the editor opens. The new row starts with an empty code, so what is stored comes
    // from the typed keys alone. Positions left open do not stop the post: "0000" with two digits
    // stores "12".
    f.set.fieldByName("CODIGO").setEditMask(mask.toStdString());
    QVERIFY(f.focusGrid());
    QTest::keyClick(f.grid, Qt::Key_Insert);
    fwtest::typeIntoFocus(typed);
    QVERIFY(f.grid->isEditorOpen());
    fwtest::keyIntoFocus(Qt::Key_Return);
    QCOMPARE(f.set.state(), ds::RecordSet::State::Browse);
    QCOMPARE(f.value("CODIGO"), stored);
}

void TstDBGrid::severalRowsChosenWithCtrlAndShift_data()
{
    // steps: "click R", "ctrl R", "shift R" (mouse on row R), "down", "shift+down", "shift+up",
    // "reload"
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("current");
    QTest::newRow("ctrl adds rows") << true << QStringList{"click 0", "ctrl 2", "ctrl 4"}
                                    << QList<int>{0, 2, 4} << 4;
    // Row 2 leaves the choice but stays current, so the current row need not be among the selected
    // ones. In the next case only row 0 is left, and the current row goes there instead.
    QTest::newRow("ctrl takes a chosen row out")
        << true << QStringList{"click 0", "ctrl 2", "ctrl 4", "ctrl 2"} << QList<int>{0, 4} << 2;
    QTest::newRow("ctrl takes them out down to one, which is current")
        << true << QStringList{"click 0", "ctrl 2", "ctrl 2"} << QList<int>{0} << 0;
    // A Ctrl click counts as the last click: the range runs from 3 to 0. Counted from the plain
    // click on 1 it would be just 0 and 1.
    QTest::newRow("shift takes the range from the last click")
        << true << QStringList{"click 1", "ctrl 3", "shift 0"} << QList<int>{0, 1, 2, 3} << 0;
    // The range starts at row 1 and grows to 1, 2, 3; Shift+Up then takes 3 out again and leaves
    // the current row at 2.
    QTest::newRow("shift+down and shift+up from the current row")
        << true << QStringList{"click 1", "shift+down", "shift+down", "shift+up"} << QList<int>{1, 2} << 2;
    QTest::newRow("a plain move ends the choice")
        << true << QStringList{"click 0", "ctrl 2", "down"} << QList<int>{3} << 3;
    QTest::newRow("a reload ends the choice")
        << true << QStringList{"click 0", "ctrl 2", "reload"} << QList<int>{0} << 0;
    QTest::newRow("off: ctrl is a plain click")
        << false << QStringList{"click 0", "ctrl 2", "shift 4"} << QList<int>{4} << 4;
}

void TstDBGrid::severalRowsChosenWithCtrlAndShift()
{
    QFETCH(bool, multi);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, selected);
    QFETCH(int, current);
    Fixture f(5);
    f.grid->setEditing(false);
    f.grid->setMultiSelect(multi);
    QVERIFY(f.focusGrid());
    for (const QString& step : steps) {
        const QStringList parts = step.split(' ');
        // Steps such as "down" have no second part; value(1) then gives an empty string and the
        // row becomes 0, which those steps do not use. Indexing with [1] would run past the end of
        // the list.
        const int row = parts.value(1).toInt();
        const QPoint at = f.grid->visualRect(f.grid->model()->index(row, 1)).center();
        if (parts[0] == "click")
            QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, at);
        else if (parts[0] == "ctrl")
            QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        else if (parts[0] == "shift")
            QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, at);
        else if (parts[0] == "down")
            QTest::keyClick(f.grid, Qt::Key_Down);
        else if (parts[0] == "shift+down")
            QTest::keyClick(f.grid, Qt::Key_Down, Qt::ShiftModifier);
        else if (parts[0] == "shift+up")
            QTest::keyClick(f.grid, Qt::Key_Up, Qt::ShiftModifier);
        else if (parts[0] == "reload")
            f.set.setData(people(5));
    }
    QCOMPARE(f.grid->selectedRows(), selected);
    QCOMPARE(f.set.recNo(), current);
    // What is painted as selected is what is chosen.
    QList<int> shown;
    // The selection model gives the rows in the order of its ranges, not by number, so they are
    // sorted before being compared with selectedRows().
    for (const QModelIndex& i : f.grid->selectionModel()->selectedRows(0))
        shown << i.row();
    std::sort(shown.begin(), shown.end());
    if (selected.size() > 1)
        QCOMPARE(shown, selected);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstDBGrid)
#include "tst_dbgrid.moc"
