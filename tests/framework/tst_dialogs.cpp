// The lookup dialogs, driven the way a person would: typing into the search box, keys, clicks.

#include "framework/dialogs.h"
#include "support/gui_driver.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <functional>
#include <utility>

using fwtest::ModalDriver;

namespace {

// Supplies the rows most tests here count by position: zero-based, P1 is row 0, P2 row 1, P3 row
// 2, P'4 row 3 and P5 row 4. Reordering them changes the expected picks, record numbers and check
// marks. Two names start with "Café" so that a filter can leave more than one row, and the quote
// in P'4 exercises the quoting of returned keys.
ds::Table products()
{
    ds::Table t({{"CDARVPROD", ds::FieldType::String, 20},
                 {"NMPRODUTO", ds::FieldType::String, 50},
                 {"CDPRODUTO", ds::FieldType::String, 10}});
    t.appendRow({"10.01", "Açúcar cristal", "P1"});
    t.appendRow({"10.02", "Café torrado", "P2"});
    t.appendRow({"20.01", "Feijão preto", "P3"});
    t.appendRow({"20.02", "Arroz", "P'4"});
    t.appendRow({"30.01", "Café solúvel", "P5"});
    return t;
}

// The product set and its data source, fresh for each test that declares one. The set is declared
// first because the source takes its address, and members are built in declaration order.
struct Lookup {
    ds::RecordSet set{"cdsPesqProduto"};
    ds::DataSource source{"dtsPesqProduto", &set};
    Lookup()
    {
        set.setData(products());
        // The key column is hidden, so the lists show the code in column 0 and the name in column
        // 1, while the tests can still read the key from the current row.
        set.fieldByName("CDPRODUTO").setVisible(false);
        // The search-by-column test finds its column by this label, not by the field name.
        set.fieldByName("NMPRODUTO").setDisplayLabel("Nome");
    }
    // Reads from the set's current row, so after a dialog closes it tells which row the dialog
    // left the set on.
    QString value(const char* field) const
    {
        return QString::fromStdString(set.fieldByName(field).asString());
    }
};

// Names over every character from U+0080 to U+017F and texts beyond them (Greek, Cyrillic,
// decomposed accents, compatibility forms, marks out of canonical order, characters outside the
// BMP, malformed UTF-8), repeated with a row number up to `rows` rows: more rows than the
// dialog folds in one pass while it waits, so the first key meets rows not folded yet.
ds::Table foldingNames(int rows)
{
    std::vector<std::string> names;
    for (char16_t c = 0x80; c < 0x180; ++c)
        names.push_back(QStringLiteral("N%1x").arg(QChar(c)).toStdString());
    for (const char* name :
         {"Ελληνικά ΣΊΣΥΦΟΣ", "Москва Ёлка", "e\u0301cole Cafe\u0301", "\uFB01lial \uFF21\uFF22",
          "stra\u00DFe STRASSE", "\u0130stanbul", "\u01C4emal \u01C5", "A\u030Angstro\u0308m",
          "a\u0323\u0302 a\u0302\u0323", "\u1E69 s\u0307\u0323", "1\u00BD \u0149", "日本語",
          "\U0001F600 smile", "Ma\u00F1ana \u00C6sir"})
        names.push_back(name);
    // Raw bytes that are not valid UTF-8. A hex escape takes in every hex digit that follows it,
    // so the character after each one must not be a hex digit unless it belongs to the byte.
    for (const char* bad : {"bad \xC3( byte", "over \xC0\x80long", "surrogate \xED\xA0\x80", "cut \xC3"})
        names.push_back(bad);
    ds::Table t({{"CODIGO", ds::FieldType::String, 10}, {"NOME", ds::FieldType::String, 50}});
    // Names repeat in a cycle: 256 single-character names, 14 texts and 4 malformed ones make 274,
    // so row 274 has the name of row 0 again. The row number in CODIGO keeps such rows distinct,
    // which lets a comparison notice a wrong or misplaced row.
    for (int r = 0; r < rows; ++r) {
        const std::string code = std::to_string(r);
        t.appendRow({code, names[static_cast<std::size_t>(r) % names.size()]});
    }
    return t;
}

// Runs `action` on the dialog whose list paints first, from within that paint (before the
// dialog's idle work begins).
class OnFirstListPaint : public QObject {
public:
    // An empty action installs no filter, so a caller can create the object unconditionally and
    // switch it off by passing nullptr.
    explicit OnFirstListPaint(std::function<void(QWidget*)> action) : m_action(std::move(action))
    {
        if (m_action)
            qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A table view paints through its viewport, a child widget, so the paint event arrives at
        // an object whose parent is the one named "list".
        if (m_action && event->type() == QEvent::Paint && watched->parent()
            && watched->parent()->objectName() == QLatin1String("list")) {
            // The action is taken out and the filter removed before the call, because the action
            // types into the dialog and can cause further paints. Without this, a nested paint
            // would start the action again.
            const auto action = std::exchange(m_action, nullptr);
            qApp->removeEventFilter(this);
            action(static_cast<QWidget*>(watched)->window());
        }
        // The event is passed on in all cases, so the list still paints normally after the action
        // has run.
        return false;
    }

private:
    std::function<void(QWidget*)> m_action;
};

// Both helpers depend on the object names the dialogs give their widgets; findChild returns null
// when no child has that name and type.
QLineEdit* searchBox(QWidget* dialog) { return dialog->findChild<QLineEdit*>("search"); }
QTableView* list(QWidget* dialog) { return dialog->findChild<QTableView*>("list"); }

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table of rows for the test with the same name, which then runs once per row.
class TstDialogs : public QObject {
    Q_OBJECT
private slots:
    void pesquisarPicksTheChosenRow_data();
    void pesquisarPicksTheChosenRow();
    void pesquisarCancelLeavesTheRow();
    void typeAheadNarrowsAndWidensStepByStep();
    void typeAheadMatchesTheFoldedTextOfEveryRow_data();
    void typeAheadMatchesTheFoldedTextOfEveryRow();
    void emptyListShowsTheCaptionsText_data();
    void emptyListShowsTheCaptionsText();
    void pesquisarOpensAClosedQueryThroughItsOpener();
    void pesquisaListaStartsWithTheListCheckedAndReturnsIt_data();
    void pesquisaListaStartsWithTheListCheckedAndReturnsIt();
    void pesquisaListaCancelLeavesTheList();
    void procuraFindsNextIgnoringCaseAndAccents();
    void foldIgnoresCaseAndAccents();
};

void TstDialogs::pesquisarPicksTheChosenRow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("downs");
    QTest::addColumn<QString>("picked");
    QTest::newRow("type-ahead without accents") << "cafe" << 0 << "P2";
    // "cafe" leaves P2 and P5 with the first one current, so a single Down reaches P5.
    QTest::newRow("type-ahead then Down") << "cafe" << 1 << "P5";
    QTest::newRow("by code column") << "20.0" << 1 << "P'4";
    // With an empty search box all five rows stay listed, and two Downs from row 0 reach row 2,
    // P3.
    QTest::newRow("no typing picks the current row") << "" << 2 << "P3";
}

void TstDialogs::pesquisarPicksTheChosenRow()
{
    QFETCH(QString, typed);
    QFETCH(int, downs);
    QFETCH(QString, picked);
    Lookup l;
    QString title;
    int shownRows = -1;
    // The driver is created before Pesquisar because that call returns only once the dialog is
    // closed. The lambda copies what it needs into locals, and the checks follow after the call.
    ModalDriver driver([&](QWidget* dialog) {
        title = dialog->windowTitle();
        QTest::keyClicks(searchBox(dialog), typed);
        shownRows = list(dialog)->model()->rowCount();
        // The arrow keys go to the search box, not the list: a user can move through the rows
        // without leaving the text being typed.
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(searchBox(dialog), Qt::Key_Down);
        QTest::keyClick(searchBox(dialog), Qt::Key_Return);
    });
    QVERIFY(fw::Pesquisar(l.source, "Produto|Não há produto cadastrado.", false, true));
    QVERIFY(driver.ran() && !driver.timedOut());
    QCOMPARE(title, QString("Produto"));
    QCOMPARE(l.value("CDPRODUTO"), picked);
    if (typed == "cafe")
        QCOMPARE(shownRows, 2);
}

void TstDialogs::typeAheadNarrowsAndWidensStepByStep()
{
    // Each step's list against the rows that hold the search box's text: typing on narrows,
    // Backspace widens, a text that does not hold the previous one searches every row again,
    // and no text spans two columns.
    Lookup l;
    QStringList steps;
    ModalDriver driver([&](QWidget* dialog) {
        QLineEdit* box = searchBox(dialog);
        // Records one step as the box's text, "=" and the listed names joined by "+". A step that
        // leaves no row ends right after the "=", as in "2001=".
        const auto shown = [&] {
            QStringList names;
            for (int r = 0; r < list(dialog)->model()->rowCount(); ++r)
                names << list(dialog)->model()->index(r, 1).data().toString();
            steps << box->text() + "=" + names.join('+');
        };
        for (const char* key : {"c", "a", "f", "e", " ", "s"}) {
            QTest::keyClicks(box, key);
            shown();
        }
        // Five Backspaces take "cafe s" back to "c", passing each shorter text on the way.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(box, Qt::Key_Backspace);
            shown();
        }
        // Selecting everything makes the "2" replace "c". The new text does not contain the old
        // one, so the rows left by "c" are no basis for it: Feijão preto and Arroz were not among
        // them.
        box->selectAll();
        QTest::keyClicks(box, "20");
        shown();
        QTest::keyClicks(box, "01");  // "2001": the code is "20.01"
        shown();
        box->setText("01 a");  // the end of a code and the start of its name: no row
        shown();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QVERIFY(!fw::Pesquisar(l.source, "Produto", false, true));
    QVERIFY(driver.ran());
    const QString withC = "Açúcar cristal+Café torrado+Café solúvel";  // "açúCAr" holds "ca" too
    const QString cafe = "Café torrado+Café solúvel";
    QCOMPARE(steps,
             (QStringList{"c=" + withC, "ca=" + withC, "caf=" + cafe, "cafe=" + cafe, "cafe =" + cafe,
                          "cafe s=Café solúvel", "cafe =" + cafe, "cafe=" + cafe, "caf=" + cafe,
                          "ca=" + withC, "c=" + withC, "20=Feijão preto+Arroz", "2001=", "01 a="}));
}

// Cancelling by Escape and by button must both leave the set's current row alone.
void TstDialogs::pesquisarCancelLeavesTheRow()
{
    Lookup l;
    // Starts away from row 0, so a dialog that put the set back on its first row would be noticed.
    l.set.moveTo(3);
    ModalDriver esc([&](QWidget* dialog) {
        // Moves the list to another row before cancelling, which shows that moving in the list
        // does not by itself move the set.
        QTest::keyClick(searchBox(dialog), Qt::Key_Down);
        QTest::keyClick(searchBox(dialog), Qt::Key_Escape);
    });
    QVERIFY(!fw::Pesquisar(l.source, "Produto", false, true));
    QVERIFY(esc.ran());
    QCOMPARE(l.set.recNo(), 3);
    // A failing QVERIFY returns from the function it stands in, here only the lambda, so the test
    // goes on and checks the driver's outcome separately.
    ModalDriver button([&](QWidget* dialog) { QVERIFY(fwtest::clickButton(dialog, "Cancelar")); });
    QVERIFY(!fw::Pesquisar(l.source, "Produto", false, true));
    QVERIFY(button.ran());
    QCOMPARE(l.set.recNo(), 3);
}

void TstDialogs::emptyListShowsTheCaptionsText_data()
{
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Pesquisar") << false << "Produto|Não há produto cadastrado."
                               << "Não há produto cadastrado.";
    QTest::newRow("PesquisaLista") << true << "Estado|Não há estado cadastrado para o país informado."
                                   << "Não há estado cadastrado para o país informado.";
    QTest::newRow("caption without empty text") << true << "Operador Responsável"
                                                << "Nenhum registro encontrado.";
}

// With no rows to choose from, the driver meets a message box instead of the lookup dialog. Both
// entry points must return false, and PesquisaLista must leave the caller's selection as it was.
void TstDialogs::emptyListShowsTheCaptionsText()
{
    QFETCH(bool, multi);
    QFETCH(QString, caption);
    QFETCH(QString, expected);
    ds::RecordSet set;
    // The table has a column but no rows, so the set has data that is empty.
    set.setData(ds::Table({{"CODIGO", ds::FieldType::String, 5}}));
    ds::DataSource source("dts", &set);
    QString shown;
    QString title;
    ModalDriver driver([&](QWidget* box) {
        title = box->windowTitle();
        // Only the first five characters of the expected text, such as "Nenhu", are used to find
        // the label; the full text is compared after the call.
        shown = fwtest::labelText(box, expected.left(5));
        QVERIFY(fwtest::clickButton(box, "OK"));
    });
    QString selection = "'X'";
    const bool result = multi ? fw::PesquisaLista(source, "CODIGO", caption, false, selection)
                              : fw::Pesquisar(source, caption, false, true);
    QVERIFY(!result);
    QVERIFY(driver.ran() && !driver.timedOut());
    QCOMPARE(shown, expected);
    // The title is the part of the caption before the bar. A caption without a bar is its own
    // first section, so "Operador Responsável" is expected whole.
    QCOMPARE(title, caption.section('|', 0, 0));
    QCOMPARE(selection, QString("'X'"));
}

// The query has fields but no data until its opener runs. The dialog must run the opener exactly
// once and then list and search the rows it loaded.
void TstDialogs::pesquisarOpensAClosedQueryThroughItsOpener()
{
    ds::RecordSet query("qryPesqCliente");
    query.addField({"CDCLIENTE", ds::FieldType::String, 21});
    query.addField({"NMFANTCLIE", ds::FieldType::String, 50});
    ds::DataSource source("dtsPesqCliente", &query);
    int opened = 0;
    fw::registerOpener(&query, [&] {
        ++opened;
        ds::Table t({{"CDCLIENTE", ds::FieldType::String, 21}, {"NMFANTCLIE", ds::FieldType::String, 50}});
        t.appendRow({"C1", "Loja Um"});
        t.appendRow({"C2", "Loja Dois"});
        query.setData(std::move(t));
    });
    ModalDriver driver([&](QWidget* dialog) {
        QTest::keyClicks(searchBox(dialog), "dois");
        QVERIFY(fwtest::clickButton(dialog, "OK"));
    });
    // The result is kept in a variable so that the opener is unregistered before any check can
    // return early. The opener refers to locals of this function and must not stay registered
    // after they are gone.
    const bool picked =
        fw::Pesquisar(source, "Cliente|Cliente não cadastrado para operador informado.", false, true);
    fw::unregisterOpener(&query);
    QVERIFY(picked);
    QCOMPARE(opened, 1);
    QCOMPARE(QString::fromStdString(query.fieldByName("CDCLIENTE").asString()), QString("C2"));
}

void TstDialogs::typeAheadMatchesTheFoldedTextOfEveryRow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("atFirstPaint");  // typed as the list first paints, before any row is folded
    QTest::addColumn<bool>("multiPick");
    QTest::newRow("one ASCII letter") << "e" << true << false;
    QTest::newRow("sharp s as ss") << "SS" << true << false;
    QTest::newRow("dotted capital I") << "ista" << true << false;
    QTest::newRow("accented search text") << "Éc" << true << false;
    QTest::newRow("ligature and fullwidth") << "fi" << true << false;
    QTest::newRow("fraction and apostrophe n") << "1\u2044" << true << false;
    QTest::newRow("letters without decomposition") << "\u00E6s" << true << false;
    QTest::newRow("Greek final and capital sigma") << "σισ" << true << false;
    QTest::newRow("Cyrillic") << "ёл" << true << false;
    // This text is two UTF-16 units and the test grows the text by one unit at a time, so its
    // first step searches for half a character.
    QTest::newRow("outside the BMP") << "\U0001F600" << true << false;
    QTest::newRow("malformed bytes shown replaced") << "\uFFFD" << true << false;
    QTest::newRow("lone surrogate") << QString(QChar(0xD83D)) << true << false;
    QTest::newRow("Latin Extended-A") << "\u0142\u0111" << true << false;
    // The test joins a row's texts with a newline, so this matches a code ending in 7 followed by
    // a name starting with N. Row 7, shown as "Nº 7" with a name "N…x", is one of them.
    QTest::newRow("row code and name") << "7\nn" << true << false;
    QTest::newRow("multi-pick list") << "ana" << true << true;
    // Here the typing starts when the driver gets the dialog, not inside the first paint, so some
    // rows may already be folded.
    QTest::newRow("while the rows are being folded") << "Ñan" << false << false;
    QTest::newRow("multi-pick while folding") << "ss" << false << true;
}

void TstDialogs::typeAheadMatchesTheFoldedTextOfEveryRow()
{
    // After each key, the list holds exactly the rows whose shown texts, joined and folded, hold
    // the folded search text, in the set's order: whether the dialog has folded no row yet, some
    // or all of them.
    QFETCH(QString, typed);
    QFETCH(bool, atFirstPaint);
    QFETCH(bool, multiPick);
    ds::RecordSet set("cdsNomes");
    ds::DataSource source("dtsNomes", &set);
    set.setData(foldingNames(20000));
    // A display-text handler (failing on some rows) is what the list shows and searches.
    set.fieldByName("CODIGO").setOnGetText([](ds::Field& f, std::string& text, bool) {
        const std::string code = f.asString();
        if (code.size() > 1 && code.back() == '9')
            throw ds::Error("sem texto");
        text = "Nº " + code;
    });
    QStringList failures;
    int checkedSteps = 0;
    // Types the text one unit at a time and compares the list after each step with a plain search
    // over all rows. The expected rows come from what the list showed before the first key, so the
    // display handler and its failures are already part of them.
    const auto typeAndCompare = [&](QWidget* dialog) {
        QAbstractItemModel* shown = list(dialog)->model();
        const auto rowText = [&](int r) {
            return shown->index(r, 0).data().toString() + '\n' + shown->index(r, 1).data().toString();
        };
        QStringList rows, folded;  // every row's shown texts, joined, before any key
        for (int r = 0; r < shown->rowCount(); ++r) {
            rows << rowText(r);
            folded << fw::foldForSearch(rows.back());
        }
        for (qsizetype k = 1; k <= typed.size(); ++k) {
            const QString text = typed.left(k);
            // Characters below U+0100 are sent as keys, others are set as text. The two mix within
            // one search because setText leaves the cursor at the end, where the next key is
            // added.
            if (text.back().unicode() < 0x100 && text.back() != '\n')
                QTest::keyClicks(searchBox(dialog), QString(text.back()));
            else
                searchBox(dialog)->setText(text);  // what a keyboard cannot type here
            // Spaces and line ends around the text do not count: after "7\n" the same rows are
            // expected as after "7".
            const QString wanted = fw::foldForSearch(text.trimmed());
            QStringList expected, got;
            for (qsizetype r = 0; r < rows.size(); ++r) {
                if (wanted.isEmpty() || folded[r].contains(wanted))
                    expected << rows[r];
            }
            for (int r = 0; r < shown->rowCount(); ++r)
                got << rowText(r);
            // Whole rows are compared in order, so a message with two equal counts means different
            // rows or a different order. Differences are collected instead of checked here, so
            // that all steps run and the dialog still gets closed.
            if (got != expected)
                failures << QStringLiteral("\"%1\": %2 rows, expected %3")
                                .arg(text)
                                .arg(got.size())
                                .arg(expected.size());
            ++checkedSteps;
        }
    };
    // Must exist before the dialog opens in order to catch its first paint. When the row asks for
    // later typing, the null action leaves it idle and the driver does the typing.
    OnFirstListPaint firstPaint(atFirstPaint ? std::function<void(QWidget*)>(typeAndCompare) : nullptr);
    ModalDriver driver([&](QWidget* dialog) {
        if (!atFirstPaint)
            typeAndCompare(dialog);
        QTest::keyClick(searchBox(dialog), Qt::Key_Escape);
    });
    QString selection;
    if (multiPick)
        QVERIFY(!fw::PesquisaLista(source, "CODIGO", "Nomes", false, selection));
    else
        QVERIFY(!fw::Pesquisar(source, "Nomes", false, true));
    QVERIFY(driver.ran() && !driver.timedOut());
    // Proves that the comparison ran for every unit of the text. If the list had never painted,
    // the failures would be empty although nothing had been checked.
    QCOMPARE(checkedSteps, typed.size());
    QCOMPARE(failures, QStringList());
}

void TstDialogs::pesquisaListaStartsWithTheListCheckedAndReturnsIt_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("actions");  // "t:<text>" type, "space" toggle current, "all", "none", "down"
    QTest::addColumn<QString>("after");
    QTest::newRow("pre-checked kept") << "'P2','P3'"
                                      << ""
                                      << "'P2','P3'";
    // P1 comes before P2 although it was checked later: the returned keys follow the order of the
    // rows.
    QTest::newRow("toggle the first row") << "'P2'"
                                          << "space"
                                          << "'P1','P2'";
    QTest::newRow("quote doubled") << ""
                                   << "t:arroz,space"
                                   << "'P''4'";
    // "all" checks only the rows the filter shows, and P1, checked before but filtered out, keeps
    // its mark.
    QTest::newRow("all of the filtered rows") << "'P1'"
                                              << "t:CAFE,all"
                                              << "'P1','P2','P5'";
    QTest::newRow("none clears") << "'P1','P5'"
                                 << "none"
                                 << "";
    // The unquoted P1 makes the whole text invalid. Had P2 still been taken from it, Space on row
    // 1 would have unchecked P2 instead of checking it.
    QTest::newRow("malformed list starts empty") << "P1,'P2"
                                                 << "down,space"
                                                 << "'P2'";
}

void TstDialogs::pesquisaListaStartsWithTheListCheckedAndReturnsIt()
{
    QFETCH(QString, before);
    QFETCH(QString, actions);
    QFETCH(QString, after);
    Lookup l;
    QList<bool> checkedAtStart;
    ModalDriver driver([&](QWidget* dialog) {
        QTableView* view = list(dialog);
        // The marks are read before any action, so they show what the dialog made of the incoming
        // list.
        for (int r = 0; r < view->model()->rowCount(); ++r)
            checkedAtStart << (view->model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked);
        // Commas separate the actions, so a text to type cannot contain one. An empty string gives
        // no actions, and the dialog is simply accepted.
        for (const QString& a : actions.split(',', Qt::SkipEmptyParts)) {
            if (a.startsWith("t:")) {
                QTest::keyClicks(searchBox(dialog), a.mid(2));
            } else if (a == "down") {
                QTest::keyClick(searchBox(dialog), Qt::Key_Down);
            } else if (a == "space") {
                // Space has to reach the list to toggle the current row; in the search box it
                // would be typed as text.
                view->setFocus();
                QTest::keyClick(view, Qt::Key_Space);
            } else {
                QVERIFY(fwtest::clickButton(dialog, a == "all" ? "Marcar todos" : "Desmarcar todos"));
            }
        }
        QVERIFY(fwtest::clickButton(dialog, "OK"));
    });
    QString selection = before;
    QVERIFY(fw::PesquisaLista(l.source, "CDPRODUTO", "Produto|Não há produto cadastrado.", false, selection));
    QVERIFY(driver.ran() && !driver.timedOut());
    QCOMPARE(selection, after);
    // P2 and P3 are rows 1 and 2, hence the two marks in the middle.
    if (before == "'P2','P3'")
        QCOMPARE(checkedAtStart, (QList<bool>{false, true, true, false, false}));
}

void TstDialogs::pesquisaListaCancelLeavesTheList()
{
    Lookup l;
    ModalDriver driver([&](QWidget* dialog) {
        // Checks every row first, so the selection could differ from 'P3' only if the cancelled
        // marks were written back.
        QVERIFY(fwtest::clickButton(dialog, "Marcar todos"));
        QVERIFY(fwtest::clickButton(dialog, "Cancelar"));
    });
    QString selection = "'P3'";
    QVERIFY(!fw::PesquisaLista(l.source, "CDPRODUTO", "Produto", false, selection));
    QVERIFY(driver.ran());
    QCOMPARE(selection, QString("'P3'"));
}

// Unlike the lookups, this dialog moves the set itself while it is open, so the record number is
// read after each click.
void TstDialogs::procuraFindsNextIgnoringCaseAndAccents()
{
    Lookup l;
    QList<int> rowsFound;
    QString notFound;
    ModalDriver driver([&](QWidget* dialog) {
        auto* column = dialog->findChild<QComboBox*>("column");
        QCOMPARE(column->count(), 2);  // the hidden key column is not offered
        column->setCurrentIndex(column->findText("Nome"));
        QTest::keyClicks(dialog->findChild<QLineEdit*>("text"), "CAFE");
        for (int i = 0; i < 3; ++i) {
            QVERIFY(fwtest::clickButton(dialog, "Localizar próximo"));
            rowsFound << l.set.recNo();
        }
        QLineEdit* text = dialog->findChild<QLineEdit*>("text");
        // Without clearing, the box would hold "CAFEbanana".
        text->clear();
        QTest::keyClicks(text, "banana");
        // The second driver is set up before the click, because the click opens a message box on
        // top of the dialog and returns only after that box is closed. It also receives the outer
        // dialog, which is still open at that moment.
        ModalDriver box(
            [&](QWidget* message) {
                notFound = fwtest::labelText(message, "encontrado");
                QVERIFY(fwtest::clickButton(message, "OK"));
            },
            dialog);
        QVERIFY(fwtest::clickButton(dialog, "Localizar próximo"));
        QVERIFY(box.ran());
        QVERIFY(fwtest::clickButton(dialog, "Fechar"));
    });
    fw::Procura(l.set);
    QVERIFY(driver.ran() && !driver.timedOut());
    QCOMPARE(rowsFound, (QList<int>{1, 4, 1}));  // wraps past the end
    QCOMPARE(notFound, QString("Texto não encontrado."));
    // The failed search for "banana" leaves the set on the row found last.
    QCOMPARE(l.set.recNo(), 1);
}

// Pins the fold to a literal result. The test over all rows uses the same function to work out its
// expected rows, so it shows that the list agrees with the fold, not what the fold yields.
void TstDialogs::foldIgnoresCaseAndAccents()
{
    QCOMPARE(fw::foldForSearch("Açúcar SOLÚVEL Feijão"), QString("acucar soluvel feijao"));
}

// Creates the application object the widgets need and runs the slots. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
