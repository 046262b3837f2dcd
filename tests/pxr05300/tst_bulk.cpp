// Work in bulk on the screen "Produto por Cliente", end to end: the real host and module against a
// real appserver, each case once on a fresh SQLite file and once on a fresh PostgreSQL database
// (PC_PG_URL): paste with its preview, the product to every filtered client (on the medium demo),
// a client's products copied, several rows deleted at once, and Desfazer.

#include "screen_harness.h"

#include "db/database.h"
#include "framework/show_avi.h"
#include "host/host_window.h"
#include "support/gui_driver.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using testpxr::column;
using testpxr::Harness;

namespace {

// Rows of the preview's table: "situation|name" per line.
QStringList previewRows(QWidget* dialog)
{
    // Columns 0, 2 and 3 of the table joined by '|', for example "2|Encontrado|Beta Serviços";
    // column 1 is left out. If the table is not found the loop ends at once and the list stays
    // empty, so the comparison in the calling case reports it rather than a null pointer crashing
    // the run.
    QStringList out;
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblLinhas"));
    for (int r = 0; table && r < table->rowCount(); ++r)
        out << table->item(r, 0)->text() + '|' + table->item(r, 2)->text() + '|' + table->item(r, 3)->text();
    return out;
}

}  // namespace

// Each case gets its own Harness, and starts the server and host itself through start(), because
// cases differ in the extra SQL and demo they need. After that openOn() or openScreen() must run
// before `s` is used. Modal windows are answered by a driver object created before the action that
// opens them, since the action does not return while the window is open.
class tst_Bulk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void pasteShowsEveryKindOfLineThenStoresTheFound_data();
    void pasteShowsEveryKindOfLineThenStoresTheFound();
    void severalRowsGoAfterOneConfirmationAndComeBackWithUndo();
    void undoOfASingleSaveIsRefusedAfterAnotherClientsChange();
    void copyGivesTheClientsProductsToTheCheckedClients();
    void filteredClientsThatAllHaveTheProductAreToldNotAsked();
    void productGoesToEveryFilteredClientOfTheMediumDemo();
    void copyOfNothingNewIsTold();
    void pasteCountsHaveTheThousandsSeparator();
    void ownershipMarksAndCountsFollowEveryChange();

private:
    bool start(const QString& moreSql = {}, const QString& demo = {});
    bool openOn(int page, int masterRow);
    QString scalar(const QString& sql) const
    {
        auto s = db::Session::open(h->server().dbUrl().toStdString());
        return QString::fromStdString(s->queryValue(sql.toStdString()).value_or("<none>"));
    }
    QStringList errors() const { return h->window()->shownErrors(); }
    QAction* action(const char* name) const { return h->child<QAction>(name); }
    QPushButton* undoButton() const { return h->child<QPushButton>("btnDesfazer"); }

    // Owns the server, the host and the screen; `s` only points into it. `s` is null until a case
    // has opened the screen, and cleanup() resets it before the harness goes.
    std::unique_ptr<Harness> h;
    fw::TfrmPadraoGrid* s = nullptr;
};

// The table is global, so every test function runs once per row here, and a function with its own
// data runs each of its rows on both backends. start() picks the name up with QFETCH_GLOBAL.
void tst_Bulk::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// Only builds the harness. The server is not started here because start() must first set the demo
// and choose the SQL, which depend on the case.
void tst_Bulk::init() { h = std::make_unique<Harness>(); }

// Runs after each case, also after a failed or skipped one. The checks come after the harness is
// destroyed, so an animation or wait cursor still active then is reported against the case that
// left it.
void tst_Bulk::cleanup()
{
    s = nullptr;
    h.reset();
    QCOMPARE(fw::showAviDepth(), 0);
    QVERIFY(!QApplication::overrideCursor());
}

// Starts server, then host, with `moreSql` added to the data; false tells the case to return at
// once. It is a bool helper, so it cannot use the QSKIP and QFAIL macros, which contain a plain
// return.
bool tst_Bulk::start(const QString& moreSql, const QString& demo)
{
    QFETCH_GLOBAL(QString, backend);
    QString error;
    // The option has to be in place before startServer() runs. The small fixture is passed only
    // when no demo is named, so the literal pairs such as "C1/P1 C1/P2 C2/P3" hold for the fixture
    // cases alone; the demo case takes its expected numbers from queries.
    h->server().options().demo = demo;
    if (!h->startServer(&error, moreSql, backend, demo.isEmpty() ? testpxr::fixtureSql() : QString())) {
        // An error starting with "skip:" marks a backend that cannot run here; mid(5) drops those
        // five characters and leaves the reason. qSkip only records the skip, so the function
        // still has to return false to stop the case.
        if (error.startsWith(QLatin1String("skip:")))
            QTest::qSkip(qPrintable(error.mid(5)), __FILE__, __LINE__);
        else
            qWarning("%s", qPrintable(error));
        return false;
    }
    if (!h->startHost(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    // The user name sent with changes. undoOfASingleSaveIsRefusedAfterAnotherClientsChange reads
    // it back from ASSOCHIST as the first part of "operador1/N/S".
    h->settings()->set(QStringLiteral("user"), QStringLiteral("operador1"));
    return true;
}

// `s` is taken after opening because the screen does not exist before. It is set even when opening
// failed, so callers check the result before they use it.
bool tst_Bulk::openOn(int page, int masterRow)
{
    const bool opened = h->openOn(page, masterRow);
    s = h->screen();
    return opened;
}

// --- Paste ----------------------------------------------------------------------------------

void tst_Bulk::pasteShowsEveryKindOfLineThenStoresTheFound_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<bool>("byMenu");  // the menu command, else Ctrl+V in the list
    // In the client row the inscriptions come with and without surrounding blanks, mixed with
    // client codes and CR LF ends. "123.456.789-00" differs from the valid "123.456.789-09" only
    // in its last check digit, which makes it an invalid inscription and not merely an unknown
    // one.
    QTest::addColumn<QString>("pasted");
    // The number is the position in the pasted text with blank lines counted. The third client
    // line is empty: it gives no row, yet the next one is numbered 4. Repeated, invalid and
    // unknown lines have an empty name.
    QTest::addColumn<QStringList>("lines");  // "line|situation|name"
    // The counts add up to the rows shown: 2+1+1+1+1+1 = 7 for the clients, 2+1+0+1 = 4 for the
    // products. A kind with no line is still written with 0, and the two kinds about inscriptions
    // and inactive clients appear for clients only.
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("result");
    // Keys of the reloaded detail list. For clients these are the CDCLIENTE codes, not the
    // inscriptions that were pasted, so both ways of naming a client end in the same form.
    QTest::addColumn<QString>("list");  // the detail list after it
    QTest::addColumn<QString>("stored");
    // Product P1 "100": C1 has it; C9 is inactive.
    QTest::newRow("client inscriptions and codes, Ctrl+V")
        << 1 << 0 << false
        << "11.222.333/0001-81\r\nC2\r\n\r\n  123.456.789-09 \r\n123.456.789-00\r\nC9\r\nC2\r\nXYZ\r\n"
        << QStringList{"1|Já associado|Alfa Comércio",
                       "2|Encontrado|Beta Serviços",
                       "4|Encontrado|Gama Pessoa",
                       "5|Inscrição inválida|",
                       "6|Cliente inativo|Inativo Ltda",
                       "7|Repetido|",
                       "8|Não encontrado|"}
        << "Encontrados: 2 · Não encontrados: 1 · Já associados: 1 · Clientes inativos: 1 · Inscrições "
           "inválidas: 1 "
           "· Repetidos: 1"
        << "2 associações incluídas."
        << "C1,C2,C3"
        << "C1/P1 C1/P2 C2/P1 C2/P3 C3/P1";
    // Client C3 "Gama Pessoa" has no product.
    QTest::newRow("product codes, menu command")
        << 0 << 2 << true << "100\n200\n 200 \n999\n"
        << QStringList{"1|Encontrado|Parafuso", "2|Encontrado|Porca", "3|Repetido|", "4|Não encontrado|"}
        << "Encontrados: 2 · Não encontrados: 1 · Já associados: 0 · Repetidos: 1"
        << "2 associações incluídas."
        << "100,200"
        << "C1/P1 C1/P2 C2/P3 C3/P1 C3/P2";
}

// The driver's function runs while the preview is open and only collects texts; the comparisons
// follow after the trigger returns. A QCOMPARE inside the lambda would return from the lambda
// alone and leave the dialog waiting.
void tst_Bulk::pasteShowsEveryKindOfLineThenStoresTheFound()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(bool, byMenu);
    QFETCH(QString, pasted);
    QFETCH(QStringList, lines);
    QFETCH(QString, counts);
    QFETCH(QString, result);
    QFETCH(QString, list);
    QFETCH(QString, stored);
    if (!start())
        return;
    QVERIFY(openOn(page, masterRow));
    QApplication::clipboard()->setText(pasted);
    QStringList seenLines;
    QString seenCounts, seenResult, before;
    fwtest::ModalDriver driver([&](QWidget* dialog) {
        seenLines = previewRows(dialog);
        seenCounts = dialog->findChild<QLabel*>(QStringLiteral("lblContagem"))->text();
        before = h->storedPairs();  // nothing is stored while the preview is open
        fwtest::clickButton(dialog, QStringLiteral("Associar"));
        // Associar stores but leaves the dialog open with its result, so the label has to be read
        // between the two clicks.
        seenResult = dialog->findChild<QLabel*>(QStringLiteral("lblResultado"))->text();
        fwtest::clickButton(dialog, QStringLiteral("Fechar"));
    });
    if (byMenu)
        action("mnuColar")->trigger();
    else
        fwtest::keyIntoFocus(Qt::Key_V, Qt::ControlModifier);
    QVERIFY(driver.ran());
    QCOMPARE(driver.seenTitle(), QStringLiteral("Colar códigos"));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(seenLines, lines);
    QCOMPARE(seenCounts, counts);
    QCOMPARE(before, QStringLiteral("C1/P1 C1/P2 C2/P3"));
    QCOMPARE(seenResult, result);
    // However many lines were found, the paste is one server call: two associations, one
    // AdicionaProdutos or AdicionaClientes.
    QCOMPARE(h->calls(page == 0 ? QStringLiteral("AdicionaProdutos") : QStringLiteral("AdicionaClientes")),
             1);
    QCOMPARE(h->storedPairs(), stored);
    QCOMPARE(
        column(h->set(page == 0 ? "dbgProdutoClie" : "dbgCliProduto"), page == 0 ? "CDARVPROD" : "CDCLIENTE"),
        list);
    // The associations added by one paste share one CDALTERACAO in the history. More than one
    // distinct value would mean that the paste had been split into several changes.
    QCOMPARE(scalar("SELECT COUNT(DISTINCT CDALTERACAO) FROM ASSOCHIST WHERE IDORIGEM = 'L'"),
             QStringLiteral("1"));

    // The paste is the change Desfazer undoes: exactly what it added goes.
    QVERIFY(undoButton()->isEnabled());
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3"));
    // Undoing uses the change up: the button goes off instead of offering an earlier change or a
    // redo.
    QVERIFY(!undoButton()->isEnabled());
}

// --- Several rows, undo ---------------------------------------------------------------------

void tst_Bulk::severalRowsGoAfterOneConfirmationAndComeBackWithUndo()
{
    // The third product gives a list of three rows, so rows 0 and 2 can be selected with an
    // unselected row between them. That shows that separate rows are deleted and not the range
    // they span.
    if (!start("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C1', 'P3');"))
        return;
    QVERIFY(openOn(0, 0));  // Alfa Comércio: 100, 200, 300
    fw::DBGrid* g = h->grid("dbgProdutoClie");
    h->clickCell(g, 0, 1);
    // The Ctrl click adds row 2 to the row clicked before it. Item views take mouse events on
    // their viewport, and visualRect() gives positions in the viewport's coordinates, so the click
    // must go there and not to the grid itself.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      g->visualRect(g->model()->index(2, 1)).center());
    QCOMPARE(g->selectedRows(), (QList<int>{0, 2}));
    QString question;
    fwtest::ModalDriver yes([&](QWidget* box) {
        question = static_cast<QMessageBox*>(box)->text();
        fwtest::clickButton(box, QStringLiteral("Sim"));
    });
    fwtest::keyIntoFocus(Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(yes.ran());
    QCOMPARE(question, QStringLiteral("Confirma a exclusão das 2 associações selecionadas?"));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P2 C2/P3"));
    QCOMPARE(column(g->dataSet(), "CDARVPROD"), QStringLiteral("200"));
    QCOMPARE(h->calls(QStringLiteral("ExcluiAssociacoes")), 1);
    QCOMPARE(h->child<QLabel>("lblDesfazer")->text(),
             QStringLiteral("Última alteração: 2 associações excluídas."));

    // The other view and back: the change can still be undone, with Ctrl+Z in the list.
    h->clickTab(1);
    h->clickTab(0);
    // The offscreen platform gives no window the activation back after the box, as a window
    // manager does: the main window is activated as the person's click would.
    h->window()->activateWindow();
    h->clickCell(g, 0, 1);
    // Window activation and focus arrive through the event loop, so the case waits for them.
    // Ctrl+Z is sent to the focused widget and would miss the list if it were typed earlier.
    QTRY_COMPARE(QApplication::focusWidget(), g);
    fwtest::keyIntoFocus(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C1/P3 C2/P3"));
    QCOMPARE(column(g->dataSet(), "CDARVPROD"), QStringLiteral("100,200,300"));

    // One row: the screen's own delete, undone by the strip's button.
    h->clickCell(g, 1, 1);
    // A second driver for the second question; the first one has already done its work.
    fwtest::ModalDriver again([&](QWidget* box) { fwtest::clickButton(box, QStringLiteral("Sim")); });
    QTest::mouseClick(s->sbtExcluir, Qt::LeftButton);
    QVERIFY(again.ran());
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P3 C2/P3"));
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C1/P3 C2/P3"));
    // Three history rows: two associations from the first round of delete and undo, and one from
    // the single row's round.
    QCOMPARE(scalar("SELECT COUNT(*) FROM ASSOCHIST WHERE IDORIGEM = 'D'"), QStringLiteral("3"));

    // A Shift range, deleted from the toolbar: one confirmation for the three.
    h->window()->activateWindow();
    h->clickCell(g, 0, 1);
    // Shift extends the selection from row 0, clicked just before, to row 2, so row 1 is included
    // as well. All three of the client's products go and only C2/P3 is left.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      g->visualRect(g->model()->index(2, 1)).center());
    QString range;
    fwtest::ModalDriver all([&](QWidget* box) {
        range = static_cast<QMessageBox*>(box)->text();
        fwtest::clickButton(box, QStringLiteral("Sim"));
    });
    QTest::mouseClick(s->sbtExcluir, Qt::LeftButton);
    QVERIFY(all.ran());
    QCOMPARE(range, QStringLiteral("Confirma a exclusão das 3 associações selecionadas?"));
    QCOMPARE(h->storedPairs(), QStringLiteral("C2/P3"));
    // One call for the pair and one for the Shift range. The single row deleted in between went
    // through the screen's own delete and is not counted here.
    QCOMPARE(h->calls(QStringLiteral("ExcluiAssociacoes")), 2);
}

void tst_Bulk::undoOfASingleSaveIsRefusedAfterAnotherClientsChange()
{
    if (!start())
        return;
    QVERIFY(openOn(0, 2));  // Gama Pessoa, no product
    // The key is typed and Gravar clicked without leaving the column by Tab, so the check and the
    // save both happen on the one click.
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(QStringLiteral("300"));
    QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3 C3/P3"));
    // The desktop's user came with the save, as a claim.
    QCOMPARE(scalar("SELECT NMUSUARIO || '/' || IDUSUVERIF || '/' || IDORIGEM FROM ASSOCHIST"),
             QStringLiteral("operador1/N/S"));
    QVERIFY(undoButton()->isEnabled());

    // Another desktop removes the association and adds it again meanwhile.
    for (const char* op : {"delete", "insert"}) {
        // A delta as the server method takes it: the values in "row" follow the order of "fields",
        // so C3 is the client and P3 the product. It is sent straight to the server, past the
        // host, whose undo button therefore stays enabled.
        const QJsonObject delta{
            {"fields",
             QJsonArray{QJsonObject{{"name", "CDCLIENTE"}, {"type", "string"}, {"size", 21}},
                        QJsonObject{{"name", "CDPRODUTO"}, {"type", "string"}, {"size", 10}}}},
            {"changes", QJsonArray{QJsonObject{{"op", op}, {"row", QJsonArray{"C3", "P3"}}}}}};
        // Both changes have to be accepted. After them the stored pairs are the same as before,
        // C3/P3 included, so a refusal of the undo can only come from the changes in between and
        // not from a missing association.
        QCOMPARE(
            h->server()
                .call(QStringLiteral("PXR05300.rdmProdutoCliente"), QStringLiteral("SetProdutoClie"), {delta})
                .status,
            200);
    }
    // The refusal as the person sees it: the host's own message box.
    h->window()->setErrorDisplay(host::HostWindow::ErrorDisplay::MessageBox);
    QString shown;
    fwtest::ModalDriver ok([&](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    QVERIFY(ok.ran());
    QCOMPARE(
        shown,
        QStringLiteral("Não é possível desfazer: as associações foram alteradas por outra operação desde "
                       "então. Nada foi alterado."));
    // The refusal is one message, shown in the box and also kept in the window's list of errors.
    QCOMPARE(errors(), QStringList{shown});
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3 C3/P3"));
    QVERIFY(!undoButton()->isEnabled());  // it can never be undone now
}

// --- Copy, apply to the filtered clients ----------------------------------------------------

void tst_Bulk::copyGivesTheClientsProductsToTheCheckedClients()
{
    if (!start())
        return;
    QVERIFY(openOn(0, 0));  // Alfa Comércio: P1, P2
    QStringList offered;
    fwtest::ModalDriver driver([&](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstClientes"));
        // Ticks each client while noting its text. The comparison below also proves who is
        // offered: the source client Alfa Comércio and the inactive client are not in the list.
        for (int i = 0; i < list->count(); ++i) {
            offered << list->item(i)->text();
            list->item(i)->setCheckState(Qt::Checked);
        }
        fwtest::clickButton(dialog, QStringLiteral("Copiar"));
    });
    action("mnuCopiarProdutos")->trigger();
    QVERIFY(driver.ran());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(offered, (QStringList{"22.333.444/0001-50  Beta Serviços", "123.456.789-09  Gama Pessoa"}));
    // Four pairs are new: P1 and P2 for each of C2 and C3. C2/P3 was there before the copy, so it
    // has to survive the undo that follows.
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P1 C2/P2 C2/P3 C3/P1 C3/P2"));
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3"));
}

void tst_Bulk::filteredClientsThatAllHaveTheProductAreToldNotAsked()
{
    if (!start())
        return;
    QVERIFY(openOn(1, 0));  // product 100: client C1 has it
    // Eleven filter values: nine texts, then two nulls. A text carries its own single quotes, as
    // in 'C1'; the medium demo case builds the same shape in a loop.
    QJsonArray onlyC1{QStringLiteral("'C1'"), "", "", "", "", "", "", "", "", QJsonValue::Null,
                      QJsonValue::Null};
    QString error;
    QVERIFY2(h->fillClients(&error, onlyC1), qPrintable(error));
    QString told;
    fwtest::ModalDriver ok([&](QWidget* box) {
        told = static_cast<QMessageBox*>(box)->text();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    action("mnuAdicionarFiltrados")->trigger();
    QVERIFY(ok.ran());
    // With a single filtered client the sentence is in the singular. The box has only to be
    // acknowledged, and the check below shows that the server's AdicionaClientes was not called.
    QCOMPARE(told, QStringLiteral("O cliente filtrado já possui o produto 100 - Parafuso."));
    QCOMPARE(h->calls(QStringLiteral("AdicionaClientes")), 0);
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3"));
}

void tst_Bulk::productGoesToEveryFilteredClientOfTheMediumDemo()
{
    if (!start({}, QStringLiteral("medium")))
        return;
    // Set before the screen opens, so that opening does not load clients through the filter; the
    // case fills the list itself with fillClients().
    h->setFilterAnswer(testpxr::FilterAnswer::Cancel);
    h->openScreen();
    s = h->screen();
    QVERIFY(s);
    // The filter: the clients of one state (thousands of them).
    QJsonArray filter;
    for (int i = 0; i < 9; ++i)
        filter.append(i == 3 ? QStringLiteral("'1058RJ'") : QString());
    filter.append(QJsonValue::Null);
    filter.append(QJsonValue::Null);
    QString error;
    QVERIFY2(h->fillClients(&error, filter), qPrintable(error));
    const int filtered = h->set("dbgPadrao")->recordCount();
    // The list has to hold exactly the active clients the database counts for the same condition,
    // because all later sums are built on `filtered`.
    QCOMPARE(
        QString::number(filtered),
        scalar("SELECT COUNT(*) FROM CLIENTE WHERE IDCLIEATIV <> 'N' AND CDPAIS || SGESTADO = '1058RJ'"));
    QVERIFY(filtered > 1000);
    h->clickTab(1);
    fw::DBGrid* products = h->grid("dbgSeeProduto");
    h->clickCell(products, 0, 1);
    const QString cdProduto =
        QString::fromStdString(products->dataSet()->fieldByName("CDPRODUTO").asString());
    // Counts the filtered clients that have the product. The same query is used three times: it
    // gives `already` before, `filtered` after the addition, and `already` again after the undo.
    const QString inRj =
        QStringLiteral("SELECT COUNT(*) FROM PRODUTOCLIENTE PC JOIN CLIENTE C ON C.CDCLIENTE = PC.CDCLIENTE "
                       "WHERE C.IDCLIEATIV <> 'N' AND C.CDPAIS || C.SGESTADO = '1058RJ' "
                       "AND PC.CDPRODUTO = '%1'")
            .arg(cdProduto);
    const int already = scalar(inRj).toInt();
    QVERIFY(already > 0);  // those that have it are counted apart
    const int before = scalar(QStringLiteral("SELECT COUNT(*) FROM PRODUTOCLIENTE")).toInt();

    QString question;
    fwtest::ModalDriver yes(
        [&](QWidget* box) {
            question = static_cast<QMessageBox*>(box)->text();
            fwtest::clickButton(box, QStringLiteral("Sim"));
        },
        nullptr, 20000);
    action("mnuAdicionarFiltrados")->trigger();
    QVERIFY(yes.ran());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    const QString produto = QString::fromStdString(products->dataSet()->fieldByName("CDARVPROD").asString())
        + " - " + QString::fromStdString(products->dataSet()->fieldByName("NMPRODUTO").asString());
    // Counts as the status line writes them: "7.490", not "7490".
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    // Makes sure that the number in the question has at least four digits. With fewer, a missing
    // thousands separator would go unnoticed.
    QVERIFY(filtered - already >= 1000);
    QCOMPARE(question,
             QStringLiteral("Adicionar o produto %1 a todos os clientes filtrados?\n\n"
                            "%2 de %3 clientes passarão a ter o produto; %4 já o possuem e ficam como estão.")
                 .arg(produto, br.toString(filtered - already), br.toString(filtered), br.toString(already)));
    QCOMPARE(scalar(inRj).toInt(), filtered);
    // The whole table grows by exactly the clients that lacked the product. Clients outside the
    // filter, or second rows for those that had it, would make the sum differ.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM PRODUTOCLIENTE")).toInt(),
             before + filtered - already);
    // The detail list shows every client of the product, also those outside the filter, so it is
    // compared with a count that has no condition on the state.
    QCOMPARE(
        QString::number(h->set("dbgCliProduto")->recordCount()),
        scalar(QStringLiteral("SELECT COUNT(*) FROM PRODUTOCLIENTE WHERE CDPRODUTO = '%1'").arg(cdProduto)));
    QCOMPARE(h->calls(QStringLiteral("AdicionaClientes")), 1);

    // Undone: exactly the clients that gained it lose it again.
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(scalar(inRj).toInt(), already);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM PRODUTOCLIENTE")).toInt(), before);

    // Every active client is above the limit: refused before anything is asked or stored.
    QVERIFY2(h->fillClients(&error), qPrintable(error));
    h->clickCell(products, 0, 1);
    const int all = h->set("dbgPadrao")->recordCount();
    QVERIFY(all > 20000);
    action("mnuAdicionarFiltrados")->trigger();
    // No driver stands ready here: the refusal arrives as an error, without a question. The count
    // that follows still equals `before`, as the earlier addition was undone.
    QCOMPARE(errors(),
             QStringList{
                 QStringLiteral("Clientes filtrados: %1; o limite é 20.000 por operação. Nada foi gravado.")
                     .arg(br.toString(all))});
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM PRODUTOCLIENTE")).toInt(), before);
}

// Copying to clients that already have every product stores nothing and says so; the earlier
// change stays the one to undo.
void tst_Bulk::copyOfNothingNewIsTold()
{
    // With these rows C2 has P1, P2 and P3, so nothing Alfa Comércio could give is new to it.
    if (!start("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C2', 'P1'), ('C2', 'P2');"))
        return;
    QVERIFY(openOn(0, 0));  // Alfa Comércio: P1, P2; Beta has both
    const QString undoText = h->child<QLabel>("lblDesfazer")->text();
    QString told;
    // Two windows open one after the other within a single trigger(): the client list, then the
    // message box. One function answers each, in that order, and windows.value(1) is the second
    // one's class.
    fwtest::ModalSequence dialogs({[](QWidget* dialog) {
                                       auto* list =
                                           dialog->findChild<QListWidget*>(QStringLiteral("lstClientes"));
                                       list->item(0)->setCheckState(Qt::Checked);  // Beta Serviços
                                       fwtest::clickButton(dialog, QStringLiteral("Copiar"));
                                   },
                                   [&](QWidget* box) {
                                       told = static_cast<QMessageBox*>(box)->text();
                                       static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
                                   }});
    action("mnuCopiarProdutos")->trigger();
    QVERIFY(dialogs.finished());
    QCOMPARE(dialogs.windows.value(1), QStringLiteral("QMessageBox"));
    QCOMPARE(told, QStringLiteral("Nada foi copiado: os clientes marcados já possuem esses produtos."));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    // Here the server is asked and finds nothing to add. This differs from the filtered clients
    // case, where the screen itself can tell and makes no call.
    QCOMPARE(h->calls(QStringLiteral("CopiaProdutos")), 1);
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P1 C2/P2 C2/P3"));
    QCOMPARE(h->child<QLabel>("lblDesfazer")->text(), undoText);
    QVERIFY(!undoButton()->isEnabled());
}

// The preview's counts are written as the status line writes them.
void tst_Bulk::pasteCountsHaveTheThousandsSeparator()
{
    if (!start())
        return;
    QVERIFY(openOn(0, 2));  // Gama Pessoa
    QStringList pasted{QStringLiteral("100")};
    // One known code and 1200 unknown ones, X0000 to X1199, all different so that none counts as
    // repeated. The preview must show 1.200, with the Brazilian separator.
    for (int i = 0; i < 1200; ++i)
        pasted << QStringLiteral("X%1").arg(i, 4, 10, QLatin1Char('0'));
    QApplication::clipboard()->setText(pasted.join('\n'));
    QString counts, result;
    fwtest::ModalDriver driver([&](QWidget* dialog) {
        counts = dialog->findChild<QLabel*>(QStringLiteral("lblContagem"))->text();
        // Before Associar is clicked this label announces what the button would do; after it, the
        // same label holds the result.
        result = dialog->findChild<QLabel*>(QStringLiteral("lblResultado"))->text();
        fwtest::clickButton(dialog, QStringLiteral("Cancelar"));
    });
    action("mnuColar")->trigger();
    QVERIFY(driver.ran());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(counts,
             QStringLiteral("Encontrados: 1 · Não encontrados: 1.200 · Já associados: 0 · Repetidos: 0"));
    QCOMPARE(result, QStringLiteral("Associar inclui os 1 encontrados."));
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3"));
}

// After every kind of change the client list's ownership marks (IDPOSSUI, what the grid draws)
// and its counts are those of the database, without the filter run again.
void tst_Bulk::ownershipMarksAndCountsFollowEveryChange()
{
    if (!start())
        return;
    QVERIFY(openOn(0, 2));  // Alfa C1 (P1, P2), Beta C2 (P3), Gama C3 (none)
    ds::RecordSet* clients = h->set("dbgPadrao");
    auto* status = h->child<QLabel>("lblClientes");
    // The marks in row order, then the status text. A client without products has an empty mark,
    // so "C1,C2," means that the third one has none, and ",C2," that only the second has any.
    const auto marks = [&] { return column(clients, "IDPOSSUI") + " | " + status->text(); };
    const QString initial = QStringLiteral("C1,C2, | 3 clientes, 1 sem produtos");
    QCOMPARE(marks(), initial);
    // Calls of both filter methods so far. The last check compares the sum again, which proves
    // that the marks were updated without loading the list anew.
    const int filters =
        h->calls(QStringLiteral("GetAplicaFiltro")) + h->calls(QStringLiteral("AplicaFiltroPosse"));
    // Activates the main window first, as a modal box may just have closed. A failed check in
    // these helpers leaves only the helper, and the marks() comparison after it then stops the
    // case if the change did not happen.
    const auto undo = [&] {
        h->window()->activateWindow();
        QTest::mouseClick(undoButton(), Qt::LeftButton);
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    };
    const auto sim = [](QWidget* box) { fwtest::clickButton(box, QStringLiteral("Sim")); };
    // `act`, answering the modal window it opens with `answer`; no error shown.
    const auto answered = [&](const std::function<void()>& act, std::function<void(QWidget*)> answer) {
        // The driver has to exist before `act` runs, because `act` blocks inside the modal window
        // until it is answered.
        fwtest::ModalDriver driver(std::move(answer));
        act();
        QVERIFY(driver.ran());
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    };
    // Returns a function instead of running the command, so that answered() can set up its driver
    // first. `name` is captured by value because the parameter is gone when the function is
    // called.
    const auto trigger = [&](const char* name) { return [&, name] { action(name)->trigger(); }; };

    // A paste of a product for Gama Pessoa, then its undo.
    QApplication::clipboard()->setText(QStringLiteral("100"));
    answered(trigger("mnuColar"), [](QWidget* dialog) {
        fwtest::clickButton(dialog, QStringLiteral("Associar"));
        fwtest::clickButton(dialog, QStringLiteral("Fechar"));
    });
    QCOMPARE(marks(), QStringLiteral("C1,C2,C3 | 3 clientes, 0 sem produtos"));
    undo();
    QCOMPARE(marks(), initial);

    // One association saved, then deleted, from the list.
    fw::DBGrid* products = h->grid("dbgProdutoClie");
    // Product 300 typed in a new row of the current client's list and saved; no error shown.
    const auto save300 = [&] {
        h->window()->activateWindow();
        h->clickCell(products, 0, 1);
        QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
        fwtest::typeIntoFocus(QStringLiteral("300"));
        QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    };
    // The current client is still Gama Pessoa, who has no product: the first association must set
    // the mark, and deleting it, the only one, must clear it.
    save300();
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3 C3/P3"));
    QCOMPARE(marks(), QStringLiteral("C1,C2,C3 | 3 clientes, 0 sem produtos"));
    h->clickCell(products, 0, 1);
    answered([&] { QTest::mouseClick(s->sbtExcluir, Qt::LeftButton); }, sim);
    QCOMPARE(marks(), initial);

    // Both products of Alfa Comércio deleted at once, then undone.
    h->window()->activateWindow();
    // Moves to Alfa Comércio, whose list has rows 0 and 1. Removing both leaves two of the three
    // clients without products.
    h->clickCell(h->grid("dbgPadrao"), 0, 1);
    h->clickCell(products, 0, 1);
    QTest::mouseClick(products->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      products->visualRect(products->model()->index(1, 1)).center());
    answered([] { fwtest::keyIntoFocus(Qt::Key_Delete, Qt::ControlModifier); }, sim);
    QCOMPARE(h->storedPairs(), QStringLiteral("C2/P3"));
    QCOMPARE(marks(), QStringLiteral(",C2, | 3 clientes, 2 sem produtos"));
    undo();
    QCOMPARE(marks(), initial);

    // A product saved for a client that has products already cannot change its mark, so the
    // server is not asked; deleting it again is asked (it might have been the client's last).
    const int posse = h->calls(QStringLiteral("PosseClientes"));
    save300();
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C1/P3 C2/P3"));
    // Only a change that could alter a mark costs a call: C1 had products before the save, so its
    // mark stands whatever the server would say.
    QCOMPARE(h->calls(QStringLiteral("PosseClientes")), posse);
    QCOMPARE(marks(), initial);
    // Row 2 is product 300 in the list 100, 200, 300. Deleting it leaves the mark as it was, but
    // the screen has to ask once, since the list cannot be relied on alone for the client's last
    // product.
    h->clickCell(products, 2, 1);
    answered([&] { QTest::mouseClick(s->sbtExcluir, Qt::LeftButton); }, sim);
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C2/P3"));
    QCOMPARE(h->calls(QStringLiteral("PosseClientes")), posse + 1);
    QCOMPARE(marks(), initial);

    // Alfa's products copied to the others, then undone.
    answered(trigger("mnuCopiarProdutos"), [](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstClientes"));
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Checked);
        fwtest::clickButton(dialog, QStringLiteral("Copiar"));
    });
    QCOMPARE(marks(), QStringLiteral("C1,C2,C3 | 3 clientes, 0 sem produtos"));
    undo();
    QCOMPARE(marks(), initial);

    // Product 300 to every filtered client.
    h->clickTab(1);
    // Finds the row of P3 by its key instead of assuming a position. The check before indexOf()
    // matters because a missing key would give row -1.
    const QStringList productKeys = column(h->set("dbgSeeProduto"), "CDPRODUTO").split(',');
    QVERIFY(productKeys.contains(QStringLiteral("P3")));
    h->clickCell(h->grid("dbgSeeProduto"), int(productKeys.indexOf(QStringLiteral("P3"))), 1);
    QCOMPARE(QString::fromStdString(h->set("dbgSeeProduto")->fieldByName("CDPRODUTO").asString()),
             QStringLiteral("P3"));
    answered(trigger("mnuAdicionarFiltrados"), sim);
    // C1 and C3 gain the product, while C2 already had it and keeps its one association. Only
    // Gama's mark changes, as Alfa had products before.
    QCOMPARE(h->storedPairs(), QStringLiteral("C1/P1 C1/P2 C1/P3 C2/P3 C3/P3"));
    QCOMPARE(marks(), QStringLiteral("C1,C2,C3 | 3 clientes, 0 sem produtos"));

    QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")) + h->calls(QStringLiteral("AplicaFiltroPosse")),
             filters);
}

QTEST_MAIN(tst_Bulk)
#include "tst_bulk.moc"
