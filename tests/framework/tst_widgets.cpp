// The smaller data-aware and plain widgets: label, navigator, page control, flat and lookup
// buttons, the date field and the image routine.

#include "dataset/errors.h"
#include "framework/btn_pesquisa.h"
#include "framework/button_flat.h"
#include "framework/date_edit_plus.h"
#include "framework/dblabel.h"
#include "framework/dbnavigator.h"
#include "framework/grid_routines.h"
#include "framework/page_control.h"
#include "support/gui_driver.h"

#include <QLineEdit>
#include <QPainter>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using fwtest::ErrorHost;

namespace {

// The order of the two rows matters: tests expect "Loja Um" first and "Loja Dois" after one
// next(), and the navigator test relies on row 1 being the last.
ds::Table clients()
{
    ds::Table t({{"CDCLIENTE", ds::FieldType::String, 21}, {"NMFANTCLIE", ds::FieldType::String, 50}});
    t.appendRow({"C1", "Loja Um"});
    t.appendRow({"C2", "Loja Dois"});
    return t;
}

// Shares no field name with clients(), so a label bound to NMFANTCLIE finds nothing here and one
// bound to NMPRODUTO finds nothing there.
ds::Table productsTable()
{
    ds::Table t({{"CDPRODUTO", ds::FieldType::String, 10}, {"NMPRODUTO", ds::FieldType::String, 50}});
    t.appendRow({"P1", "Arroz"});
    return t;
}

}  // namespace

// The slots share no members: each test builds its own sets and widgets, so none depends on what
// another left behind. Qt Test runs a slot once per row of the _data slot with the same name.
class TstWidgets : public QObject {
    Q_OBJECT
private slots:
    void labelShowsTheFieldOfTheCurrentRow();
    void labelNeverFailsWhileSourceAndFieldChange();
    void navigatorEnablesOnlyPossibleMoves();
    void pageControlDisabledPageAndChangeEvent();
    void pageTabShowsItsImage();
    void flatButtonTwoStateGlyph();
    void lookupButtonRunsBeforePesqThenClick_data();
    void lookupButtonRunsBeforePesqThenClick();
    void lookupButtonWithoutClickOpensTheSearch();
    void dateFieldDayNumbers_data();
    void dateFieldDayNumbers();
    void dateFieldInvalidTextIsReportedOnce();
    void insereImagemLeavesTheTransparentColourOut();
};

void TstWidgets::labelShowsTheFieldOfTheCurrentRow()
{
    ds::RecordSet set;
    set.setData(clients());
    // Declared after the set and before the label, so at scope end the label goes first, then the
    // source, then the set.
    ds::DataSource source("dts", &set);
    fw::DBLabel label;
    label.setDataSource(&source);
    // Lower case on purpose: the table declares NMFANTCLIE, so this also checks that field names
    // match without regard to case.
    label.setDataField("nmfantclie");
    QCOMPARE(label.text(), QString("Loja Um"));
    set.next();
    QCOMPARE(label.text(), QString("Loja Dois"));
    set.edit();
    set.fieldByName("NMFANTCLIE").setAsString("Loja Dois Ltda");
    // The label follows the edit as soon as the value is set, before any post; cancel() then has
    // to bring the stored text back.
    QCOMPARE(label.text(), QString("Loja Dois Ltda"));
    set.cancel();
    QCOMPARE(label.text(), QString("Loja Dois"));
    set.close();
    QCOMPARE(label.text(), QString());
}

void TstWidgets::labelNeverFailsWhileSourceAndFieldChange()
{
    ds::RecordSet cdsSeeClient;
    cdsSeeClient.setData(clients());
    ds::RecordSet cdsSeeProduto;
    cdsSeeProduto.setData(productsTable());
    ds::DataSource dtsSeeClient("dtsSeeClient", &cdsSeeClient);
    ds::DataSource dtsSeeProduto("dtsSeeProduto", &cdsSeeProduto);
    fw::DBLabel label;

    label.setDataField("NMFANTCLIE");  // field before any source
    QCOMPARE(label.text(), QString());
    label.setDataSource(&dtsSeeProduto);  // a source whose set lacks the field
    QCOMPARE(label.text(), QString());
    label.setDataField("NMPRODUTO");
    QCOMPARE(label.text(), QString("Arroz"));
    label.setDataField("NMFANTCLIE");  // field first, then source: the view change
    QCOMPARE(label.text(), QString());
    label.setDataSource(&dtsSeeClient);
    QCOMPARE(label.text(), QString("Loja Um"));
    // The label is not touched here. It has to notice that its source now delivers products, which
    // lack NMFANTCLIE, and go blank instead of keeping "Loja Um".
    dtsSeeClient.setDataSet(&cdsSeeProduto);  // the source's set changes under the label
    QCOMPARE(label.text(), QString());
    dtsSeeClient.setDataSet(&cdsSeeClient);
    QCOMPARE(label.text(), QString("Loja Um"));
    label.setDataField({});
    QCOMPARE(label.text(), QString());

    // Set and source destroyed before the label: it forgets them and shows nothing.
    label.setDataField("NMFANTCLIE");
    {
        // Held by pointers so that the test picks the order of destruction: the set first, while
        // the source still refers to it, then the source, while the label still refers to that.
        auto set = std::make_unique<ds::RecordSet>();
        set->setData(clients());
        auto source = std::make_unique<ds::DataSource>("tmp", set.get());
        label.setDataSource(source.get());
        QCOMPARE(label.text(), QString("Loja Um"));
        set.reset();
        QCOMPARE(label.text(), QString());
        source.reset();
    }
    // The source no longer exists, so the label must give null here and not the old pointer.
    QCOMPARE(label.dataSource(), nullptr);
}

void TstWidgets::navigatorEnablesOnlyPossibleMoves()
{
    ErrorHost host;
    ds::RecordSet set;
    ds::DataSource source("dts", &set);
    fw::DBNavigator nav;
    nav.setDataSource(&source);
    // Gives one digit per button in the order First, Prior, Next, Last, 1 meaning enabled. On the
    // first of two rows that is "0011": nothing lies before the row, but Next and Last can move.
    auto enabled = [&] {
        QString s;
        for (auto b :
             {fw::DBNavigator::First, fw::DBNavigator::Prior, fw::DBNavigator::Next, fw::DBNavigator::Last})
            s += nav.button(b)->isEnabled() ? '1' : '0';
        return s;
    };
    QCOMPARE(enabled(), QString("0000"));  // closed
    set.setData(clients());
    QCOMPARE(enabled(), QString("0011"));
    QTest::mouseClick(nav.button(fw::DBNavigator::Next), Qt::LeftButton);
    // recNo() counts from zero, so 1 is the second and last row; that is why the states turn round
    // to "1100".
    QCOMPARE(set.recNo(), 1);
    QCOMPARE(enabled(), QString("1100"));
    nav.setEnabled(false);
    QCOMPARE(enabled(), QString("0000"));
    nav.setEnabled(true);
    // Enabling the navigator again must restore the states that fit the row, not switch all four
    // buttons on.
    QCOMPARE(enabled(), QString("1100"));

    // A move the set refuses is shown once and leaves the row.
    set.edit();
    set.fieldByName("NMFANTCLIE").setAsString("");
    // The hook throws whatever the row holds, so the refusal comes from here and not from the
    // blank name set above.
    set.beforePost = [](ds::RecordSet&) { throw ds::Error("Nome deve ser informado."); };
    // Moving off a row in edit has to post it first, which runs the hook. The error must end up in
    // host.errors and not escape through Qt's event handling, which does not support exceptions
    // passing through it.
    QTest::mouseClick(nav.button(fw::DBNavigator::First), Qt::LeftButton);
    QCOMPARE(host.errors, QStringList{"Nome deve ser informado."});
    QCOMPARE(set.recNo(), 1);
    // Still in Edit, so the user can correct the value or cancel; the refused move has not dropped
    // the change.
    QCOMPARE(set.state(), ds::RecordSet::State::Edit);
}

void TstWidgets::pageControlDisabledPageAndChangeEvent()
{
    fw::TCustomPageControl98 pgc;
    auto* tshPadrao = new fw::TTabSheet(&pgc, "Produto por Cliente");
    auto* tshCliProduto = new fw::TTabSheet(&pgc, "Cliente por Produto");
    int changes = 0;
    // Counts the change events and checks that the new page is already active when the handler
    // runs. The second page is the one expected, as the test's single successful click goes there.
    pgc.onChange = [&](fw::TCustomPageControl98& p) {
        ++changes;
        QCOMPARE(p.activePage(), tshCliProduto);
    };
    pgc.resize(400, 300);
    pgc.show();
    // The clicks below are aimed with tabRect(), so the window has to be up and its tabs laid out
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&pgc));
    QCOMPARE(pgc.activePage(), tshPadrao);
    QCOMPARE(tshCliProduto->caption(), QString("Cliente por Produto"));

    // Set on the page, not on the tab bar: the control has to carry the state over to the tab at
    // index 1.
    tshCliProduto->setEnabled(false);
    QVERIFY(!pgc.tabBar()->isTabEnabled(1));
    QTest::mouseClick(pgc.tabBar(), Qt::LeftButton, {}, pgc.tabBar()->tabRect(1).center());
    QCOMPARE(pgc.activePage(), tshPadrao);
    QCOMPARE(changes, 0);

    tshCliProduto->setEnabled(true);
    QVERIFY(pgc.tabBar()->isTabEnabled(1));
    QTest::mouseClick(pgc.tabBar(), Qt::LeftButton, {}, pgc.tabBar()->tabRect(1).center());
    QCOMPARE(pgc.activePage(), tshCliProduto);
    QCOMPARE(changes, 1);

    // From code: no change event, and a disabled page can still be made active.
    tshPadrao->setEnabled(false);
    pgc.SetActivePage(tshPadrao);
    QCOMPARE(pgc.activePage(), tshPadrao);
    // Still the 1 from the user's click: SetActivePage() switched the page without raising
    // onChange.
    QCOMPARE(changes, 1);
}

void TstWidgets::pageTabShowsItsImage()
{
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    // Samples the centre pixel of the icon. A null icon gives an invalid QColor, which equals
    // neither red nor blue, so a missing picture cannot pass for one of them.
    auto colourOf = [](const QIcon& icon) {
        return icon.isNull() ? QColor() : icon.pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    fw::TCustomPageControl98 pgc;
    auto* first = new fw::TTabSheet(&pgc, "Produto por Cliente");
    auto* second = new fw::TTabSheet(&pgc, "Cliente por Produto");
    second->setImageIndex(1);  // before the list exists: shown once it comes
    QVERIFY(pgc.tabIcon(1).isNull());
    pgc.setImages({QIcon(red), QIcon(blue)});
    // The first page has no image index yet, so the arrival of the list must not give it picture 0
    // by default.
    QVERIFY(pgc.tabIcon(0).isNull());
    QCOMPARE(colourOf(pgc.tabIcon(1)), QColor(Qt::blue));
    first->setImageIndex(0);
    QCOMPARE(colourOf(pgc.tabIcon(0)), QColor(Qt::red));
    // An index outside the list shows no picture; a page added later shows its own.
    second->setImageIndex(2);
    QVERIFY(pgc.tabIcon(1).isNull());
    // Made without a parent and given its index before it joins, so the picture can be looked up
    // no earlier than addPage().
    auto* third = new fw::TTabSheet;
    third->setImageIndex(1);
    pgc.addPage(third, "Terceira");
    QCOMPARE(colourOf(pgc.tabIcon(2)), QColor(Qt::blue));
}

void TstWidgets::flatButtonTwoStateGlyph()
{
    // A strip of two 16x16 pictures side by side: x 0 to 15 stays green for the normal state, x 16
    // to 31 turns gray for the disabled one.
    QPixmap glyph(32, 16);
    glyph.fill(Qt::green);
    {
        // The inner block ends the painter before the pixmap is handed on; a pixmap should not be
        // copied while it is being painted on.
        QPainter p(&glyph);
        p.fillRect(16, 0, 16, 16, Qt::gray);
    }
    fw::TButtonFlat button;
    button.setGlyph(glyph, 2);
    button.setHint("Filtrar");
    QCOMPARE(button.toolTip(), QString("Filtrar"));
    // The strip is 32 wide and holds 2 states, so one picture is 32 / 2 = 16 wide.
    QCOMPARE(button.iconSize(), QSize(16, 16));
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QVERIFY(button.autoRaise());
    const QImage normal = button.icon().pixmap(16, 16, QIcon::Normal).toImage();
    const QImage disabled = button.icon().pixmap(16, 16, QIcon::Disabled).toImage();
    QCOMPARE(normal.pixelColor(8, 8), QColor(Qt::green));
    QCOMPARE(disabled.pixelColor(8, 8), QColor(Qt::gray));
}

void TstWidgets::lookupButtonRunsBeforePesqThenClick_data()
{
    QTest::addColumn<bool>("keepFlag");
    QTest::addColumn<bool>("beforeThrows");
    QTest::addColumn<QString>("calls");
    QTest::newRow("flag left as it came") << true << false << "before,click";
    QTest::newRow("flag cleared") << false << false << "before";
    // keepFlag has no effect in this row, because the handler throws before it assigns the flag.
    // The flag therefore stays true, and the click must be held back by the exception alone.
    QTest::newRow("before-lookup fails") << true << true << "before";
}

void TstWidgets::lookupButtonRunsBeforePesqThenClick()
{
    QFETCH(bool, keepFlag);
    QFETCH(bool, beforeThrows);
    QFETCH(QString, calls);
    ErrorHost host;
    QWidget window;
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 10, 100, 22);
    auto* btn = new fw::TBtnPesquisa(&window);
    btn->setAssociate(edit);
    btn->setTitle("Estado");
    btn->setEmptyError("Não há estado cadastrado.");
    QCOMPARE(btn->Associate(), edit);
    // QRect::right() is left + width - 1, here 10 + 100 - 1 = 109, so the button starts at 110,
    // directly against the edit with no gap or overlap.
    QCOMPARE(btn->geometry().left(), edit->geometry().right() + 1);
    QStringList seen;
    btn->OnBeforePesq = [&](fw::TBtnPesquisa& sender, bool& flag) {
        QCOMPARE(&sender, btn);
        // The flag has to arrive as true, so a handler that leaves it alone lets the click go
        // ahead.
        QVERIFY(flag);
        seen << "before";
        if (beforeThrows)
            throw ds::Error("Servidor indisponível.");
        flag = keepFlag;
    };
    btn->OnClick = [&](fw::TBtnPesquisa&) { seen << "click"; };
    window.show();
    QTest::mouseClick(btn, Qt::LeftButton);
    QCOMPARE(seen.join(','), calls);
    QCOMPARE(host.errors, beforeThrows ? QStringList{"Servidor indisponível."} : QStringList{});
}

void TstWidgets::lookupButtonWithoutClickOpensTheSearch()
{
    ds::RecordSet set;
    ds::DataSource source("dts", &set);
    // The set is open but has no rows, which is the case that brings up the empty-error text
    // instead of a list.
    set.setData(ds::Table({{"CDCLIENTE", ds::FieldType::String, 21}}));
    fw::TBtnPesquisa btn;
    btn.setDataSource(&source);
    btn.setTitle("Prospect");
    btn.setEmptyError("Não há prospect cadastrado.");
    QString shown;
    // Has to exist before the click: the message box is modal, so mouseClick() does not return
    // until the driver has pressed OK.
    fwtest::ModalDriver driver([&](QWidget* box) {
        shown = fwtest::labelText(box, "prospect");
        QVERIFY(fwtest::clickButton(box, "OK"));
    });
    btn.show();
    QTest::mouseClick(&btn, Qt::LeftButton);
    // Tells a box that never appeared or was not answered in time apart from one that showed the
    // wrong text.
    QVERIFY(driver.ran() && !driver.timedOut());
    QCOMPARE(shown, QString("Não há prospect cadastrado."));
}

void TstWidgets::dateFieldDayNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("day");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("weekday");
    QTest::newRow("empty") << "" << 0 << false << "";
    // Day numbers count from 31/12/1899 as day 1, which leaves 0 free to mean no date. The digits
    // are typed as day, month and year without separators.
    QTest::newRow("day one") << "31121899" << 1 << true << "Domingo";
    QTest::newRow("a Friday") << "01032024" << 45352 << true << "Sexta";
    // 29/02/2024 is 45351 and 01/03/2024 is 45352, so the pair also checks that the leap day is
    // counted.
    QTest::newRow("leap day") << "29022024" << 45351 << true << "Quinta";
    QTest::newRow("no such day") << "31022024" << 0 << false << "";
    QTest::newRow("incomplete") << "0103" << 0 << false << "";
}

void TstWidgets::dateFieldDayNumbers()
{
    QFETCH(QString, typed);
    QFETCH(int, day);
    QFETCH(bool, valid);
    QFETCH(QString, weekday);
    fw::TDateEditPlus dep;
    dep.show();
    dep.setFocus();
    // The digits must go in from the first position, or day, month and year would land in the
    // wrong places.
    dep.setCursorPosition(0);
    QTest::keyClicks(&dep, typed);
    QCOMPARE(dep.GetDate(), day);
    QCOMPARE(dep.isValidDate(), valid);
    QCOMPARE(dep.weekdayText(), weekday);
    // The text is blue exactly when the date is valid; comparing the two booleans covers both
    // directions in one line.
    QCOMPARE(dep.palette().color(QPalette::Text) == QColor(Qt::blue), valid);
    if (valid) {
        // The way back: a field given the day number must show the same text as the one that was
        // typed into.
        fw::TDateEditPlus other;
        other.SetDate(day);
        QCOMPARE(other.text(), dep.text());
    }
    dep.SetDate(0);
    QCOMPARE(dep.GetDate(), 0);
    QVERIFY(dep.isEmptyDate());
    QCOMPARE(dep.weekdayText(), QString());
}

void TstWidgets::dateFieldInvalidTextIsReportedOnce()
{
    ErrorHost host;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* dep = new fw::TDateEditPlus(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(dep);
    layout->addWidget(other);
    int exits = 0;
    // CheckValidDate() throws ds::Abort on a bad date, as the direct call below shows, so the
    // field has to catch that around onExit.
    dep->onExit = [&](fw::TDateEditPlus& d) {
        ++exits;
        d.CheckValidDate();
    };
    window.show();
    window.activateWindow();
    // Qt gives keyboard focus to widgets of the active window, so without this wait the focus
    // changes below might not happen.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    dep->setFocus();
    dep->setCursorPosition(0);
    QTest::keyClicks(dep, "31022024");
    other->setFocus();
    QTRY_COMPARE(exits, 1);
    QCOMPARE(host.errors, QStringList{"Data inválida: 31/02/2024."});
    QTRY_VERIFY(dep->hasFocus());  // put back in the field
    // A direct call reports again and throws, which makes the second error. Reporting once
    // therefore means once per exit, not once per bad text.
    QVERIFY_THROWS_EXCEPTION(ds::Abort, dep->CheckValidDate());
    QCOMPARE(host.errors.size(), 2);

    dep->SetDate(0);
    dep->CheckValidDate();  // empty passes
    dep->SetDate(45352);
    dep->CheckValidDate();
    QCOMPARE(host.errors.size(), 2);
}

void TstWidgets::insereImagemLeavesTheTransparentColourOut()
{
    // The lowest byte is red, then green, then blue: 0x8080 has red 0x80, green 0x80 and blue 0,
    // which is (128, 128, 0).
    const QColor olive = fw::colorFromBgr(0x8080);
    QCOMPARE(olive, QColor(128, 128, 0));
    QPixmap mark(4, 4);
    mark.fill(olive);
    {
        QPainter p(&mark);
        // Leaves a one-pixel olive border around a 2x2 yellow middle at (1, 1) to (2, 2), so kept
        // and dropped colours can be told apart.
        p.fillRect(1, 1, 2, 2, Qt::yellow);
    }
    QImage cell(20, 10, QImage::Format_RGB32);
    cell.fill(Qt::white);
    {
        QPainter p(&cell);
        fw::InsereImagem(p, QRect(0, 0, 20, 10), mark, olive);
    }
    // Centred: the mark's 4x4 square starts at (8, 3).
    QCOMPARE(cell.pixelColor(9, 4), QColor(Qt::yellow));
    QCOMPARE(cell.pixelColor(8, 3), QColor(Qt::white));  // olive border left out
    QCOMPARE(cell.pixelColor(0, 0), QColor(Qt::white));
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstWidgets)
#include "tst_widgets.moc"
