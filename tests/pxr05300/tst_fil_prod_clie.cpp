// The filter dialog "Filtro de Produto por Cliente" end to end: the real host loads the real
// module, the screen offers the dialog on its first activation and through its filter command,
// and the dialog applies its criteria through a real appserver on a small fixture of its own.
// Covers the criteria reaching their own arguments, the checks stopping the confirm, restoring
// the applied filter and abandoning changes, a failing server, the dialog's lifecycle across
// openings, screen re-creation, unload and host shutdown, and the screen's side: the product
// list and grid after a filter, the filter command's two ways in, and the activation.

#include "filter_support.h"
#include "screen_harness.h"

#include "client_filter_dialog/filtro.h"
#include "framework/date_edit_plus.h"
#include "framework/frm_filtro_padrao.h"
#include "framework/module_api.h"
#include "framework/show_avi.h"
#include "product_client_screen/frm_produto_cliente.h"
#include "support/gui_driver.h"
#include "wire/dates.h"

#include <QApplication>
#include <QGroupBox>
#include <QLibrary>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <functional>

using pxr05300::TCRITERIO;
using pxr05300::TFILTRO;
using testpxr::click;
using testpxr::confirm;
using testpxr::Criterion;
using testpxr::criterion;
using testpxr::FilterAnswer;
using testpxr::Harness;
using testpxr::in;
using testpxr::kCriteria;

namespace {

const QStringList kAllActive{"Alfa", "Beta", "Delta", "Eco", "Gama", "Zeta"};

int day(int y, int m, int d) { return wire::dayFromYmd(y, m, d); }

// Types `digits` into a date field as a person does (the field's mask places the slashes).
void typeDate(QWidget* dialog, const char* field, const QString& digits)
{
    auto* edit = in<fw::TDateEditPlus>(dialog, field);
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    QTest::keyClicks(edit, digits);
}

}  // namespace

class tst_FilProdClie : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // First use and the first activation
    void firstActivationOffersTheDialogAtTodos_data();
    void firstActivationOffersTheDialogAtTodos();

    // Applying the filter
    void eachCriterionReachesItsOwnArgument_data();
    void eachCriterionReachesItsOwnArgument();
    void checksStopTheConfirm_data();
    void checksStopTheConfirm();
    void choicesEnableTheirButtonAndTabStop();
    void reopeningShowsTheAppliedFilterAndLeavingChangesNothing_data();
    void reopeningShowsTheAppliedFilterAndLeavingChangesNothing();
    void serverFailureLeavesListAndFilterUnchanged_data();
    void serverFailureLeavesListAndFilterUnchanged();

    // Lifecycle
    void oneDialogAcrossOpeningsAndScreens();
    void unloadDestroysTheDialogAndReloadStartsAtTodos();
    void hostShutdownWithTheDialogAlive_data();
    void hostShutdownWithTheDialogAlive();

    // The screen's filter command and activation
    void filterCommandSetsTheProductGrid_data();
    void filterCommandSetsTheProductGrid();
    void activationOnTheSecondViewOffersTheDialogThenTheFirstView_data();
    void activationOnTheSecondViewOffersTheDialogThenTheFirstView();
    void activationWhileARowIsEnteredOpensNothing();

private:
    TFILTRO& filtro() const;
    QWidget* dialog() const;  // the module's frmFilProdClie
    QStringList clientNames() const;
    pxr05300::TfrmProdutoCliente* screen() const
    {
        return static_cast<pxr05300::TfrmProdutoCliente*>(h->screen());
    }
    // Opens the screen, its first activation's dialog answered by the harness with `answer`.
    void open(FilterAnswer answer = FilterAnswer::ConfirmAll);
    // Runs the filter command (the button, or Ctrl+L with `keys`) with `action` driving the
    // dialog once it is open and restored; false when the dialog did not open or stayed open.
    bool runFilter(const std::function<void(QWidget*)>& action, bool keys = false);
    // Shows another child window of the host, then the screen's again.
    void reactivateScreen();

    std::unique_ptr<Harness> h;
};

void tst_FilProdClie::init()
{
    h = std::make_unique<Harness>();
    QString error;
    QVERIFY2(h->startServer(&error, {}, QStringLiteral("sqlite"), QString::fromUtf8(testpxr::kFilterFixture)),
             qPrintable(error));
    QVERIFY2(h->startHost(&error), qPrintable(error));
}

void tst_FilProdClie::cleanup()
{
    h.reset();
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(fw::showAviDepth(), 0);
}

TFILTRO& tst_FilProdClie::filtro() const { return testpxr::filtroOf(*h); }

QWidget* tst_FilProdClie::dialog() const { return testpxr::filterDialogOf(*h); }

QStringList tst_FilProdClie::clientNames() const { return testpxr::clientNamesOf(*h); }

void tst_FilProdClie::open(FilterAnswer answer)
{
    h->setFilterAnswer(answer);
    h->openScreen();
    h->setFilterAnswer(FilterAnswer::None);
}

bool tst_FilProdClie::runFilter(const std::function<void(QWidget*)>& action, bool keys)
{
    return testpxr::runFilterCommand(*h, action, keys);
}

void tst_FilProdClie::reactivateScreen()
{
    QMdiArea* area = h->window()->mdiArea();
    QMdiSubWindow* frame = qobject_cast<QMdiSubWindow*>(screen()->parentWidget());
    auto* other = new QWidget;
    other->setObjectName(QStringLiteral("outraJanela"));
    h->window()->showChildWindow(other);
    QTRY_VERIFY(area->activeSubWindow() != frame);
    area->setActiveSubWindow(frame);
    QApplication::processEvents();  // the queued activation, and the dialog it may open
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

// --- First use and the first activation ------------------------------------------------------

void tst_FilProdClie::firstActivationOffersTheDialogAtTodos_data()
{
    QTest::addColumn<bool>("confirmIt");
    QTest::newRow("confirmed") << true;
    QTest::newRow("closed") << false;
}

void tst_FilProdClie::firstActivationOffersTheDialogAtTodos()
{
    // The screen's first showing offers the dialog before any client is listed; it shows every
    // criterion at Todos with its button off, no dates, and the normal cursor while it waits.
    QFETCH(bool, confirmIt);
    h->setFilterAnswer(FilterAnswer::None);
    QStringList seen, titles;
    int listedMeanwhile = -1;
    bool cursorWhileWaiting = true;
    fwtest::ModalDriver driver(
        [&](QWidget* d) {
            QCoreApplication::sendPostedEvents();
            seen << d->windowTitle() << in<QLabel>(d, "lblCodTela")->text();
            for (const Criterion& c : kCriteria) {
                if (!in<QRadioButton>(d, c.todos)->isChecked() || in<QRadioButton>(d, c.lista)->isChecked()
                    || in<QToolButton>(d, c.button)->isEnabled())
                    seen << QStringLiteral("%1 not at Todos").arg(QString::fromUtf8(c.name));
            }
            seen << in<QRadioButton>(d, "rbtTOrigem")->text() << in<QRadioButton>(d, "rbtTPais")->text()
                 << in<QRadioButton>(d, "rbtPais")->text();
            seen << in<QLineEdit>(d, "depDeClieDesde")->text().remove(QLatin1Char('/')).trimmed()
                 << in<QLineEdit>(d, "depAteClieDesde")->text().remove(QLatin1Char('/')).trimmed();
            // Ten groups in two columns of five, the left one first.
            const QList<QGroupBox*> groups = in<QGroupBox>(d, "grbFiltroPadrao")->findChildren<QGroupBox*>();
            for (int i = 0; i < groups.size(); ++i) {
                titles << groups.at(i)->title();
                if (groups.at(i)->x() != groups.at(i < 5 ? 0 : 5)->x()
                    || (i % 5 && groups.at(i)->y() <= groups.at(i - 1)->y()))
                    titles << QStringLiteral("out of place");
            }
            cursorWhileWaiting = QApplication::overrideCursor() != nullptr;
            listedMeanwhile = h->set("dbgPadrao")->recordCount();
            // The connection the confirm uses re-opens inside the call: the progress animation is
            // then on show.
            screen()->netProdutoCliente.Close();
            if (confirmIt)
                confirm(d);
            else
                click(in<QToolButton>(d, "sbtFechar"));
        },
        nullptr, 10000);
    h->openScreen();
    QVERIFY(driver.ran());
    QVERIFY(!driver.timedOut());
    QCOMPARE(seen,
             (QStringList{"Filtro de Produto por Cliente", "PXR05301", "Todas", "Todos", "Lista", "", ""}));
    QCOMPARE(
        titles,
        (QStringList{"Cliente", "País", "Estado", "Município", "Operador Responsável", "Ramo de Atividade",
                     "Segmento de Mercado", "Origem", "Qualificação", "Cliente desde"}));
    QCOMPARE(in<fw::TDateEditPlus>(dialog(), "depDeClieDesde")->GetDate(), 0);
    QCOMPARE(in<fw::TDateEditPlus>(dialog(), "depAteClieDesde")->GetDate(), 0);
    QVERIFY(!cursorWhileWaiting);
    QCOMPARE(listedMeanwhile, 0);
    QVERIFY(!dialog()->isVisible());
    QVERIFY(h->window()->shownErrors().isEmpty());

    // The message table: 24 texts, keys in any letter case.
    auto* d = qobject_cast<fw::TfrmFiltroPadrao*>(dialog());
    QCOMPARE(d->msgPadrao.count(), 24);
    QCOMPARE(d->msgPadrao.Msg(QStringLiteral("data_maior")),
             QStringLiteral("Data final deve ser igual ou posterior a data inicial."));
    QCOMPARE(d->msgPadrao.Msg(QStringLiteral("NAO_HA_MUN")),
             QStringLiteral("Não há município cadastrado para o estado informado."));

    if (confirmIt) {
        // Nine empty lists and no dates: every active client; the first one's products.
        QCOMPARE(clientNames(), kAllActive);
        QTRY_COMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 1);
        QTRY_COMPARE(h->calls(QStringLiteral("GetProdutoClie")), 1);
        QCOMPARE(h->set("dbgProdutoClie")->recordCount(), 2);
        QCOMPARE(h->settings()->atConnect().aviKind, 6);
        for (const Criterion& c : kCriteria) {
            QVERIFY((filtro().*c.member).boTodos);
            QVERIFY((filtro().*c.member).stLista.isEmpty());
        }
        QCOMPARE(filtro().dtDeClieDesde, 0);
        QCOMPARE(filtro().dtAteClieDesde, 0);
    } else {
        QCOMPARE(clientNames(), QStringList());
        QTest::qWait(50);
        QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 0);
    }
    // The dialog does not come back by itself, and the client grid's entry switched the filter
    // command on.
    QTest::qWait(100);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(screen()->sbtFiltro->isEnabled());
    QVERIFY(screen()->dbgProdutoClie->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

// --- Applying the filter ---------------------------------------------------------------------

void tst_FilProdClie::eachCriterionReachesItsOwnArgument_data()
{
    // The applied filter is seeded with one criterion at Lista (its restore is what the user
    // sees), then confirmed as it stands.
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Cliente") << "Cliente"
                             << "'F2','F5'" << 0 << 0 << QStringList{"Beta", "Eco"};
    QTest::newRow("País") << "País"
                          << "'0639'" << 0 << 0 << QStringList{"Delta"};
    QTest::newRow("Estado of one country") << "Estado"
                                           << "'1058BA'" << 0 << 0 << QStringList{"Alfa", "Zeta"};
    QTest::newRow("Município") << "Município"
                               << "'1058SP0002'" << 0 << 0 << QStringList{"Gama"};
    QTest::newRow("Operador Responsável") << "Operador Responsável"
                                          << "'OP2'" << 0 << 0 << QStringList{"Beta", "Eco", "Zeta"};
    QTest::newRow("Ramo de Atividade, internal code")
        << "Ramo de Atividade"
        << "'1'" << 0 << 0 << QStringList{"Alfa", "Eco", "Gama"};
    QTest::newRow("Ramo de Atividade, visible code") << "Ramo de Atividade"
                                                     << "'01.01'" << 0 << 0 << QStringList{};
    QTest::newRow("Segmento de Mercado") << "Segmento de Mercado"
                                         << "'IND'" << 0 << 0 << QStringList{"Alfa", "Delta", "Eco"};
    QTest::newRow("Origem") << "Origem"
                            << "'IND'" << 0 << 0 << QStringList{"Beta", "Delta", "Eco"};
    QTest::newRow("Qualificação") << "Qualificação"
                                  << "'B'" << 0 << 0 << QStringList{"Delta", "Gama", "Zeta"};
    QTest::newRow("Cliente desde, both ends inclusive")
        << QString() << QString() << day(2020, 6, 15) << day(2020, 12, 31) << QStringList{"Beta", "Delta"};
    QTest::newRow("Cliente desde, one day")
        << QString() << QString() << day(2021, 3, 10) << day(2021, 3, 10) << QStringList{"Gama"};
}

void tst_FilProdClie::eachCriterionReachesItsOwnArgument()
{
    QFETCH(QString, criterion);
    QFETCH(QString, list);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, expected);
    open();
    QCOMPARE(clientNames(), kAllActive);
    TFILTRO seeded;
    if (!criterion.isEmpty())
        seeded.*::criterion(criterion).member = TCRITERIO{false, list};
    seeded.dtDeClieDesde = from;
    seeded.dtAteClieDesde = to;
    filtro() = seeded;

    bool restored = false;
    QVERIFY(runFilter([&](QWidget* d) {
        restored = criterion.isEmpty() || in<QRadioButton>(d, ::criterion(criterion).lista)->isChecked();
        confirm(d);
    }));
    QVERIFY(restored);
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join('\n')));
    QCOMPARE(clientNames(), expected);
    QTRY_COMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 2);
    // What was applied is stored.
    for (const Criterion& c : kCriteria) {
        const TCRITERIO& stored = filtro().*c.member;
        const bool seededHere = QString::fromUtf8(c.name) == criterion;
        QCOMPARE(stored.boTodos, !seededHere);
        QCOMPARE(stored.stLista, seededHere ? list : QString());
    }
    QCOMPARE(filtro().dtDeClieDesde, from);
    QCOMPARE(filtro().dtAteClieDesde, to);
}

void tst_FilProdClie::checksStopTheConfirm_data()
{
    // steps: "lista:NAME" checks a Lista choice, "de:DIGITS" / "ate:DIGITS" types a date.
    // focus: the control that has the focus after the message ("" for where it was).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("box");  // the real message box instead of the logged display
    for (const Criterion& c : kCriteria) {
        QTest::newRow(c.name) << QStringList{QStringLiteral("lista:") + QString::fromLatin1(c.lista)}
                              << QStringList{QString::fromUtf8(c.message)} << QString::fromLatin1(c.lista)
                              << false;
    }
    QTest::newRow("País, in the real message box")
        << QStringList{"lista:rbtPais"} << QStringList{"País deve ser informado"} << "rbtPais" << true;
    QTest::newRow("Município, in the real message box")
        << QStringList{"lista:rbtMunicipio"} << QStringList{"Município deve ser informado."} << "rbtMunicipio"
        << true;
    QTest::newRow("two incomplete groups: the first one only")
        << QStringList{"lista:rbtOrigem", "lista:rbtCliente"} << QStringList{"Cliente deve ser informado"}
        << "rbtCliente" << false;
    QTest::newRow("start date only") << QStringList{"de:15062020"}
                                     << QStringList{"Data final deve ser informada."} << "depAteClieDesde"
                                     << false;
    QTest::newRow("end date only") << QStringList{"ate:15062020"}
                                   << QStringList{"Data inicial deve ser informada."} << "depDeClieDesde"
                                   << false;
    QTest::newRow("end before start")
        << QStringList{"de:16062020", "ate:15062020"}
        << QStringList{"Data final deve ser igual ou posterior a data inicial."} << QString() << false;
    QTest::newRow("no valid date") << QStringList{"de:31022020"} << QStringList{"Data inválida: 31/02/2020."}
                                   << "depDeClieDesde" << false;
    // Leaving the field checks it too: once on leaving, once more on confirming.
    QTest::newRow("no valid date, field left")
        << QStringList{"de:31022020", "ate:15062020"}
        << QStringList{"Data inválida: 31/02/2020.", "Data inválida: 31/02/2020."} << "depDeClieDesde"
        << false;
}

void tst_FilProdClie::checksStopTheConfirm()
{
    // The first failing check is reported once with its own text and the focus on its control;
    // nothing is sent and the dialog stays open with what the user chose.
    QFETCH(QStringList, steps);
    QFETCH(QStringList, messages);
    QFETCH(QString, focus);
    QFETCH(bool, box);
    open();
    QTRY_COMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 1);
    if (box)
        h->window()->setErrorDisplay(host::HostWindow::ErrorDisplay::MessageBox);

    QStringList shown;
    QString focusAfter, focusBefore;
    bool stayedOpen = false;
    QStringList checkedAfter;
    QVERIFY(runFilter([&](QWidget* d) {
        for (const QString& step : steps) {
            const QString what = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("lista:")))
                click(in<QRadioButton>(d, qPrintable(what)));
            else
                typeDate(d, step.startsWith(QLatin1String("de:")) ? "depDeClieDesde" : "depAteClieDesde",
                         what);
        }
        focusBefore = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        std::unique_ptr<fwtest::ModalDriver> boxDriver;
        if (box) {
            boxDriver = std::make_unique<fwtest::ModalDriver>(
                [&shown](QWidget* w) {
                    auto* b = qobject_cast<QMessageBox*>(w);
                    shown << (b ? b->text() : w->objectName());
                    w->close();
                },
                d);
        }
        confirm(d);
        if (boxDriver)
            QTRY_VERIFY(boxDriver->ran());
        QApplication::processEvents();
        // The dialog's own focus: where the focus is once the dialog has the activation again.
        focusAfter = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        stayedOpen = d->isVisible();
        for (QRadioButton* r : d->findChildren<QRadioButton*>()) {
            if (r->isChecked() && !r->objectName().startsWith(QLatin1String("rbtT"))
                && r->objectName() != QLatin1String("rbtOperRespTodos"))
                checkedAfter << r->objectName();
        }
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(h->window()->shownErrors(), messages);
    if (box)
        QCOMPARE(shown, messages);
    QCOMPARE(focusAfter, focus.isEmpty() ? focusBefore : focus);
    QVERIFY(stayedOpen);
    QStringList listas;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("lista:")))
            listas << step.section(QLatin1Char(':'), 1);
    }
    std::sort(listas.begin(), listas.end());
    std::sort(checkedAfter.begin(), checkedAfter.end());
    QCOMPARE(checkedAfter, listas);
    QTest::qWait(50);
    QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 1);  // only the opening's
    QCOMPARE(clientNames(), kAllActive);
    QCOMPARE(fw::showAviDepth(), 0);
}

void tst_FilProdClie::choicesEnableTheirButtonAndTabStop()
{
    // Lista enables the group's button, Todos disables it, and no click touches a list. In
    // País, Ramo de Atividade, Segmento de Mercado and Qualificação the Todos choice is a tab
    // stop exactly while it is checked.
    open();
    const QStringList tabStopRule{"País", "Ramo de Atividade", "Segmento de Mercado", "Qualificação"};
    QStringList faults;
    QVERIFY(runFilter([&](QWidget* d) {
        for (const Criterion& c : kCriteria) {
            auto* todos = in<QRadioButton>(d, c.todos);
            auto* lista = in<QRadioButton>(d, c.lista);
            auto* button = in<QToolButton>(d, c.button);
            const bool rule = tabStopRule.contains(QString::fromUtf8(c.name));
            click(lista);
            if (!button->isEnabled() || todos->isChecked())
                faults << QStringLiteral("%1: Lista").arg(QString::fromUtf8(c.name));
            if (rule && (todos->focusPolicy() & Qt::TabFocus))
                faults << QStringLiteral("%1: Todos still a tab stop").arg(QString::fromUtf8(c.name));
            click(todos);
            if (button->isEnabled() || lista->isChecked())
                faults << QStringLiteral("%1: Todos").arg(QString::fromUtf8(c.name));
            if (!(todos->focusPolicy() & Qt::TabFocus))
                faults << QStringLiteral("%1: Todos no tab stop").arg(QString::fromUtf8(c.name));
        }
        // Tab from the Cliente group's last control reaches País's Todos only while it is checked.
        click(in<QRadioButton>(d, "rbtPais"));
        in<QToolButton>(d, "btnCliente")->setEnabled(true);
        in<QToolButton>(d, "btnCliente")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() != in<QWidget>(d, "rbtPais"))
            faults << QStringLiteral("Tab went to %1").arg(QApplication::focusWidget()->objectName());
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

void tst_FilProdClie::reopeningShowsTheAppliedFilterAndLeavingChangesNothing_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Fechar") << "Fechar";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("window's close") << "close";
}

void tst_FilProdClie::reopeningShowsTheAppliedFilterAndLeavingChangesNothing()
{
    QFETCH(QString, way);
    open();
    // Applied: País and Qualificação at Lista, a date range; Origem at Todos with a list left in
    // it, which is emptied when applied.
    TFILTRO seeded;
    seeded.Pais = {false, QStringLiteral("'1058'")};
    seeded.Qualificacao = {false, QStringLiteral("'B'")};
    seeded.Origem = {false, QStringLiteral("'FEI'")};
    seeded.dtDeClieDesde = day(2020, 1, 1);
    seeded.dtAteClieDesde = day(2021, 12, 31);
    filtro() = seeded;
    QVERIFY(runFilter([&](QWidget* d) {
        click(in<QRadioButton>(d, "rbtTOrigem"));
        confirm(d);
    }));
    QCOMPARE(clientNames(), QStringList{"Gama"});
    QVERIFY(filtro().Origem.boTodos);
    QVERIFY(filtro().Origem.stLista.isEmpty());
    QTRY_COMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 2);

    // Each opening shows what was applied; changes left by any way but the confirm are gone.
    auto readDialog = [](QWidget* d) {
        QStringList state;
        for (const Criterion& c : kCriteria) {
            if (in<QRadioButton>(d, c.lista)->isChecked())
                state << QString::fromLatin1(c.lista);
            if (in<QToolButton>(d, c.button)->isEnabled())
                state << QString::fromLatin1(c.button);
        }
        state << QString::number(in<fw::TDateEditPlus>(d, "depDeClieDesde")->GetDate())
              << QString::number(in<fw::TDateEditPlus>(d, "depAteClieDesde")->GetDate());
        return state;
    };
    const QStringList applied{"rbtPais",
                              "btnPais",
                              "rbtQualifica",
                              "btnQualifica",
                              QString::number(day(2020, 1, 1)),
                              QString::number(day(2021, 12, 31))};
    QStringList first, second;
    QVERIFY(runFilter([&](QWidget* d) {
        first = readDialog(d);
        click(in<QRadioButton>(d, "rbtTPais"));
        click(in<QRadioButton>(d, "rbtEstado"));
        typeDate(d, "depAteClieDesde", QStringLiteral("01012030"));
        if (way == QLatin1String("Fechar"))
            click(in<QToolButton>(d, "sbtFechar"));
        else if (way == QLatin1String("Esc"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            d->close();
    }));
    QCOMPARE(first, applied);
    QTest::qWait(50);
    QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), 2);
    QCOMPARE(clientNames(), QStringList{"Gama"});
    QCOMPARE(filtro().Pais.boTodos, false);
    QCOMPARE(filtro().Pais.stLista, QStringLiteral("'1058'"));
    QCOMPARE(filtro().dtAteClieDesde, day(2021, 12, 31));
    QVERIFY(runFilter([&](QWidget* d) {
        second = readDialog(d);
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(second, applied);
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_FilProdClie::serverFailureLeavesListAndFilterUnchanged_data()
{
    QTest::addColumn<bool>("stopServer");
    QTest::addColumn<QString>("message");
    QTest::newRow("list refused by the server") << false
                                                << "Argumento 1 (stCliente) inválido: Lista de seleção "
                                                   "inválida: o item 1 deveria começar com aspa simples.";
    QTest::newRow("server stopped") << true << "Não foi possível conectar ao servidor de aplicação";
}

void tst_FilProdClie::serverFailureLeavesListAndFilterUnchanged()
{
    QFETCH(bool, stopServer);
    QFETCH(QString, message);
    open();
    TFILTRO seeded;
    seeded.Cliente = {false, QStringLiteral("F2")};  // not a list in the wire form
    seeded.Pais = {false, QStringLiteral("'1058'")};
    filtro() = seeded;
    if (stopServer) {
        seeded.Cliente.stLista = QStringLiteral("'F2'");
        filtro() = seeded;
        screen()->netProdutoCliente.Close();
        QVERIFY(h->server().stop() >= 0);
    }
    bool stayedOpen = false, stillLista = false;
    int aviAfter = -1;
    QVERIFY(runFilter([&](QWidget* d) {
        confirm(d);
        stayedOpen = d->isVisible();
        stillLista =
            in<QRadioButton>(d, "rbtCliente")->isChecked() && in<QRadioButton>(d, "rbtPais")->isChecked();
        aviAfter = fw::showAviDepth();
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(h->window()->shownErrors().size(), 1);
    QVERIFY2(h->window()->shownErrors().at(0).startsWith(message),
             qPrintable(h->window()->shownErrors().at(0)));
    QVERIFY(stayedOpen);
    QVERIFY(stillLista);
    QCOMPARE(aviAfter, 0);
    QCOMPARE(clientNames(), kAllActive);
    QCOMPARE(filtro().Cliente.stLista, seeded.Cliente.stLista);
    QCOMPARE(filtro().Pais.stLista, seeded.Pais.stLista);
    QVERIFY(!filtro().Cliente.boTodos);
}

// --- Lifecycle -------------------------------------------------------------------------------

void tst_FilProdClie::oneDialogAcrossOpeningsAndScreens()
{
    // One dialog, connected once, across openings and across screens: a screen created again
    // while the dialog lives gets the next filter.
    open();
    QPointer<QWidget> first = dialog();
    QVERIFY(first);
    for (int i = 0; i < 2; ++i)
        QVERIFY(runFilter([](QWidget* d) { click(in<QToolButton>(d, "sbtFechar")); }));
    QCOMPARE(dialog(), first.data());
    QTRY_COMPARE(h->opens(), 2);  // the screen's connection and netFiltro

    QPointer<QWidget> oldScreen = h->screen();
    delete oldScreen->parentWidget();  // the frame, and the screen with it
    QVERIFY(!oldScreen);
    QVERIFY(first);
    open(FilterAnswer::ConfirmAll);
    QVERIFY(h->screen());
    QCOMPARE(dialog(), first.data());
    QCOMPARE(clientNames(), kAllActive);
    QTRY_COMPARE(h->opens(), 3);
    QCOMPARE(h->filterAnswers(), 2);
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_FilProdClie::unloadDestroysTheDialogAndReloadStartsAtTodos()
{
    open();
    QPointer<QWidget> d = dialog();
    QVERIFY(d);
    filtro().Pais = {false, QStringLiteral("'0639'")};
    host::LoadedModule* m = h->module();
    m->unload();
    QVERIFY2(!d, "the unload entry must destroy the dialog before it returns");
    QCOMPARE(dialog(), nullptr);
    QVERIFY(filtro().Pais.boTodos);
    QVERIFY(filtro().Pais.stLista.isEmpty());

    auto load = reinterpret_cast<PcModuleLoadFn>(m->library->resolve(PcModuleLoadSymbol));
    QVERIFY(load);
    QVERIFY(!load(h->settings()));
    QCOMPARE(dialog(), nullptr);
    bool atTodos = false;
    fwtest::ModalDriver driver([&](QWidget* dlg) {
        QCoreApplication::sendPostedEvents();
        atTodos =
            in<QRadioButton>(dlg, "rbtTPais")->isChecked() && !in<QToolButton>(dlg, "btnPais")->isEnabled();
        confirm(dlg);
    });
    m->iniProc();
    QTRY_VERIFY(driver.ran());
    QVERIFY(atTodos);
    QVERIFY(dialog() && dialog() != d.data());
    QTRY_COMPARE(clientNames(), kAllActive);
}

void tst_FilProdClie::hostShutdownWithTheDialogAlive_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("hidden") << "hidden";
    QTest::newRow("shown") << "shown";
    QTest::newRow("deleted before the unload entry") << "deleted";
}

void tst_FilProdClie::hostShutdownWithTheDialogAlive()
{
    // Whichever shutdown step deletes the dialog, it is deleted once and the module forgets it.
    QFETCH(QString, state);
    open();
    QPointer<QWidget> d = dialog();
    QVERIFY(d);
    if (state == QLatin1String("shown")) {
        d->show();
        QVERIFY(d->isVisible());
    } else if (state == QLatin1String("deleted")) {
        delete d.data();
        QCOMPARE(dialog(), nullptr);
    }
    h->stopHost();
    QVERIFY(!d);
}

// --- The screen's filter command and activation ----------------------------------------------

void tst_FilProdClie::filterCommandSetsTheProductGrid_data()
{
    // result: what the confirmed filter matches ("nothing", "clients") or "cancelled".
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("keys");  // Ctrl+L instead of the button
    QTest::newRow("matching nothing, button") << "nothing" << false;
    QTest::newRow("matching nothing, Ctrl+L") << "nothing" << true;
    QTest::newRow("matching clients, button") << "clients" << false;
    QTest::newRow("matching clients, Ctrl+L") << "clients" << true;
    QTest::newRow("cancelled, button") << "cancelled" << false;
}

void tst_FilProdClie::filterCommandSetsTheProductGrid()
{
    // After the command the product grid is enabled exactly when clients are listed. A filter
    // matching no client leaves no product of a client no longer listed, and nothing to delete.
    QFETCH(QString, result);
    QFETCH(bool, keys);
    open();
    ds::RecordSet* produtos = h->set("dbgProdutoClie");
    h->clickCell(h->grid("dbgProdutoClie"), 0, 1);
    QCOMPARE(produtos->recordCount(), 2);  // Alfa's
    QVERIFY(screen()->mnuExcluir->isEnabled());
    if (result == QLatin1String("nothing")) {
        filtro().dtDeClieDesde = day(1990, 1, 1);
        filtro().dtAteClieDesde = day(1990, 12, 31);
    } else if (result == QLatin1String("clients")) {
        filtro().Estado = {false, QStringLiteral("'1058SP'")};
    }
    QVERIFY(runFilter(
        [&](QWidget* d) {
            if (result == QLatin1String("cancelled"))
                click(in<QToolButton>(d, "sbtFechar"));
            else
                confirm(d);
        },
        keys));
    QVERIFY(h->window()->shownErrors().isEmpty());
    if (result == QLatin1String("nothing")) {
        QCOMPARE(clientNames(), QStringList());
        QVERIFY(!screen()->dbgProdutoClie->isEnabled());
        QCOMPARE(produtos->recordCount(), 0);
        QVERIFY(!screen()->mnuExcluir->isEnabled());
    } else if (result == QLatin1String("clients")) {
        QCOMPARE(clientNames(), (QStringList{"Beta", "Gama"}));
        QVERIFY(screen()->dbgProdutoClie->isEnabled());
        QCOMPARE(produtos->recordCount(), 1);  // Beta's
        QCOMPARE(produtos->fieldByName("CDCLIENTE").asString(), std::string("F2"));
    } else {
        QCOMPARE(clientNames(), kAllActive);
        QVERIFY(screen()->dbgProdutoClie->isEnabled());
        QCOMPARE(produtos->recordCount(), 2);
    }
}

void tst_FilProdClie::activationOnTheSecondViewOffersTheDialogThenTheFirstView_data()
{
    QTest::addColumn<bool>("matchNothing");
    QTest::newRow("confirmed at Todos") << false;
    QTest::newRow("matching no client") << true;
}

void tst_FilProdClie::activationOnTheSecondViewOffersTheDialogThenTheFirstView()
{
    // Back to the screen while "Cliente por Produto" is on show: the dialog opens (the filter
    // command is off there), then the first view is shown with its own bindings.
    QFETCH(bool, matchNothing);
    open();
    h->clickTab(1);
    QVERIFY(!screen()->sbtFiltro->isEnabled());
    if (matchNothing) {
        filtro().dtDeClieDesde = day(1990, 1, 1);
        filtro().dtAteClieDesde = day(1990, 12, 31);
    }
    fwtest::ModalDriver driver([](QWidget* d) {
        QCoreApplication::sendPostedEvents();
        confirm(d);
    });
    reactivateScreen();
    QVERIFY(driver.ran());
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(screen()->pgcPadrao->currentIndex(), 0);
    QCOMPARE(screen()->dtsPadrao.dataSet(), h->set("dbgProdutoClie"));
    QVERIFY(screen()->mnuProdClie->isChecked());
    QVERIFY(!screen()->mnuClieProd->isChecked());
    QCOMPARE(h->set("dbgProdutoClie")->recordCount(), matchNothing ? 0 : 2);
    QCOMPARE(clientNames(), matchNothing ? QStringList() : kAllActive);
    if (matchNothing)
        QVERIFY(!screen()->mnuExcluir->isEnabled());
}

void tst_FilProdClie::activationWhileARowIsEnteredOpensNothing()
{
    // The filter command is off while a product row is entered; coming back to the screen then
    // neither offers the dialog nor drops the row.
    open();
    h->clickCell(h->grid("dbgProdutoClie"), 0, 1);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    ds::RecordSet* produtos = h->set("dbgProdutoClie");
    QCOMPARE(produtos->state(), ds::RecordSet::State::Insert);
    QVERIFY(!screen()->sbtFiltro->isEnabled());
    const int answers = h->filterAnswers();
    h->setFilterAnswer(FilterAnswer::Cancel);  // would answer a dialog, if one opened
    // A key is typed (a row left untouched is dropped when the focus leaves the grid), then
    // another child window is shown and the screen's again.
    produtos->fieldByName("CDARVPROD").setAsString("100");
    reactivateScreen();
    QTest::qWait(100);
    QCOMPARE(h->filterAnswers(), answers);
    QCOMPARE(produtos->state(), ds::RecordSet::State::Insert);
    QCOMPARE(screen()->pgcPadrao->currentIndex(), 0);
}

QTEST_MAIN(tst_FilProdClie)
#include "tst_fil_prod_clie.moc"
