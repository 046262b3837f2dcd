// The screen "Produto por Cliente" end to end: the real host loads the real module and opens the
// screen against a real appserver on a fresh SQLite file. Covers the module entry and its
// instance, the screen's lifecycle and connection, the command state as the focus and the
// record sets move, and the two views with their loading from the server.

#include "screen_harness.h"

#include "framework/dblabel.h"
#include "framework/dbnavigator.h"
#include "framework/grid_routines.h"
#include "framework/masks.h"
#include "framework/module_api.h"
#include "framework/settings.h"
#include "host/module_loader.h"
#include "support/gui_driver.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

using testpxr::Harness;

namespace {

QMdiSubWindow* frameOf(QWidget* screen)
{
    return screen ? qobject_cast<QMdiSubWindow*>(screen->parentWidget()) : nullptr;
}

// The record commands' enabled states as a word: Incluir Alterar Excluir Gravar Cancelar
// Procurar Verificar, one digit each.
QString commands(fw::TfrmPadraoGrid* s)
{
    QString out;
    for (QAction* a : {s->mnuIncluir, s->mnuAlterar, s->mnuExcluir, s->mnuGravar, s->mnuCancelar,
                       s->mnuProcurar, s->mnuVerificar})
        out += a->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

}  // namespace

class tst_ProdutoCliente : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Module entry and instance
    void iniProcTwiceShowsOneScreenWithOneConnection();
    void failedCreationLeavesFlagFalseAndIsTriedAgain();
    void unloadDestroysScreenAndReloadCreatesAFreshOne();
    void destroyedScreenIsCreatedAgain_data();
    void destroyedScreenIsCreatedAgain();
    void badMaskSettingIsShownOnceAndTheScreenOpens_data();
    void badMaskSettingIsShownOnceAndTheScreenOpens();

    // Lifecycle and connection
    void screenShownAgainAfterCloseReconnects();
    void insertPutsCursorInKeyColumn_data();
    void insertPutsCursorInKeyColumn();

    // Command state
    void commandStateFollowsFocusAndSets_data();
    void commandStateFollowsFocusAndSets();
    void typingIntoStoredRowIsRefusedSilently_data();
    void typingIntoStoredRowIsRefusedSilently();

    void clientGridShowsItsColumnsWhole();
    void toolbarShowsPicturesAtTheirPlaces();
    void controlsHaveAccessibleNames();

    // Entry in the real host
    void messageBoxOverAnUntouchedNewRowKeepsIt();
    void clickOnTheDisabledTabChangesNothing();
    void recordCommandsNeverActWithoutAMasterRow();
    void failedDetailLoadEmptiesTheList_data();
    void failedDetailLoadEmptiesTheList();

    // Views and detail loading
    void enteringClientePorProdutoFetchesProductsAfresh();
    void movingFromClientToClientReloadsProducts();
    void menuItemOfViewOnShowDoesNothing_data();
    void menuItemOfViewOnShowDoesNothing();
    void failingCallInViewChangeLeavesItsSteps();

private:
    // Starts server and host, opens the screen and confirms the filter dialog of its first
    // activation at Todos, which fills the client list.
    bool openWithClients();

    std::unique_ptr<Harness> h;
};

void tst_ProdutoCliente::init()
{
    h = std::make_unique<Harness>();
    QString error;
    QVERIFY2(h->startServer(&error), qPrintable(error));
    QVERIFY2(h->startHost(&error), qPrintable(error));
}

void tst_ProdutoCliente::cleanup()
{
    h.reset();
    QVERIFY(!QApplication::overrideCursor());
}

bool tst_ProdutoCliente::openWithClients()
{
    h->openScreen();
    if (!h->screen() || h->filterAnswers() != 1 || h->set("dbgPadrao")->recordCount() != 3) {
        qWarning("the screen did not open with the three active clients listed");
        return false;
    }
    return true;
}

// --- Module entry and instance --------------------------------------------------------------

void tst_ProdutoCliente::iniProcTwiceShowsOneScreenWithOneConnection()
{
    // The language file was built beside the module and is a real translation file.
    const QString qm = fw::moduleTranslationPath(h->module()->file);
    QTranslator tr;
    QVERIFY2(tr.load(qm), qPrintable(qm));
    QVERIFY(!tr.isEmpty());

    QVERIFY(!h->screenCreated());
    h->openScreen();
    fw::TfrmPadraoGrid* s = h->screen();
    QVERIFY(s);
    QVERIFY(h->screenCreated());
    // The creation connected under the busy cursor and the connecting animation; then the
    // filter dialog, created by the first activation, connected under the busy cursor alone.
    const QList<testpxr::SettingsOverride::AtConnect> connects = h->settings()->connects();
    QCOMPARE(connects.size(), 2);
    QCOMPARE(connects.at(0).cursor, Qt::WaitCursor);
    QCOMPARE(connects.at(0).aviKind, 0);
    QCOMPARE(connects.at(1).cursor, Qt::WaitCursor);
    QCOMPARE(connects.at(1).aviKind, -1);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(s->windowTitle(), QStringLiteral("Produto por Cliente"));
    QCOMPARE(s->lblCodTela->text(), QStringLiteral("PXR05300"));
    QVERIFY(s->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QTRY_COMPARE(h->opens(), 2);  // the screen's connection and the filter dialog's
    QCOMPARE(h->window()->mdiArea()->subWindowList().size(), 1);

    QMdiSubWindow* frame = frameOf(s);
    QVERIFY(frame);
    frame->showMinimized();
    QVERIFY(frame->isMinimized());

    h->openScreen();
    QCOMPARE(h->screen(), s);
    QVERIFY(!frame->isMinimized());
    QVERIFY(!frame->isMaximized());
    QVERIFY(s->isVisible());
    QCOMPARE(h->window()->mdiArea()->activeSubWindow(), frame);
    QCOMPARE(h->window()->mdiArea()->subWindowList().size(), 1);
    QVERIFY(!QApplication::overrideCursor());
    QTest::qWait(50);
    QCOMPARE(h->opens(), 2);
    QCOMPARE(h->filterAnswers(), 1);  // the filter command is on: no second dialog

    // The message table answers keys in any letter case.
    QCOMPARE(s->msgPadrao.count(), 13);
    QCOMPARE(s->msgPadrao.Msg(QStringLiteral("CLIENTE")), QStringLiteral("Cliente"));
    QCOMPARE(s->msgPadrao.Msg(QStringLiteral("CliProduto_nc")),
             QStringLiteral("Cliente não cadastrado para operador informado."));
}

void tst_ProdutoCliente::failedCreationLeavesFlagFalseAndIsTriedAgain()
{
    // A creation that fails (the host cannot read a setting the screen needs) shows its text
    // once: the screen is not kept, the busy cursor is taken back and the next call tries again.
    h->settings()->failOn(QString::fromLatin1(fw::settings::MaskOther),
                          QStringLiteral("A configuração mask/other não pôde ser lida."));
    h->openScreen();
    QVERIFY(!h->screenCreated());
    QVERIFY(!h->screen());
    QCOMPARE(h->window()->shownErrors().size(), 1);
    QCOMPARE(h->window()->shownErrors().at(0),
             QStringLiteral("A configuração mask/other não pôde ser lida."));
    QVERIFY(h->window()->mdiArea()->subWindowList().isEmpty());
    QVERIFY(!QApplication::overrideCursor());

    h->openScreen();
    QVERIFY(!h->screenCreated());
    QCOMPARE(h->window()->shownErrors().size(), 2);
    QTRY_COMPARE(h->opens(), 2);  // each attempt created and connected a screen

    h->settings()->unset(QString::fromLatin1(fw::settings::MaskOther));
    h->openScreen();
    QVERIFY(h->screenCreated());
    QVERIFY(h->screen());
    QVERIFY(h->screen()->isVisible());
    QCOMPARE(h->window()->shownErrors().size(), 2);
}

void tst_ProdutoCliente::unloadDestroysScreenAndReloadCreatesAFreshOne()
{
    // The module's own entries, in the order the host runs them, with its screen alive at the
    // unload (the host itself destroys windows first; the module must not rely on it).
    host::LoadedModule* m = h->module();
    m->iniProc();
    QPointer<fw::TfrmPadraoGrid> first = h->screen();
    QVERIFY(first);
    QTRY_COMPARE(h->opens(), 2);  // the screen's connection and the filter dialog's

    m->unload();
    QVERIFY2(!first, "the unload entry must destroy the screen before it returns");
    QVERIFY(!h->screenCreated());
    QTRY_VERIFY(h->window()->mdiArea()->subWindowList().isEmpty());  // the frame follows its screen

    auto load = reinterpret_cast<PcModuleLoadFn>(m->library->resolve(PcModuleLoadSymbol));
    QVERIFY(load);
    QVERIFY(!load(h->settings()));
    QVERIFY(!h->screenCreated());
    m->iniProc();
    QVERIFY(h->screenCreated());
    QVERIFY(h->screen());
    QVERIFY(h->screen() != nullptr && h->screen()->isVisible());
    QTRY_COMPARE(h->opens(), 4);  // a fresh screen and a fresh filter dialog, each connected

    // The library unloaded by the host and loaded again by another loader starts afresh too.
    const QString dir = QFileInfo(m->file).absolutePath();
    h->stopHost();
    host::ModuleLoader loader;
    loader.loadFolder(dir, nullptr);
    host::LoadedModule* again = loader.find(QStringLiteral("pxr05300"));
    QVERIFY(again);
    auto* flag = reinterpret_cast<const bool*>(again->library->resolve("boStCriado"));
    auto* ref = reinterpret_cast<QObject* const*>(again->library->resolve("frmProdutoCliente"));
    QVERIFY(flag && !*flag);
    QVERIFY(ref && !*ref);
}

void tst_ProdutoCliente::destroyedScreenIsCreatedAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("frame deleted") << "frame";  // the frame takes the screen with it
    QTest::newRow("screen deleted") << "screen";
    QTest::newRow("screen deleted later") << "later";
}

void tst_ProdutoCliente::destroyedScreenIsCreatedAgain()
{
    QFETCH(QString, how);
    h->openScreen();
    QPointer<fw::TfrmPadraoGrid> first = h->screen();
    QVERIFY(first);
    if (how == QLatin1String("frame")) {
        delete frameOf(first);
    } else if (how == QLatin1String("screen")) {
        delete first.data();
    } else {
        first->deleteLater();
        QTRY_VERIFY(!first);
    }
    QVERIFY(!first);
    QVERIFY(!h->screenCreated());
    QVERIFY(!h->screen());

    h->openScreen();
    QVERIFY(h->screen());
    QVERIFY(h->screen()->isVisible());
    QTRY_COMPARE(h->opens(), 3);  // two screens; the filter dialog stays, connected once
}

void tst_ProdutoCliente::badMaskSettingIsShownOnceAndTheScreenOpens_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("grids");  // grids whose key column takes the mask
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("gridName");  // where a new row's key is typed
    QTest::addColumn<QString>("keyField");
    QTest::newRow("inscription")
        << QString::fromLatin1(fw::settings::MaskOther) << "000.000;x;_"
        << "A máscara de inscrição configurada (\"000.000;x;_\") é inválida: a segunda parte deve ser 0 ou 1."
        << QStringList{"dbgPadrao", "dbgCliProduto"} << 1 << "dbgCliProduto"
        << "NRINSJURCLIE";
    QTest::newRow("product code")
        << QString::fromLatin1(fw::settings::MaskProduct) << "00.000;0;_;x"
        << "A máscara de código de produto configurada (\"00.000;0;_;x\") é inválida: tem mais de três partes"
        << QStringList{"dbgProdutoClie", "dbgSeeProduto"} << 0 << "dbgProdutoClie"
        << "CDARVPROD";
}

void tst_ProdutoCliente::badMaskSettingIsShownOnceAndTheScreenOpens()
{
    // The setting is reported once, in the host's real message box, and the screen opens with
    // the plain mask on the fields it was for.
    QFETCH(QString, key);
    QFETCH(QString, mask);
    QFETCH(QString, fault);
    QFETCH(QStringList, grids);
    QFETCH(int, page);
    QFETCH(QString, gridName);
    QFETCH(QString, keyField);
    h->settings()->set(key, mask);
    h->window()->setErrorDisplay(host::HostWindow::ErrorDisplay::MessageBox);
    QStringList boxes;
    QObject scope;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &scope, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("msgErro"))
            return;
        boxes << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start(10);

    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    QVERIFY(h->screenCreated());
    QVERIFY(s->isVisible());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.at(0).startsWith(fault), qPrintable(boxes.at(0)));
    QCOMPARE(h->window()->shownErrors(), boxes);
    for (const QString& name : grids)
        QCOMPARE(h->set(qPrintable(name))->fieldByName(keyField.toStdString()).editMask(), std::string());

    // A new row's key is typed without an input mask.
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* g = h->grid(qPrintable(gridName));
    h->clickCell(g, 0, 1);
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    QCOMPARE(g->selectedFieldName(), keyField);
    QTest::keyClicks(g, QStringLiteral("1"));
    QVERIFY(g->isEditorOpen());
    QCOMPARE(g->cellEditor()->inputMask(), QString());
    // What reaches the editor is what the column's key filter lets through: a product code's
    // letter in capitals, no letter in an inscription.
    QTest::keyClicks(g->cellEditor(), QStringLiteral("a"));
    QCOMPARE(g->cellEditor()->text(),
             keyField == QLatin1String("CDARVPROD") ? QStringLiteral("1A") : QStringLiteral("1"));
    QTest::mouseClick(s->sbtCancelar, Qt::LeftButton);
    QCOMPARE(g->dataSet()->state(), ds::RecordSet::State::Browse);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(h->window()->shownErrors().size(), 1);
}

// --- Lifecycle and connection ---------------------------------------------------------------

void tst_ProdutoCliente::screenShownAgainAfterCloseReconnects()
{
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    QTRY_COMPARE(h->opens(), 2);  // the screen's connection and the filter dialog's

    QTest::mouseClick(s->sbtFechar, Qt::LeftButton);
    QVERIFY(!s->isVisible());
    QCOMPARE(h->screen(), s);  // hidden, not destroyed

    h->openScreen();
    QCOMPARE(h->screen(), s);
    QVERIFY(s->isVisible());
    h->clickTab(1);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(h->set("dbgSeeProduto")->recordCount(), 3);
    QTRY_COMPARE(h->opens(), 3);
}

void tst_ProdutoCliente::insertPutsCursorInKeyColumn_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("gridName");
    QTest::addColumn<QString>("keyField");
    QTest::addColumn<QString>("otherMenu");
    QTest::newRow("Produto por Cliente") << 0 << "dbgProdutoClie"
                                         << "CDARVPROD"
                                         << "mnuClieProd";
    QTest::newRow("Cliente por Produto") << 1 << "dbgCliProduto"
                                         << "NRINSJURCLIE"
                                         << "mnuProdClie";
}

void tst_ProdutoCliente::insertPutsCursorInKeyColumn()
{
    QFETCH(int, page);
    QFETCH(QString, gridName);
    QFETCH(QString, keyField);
    QFETCH(QString, otherMenu);
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* g = h->grid(qPrintable(gridName));
    h->clickCell(g, 0, 1);  // the name column of the first row
    QVERIFY(s->sbtIncluir->isEnabled());

    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(g->dataSet()->state(), ds::RecordSet::State::Insert);
    QCOMPARE(fw::focusTarget(), static_cast<QWidget*>(g));
    QCOMPARE(g->selectedFieldName(), keyField);
    const int key = fw::IndiceCol(*g, keyField);
    QVERIFY(g->columnButton(key));

    // While the row is entered the other view is locked and filtering is off.
    QVERIFY(!s->pgcPadrao->tabBar()->isTabEnabled(1 - page));
    QVERIFY(s->pgcPadrao->tabBar()->isTabEnabled(page));
    QVERIFY(!h->child<QAction>(qPrintable(otherMenu))->isEnabled());
    QVERIFY(!h->child<QAction>("mnuFiltrar")->isEnabled());
    QVERIFY(!h->child<QToolButton>("sbtFiltro")->isEnabled());
    QCOMPARE(commands(s).mid(0, 5), QStringLiteral("00011"));

    // Cancelling frees the views again and drops the lookup button.
    QTest::mouseClick(s->sbtCancelar, Qt::LeftButton);
    QCOMPARE(g->dataSet()->state(), ds::RecordSet::State::Browse);
    QVERIFY(s->pgcPadrao->tabBar()->isTabEnabled(1 - page));
    QVERIFY(h->child<QAction>(qPrintable(otherMenu))->isEnabled());
    QVERIFY(!g->columnButton(key));
}

// --- Command state --------------------------------------------------------------------------

void tst_ProdutoCliente::commandStateFollowsFocusAndSets_data()
{
    // steps: space-separated moves, run in order after the screen opened (the filter dialog of
    // its first activation confirmed at Todos, or closed when the steps start with "cancel"):
    //   fill       load the client list          tab1     show "Cliente por Produto"
    //   GRID:ROW   click row ROW of grid GRID    other    focus the page control's tab bar
    //   insert     the insert command
    // commands: Incluir Alterar Excluir Gravar Cancelar Procurar Verificar
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("navigator");
    QTest::addColumn<bool>("filter");

    QTest::newRow("client grid") << "fill dbgProdutoClie:0 dbgPadrao:0"
                                 << "0000011" << true << true;
    QTest::newRow("product grid, client with products") << "fill dbgProdutoClie:0"
                                                        << "1010011" << true << true;
    QTest::newRow("product grid, client without products") << "fill dbgPadrao:2 dbgProdutoClie:0"
                                                           << "1000000" << true << true;
    QTest::newRow("product grid, no client list") << "cancel dbgProdutoClie:0"
                                                  << "0000000" << false << true;
    QTest::newRow("entering a product row") << "fill dbgProdutoClie:0 insert"
                                            << "0001100" << true << false;
    QTest::newRow("client grid, no client list") << "cancel dbgProdutoClie:0 dbgPadrao:0"
                                                 << "0000000" << false << true;
    QTest::newRow("other control leaves commands as they were") << "fill dbgProdutoClie:0 other"
                                                                << "1010011" << true << true;
    QTest::newRow("other control after the client grid") << "fill dbgProdutoClie:0 dbgPadrao:0 other"
                                                         << "0000011" << true << true;
    QTest::newRow("second view, product grid") << "fill tab1 dbgCliProduto:0 dbgSeeProduto:0"
                                               << "0000011" << true << false;
    QTest::newRow("second view, client grid") << "fill tab1 dbgCliProduto:0"
                                              << "1010011" << true << false;
    QTest::newRow("second view, other control") << "fill tab1 dbgSeeProduto:0 other"
                                                << "1010011" << true << false;
    QTest::newRow("second view, entering a client row") << "fill tab1 dbgCliProduto:0 insert"
                                                        << "0001100" << true << false;
    // Back to the first view with the focus on neither grid: the navigator and the label go
    // with the client list.
    QTest::newRow("back from the second view by the tab bar") << "fill tab1 dbgCliProduto:0 other left"
                                                              << "1010011" << true << true;
    QTest::newRow("back from the second view by the menu") << "fill tab1 dbgCliProduto:0 other menu1"
                                                           << "1010011" << true << true;
    // A state change of the client list with the focus elsewhere never switches edit on.
    QTest::newRow("client list loaded, focus elsewhere") << "other fill"
                                                         << "1010011" << true << true;
    // Insert stays off over an empty client list, whatever the view left on.
    QTest::newRow("back by keyboard to an empty client list") << "cancel tab1 dbgCliProduto:0 other left"
                                                              << "0000000" << false << true;
}

void tst_ProdutoCliente::commandStateFollowsFocusAndSets()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    QFETCH(bool, navigator);
    QFETCH(bool, filter);
    const bool cancel = steps.startsWith(QLatin1String("cancel"));
    if (cancel)
        h->setFilterAnswer(testpxr::FilterAnswer::Cancel);
    h->openScreen();
    fw::TfrmPadraoGrid* s = h->screen();
    QVERIFY(s);
    // The filter dialog opened once, and the client grid's first entry after it enabled the
    // filter command.
    QCOMPARE(h->filterAnswers(), 1);
    QCOMPARE(h->set("dbgPadrao")->recordCount(), cancel ? 0 : 3);
    QVERIFY(h->child<QToolButton>("sbtFiltro")->isEnabled());
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        if (step == QLatin1String("cancel")) {
            continue;
        } else if (step == QLatin1String("fill")) {
            QString error;
            QVERIFY2(h->fillClients(&error), qPrintable(error));
        } else if (step == QLatin1String("tab1")) {
            h->clickTab(1);
        } else if (step == QLatin1String("other")) {
            s->pgcPadrao->tabBar()->setFocus(Qt::TabFocusReason);
        } else if (step == QLatin1String("insert")) {
            QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
        } else if (step == QLatin1String("left")) {
            QTest::keyClick(s->pgcPadrao->tabBar(), Qt::Key_Left);
            QCOMPARE(s->pgcPadrao->currentIndex(), 0);
        } else if (step == QLatin1String("menu1")) {
            h->child<QAction>("mnuProdClie")->trigger();
        } else {
            const QStringList gridRow = step.split(QLatin1Char(':'));
            fw::DBGrid* g = h->grid(qPrintable(gridRow.at(0)));
            QVERIFY(g);
            h->clickCell(g, gridRow.at(1).toInt(), 1);
            QCOMPARE(fw::focusTarget(), static_cast<QWidget*>(g));
        }
        QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join('\n')));
    }
    QCOMPARE(commands(s), expected);
    QCOMPARE(s->dbnPadrao->isEnabled(), navigator);
    QCOMPARE(h->child<QAction>("mnuFiltrar")->isEnabled(), filter);
    QCOMPARE(h->child<QToolButton>("sbtFiltro")->isEnabled(), filter);
    // The navigator moves through the master list of the view on show, and the label shows
    // its current row's name.
    const bool second = s->pgcPadrao->currentIndex() == 1;
    ds::RecordSet* master = h->set(second ? "dbgSeeProduto" : "dbgPadrao");
    QCOMPARE(s->dbnPadrao->dataSource()->dataSet(), master);
    QCOMPARE(s->dblTitulo->text(),
             QString::fromStdString(master->fieldByName(second ? "NMPRODUTO" : "NMFANTCLIE").asString()));
    // Insert never starts a row without a master row, whatever the command state says.
    if (master->isEmpty()) {
        s->mnuIncluir->setEnabled(true);
        s->mnuIncluir->trigger();
        QCOMPARE(s->dtsPadrao.dataSet()->state() == ds::RecordSet::State::Insert, false);
    }
}

void tst_ProdutoCliente::typingIntoStoredRowIsRefusedSilently_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("gridName");
    QTest::newRow("product of a client") << 0 << "dbgProdutoClie";
    QTest::newRow("client of a product") << 1 << "dbgCliProduto";
}

void tst_ProdutoCliente::typingIntoStoredRowIsRefusedSilently()
{
    QFETCH(int, page);
    QFETCH(QString, gridName);
    QVERIFY(openWithClients());
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* g = h->grid(qPrintable(gridName));
    ds::RecordSet* set = g->dataSet();
    QVERIFY(set->recordCount() > 0);
    h->clickCell(g, 0, 0);
    const std::string before = set->value(0);
    QTest::keyClicks(g, QStringLiteral("9"));
    QTest::keyClick(g, Qt::Key_Return);
    QCOMPARE(set->state(), ds::RecordSet::State::Browse);
    QCOMPARE(set->value(0), before);
    QCOMPARE(set->changeCount(), 0);
    QVERIFY(!g->isEditorOpen());
    QVERIFY(h->window()->shownErrors().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_ProdutoCliente::clientGridShowsItsColumnsWhole()
{
    // The inscription column takes a formatted CNPJ whole, the marks column its 18 pixels, and
    // the three columns fit the grid's 320 pixels without a horizontal scroll bar.
    QVERIFY(openWithClients());
    fw::DBGrid* g = h->grid("dbgPadrao");
    const QString cnpj =
        fw::FormatMaskText(fw::PictPess(QStringLiteral("J")), QStringLiteral("11222333000181"));
    QCOMPARE(cnpj.size(), 18);
    const int inscricao = fw::IndiceCol(*g, QStringLiteral("NRINSJURCLIE"));
    // A cell's text area is its width less the grid line and the style's text margin each side.
    const int margins = 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1) + 1;
    QVERIFY2(g->columnWidth(inscricao) >= g->fontMetrics().horizontalAdvance(cnpj) + margins,
             qPrintable(QString::number(g->columnWidth(inscricao))));
    QCOMPARE(g->columnWidth(fw::IndiceCol(*g, QStringLiteral("IDPOSSUI"))), 18);
    int total = 0;
    for (int i = 0; i < g->model()->columnCount(); ++i)
        total += g->isColumnHidden(i) ? 0 : g->columnWidth(i);
    QVERIFY2(total <= g->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(g->viewport()->width())));
    QVERIFY(!g->horizontalScrollBar()->isVisible());
}

void tst_ProdutoCliente::toolbarShowsPicturesAtTheirPlaces()
{
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    auto* filtro = h->child<fw::TButtonFlat>("sbtFiltro");
    const QList<QPair<fw::TButtonFlat*, QString>> buttons = {
        {s->sbtIncluir, "Incluir"},     {s->sbtAlterar, "Alterar"},   {s->sbtExcluir, "Excluir"},
        {s->sbtGravar, "Gravar"},       {s->sbtCancelar, "Cancelar"}, {s->sbtProcurar, "Procurar"},
        {s->sbtVerificar, "Verificar"}, {filtro, "Filtrar"},          {s->sbtImprimir, "Imprimir"},
        {s->sbtAjuda, "Ajuda"},         {s->sbtFechar, "Fechar"}};
    // The record commands from the left, then the filter at 179, print, help and close.
    const int left[] = {4, 29, 54, 79, 104, 129, 154, 179, 213, 249, 285};
    for (int i = 0; i < buttons.size(); ++i) {
        fw::TButtonFlat* b = buttons[i].first;
        const QString& caption = buttons[i].second;
        QVERIFY2(!b->icon().isNull(), qPrintable(caption));
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(b->toolTip(), caption);
        QCOMPARE(b->accessibleName(), caption);
        QCOMPARE(b->geometry(), QRect(left[i], 4, 21, 21));
    }
}

void tst_ProdutoCliente::controlsHaveAccessibleNames()
{
    QVERIFY(openWithClients());
    const QPair<const char*, QString> grids[] = {{"dbgPadrao", "Clientes"},
                                                 {"dbgProdutoClie", "Produtos do cliente"},
                                                 {"dbgSeeProduto", "Produtos"},
                                                 {"dbgCliProduto", "Clientes do produto"}};
    for (const auto& [name, accessible] : grids)
        QCOMPARE(h->grid(name)->accessibleName(), accessible);
    fw::DBGrid* g = h->grid("dbgProdutoClie");
    h->clickCell(g, 0, 1);
    QTest::mouseClick(h->screen()->sbtIncluir, Qt::LeftButton);
    QCOMPARE(g->editButton()->accessibleName(), QStringLiteral("Pesquisar"));
    QVERIFY(g->editButton()->isVisible());
    fwtest::typeIntoFocus("3");
    QVERIFY(g->isEditorOpen());
    QCOMPARE(g->cellEditor()->accessibleName(), QStringLiteral("Codigo"));
}

// --- Entry in the real host -----------------------------------------------------------------

void tst_ProdutoCliente::messageBoxOverAnUntouchedNewRowKeepsIt()
{
    // The check's message in the host's real box: the row it complains about stays in entry,
    // with the focus back on its key column once the box is closed.
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    h->window()->setErrorDisplay(host::HostWindow::ErrorDisplay::MessageBox);
    fw::DBGrid* g = h->grid("dbgProdutoClie");
    ds::RecordSet* set = g->dataSet();
    h->clickCell(g, 1, 1);
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    QString text;
    ds::RecordSet::State inBox = ds::RecordSet::State::Inactive;
    fwtest::ModalDriver ok([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        inBox = set->state();
        if (box) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
    QVERIFY(ok.ran());
    QVERIFY(!ok.timedOut());
    QCOMPARE(text, QStringLiteral("Produto deve ser informado."));
    QCOMPARE(inBox, ds::RecordSet::State::Insert);
    QCOMPARE(set->state(), ds::RecordSet::State::Insert);
    QCOMPARE(set->recordCount(), 3);
    QCOMPARE(set->recNo(), 1);
    h->window()->activateWindow();  // as the window manager does when the box goes
    QTRY_COMPARE(fw::focusTarget(), static_cast<QWidget*>(g));
    QCOMPARE(g->selectedFieldName(), QStringLiteral("CDARVPROD"));
    QCOMPARE(h->window()->shownErrors(), QStringList{text});

    // The row typed then goes through, and Esc on a new row goes back to the row it came from.
    fwtest::typeIntoFocus("300");
    fwtest::keyIntoFocus(Qt::Key_Return);
    QCOMPARE(set->state(), ds::RecordSet::State::Browse);
    QCOMPARE(set->recordCount(), 3);
    QCOMPARE(h->window()->shownErrors().size(), 1);
    h->clickCell(g, 1, 1);
    fwtest::keyIntoFocus(Qt::Key_Insert);
    fwtest::keyIntoFocus(Qt::Key_Escape);
    QCOMPARE(set->recNo(), 1);
    QCOMPARE(set->fieldByName("CDARVPROD").asString(), std::string("200"));
}

void tst_ProdutoCliente::clickOnTheDisabledTabChangesNothing()
{
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    fw::DBGrid* g = h->grid("dbgProdutoClie");
    h->clickCell(g, 0, 1);
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    QVERIFY(!s->pgcPadrao->tabBar()->isTabEnabled(1));
    h->clickTab(1);
    QCOMPARE(s->pgcPadrao->currentIndex(), 0);
    QCOMPARE(g->dataSet()->state(), ds::RecordSet::State::Insert);
    QCOMPARE(fw::focusTarget(), static_cast<QWidget*>(g));
    QVERIFY(!s->pgcPadrao->tabBar()->isTabEnabled(1));
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_ProdutoCliente::recordCommandsNeverActWithoutAMasterRow()
{
    // With the focus on the tab bar, the keyboard goes back to an empty client list from the
    // second view: no command starts a row in the disabled product grid. The filter dialog is
    // left without confirming, so no client is listed.
    h->setFilterAnswer(testpxr::FilterAnswer::Cancel);
    h->openScreen();
    fw::TfrmPadraoGrid* s = h->screen();
    QVERIFY(s);
    h->clickTab(1);
    h->clickCell(h->grid("dbgCliProduto"), 0, 1);
    QVERIFY(s->sbtIncluir->isEnabled());
    s->pgcPadrao->tabBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(s->pgcPadrao->tabBar(), Qt::Key_Left);
    QCOMPARE(s->pgcPadrao->currentIndex(), 0);
    QVERIFY(!h->grid("dbgProdutoClie")->isEnabled());
    QVERIFY(!s->sbtIncluir->isEnabled());
    QVERIFY(!s->sbtAlterar->isEnabled());
    for (QAction* command : {s->mnuIncluir, s->mnuAlterar, s->mnuExcluir}) {
        command->setEnabled(true);
        command->trigger();
    }
    QCOMPARE(h->set("dbgProdutoClie")->state(), ds::RecordSet::State::Browse);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_ProdutoCliente::failedDetailLoadEmptiesTheList_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("detail");
    QTest::newRow("products of the next client") << 0 << "dbgPadrao"
                                                 << "dbgProdutoClie";
    QTest::newRow("clients of the next product") << 1 << "dbgSeeProduto"
                                                 << "dbgCliProduto";
}

void tst_ProdutoCliente::failedDetailLoadEmptiesTheList()
{
    QFETCH(int, page);
    QFETCH(QString, master);
    QFETCH(QString, detail);
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    if (page == 1)
        h->clickTab(1);
    ds::RecordSet* details = h->set(qPrintable(detail));
    QVERIFY(details->recordCount() > 0);
    QVERIFY(h->server().stop() >= 0);

    h->clickCell(h->grid(qPrintable(master)), 1, 1);
    QCOMPARE(h->window()->shownErrors().size(), 1);
    QCOMPARE(h->set(qPrintable(master))->recNo(), 1);
    QVERIFY(details->isEmpty());
    QVERIFY(!s->mnuExcluir->isEnabled());
    s->mnuExcluir->setEnabled(true);
    s->mnuExcluir->trigger();  // nothing to delete: no question, no call
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(h->window()->shownErrors().size(), 1);
}

// --- Views and detail loading ---------------------------------------------------------------

void tst_ProdutoCliente::enteringClientePorProdutoFetchesProductsAfresh()
{
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    ds::RecordSet* produtos = h->set("dbgSeeProduto");
    ds::RecordSet* clientes = h->set("dbgCliProduto");
    QAction* mnuProdClie = h->child<QAction>("mnuProdClie");
    QAction* mnuClieProd = h->child<QAction>("mnuClieProd");
    QCOMPARE(s->dblTitulo->text(), QStringLiteral("Alfa Comércio"));

    h->clickTab(1);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QTRY_COMPARE(h->calls(QStringLiteral("GetProduto")), 1);
    QCOMPARE(produtos->recordCount(), 3);
    QCOMPARE(produtos->recNo(), 0);
    QCOMPARE(s->dtsPadrao.dataSet(), clientes);
    QCOMPARE(clientes->recordCount(), 1);
    QCOMPARE(clientes->fieldByName("CDCLIENTE").asString(), std::string("C1"));
    QVERIFY(mnuClieProd->isChecked());
    QVERIFY(!mnuProdClie->isChecked());
    QVERIFY(!h->set("dbgProdutoClie")->active());  // the detail set left behind is closed
    QVERIFY(h->grid("dbgCliProduto")->isEnabled());
    QCOMPARE(s->dblTitulo->text(), QStringLiteral("Parafuso"));

    h->clickCell(h->grid("dbgSeeProduto"), 2, 1);
    QCOMPARE(produtos->recNo(), 2);
    QCOMPARE(clientes->fieldByName("CDCLIENTE").asString(), std::string("C2"));
    QCOMPARE(s->dblTitulo->text(), QStringLiteral("Arruela"));

    // Back to the first view, then in again through the menu: the list is fetched again and
    // its first product is current, whichever was before.
    h->clickTab(0);
    QVERIFY(mnuProdClie->isChecked());
    QCOMPARE(s->dtsPadrao.dataSet(), h->set("dbgProdutoClie"));
    QCOMPARE(h->set("dbgProdutoClie")->recordCount(), 2);
    QVERIFY(!clientes->active());
    QCOMPARE(s->dblTitulo->text(), QStringLiteral("Alfa Comércio"));
    mnuClieProd->trigger();
    QCOMPARE(s->pgcPadrao->currentIndex(), 1);
    QTRY_COMPARE(h->calls(QStringLiteral("GetProduto")), 2);
    QCOMPARE(produtos->recNo(), 0);
    QCOMPARE(clientes->fieldByName("CDCLIENTE").asString(), std::string("C1"));
    QCOMPARE(s->dblTitulo->text(), QStringLiteral("Parafuso"));
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_ProdutoCliente::movingFromClientToClientReloadsProducts()
{
    QVERIFY(openWithClients());
    ds::RecordSet* produtos = h->set("dbgProdutoClie");
    fw::DBGrid* clientes = h->grid("dbgPadrao");
    QTRY_COMPARE(h->calls(QStringLiteral("GetProdutoClie")), 1);  // the first client on loading
    QCOMPARE(produtos->recordCount(), 2);

    struct Move {
        int row;
        int products;
        const char* firstCode;
    };
    const Move moves[] = {{1, 1, "300"}, {2, 0, nullptr}, {0, 2, "100"}, {1, 1, "300"}, {0, 2, "100"}};
    int expectedCalls = 1;
    for (const Move& m : moves) {
        h->clickCell(clientes, m.row, 1);
        ++expectedCalls;
        QTRY_COMPARE(h->calls(QStringLiteral("GetProdutoClie")), expectedCalls);
        QCOMPARE(produtos->recordCount(), m.products);
        if (m.firstCode)
            QCOMPARE(produtos->fieldByName("CDARVPROD").asString(), std::string(m.firstCode));
    }
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_ProdutoCliente::menuItemOfViewOnShowDoesNothing_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("detailGrid");
    QTest::addColumn<QString>("method");
    QTest::newRow("Produto por Cliente") << 0 << "mnuProdClie"
                                         << "dbgProdutoClie"
                                         << "GetProdutoClie";
    QTest::newRow("Cliente por Produto") << 1 << "mnuClieProd"
                                         << "dbgSeeProduto"
                                         << "GetProduto";
}

void tst_ProdutoCliente::menuItemOfViewOnShowDoesNothing()
{
    QFETCH(int, page);
    QFETCH(QString, menu);
    QFETCH(QString, detailGrid);
    QFETCH(QString, method);
    QVERIFY(openWithClients());
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* g = h->grid(qPrintable(detailGrid));
    h->clickCell(g, 1, 1);  // a row other than the first: a reload would go back to the first
    QCOMPARE(g->dataSet()->recNo(), 1);
    QTRY_VERIFY(h->calls(method) >= 1);
    const int before = h->calls(method);

    QAction* item = h->child<QAction>(qPrintable(menu));
    item->trigger();
    QVERIFY(item->isChecked());
    QCOMPARE(h->screen()->pgcPadrao->currentIndex(), page);
    QCOMPARE(g->dataSet()->recNo(), 1);
    QTest::qWait(100);
    QCOMPARE(h->calls(method), before);
}

void tst_ProdutoCliente::failingCallInViewChangeLeavesItsSteps()
{
    QVERIFY(openWithClients());
    fw::TfrmPadraoGrid* s = h->screen();
    ds::RecordSet* produtoClie = h->set("dbgProdutoClie");
    ds::RecordSet* seeProduto = h->set("dbgSeeProduto");
    ds::RecordSet* cliProduto = h->set("dbgCliProduto");
    QCOMPARE(produtoClie->recordCount(), 2);
    QVERIFY(h->server().stop() >= 0);

    h->clickTab(1);
    QCOMPARE(h->window()->shownErrors().size(), 1);  // told once
    // What was done before the failing call stays done; nothing was loaded.
    QCOMPARE(s->pgcPadrao->currentIndex(), 1);
    QCOMPARE(s->dtsPadrao.dataSet(), cliProduto);
    QVERIFY(!produtoClie->active());
    QVERIFY(h->child<QAction>("mnuClieProd")->isChecked());
    QVERIFY(!h->child<QAction>("mnuProdClie")->isChecked());
    QVERIFY(!seeProduto->active());
    QVERIFY(!cliProduto->active());

    // With the server back the next view change works on the same screen.
    QVERIFY2(h->server().restart(), qPrintable(h->server().errorString()));
    h->clickTab(0);
    QCOMPARE(h->window()->shownErrors().size(), 1);
    QCOMPARE(s->dtsPadrao.dataSet(), produtoClie);
    QCOMPARE(produtoClie->recordCount(), 2);
}

QTEST_MAIN(tst_ProdutoCliente)
#include "tst_produto_cliente.moc"
