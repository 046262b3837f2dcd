// The base maintenance form, through a small screen derived from it.

#include "dataset/errors.h"
#include "framework/frm_padrao_grid.h"
#include "support/gui_driver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using fwtest::ErrorHost;
using State = ds::RecordSet::State;

namespace {

// Tests name these rows by position, counted from 0: 0 is Ana, 1 is Bruno, 2 is Carla. Row counts
// elsewhere start from these three, so an insert gives 4 and a confirmed delete gives 2.
ds::Table people()
{
    ds::Table t({{"CODIGO", ds::FieldType::String, 5}, {"NOME", ds::FieldType::String, 20}});
    t.appendRow({"001", "Ana"});
    t.appendRow({"002", "Bruno"});
    t.appendRow({"003", "Carla"});
    return t;
}

// A minimal screen with one record set wired to the data source, grid, navigator and title label
// it inherits. The state and close overrides run the base handler and then write to `calls`;
// FormActivate only writes. Tests read `calls` to learn which handlers ran and how often.
class TfrmTeste : public fw::TfrmPadraoGrid {
public:
    ds::RecordSet cdsTeste{"cdsTeste"};
    QStringList calls;
    // Read at each close: while true, FormClose turns the action into caNone and the screen stays
    // visible.
    bool refuseClose = false;

    TfrmTeste()
    {
        setWindowTitle("Teste");
        cdsTeste.setData(people());
        dtsPadrao.setDataSet(&cdsTeste);
        dbgPadrao->setDataSource(&dtsPadrao);
        dbnPadrao->setDataSource(&dtsPadrao);
        dblTitulo->setDataSource(&dtsPadrao);
        dblTitulo->setDataField("NOME");
        lblCodTela->setText("TST00001");
        // Must stay last: the set and controls are wired by now, and since this runs in the
        // derived constructor, virtual calls reach this class's overrides. From a base constructor
        // they would reach only the base versions.
        runFormCreate();
    }

    void dtsPadraoStateChange(ds::DataSource& sender) override
    {
        // The base handler updates the commands first, so mnuGravar already shows the new state
        // when it is read below. An insert therefore logs "state:gravar". Logging before this call
        // would record the previous state.
        TfrmPadraoGrid::dtsPadraoStateChange(sender);
        calls << QString("state:%1").arg(mnuGravar->isEnabled() ? "gravar" : "-");
    }
    void FormActivate() override { calls << "activate"; }
    void FormClose(CloseAction& action) override
    {
        // Called first so that whatever action the base chooses can still be replaced by caNone
        // below.
        TfrmPadraoGrid::FormClose(action);
        // Logged before the refusal is decided, so a refused close counts too: one refused and one
        // accepted close give 2.
        calls << "close";
        if (refuseClose)
            action = CloseAction::caNone;
    }

    // Reads the current row, so the result changes as the record set moves.
    QString nome() const { return QString::fromStdString(cdsTeste.fieldByName("NOME").asString()); }
};

// Owns a form and shows it at once. The window system activates it later, so a test that clicks or
// types has to wait for ready() first.
struct Shown {
    TfrmTeste form;
    Shown()
    {
        form.resize(600, 400);
        form.show();
        form.activateWindow();
    }
    bool ready()
    {
        // The grid can take the keyboard only in an active window, hence the order of the two
        // waits. Each wait gives false on timeout, so QVERIFY(s.ready()) ends the test instead of
        // typing into nothing.
        return QTest::qWaitForWindowActive(&form)
            && QTest::qWaitFor([&] { return form.dbgPadrao->hasFocus(); });
    }
};

// The seven record commands: button and menu item.
struct Command {
    // Must equal the menu item's text without its '&'; it is also the word that enabledCommands
    // lists.
    const char* name;
    fw::TButtonFlat* button;
    QAction* item;
};

// The order matters: enabledCommands joins the names in this sequence, so an expected string such
// as "Gravar,Cancelar" has to follow it.
QList<Command> commands(TfrmTeste& f)
{
    return {{"Incluir", f.sbtIncluir, f.mnuIncluir},      {"Alterar", f.sbtAlterar, f.mnuAlterar},
            {"Excluir", f.sbtExcluir, f.mnuExcluir},      {"Gravar", f.sbtGravar, f.mnuGravar},
            {"Cancelar", f.sbtCancelar, f.mnuCancelar},   {"Procurar", f.sbtProcurar, f.mnuProcurar},
            {"Verificar", f.sbtVerificar, f.mnuVerificar}};
}

// Gives the enabled commands as one comma-separated string. If a button and its menu item
// disagree, it returns a message naming that command instead, which matches no expected list and
// so fails the caller's comparison with a readable text.
QString enabledCommands(TfrmTeste& f)
{
    QStringList on;
    for (const Command& c : commands(f)) {
        if (c.button->isEnabled() != c.item->isEnabled())
            return QString("%1: button and menu item differ").arg(c.name);
        if (c.item->isEnabled())
            on << c.name;
    }
    return on.join(',');
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in `_data` supplies the rows for the
// slot it is named after. Each test builds its own forms, so none relies on what another left
// behind.
class TstFrmPadraoGrid : public QObject {
    Q_OBJECT
private slots:
    void buttonAndMenuItemAreOneCommand();
    void commandStateFollowsTheRecordSet();
    void insertTypeAndSaveThroughTheToolbar();
    void cancelDropsTheNewRow();
    void recordCommandsLeaveAGridTheUserCannotReach_data();
    void recordCommandsLeaveAGridTheUserCannotReach();
    void failingSaveKeepsTheRowWithOneMessage();
    void deleteAsksForConfirmation_data();
    void deleteAsksForConfirmation();
    void titleLabelAndNavigatorFollowTheCurrentRow();
    void closeHidesTheScreenUnlessRefused();
    void closingTheChildWindowKeepsTheScreen();
    void activationRunsFormActivate();
};

void TstFrmPadraoGrid::buttonAndMenuItemAreOneCommand()
{
    TfrmTeste f;
    for (const Command& c : commands(f)) {
        // The same QAction behind both is what gives them a single enabled flag: a QToolButton
        // follows its default action. The last lines of this test switch the item and read the
        // button to confirm it.
        QCOMPARE(c.button->defaultAction(), c.item);
        QVERIFY2(f.mnuManutencao->actions().contains(c.item), c.name);
        QCOMPARE(c.item->text().remove('&'), QString(c.name));
    }
    QVERIFY(f.mnuOperacao->actions().contains(f.mnuListagem));
    QVERIFY(f.mnuOperacao->actions().contains(f.mnuConfigImpressora));
    QCOMPARE(f.lblCodTela->text(), QString("TST00001"));
    QCOMPARE(f.pgcPadrao->activePage(), f.tshPadrao);
    QVERIFY(f.tshPadrao->isAncestorOf(f.dbgPadrao));
    f.mnuExcluir->setEnabled(false);
    QVERIFY(!f.sbtExcluir->isEnabled());
    f.mnuExcluir->setEnabled(true);
    QVERIFY(f.sbtExcluir->isEnabled());
}

void TstFrmPadraoGrid::commandStateFollowsTheRecordSet()
{
    TfrmTeste f;
    QCOMPARE(enabledCommands(f), QString("Incluir,Alterar,Excluir,Procurar,Verificar"));
    f.cdsTeste.insert();
    QCOMPARE(enabledCommands(f), QString("Gravar,Cancelar"));
    f.cdsTeste.cancel();
    QCOMPARE(enabledCommands(f), QString("Incluir,Alterar,Excluir,Procurar,Verificar"));
    f.cdsTeste.close();
    QCOMPARE(enabledCommands(f), QString("Incluir"));
    // Set while the record set is closed; setData then opens it again. Browsing read-only rows
    // leaves just the commands that change nothing.
    f.cdsTeste.setReadOnly(true);
    f.cdsTeste.setData(people());
    QCOMPARE(enabledCommands(f), QString("Procurar,Verificar"));
    QVERIFY(f.calls.contains("state:gravar"));  // the derived handler ran after the base one
}

void TstFrmPadraoGrid::insertTypeAndSaveThroughTheToolbar()
{
    // Declared before the form, so it is destroyed after it and can still collect errors while the
    // form goes.
    ErrorHost host;
    Shown s;
    TfrmTeste& f = s.form;
    QVERIFY(s.ready());
    // Columns count from 0, so 1 is NOME: the text typed below lands in the field that nome()
    // reads.
    f.dbgPadrao->setSelectedIndex(1);
    QTest::mouseClick(f.sbtIncluir, Qt::LeftButton);
    QCOMPARE(f.cdsTeste.state(), State::Insert);
    QCOMPARE(f.cdsTeste.recordCount(), 4);
    QVERIFY(f.dbgPadrao->hasFocus());  // the toolbar takes no focus
    fwtest::typeIntoFocus("Zilda");
    QVERIFY(f.dbgPadrao->isEditorOpen());
    QTest::mouseClick(f.sbtGravar, Qt::LeftButton);  // the open editor's text is saved too
    QCOMPARE(f.cdsTeste.state(), State::Browse);
    QCOMPARE(f.nome(), QString("Zilda"));
    // The new row and the text typed into it count as one change, not as an insert plus an edit.
    QCOMPARE(f.cdsTeste.changeCount(), 1);
    QCOMPARE(enabledCommands(f), QString("Incluir,Alterar,Excluir,Procurar,Verificar"));

    // Edit from the menu item.
    f.mnuAlterar->trigger();
    QCOMPARE(f.cdsTeste.state(), State::Edit);
    QVERIFY(host.errors.isEmpty());
}

void TstFrmPadraoGrid::cancelDropsTheNewRow()
{
    Shown s;
    TfrmTeste& f = s.form;
    QVERIFY(s.ready());
    f.mnuIncluir->trigger();
    fwtest::typeIntoFocus("9");
    f.mnuCancelar->trigger();
    QCOMPARE(f.cdsTeste.state(), State::Browse);
    QCOMPARE(f.cdsTeste.recordCount(), 3);
    // A row cancelled before it was posted leaves no trace among the changes.
    QCOMPARE(f.cdsTeste.changeCount(), 0);
    QVERIFY(!f.dbgPadrao->isEditorOpen());
}

void TstFrmPadraoGrid::recordCommandsLeaveAGridTheUserCannotReach_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("grid disabled") << "disabled";
    QTest::newRow("grid hidden") << "hidden";
}

void TstFrmPadraoGrid::recordCommandsLeaveAGridTheUserCannotReach()
{
    QFETCH(QString, how);
    ErrorHost host;
    Shown s;
    TfrmTeste& f = s.form;
    QVERIFY(s.ready());
    if (how == QLatin1String("disabled"))
        f.dbgPadrao->setEnabled(false);
    else
        f.dbgPadrao->hide();
    for (QAction* command : {f.mnuIncluir, f.mnuAlterar, f.mnuExcluir}) {
        // Forced on because QAction::trigger does nothing on a disabled action. Without this the
        // loop could pass without ever reaching the form's own check of the grid.
        command->setEnabled(true);
        command->trigger();
        QCOMPARE(f.cdsTeste.state(), State::Browse);
    }
    QVERIFY(!QApplication::activeModalWidget());  // no "Confirma exclusão?" either
    QCOMPARE(f.cdsTeste.recordCount(), 3);
    // A row already in entry still goes with Cancelar, and is posted by nothing else.
    f.cdsTeste.insert();
    f.mnuGravar->trigger();
    QCOMPARE(f.cdsTeste.state(), State::Insert);
    f.mnuCancelar->trigger();
    QCOMPARE(f.cdsTeste.state(), State::Browse);
    QCOMPARE(f.cdsTeste.changeCount(), 0);
    QVERIFY(host.errors.isEmpty());

    // Reachable again, the commands act.
    f.dbgPadrao->setEnabled(true);
    f.dbgPadrao->show();
    f.mnuIncluir->trigger();
    QCOMPARE(f.cdsTeste.state(), State::Insert);
}

void TstFrmPadraoGrid::failingSaveKeepsTheRowWithOneMessage()
{
    ErrorHost host;
    Shown s;
    TfrmTeste& f = s.form;
    // Throwing here stops the post before the row is stored. The text arrives once in host.errors,
    // the set stays in Insert, and Gravar and Cancelar stay enabled so that the user can correct
    // the row or drop it.
    f.cdsTeste.beforePost = [](ds::RecordSet&) { throw ds::Error("Produto deve ser informado."); };
    QVERIFY(s.ready());
    QTest::mouseClick(f.sbtIncluir, Qt::LeftButton);
    QTest::mouseClick(f.sbtGravar, Qt::LeftButton);
    QCOMPARE(host.errors, QStringList{"Produto deve ser informado."});
    QCOMPARE(f.cdsTeste.state(), State::Insert);
    QCOMPARE(enabledCommands(f), QString("Gravar,Cancelar"));
}

void TstFrmPadraoGrid::deleteAsksForConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    // A line of the form key|text for the message table. Empty means that no line is added and the
    // form asks its built-in question.
    QTest::addColumn<QString>("messageLine");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("Sim deletes") << "Sim"
                                 << "" << 2;
    QTest::newRow("Não keeps") << "Não"
                               << "" << 3;
    QTest::newRow("text from the message table") << "Sim"
                                                 << "EXCL|Excluir esta pessoa?" << 2;
}

void TstFrmPadraoGrid::deleteAsksForConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(QString, messageLine);
    QFETCH(int, rowsAfter);
    Shown s;
    TfrmTeste& f = s.form;
    if (!messageLine.isEmpty())
        f.msgPadrao.addLine(messageLine);
    QVERIFY(s.ready());
    f.cdsTeste.moveTo(1);
    QString question;
    // Has to exist before the click: the message box runs its own event loop inside mouseClick,
    // which returns only once the box is answered. A failed QVERIFY in here leaves just the
    // lambda, not the test.
    fwtest::ModalDriver driver([&](QWidget* box) {
        question = fwtest::labelText(box, "?");
        QVERIFY(fwtest::clickButton(box, answer));
    });
    QTest::mouseClick(f.sbtExcluir, Qt::LeftButton);
    QVERIFY(driver.ran());
    QVERIFY(!driver.timedOut());
    // section('|', 1) takes what follows the first bar: "EXCL|Excluir esta pessoa?" gives "Excluir
    // esta pessoa?".
    QCOMPARE(question, messageLine.isEmpty() ? QString("Confirma exclusão?") : messageLine.section('|', 1));
    QCOMPARE(f.cdsTeste.recordCount(), rowsAfter);
    QCOMPARE(f.cdsTeste.changeCount(), rowsAfter == 2 ? 1 : 0);
}

void TstFrmPadraoGrid::titleLabelAndNavigatorFollowTheCurrentRow()
{
    Shown s;
    TfrmTeste& f = s.form;
    QVERIFY(s.ready());
    QCOMPARE(f.dblTitulo->text(), QString("Ana"));
    QVERIFY(!f.dbnPadrao->button(fw::DBNavigator::Prior)->isEnabled());
    QTest::mouseClick(f.dbnPadrao->button(fw::DBNavigator::Last), Qt::LeftButton);
    // recNo counts from 0, so the last of three rows is 2, the same number as the grid's row.
    QCOMPARE(f.cdsTeste.recNo(), 2);
    QCOMPARE(f.dblTitulo->text(), QString("Carla"));
    QCOMPARE(f.dbgPadrao->currentIndex().row(), 2);
    QVERIFY(!f.dbnPadrao->button(fw::DBNavigator::Next)->isEnabled());
    QVERIFY(f.dbnPadrao->button(fw::DBNavigator::First)->isEnabled());
    QTest::mouseClick(f.dbnPadrao->button(fw::DBNavigator::Prior), Qt::LeftButton);
    QCOMPARE(f.dblTitulo->text(), QString("Bruno"));
    QCOMPARE(f.ActiveControl(), f.dbgPadrao);  // the navigator takes no focus
}

void TstFrmPadraoGrid::closeHidesTheScreenUnlessRefused()
{
    Shown s;
    TfrmTeste& f = s.form;
    QVERIFY(s.ready());
    f.refuseClose = true;
    QTest::mouseClick(f.sbtFechar, Qt::LeftButton);
    QVERIFY(f.isVisible());
    f.refuseClose = false;
    QTest::mouseClick(f.sbtFechar, Qt::LeftButton);
    QVERIFY(!f.isVisible());
    QCOMPARE(f.calls.count("close"), 2);
    // The instance stays and shows again with its data.
    f.show();
    QVERIFY(f.isVisible());
    QCOMPARE(f.dbgPadrao->model()->rowCount(), 3);
}

void TstFrmPadraoGrid::closingTheChildWindowKeepsTheScreen()
{
    QMdiArea area;
    // A QPointer becomes null when its object is deleted, so the checks below can tell whether the
    // form and its child window survived the close.
    QPointer<TfrmTeste> form = new TfrmTeste;
    QPointer<QMdiSubWindow> sub = area.addSubWindow(form);
    area.show();
    sub->show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTest::mouseClick(form->sbtFechar, Qt::LeftButton);
    // Carries out any pending deleteLater now. Otherwise a deletion requested by the close would
    // still be waiting, and the checks that follow would pass too early.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form);
    QVERIFY(sub);
    QVERIFY(!sub->isVisible());
    QCOMPARE(form->calls.count("close"), 1);
    sub->show();
    QVERIFY(form->isVisible());
}

void TstFrmPadraoGrid::activationRunsFormActivate()
{
    QMdiArea area;
    auto* first = new TfrmTeste;
    auto* second = new TfrmTeste;
    // The child window takes over the form and the area owns the child window, so neither form is
    // deleted here.
    QMdiSubWindow* sub1 = area.addSubWindow(first);
    QMdiSubWindow* sub2 = area.addSubWindow(second);
    area.resize(800, 600);
    area.show();
    area.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&area));
    sub1->show();
    sub2->show();
    // Lets activations caused by showing the windows arrive before the first counts are taken.
    QTest::qWait(20);
    // Each switch runs the newly active screen's FormActivate once, and the other's not at all.
    for (QMdiSubWindow* sub : {sub1, sub2, sub1}) {
        TfrmTeste* now = sub == sub1 ? first : second;
        TfrmTeste* other = sub == sub1 ? second : first;
        // Compared as a difference, since showing the windows may already have logged activations.
        const int nowBefore = now->calls.count("activate");
        const int otherBefore = other->calls.count("activate");
        area.setActiveSubWindow(sub);
        QTRY_COMPARE(now->calls.count("activate"), nowBefore + 1);
        // The check above stops waiting at the first activation; this pause gives a second,
        // unwanted one time to show up.
        QTest::qWait(20);
        QCOMPARE(now->calls.count("activate"), nowBefore + 1);
        QCOMPARE(other->calls.count("activate"), otherBefore);
    }
}

QTEST_MAIN(TstFrmPadraoGrid)
#include "tst_frm_padrao_grid.moc"
