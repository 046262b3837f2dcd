// Lookups, keyboard handling and the inscription display on the screen "Produto por Cliente",
// end to end: the real host and module against a real appserver on SQLite, driven by real key
// events sent to the focused widget (the grid, or its open cell editor) and by the real modal
// search dialogs.

#include "screen_harness.h"

#include "framework/grid_routines.h"
#include "framework/settings.h"
#include "support/gui_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using testpxr::Harness;
using State = ds::RecordSet::State;

namespace {

// What a grid's model shows in column `field` of every row, joined by commas.
QString shown(fw::DBGrid* grid, const char* field, int role = Qt::DisplayRole)
{
    const int col = fw::IndiceCol(*grid, QString::fromLatin1(field));
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, col).data(role).toString();
    return out.join(QLatin1Char(','));
}

// A product without clients (row 3 of the product list) and a second client of P1, of the other
// inscription type.
const char* const kMoreSql =
    "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('P4', '400', 'Rebite');"
    "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1');";

// What a search dialog showed, and how it was answered.
struct SearchSeen {
    QString title;
    QStringList names;  // column 1 of its list (the name), in order
};

// Answers the next search dialog: notes its title and list, types `search` into its search box
// and presses Enter, which picks the first row left; an empty `search` cancels it.
std::unique_ptr<fwtest::ModalDriver> answerSearch(SearchSeen& seen, const QString& search)
{
    return std::make_unique<fwtest::ModalDriver>([&seen, search](QWidget* dialog) {
        seen.title = dialog->windowTitle();
        auto* list = dialog->findChild<QTableView*>(QStringLiteral("list"));
        for (int r = 0; list && r < list->model()->rowCount(); ++r)
            seen.names << list->model()->index(r, 1).data().toString();
        if (search.isEmpty()) {
            fwtest::clickButton(dialog, QStringLiteral("Cancelar"));
            return;
        }
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("search"));
        QTest::keyClicks(box, search);
        QTest::keyClick(box, Qt::Key_Return);
    });
}

// Waits until the window a modal dialog was opened from is active again and the focus is back
// in `grid`. Offscreen nothing activates it again: the test does, as a window manager does.
bool focusBackIn(fw::DBGrid* grid)
{
    if (!QTest::qWaitFor([] { return QApplication::activeWindow() != nullptr; }, 300))
        grid->window()->activateWindow();
    return QTest::qWaitFor(
        [grid] {
            QWidget* w = QApplication::focusWidget();
            return !QApplication::activeModalWidget() && w && (w == grid || grid->isAncestorOf(w));
        },
        2000);
}

QString value(ds::RecordSet* set, const char* field)
{
    return QString::fromStdString(set->fieldByName(field).asString());
}

}  // namespace

class tst_Lookups : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent_data();
    void inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent();
    void editingALookedUpInscriptionKeepsTheDigitsAndSaves();

    void lookupButtonFillsTheNewRowThenItPosts_data();
    void lookupButtonFillsTheNewRowThenItPosts();
    void cancelledLookupChangesNothing();
    void emptySearchListShowsItsMessageBox_data();
    void emptySearchListShowsItsMessageBox();
    void wholeInscriptionTypedDigitByDigitIsFoundAndNamed_data();
    void wholeInscriptionTypedDigitByDigitIsFoundAndNamed();
    void typedCodeThenAPickThenTabKeepsThePick();

    void keyColumnsTakeOnlyWhatAKeyHolds_data();
    void keyColumnsTakeOnlyWhatAKeyHolds();
    void altPageKeysMoveBetweenMasterAndDetail_data();
    void altPageKeysMoveBetweenMasterAndDetail();
    void searchCommandFindsInTheFocusedList_data();
    void searchCommandFindsInTheFocusedList();

private:
    // Starts the server (fixture plus `moreSql`) and the host, opens the screen with every
    // active client listed.
    bool open(const QString& moreSql = {});
    QStringList errors() const { return h->window()->shownErrors(); }
    // Shows `page` and clicks row `masterRow` of its master grid, then the detail grid's cell
    // (`detailRow`, `detailCol`); returns the detail grid.
    fw::DBGrid* showDetail(int page, int masterRow, int detailRow = 0, int detailCol = 1);

    std::unique_ptr<Harness> h;
    fw::TfrmPadraoGrid* s = nullptr;
};

void tst_Lookups::init() { h = std::make_unique<Harness>(); }

void tst_Lookups::cleanup()
{
    s = nullptr;
    h.reset();
    QVERIFY(!QApplication::activeModalWidget());
}

bool tst_Lookups::open(const QString& moreSql)
{
    QString error;
    if (!h->startServer(&error, moreSql) || !h->startHost(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    h->openScreen();
    s = h->screen();
    return s && errors().isEmpty() && h->set("dbgPadrao")->recordCount() == 3;
}

fw::DBGrid* tst_Lookups::showDetail(int page, int masterRow, int detailRow, int detailCol)
{
    if (page == 1)
        h->clickTab(1);
    h->clickCell(h->grid(page == 0 ? "dbgPadrao" : "dbgSeeProduto"), masterRow, 1);
    fw::DBGrid* detail = h->grid(page == 0 ? "dbgProdutoClie" : "dbgCliProduto");
    h->clickCell(detail, detailRow, detailCol);
    return detail;
}

// --- Inscription display --------------------------------------------------------------------

void tst_Lookups::inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<QString>("shownList");
    const QString clients = QStringLiteral("11.222.333/0001-81,22.333.444/0001-50,123.456.789-09");
    const QString clientsOfP1 = QStringLiteral("11.222.333/0001-81,123.456.789-09");
    QTest::newRow("client list, CNPJ current") << 0 << 0 << clients;
    QTest::newRow("client list, CPF current") << 0 << 2 << clients;
    QTest::newRow("clients of a product, CNPJ current") << 1 << 0 << clientsOfP1;
    QTest::newRow("clients of a product, CPF current") << 1 << 1 << clientsOfP1;
}

void tst_Lookups::inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent()
{
    QFETCH(int, page);
    QFETCH(int, currentRow);
    QFETCH(QString, shownList);
    QVERIFY(open(QStringLiteral("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1');")));
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* grid = h->grid(page == 0 ? "dbgPadrao" : "dbgCliProduto");
    h->clickCell(grid, currentRow, 1);
    QCOMPARE(grid->dataSet()->recNo(), currentRow);
    QCOMPARE(shown(grid, "NRINSJURCLIE"), shownList);
    // What an editor would get is what is stored: the digits.
    QCOMPARE(shown(grid, "NRINSJURCLIE", Qt::EditRole),
             QString(shownList).remove(QRegularExpression("[./-]")));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

void tst_Lookups::editingALookedUpInscriptionKeepsTheDigitsAndSaves()
{
    QVERIFY(open());
    fw::DBGrid* g = showDetail(1, 1);  // P2 "200", whose one client is C1
    ds::RecordSet* set = g->dataSet();
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    SearchSeen seen;
    auto pick = answerSearch(seen, QStringLiteral("Gama"));
    QTest::mouseClick(g->editButton(), Qt::LeftButton);
    QVERIFY(pick->ran());
    QCOMPARE(g->model()->index(set->recNo(), 0).data().toString(), QStringLiteral("123.456.789-09"));

    QVERIFY(focusBackIn(g));
    fwtest::keyIntoFocus(Qt::Key_F2);
    QVERIFY(g->isEditorOpen());
    QCOMPARE(g->cellEditor()->text(), QStringLiteral("12345678909"));
    fwtest::keyIntoFocus(Qt::Key_Return);  // writes the editor's text and posts
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Browse);
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3 C3/P2"));
}

// --- Lookup buttons -------------------------------------------------------------------------

void tst_Lookups::lookupButtonFillsTheNewRowThenItPosts_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("fields");  // copied into the row, in the dialog's field order
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("stored");
    QTest::newRow("product of a client")
        << 0 << 2 << "Arruela"
        << "Produto" << QStringList{"Parafuso", "Porca", "Arruela", "Rebite"}
        << QStringList{"CDARVPROD", "NMPRODUTO", "CDPRODUTO"} << QStringList{"300", "Arruela", "P3"}
        << "C1/P1 C1/P2 C2/P3 C3/P1 C3/P3";
    // Active clients by trade name: the inactive C9 is never offered.
    QTest::newRow("client of a product")
        << 1 << 3 << "Beta"
        << "Cliente" << QStringList{"Alfa Comércio", "Beta Serviços", "Gama Pessoa"}
        << QStringList{"CDCLIENTE", "NRINSJURCLIE", "NMFANTCLIE", "IDTPIJURCLIE"}
        << QStringList{"C2", "22333444000150", "Beta Serviços", "J"} << "C1/P1 C1/P2 C2/P3 C2/P4 C3/P1";
}

void tst_Lookups::lookupButtonFillsTheNewRowThenItPosts()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(QString, search);
    QFETCH(QString, title);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, values);
    QFETCH(QString, stored);
    QVERIFY(open(QString::fromLatin1(kMoreSql)));
    fw::DBGrid* g = showDetail(page, masterRow);
    ds::RecordSet* set = g->dataSet();
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    QCOMPARE(set->state(), State::Insert);
    QVERIFY(g->editButton()->isVisible());

    SearchSeen seen;
    auto pick = answerSearch(seen, search);
    QTest::mouseClick(g->editButton(), Qt::LeftButton);
    QVERIFY(pick->ran());
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.names, listed);
    QCOMPARE(set->state(), State::Insert);
    QStringList got;
    for (const QString& f : fields)
        got << value(set, qPrintable(f));
    QCOMPARE(got, values);
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3 C3/P1"));

    QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Browse);
    QCOMPARE(h->storedPairs(), stored);
}

void tst_Lookups::cancelledLookupChangesNothing()
{
    QVERIFY(open());
    fw::DBGrid* g = showDetail(0, 0);
    ds::RecordSet* set = g->dataSet();
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    SearchSeen seen;
    auto cancel = answerSearch(seen, QString());
    QTest::mouseClick(g->editButton(), Qt::LeftButton);
    QVERIFY(cancel->ran());
    QCOMPARE(set->state(), State::Insert);
    QVERIFY(!set->modified());
    QCOMPARE(value(set, "CDARVPROD"), QString());
    QVERIFY(errors().isEmpty());
}

void tst_Lookups::emptySearchListShowsItsMessageBox_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("a branch without products") << 0 << "Produto"
                                               << "Não há produto cadastrado.";
    QTest::newRow("no active client") << 1 << "Cliente"
                                      << "Cliente não cadastrado para operador informado.";
}

void tst_Lookups::emptySearchListShowsItsMessageBox()
{
    QFETCH(int, page);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QVERIFY(open());
    fw::DBGrid* g = showDetail(page, 0);
    ds::RecordSet* set = g->dataSet();
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    if (page == 0)
        h->settings()->set(QString::fromLatin1(fw::settings::FiliProc),
                           QStringLiteral("99"));  // no product there
    else
        h->execute(QStringLiteral("UPDATE CLIENTE SET IDCLIEATIV = 'N'"));

    QString seenTitle, seenText;
    fwtest::ModalDriver ok([&](QWidget* box) {
        seenTitle = box->windowTitle();
        if (auto* mb = qobject_cast<QMessageBox*>(box))
            seenText = mb->text();
        fwtest::clickButton(box, QStringLiteral("OK"));
    });
    QTest::mouseClick(g->editButton(), Qt::LeftButton);
    QVERIFY(ok.ran());
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenText, text);
    QCOMPARE(set->state(), State::Insert);
    QVERIFY(!set->modified());
    QVERIFY(errors().isEmpty());
}

// --- Typing into the key columns ------------------------------------------------------------

void tst_Lookups::wholeInscriptionTypedDigitByDigitIsFoundAndNamed_data()
{
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<bool>("insertCommand");
    QTest::newRow("after the insert command") << 1 << true;
    QTest::newRow("first digit into an empty list") << 3 << false;
}

void tst_Lookups::wholeInscriptionTypedDigitByDigitIsFoundAndNamed()
{
    QFETCH(int, masterRow);
    QFETCH(bool, insertCommand);
    QVERIFY(open(QString::fromLatin1(kMoreSql)));
    fw::DBGrid* g = showDetail(1, masterRow, 0, 0);
    ds::RecordSet* set = g->dataSet();
    if (insertCommand)
        QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    else
        QVERIFY(set->isEmpty());
    fwtest::typeIntoFocus(QStringLiteral("12345678909"));
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(g->cellEditor()->text(), QStringLiteral("12345678909"));
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(value(set, "NRINSJURCLIE"), QStringLiteral("12345678909"));
    QCOMPARE(value(set, "NMFANTCLIE"), QStringLiteral("Gama Pessoa"));
    QCOMPARE(value(set, "CDCLIENTE"), QStringLiteral("C3"));

    // A digit typed into the inscription again clears the name until the next check.
    fwtest::keyIntoFocus(Qt::Key_Backtab);
    fwtest::typeIntoFocus(QStringLiteral("1"));
    QCOMPARE(value(set, "NMFANTCLIE"), QString());
    QCOMPARE(g->cellEditor()->text(), QStringLiteral("1"));
}

void tst_Lookups::typedCodeThenAPickThenTabKeepsThePick()
{
    QVERIFY(open());
    fw::DBGrid* g = showDetail(0, 2, 0, 0);
    ds::RecordSet* set = g->dataSet();
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(QStringLiteral("9"));
    QVERIFY(g->isEditorOpen());
    SearchSeen seen;
    auto pick = answerSearch(seen, QStringLiteral("Arruela"));
    QTest::mouseClick(g->editButton(), Qt::LeftButton);
    QVERIFY(pick->ran());
    // The dialog took the focus from the editor, which wrote "9"; the pick replaced it.
    QCOMPARE(value(set, "CDARVPROD"), QStringLiteral("300"));
    QVERIFY(focusBackIn(g));
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(value(set, "CDARVPROD"), QStringLiteral("300"));
    QCOMPARE(value(set, "NMPRODUTO"), QStringLiteral("Arruela"));
}

void tst_Lookups::keyColumnsTakeOnlyWhatAKeyHolds_data()
{
    // start: "insert" (the insert command), "stored" (a stored row's key cell) or "empty" (the
    // key cell of an empty list); then `typed`, each character sent to the focused widget ("\b"
    // Backspace). text: what the key cell then holds (its editor when open); state of the set.
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("rows");
    const int ins = int(State::Insert), browse = int(State::Browse);
    QTest::newRow("product code: small letters arrive capital, others dropped") << 0 << 1 << "insert"
                                                                                << "a-b c1ç"
                                                                                << "ABC1" << ins << 2;
    QTest::newRow("product code: Backspace while inserting") << 0 << 1 << "insert"
                                                             << "12\b"
                                                             << "1" << ins << 2;
    QTest::newRow("product code: nothing typed edits a stored row") << 0 << 0 << "stored"
                                                                    << "9\b"
                                                                    << "100" << browse << 2;
    QTest::newRow("inscription: letters dropped") << 1 << 0 << "insert"
                                                  << "1a2-3"
                                                  << "123" << ins << 3;
    QTest::newRow("inscription: a digit starts a row in an empty list") << 1 << 3 << "empty"
                                                                        << "7"
                                                                        << "7" << ins << 1;
    QTest::newRow("inscription: a letter starts nothing") << 1 << 3 << "empty"
                                                          << "x"
                                                          << "" << browse << 0;
    QTest::newRow("inscription: Backspace starts nothing") << 1 << 3 << "empty"
                                                           << "\b"
                                                           << "" << browse << 0;
    QTest::newRow("inscription: a digit on a stored row is dropped") << 1 << 0 << "stored"
                                                                     << "5"
                                                                     << "11222333000181" << browse << 2;
}

void tst_Lookups::keyColumnsTakeOnlyWhatAKeyHolds()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, state);
    QFETCH(int, rows);
    QVERIFY(open(QString::fromLatin1(kMoreSql)));
    fw::DBGrid* g = showDetail(page, masterRow, 0, 0);
    ds::RecordSet* set = g->dataSet();
    if (start == QLatin1String("insert"))
        QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    for (QChar c : typed) {
        if (c == QLatin1Char('\b'))
            fwtest::keyIntoFocus(Qt::Key_Backspace);
        else if (c.unicode() > 0x7f)  // no key of its own in the test keyboard: sent as text
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c), {});
        else
            fwtest::typeIntoFocus(QString(c));
    }
    const char* key = page == 0 ? "CDARVPROD" : "NRINSJURCLIE";
    QCOMPARE(g->isEditorOpen() ? g->cellEditor()->text() : value(set, key), text);
    QCOMPARE(int(set->state()), state);
    QCOMPARE(set->recordCount(), rows);
    QVERIFY(errors().isEmpty());
}

void tst_Lookups::altPageKeysMoveBetweenMasterAndDetail_data()
{
    // from: the grid with the focus; key pressed there; to: the grid with the focus afterwards
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("emptied");  // SQL run before the screen opens
    QTest::addColumn<QString>("to");
    const int alt = int(Qt::AltModifier);
    const int pgDn = int(Qt::Key_PageDown), pgUp = int(Qt::Key_PageUp), tab = int(Qt::Key_Tab);
    QTest::newRow("clients, Alt+PageDown") << 0 << "dbgPadrao" << pgDn << alt << ""
                                           << "dbgProdutoClie";
    QTest::newRow("clients, Alt+Ctrl+Shift+PageDown")
        << 0 << "dbgPadrao" << pgDn << int(Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier) << ""
        << "dbgProdutoClie";
    QTest::newRow("products of a client, Alt+PageUp stays") << 0 << "dbgProdutoClie" << pgUp << alt << ""
                                                            << "dbgProdutoClie";
    QTest::newRow("products, Alt+PageDown") << 1 << "dbgSeeProduto" << pgDn << alt << ""
                                            << "dbgCliProduto";
    QTest::newRow("clients of a product, Alt+PageUp") << 1 << "dbgCliProduto" << pgUp << alt << ""
                                                      << "dbgSeeProduto";
    QTest::newRow("no product: Alt+PageDown stays")
        << 1 << "dbgSeeProduto" << pgDn << alt << "DELETE FROM PRODUTOCLIENTE; DELETE FROM PRODUTO;"
        << "dbgSeeProduto";
    // Tab leaves the product list from its last column, and the inscription column of a list
    // that is not entering a row, whatever the key filters swallow.
    QTest::newRow("products, Tab from the last column leaves") << 1 << "dbgSeeProduto" << tab << 0 << ""
                                                               << "";
    QTest::newRow("clients of a product, Tab to the name column") << 1 << "dbgCliProduto" << tab << 0 << ""
                                                                  << "dbgCliProduto:1";
}

void tst_Lookups::altPageKeysMoveBetweenMasterAndDetail()
{
    QFETCH(int, page);
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, emptied);
    QFETCH(QString, to);
    QString error;
    QVERIFY2(h->startServer(&error, emptied) && h->startHost(&error), qPrintable(error));
    h->openScreen();
    s = h->screen();
    QVERIFY(s);
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* start = h->grid(qPrintable(from));
    // The inscription column of the clients of a product; the last cell of the others.
    if (from == QLatin1String("dbgCliProduto"))
        h->clickCell(start, 0, 0);
    else
        h->clickCell(start, std::max(0, start->model()->rowCount() - 1), start->gridColumnCount() - 1);
    if (!start->isEnabled())
        start->setFocus();  // an empty list's master grid still takes the focus
    QCOMPARE(fw::focusTarget(), static_cast<QWidget*>(start));
    fwtest::keyIntoFocus(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QWidget* now = fw::focusTarget();
    if (to.isEmpty()) {
        QVERIFY(now != start);
    } else {
        const QStringList parts = to.split(QLatin1Char(':'));
        QCOMPARE(now ? now->objectName() : QString(), parts.at(0));
        if (parts.size() > 1)
            QCOMPARE(start->selectedIndex(), parts.at(1).toInt());
    }
    QCOMPARE(start->dataSet()->state(), start->dataSet()->active() ? State::Browse : State::Inactive);
    QVERIFY(errors().isEmpty());
}

// --- Search command -------------------------------------------------------------------------

void tst_Lookups::searchCommandFindsInTheFocusedList_data()
{
    // focus: the grid clicked before the command, or "tabs" (the page tabs); wanted: typed into
    // the find dialog; found: the row of the focused grid's set afterwards (-1: no dialog)
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("column");  // chosen in the find dialog
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("found");
    QTest::newRow("clients, by the inscription as shown") << 0 << "dbgPadrao" << 0 << "123.456" << 2;
    QTest::newRow("products of a client") << 0 << "dbgProdutoClie" << 1 << "Porca" << 1;
    QTest::newRow("products") << 1 << "dbgSeeProduto" << 1 << "Arruela" << 2;
    QTest::newRow("clients of a product") << 1 << "dbgCliProduto" << 1 << "Gama" << 1;
    QTest::newRow("page tabs: nothing") << 0 << "tabs" << 0 << "" << -1;
}

void tst_Lookups::searchCommandFindsInTheFocusedList()
{
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(int, column);
    QFETCH(QString, wanted);
    QFETCH(int, found);
    QVERIFY(open(QString::fromLatin1(kMoreSql)));
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* g = nullptr;
    if (focus == QLatin1String("tabs")) {
        s->pgcPadrao->tabBar()->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(s->pgcPadrao->tabBar()));
    } else {
        g = h->grid(qPrintable(focus));
        h->clickCell(g, 0, 1);
    }
    QString title;
    fwtest::ModalDriver find(
        [&](QWidget* dialog) {
            title = dialog->windowTitle();
            dialog->findChild<QComboBox*>(QStringLiteral("column"))->setCurrentIndex(column);
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("text")), wanted);
            fwtest::clickButton(dialog, QStringLiteral("Localizar próximo"));
            fwtest::clickButton(dialog, QStringLiteral("Fechar"));
        },
        nullptr, 1000);
    s->mnuProcurar->setEnabled(true);  // the command whatever its state rule says here
    s->mnuProcurar->trigger();
    if (found < 0) {
        QVERIFY(!find.ran());
        QVERIFY(!find.timedOut());
        return;
    }
    QVERIFY(find.ran());
    QCOMPARE(title, QStringLiteral("Procurar"));
    QCOMPARE(g->dataSet()->recNo(), found);
    QVERIFY(errors().isEmpty());
}

QTEST_MAIN(tst_Lookups)
#include "tst_lookups.moc"
