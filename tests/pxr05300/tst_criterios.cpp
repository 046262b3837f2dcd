// The filter dialog's criterion lookups and saved option sets end to end: the real host loads
// the real module, the screen's filter command opens the dialog, its lookup buttons open the
// real pick lists over the reference data (SQL on the server's own database, or the server's
// lists through the dialog's connection), and confirming applies what was picked through a real
// appserver on the filter fixture. The narrowing of states and municipalities runs on SQLite
// and on PostgreSQL (PC_PG_URL).

#include "filter_support.h"

#include "client_filter_dialog/frm_fil_prod_clie.h"
#include "contracts/opcoes.h"
#include "db/database.h"
#include "framework/frm_filtro_padrao.h"
#include "framework/routines.h"
#include "framework/settings.h"
#include "framework/show_avi.h"
#include "wire/dates.h"
#include "wire/rpc.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

using pxr05300::TCRITERIO;
using pxr05300::TFILTRO;
using testpxr::click;
using testpxr::confirm;
using testpxr::FilterAnswer;
using testpxr::Harness;
using testpxr::in;
using testpxr::lookUp;
using testpxr::Pick;
using testpxr::Seen;

namespace {

// The value of every pair of a saved set, by its name as the store gives it back.
QMap<QString, QString> storedSet(Harness& h, const QString& name)
{
    const testsupport::CallResult r =
        h.server().call(QStringLiteral("Framework.Opcoes"), QStringLiteral("LoadSet"),
                        {QStringLiteral("PXR05301"), QStringLiteral("ana"), name});
    QMap<QString, QString> pairs;
    if (r.status != 200) {
        pairs.insert(QStringLiteral("error"), QString::number(r.status));
        return pairs;
    }
    const ds::Table t = fw::CheckResultServ(wire::decodeReply(r.raw.toStdString()), true, 0);
    for (std::size_t i = 0; i < t.rowCount(); ++i)
        pairs.insert(QString::fromStdString(std::string(t.at(i, 0))),
                     QString::fromStdString(std::string(t.at(i, 1))));
    return pairs;
}

// Answers the base dialog's set-name dialog with `name` (typed, or chosen from its list).
void answerSetName(QWidget* ask, const QString& name)
{
    auto* combo = in<QComboBox>(ask, "cbxConjunto");
    if (combo->isEditable()) {
        combo->lineEdit()->clear();
        QTest::keyClicks(combo->lineEdit(), name);
    } else {
        combo->setCurrentIndex(combo->findText(name));
    }
    fwtest::clickButton(ask, QStringLiteral("OK"));
}

// Acts on each modal window that opens over `skip` while it lives, once per window, in the
// order they open (a driver of one window at a time, for commands that open several).
class ModalSequence : public QObject {
public:
    ModalSequence(std::function<void(QWidget*)> action, QWidget* skip)
        : m_action(std::move(action)), m_skip(skip)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == m_skip || w == m_last || QApplication::activeWindow() != w)
                return;
            m_last = w;
            m_action(w);
        });
        m_poll.start(10);
    }

private:
    std::function<void(QWidget*)> m_action;
    QPointer<QWidget> m_skip;
    QPointer<QWidget> m_last;
    QTimer m_poll;
};

// Runs `command` (one of the options menu's actions) of the open dialog `d`, answering the
// set-name dialog with `name` and a confirmation box with Sim; returns the texts of the boxes
// seen after the name.
QStringList runOptionCommand(QWidget* d, QAction* command, const QString& name)
{
    QStringList boxes;
    ModalSequence answers(
        [&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxes << box->text();
                fwtest::clickButton(w, QStringLiteral("Sim"));
            } else {
                answerSetName(w, name);
            }
        },
        d);
    command->trigger();
    return boxes;
}

}  // namespace

class tst_Criterios : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    // Lookups
    void eachLookupListsItsDataAndItsPickReachesTheFilter_data();
    void eachLookupListsItsDataAndItsPickReachesTheFilter();
    void narrowingOffersWholeCodes_data();
    void narrowingOffersWholeCodes();
    void pickedCountriesOrStatesResetTheirDependents_data();
    void pickedCountriesOrStatesResetTheirDependents();
    void failingReadOpensNoPickList_data();
    void failingReadOpensNoPickList();
    void lineOfBusinessCodeTakesItsMaskAtCreation();

    // Option sets
    void optionSetsCarryTheWorkingListsOnly();
    void optionSetAtTheLimitLoadsWholeAndOverItIsRefused();

    // Ownership
    void ownershipChoiceListsAndCountsWhatTheDatabaseHolds_data();
    void ownershipChoiceListsAndCountsWhatTheDatabaseHolds();
    void ownershipChoiceTravelsInOptionSets();

private:
    // Starts the server on the filter fixture (on `backend`) and the host, runs `configure`, and
    // opens the screen with every client listed; false (the test skipped or failed) otherwise.
    bool start(const QString& backend = QStringLiteral("sqlite"),
               const std::function<void()>& configure = {});
    TFILTRO& filtro() const { return testpxr::filtroOf(*h); }
    fw::TfrmFiltroPadrao* dialog() const
    {
        return qobject_cast<fw::TfrmFiltroPadrao*>(testpxr::filterDialogOf(*h));
    }
    QStringList clientNames() const { return testpxr::clientNamesOf(*h); }
    pxr05300::TfrmProdutoCliente* screen() const
    {
        return static_cast<pxr05300::TfrmProdutoCliente*>(h->screen());
    }

    std::unique_ptr<Harness> h;
};

bool tst_Criterios::start(const QString& backend, const std::function<void()>& configure)
{
    h = std::make_unique<Harness>();
    QString error;
    if (!h->startServer(&error, {}, backend, QString::fromUtf8(testpxr::kFilterFixture))
        || !h->startHost(&error)) {
        if (error.startsWith(QLatin1String("skip:")))
            QTest::qSkip(qPrintable(error.mid(5)), __FILE__, __LINE__);
        else
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return false;
    }
    h->settings()->set(QLatin1String(fw::settings::User), QStringLiteral("ana"));
    if (configure)
        configure();
    h->setFilterAnswer(FilterAnswer::ConfirmAll);
    h->openScreen();
    h->setFilterAnswer(FilterAnswer::None);
    return QTest::qCompare(clientNames().size(), 6, "clientNames().size()", "6", __FILE__, __LINE__);
}

void tst_Criterios::cleanup()
{
    h.reset();
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(fw::showAviDepth(), 0);
}

// --- Lookups --------------------------------------------------------------------------------

void tst_Criterios::eachLookupListsItsDataAndItsPickReachesTheFilter_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("method");  // the server's list read for the click, or none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("picked");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("clients");
    // Active clients only, by inscription, each punctuated by its own type; the code and the type
    // are hidden.
    QTest::newRow("Cliente") << "Cliente"
                             << ""
                             << "Cliente" << QStringList{"Inscrição", "Nome Fantasia", "Nome Razão Social"}
                             << QStringList{"11.222.333/0001-81|Alfa|", "123.456.789-09|Gama|",
                                            "22.333.444/0001-50|Beta|", "33.444.555/0001-20|Delta|",
                                            "44.555.666/0001-10|Eco|",  "987.654.321-00|Zeta|"}
                             << QList<int>{0, 2} << "'F1','F2'" << QStringList{"Alfa", "Beta"};
    QTest::newRow("País") << "País"
                          << ""
                          << "País" << QStringList{"Codigo", "Nome"}
                          << QStringList{"0639|Argentina", "105|Outro", "1058|Brasil"} << QList<int>{0}
                          << "'0639'" << QStringList{"Delta"};
    QTest::newRow("Estado") << "Estado"
                            << ""
                            << "Estado" << QStringList{"Estado", "Sigla", "País"}
                            << QStringList{"Buenos Aires|BA|Argentina", "Bahia|BA|Brasil",
                                           "São Paulo|SP|Brasil", "Xis|XX|Outro"}
                            << QList<int>{1} << "'1058BA'" << QStringList{"Alfa", "Zeta"};
    QTest::newRow("Município") << "Município"
                               << ""
                               << "Município"
                               << QStringList{"Codigo Municipio", "Nome Municipio", "Codigo País",
                                              "Nome País",        "Sigla Estado",   "Nome Estado"}
                               << QStringList{"0001|La Plata|0639|Argentina|BA|Buenos Aires",
                                              "0001|Xis|105|Outro|XX|Xis",
                                              "0001|Salvador|1058|Brasil|BA|Bahia",
                                              "0001|São Paulo|1058|Brasil|SP|São Paulo",
                                              "0002|Campinas|1058|Brasil|SP|São Paulo"}
                               << QList<int>{4} << "'1058SP0002'" << QStringList{"Gama"};
    // Fetched in the before-lookup handler; no empty-list text in its caption.
    QTest::newRow("Operador Responsável")
        << "Operador Responsável"
        << "GetOperResp"
        << "Operador Responsável" << QStringList{"Código", "Nome"} << QStringList{"OP1|Ana", "OP2|Bruno"}
        << QList<int>{1} << "'OP2'" << QStringList{"Beta", "Eco", "Zeta"};
    // The list takes the internal code, not the one shown.
    QTest::newRow("Ramo de Atividade") << "Ramo de Atividade"
                                       << ""
                                       << "Ramo de Atividade." << QStringList{"Codigo", "Descrição"}
                                       << QStringList{"01.01|Comércio", "01.02|Serviços"} << QList<int>{0}
                                       << "'1'" << QStringList{"Alfa", "Eco", "Gama"};
    // "IND" is a segment and an origin: each reaches its own argument.
    QTest::newRow("Segmento de Mercado") << "Segmento de Mercado"
                                         << "GetSegMercado"
                                         << "Segmento de Mercado" << QStringList{"Código", "Descrição"}
                                         << QStringList{"IND|Indústria", "VAR|Varejo"} << QList<int>{0}
                                         << "'IND'" << QStringList{"Alfa", "Delta", "Eco"};
    QTest::newRow("Origem") << "Origem"
                            << "GetOrigem"
                            << "Origem" << QStringList{"Código", "Nome"}
                            << QStringList{"FEI|Feira", "IND|Indicação"} << QList<int>{1} << "'IND'"
                            << QStringList{"Beta", "Delta", "Eco"};
    QTest::newRow("Qualificação") << "Qualificação"
                                  << "GetQualifica"
                                  << "Qualificação" << QStringList{"Código", "Descrição"}
                                  << QStringList{"A|Ouro", "B|Prata"} << QList<int>{1} << "'B'"
                                  << QStringList{"Delta", "Gama", "Zeta"};
}

void tst_Criterios::eachLookupListsItsDataAndItsPickReachesTheFilter()
{
    QFETCH(QString, criterion);
    QFETCH(QString, method);
    QFETCH(QString, title);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, picked);
    QFETCH(QString, list);
    QFETCH(QStringList, clients);
    if (!start())
        return;
    const testpxr::Criterion& l = testpxr::criterion(criterion);
    const int callsBefore = method.isEmpty() ? 0 : h->calls(method);
    Seen first, second;
    bool screenConnected = true;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        click(in<QRadioButton>(d, l.lista));
        // The screen's connection stays closed: the server's lists come through the dialog's.
        screen()->netProdutoCliente.Close();
        first = lookUp(d, l.button, Pick::Cancel);
        second = lookUp(d, l.button, Pick::Rows, picked);
        screenConnected = screen()->netProdutoCliente.Connected();
        confirm(d);
    }));
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(second.title, title);
    QCOMPARE(second.headers, headers);
    QCOMPARE(second.rows, rows);
    QCOMPARE(first.rows, rows);
    QVERIFY(!screenConnected);
    if (!method.isEmpty())
        QCOMPARE(h->calls(method), callsBefore + 2);  // read afresh on every click
    QCOMPARE((filtro().*l.member).boTodos, false);
    QCOMPARE((filtro().*l.member).stLista, list);
    QCOMPARE(clientNames(), clients);
}

void tst_Criterios::narrowingOffersWholeCodes_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("button");   // btnEstado or btnMunicipio
    QTest::addColumn<QString>("pais");     // the applied País list; "T": País at Todos
    QTest::addColumn<QString>("estado");   // the applied Estado list; "T": Estado at Todos
    QTest::addColumn<QString>("offered");  // every offered code, as the list takes them
    QTest::addColumn<QString>("message");  // the box shown instead of an empty pick list
    struct Row {
        const char* name;
        const char* button;
        const char* pais;
        const char* estado;
        const char* offered;
        const char* message;
    };
    const Row rows[] = {
        {"every country's states", "btnEstado", "T", "T", "'0639BA','1058BA','1058SP','105XX'", ""},
        {"states of one country", "btnEstado", "'0639'", "T", "'0639BA'", ""},
        {"no state of a country whose code lies inside the chosen one", "btnEstado", "'1058'", "T",
         "'1058BA','1058SP'", ""},
        {"states of two countries", "btnEstado", "'105','0639'", "T", "'0639BA','105XX'", ""},
        {"no country chosen", "btnEstado", "", "T", "", "Não há estado cadastrado para o país informado."},
        {"every municipality", "btnMunicipio", "T", "T",
         "'0639BA0001','105XX0001','1058BA0001','1058SP0001','1058SP0002'", ""},
        {"municipalities of the chosen country only", "btnMunicipio", "'1058'", "T",
         "'1058BA0001','1058SP0001','1058SP0002'", ""},
        {"municipalities of the chosen state, not of its namesake abroad", "btnMunicipio", "T", "'1058BA'",
         "'1058BA0001'", ""},
        {"municipalities of the namesake abroad", "btnMunicipio", "T", "'0639BA'", "'0639BA0001'", ""},
        {"state outside the chosen countries", "btnMunicipio", "'0639'", "'1058SP'", "",
         "Não há município cadastrado para o estado informado."},
        {"no state chosen", "btnMunicipio", "T", "", "",
         "Não há município cadastrado para o estado informado."},
    };
    for (const char* backend : {"sqlite", "postgresql"}) {
        for (const Row& r : rows) {
            QTest::addRow("%s: %s", backend, r.name)
                << QString::fromLatin1(backend) << QString::fromLatin1(r.button)
                << QString::fromLatin1(r.pais) << QString::fromLatin1(r.estado)
                << QString::fromLatin1(r.offered) << QString::fromUtf8(r.message);
        }
    }
}

void tst_Criterios::narrowingOffersWholeCodes()
{
    QFETCH(QString, backend);
    QFETCH(QString, button);
    QFETCH(QString, pais);
    QFETCH(QString, estado);
    QFETCH(QString, offered);
    QFETCH(QString, message);
    if (!start(backend))
        return;
    const bool municipio = button == QLatin1String("btnMunicipio");
    // The choices and lists as a filter applied earlier (or a loaded option set) left them.
    filtro().Pais = TCRITERIO{pais == QLatin1String("T"), pais == QLatin1String("T") ? QString() : pais};
    filtro().Estado =
        TCRITERIO{estado == QLatin1String("T"), estado == QLatin1String("T") ? QString() : estado};
    TCRITERIO TFILTRO::*member = municipio ? &TFILTRO::Municipio : &TFILTRO::Estado;
    Seen seen;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        if (municipio)
            click(in<QRadioButton>(d, "rbtMunicipio"));
        else if (estado == QLatin1String("T"))
            click(in<QRadioButton>(d, "rbtEstado"));
        seen = lookUp(d, button.toLatin1().constData());
        // Confirming needs every list at Lista filled: leave the others at Todos.
        click(in<QRadioButton>(d, "rbtTPais"));
        if (municipio)
            click(in<QRadioButton>(d, "rbtTEstado"));
        if (offered.isEmpty())
            click(in<QRadioButton>(d, municipio ? "rbtTMunicipio" : "rbtTEstado"));
        confirm(d);
    }));
    QVERIFY(h->window()->shownErrors().isEmpty());
    QVERIFY(seen.opened);
    QCOMPARE(seen.message, message);
    QCOMPARE((filtro().*member).stLista, offered);
    if (!offered.isEmpty())
        QVERIFY(!clientNames().isEmpty());  // every offered code selects its clients
}

void tst_Criterios::pickedCountriesOrStatesResetTheirDependents_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("pick");
    QTest::addColumn<bool>("estadoTodos");     // afterwards
    QTest::addColumn<bool>("municipioTodos");  // afterwards
    QTest::addColumn<QStringList>("clients");
    // The same countries confirmed again still reset the states and municipalities.
    QTest::newRow("countries confirmed unchanged")
        << "btnPais" << int(Pick::Rows) << true << true << QStringList{"Alfa", "Beta", "Gama", "Zeta"};
    QTest::newRow("countries cancelled")
        << "btnPais" << int(Pick::Cancel) << false << false << QStringList{"Gama"};
    QTest::newRow("states confirmed unchanged")
        << "btnEstado" << int(Pick::Rows) << false << true << QStringList{"Beta", "Gama"};
    QTest::newRow("states cancelled")
        << "btnEstado" << int(Pick::Cancel) << false << false << QStringList{"Gama"};
}

void tst_Criterios::pickedCountriesOrStatesResetTheirDependents()
{
    QFETCH(QString, button);
    QFETCH(int, pick);
    QFETCH(bool, estadoTodos);
    QFETCH(bool, municipioTodos);
    QFETCH(QStringList, clients);
    if (!start())
        return;
    filtro().Pais = TCRITERIO{false, QStringLiteral("'1058'")};
    filtro().Estado = TCRITERIO{false, QStringLiteral("'1058SP'")};
    filtro().Municipio = TCRITERIO{false, QStringLiteral("'1058SP0002'")};
    bool estadoButton = false, municipioButton = false;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        lookUp(d, button.toLatin1().constData(), Pick(pick));  // nothing checked anew: the list stays
        estadoButton = in<QToolButton>(d, "btnEstado")->isEnabled();
        municipioButton = in<QToolButton>(d, "btnMunicipio")->isEnabled();
        confirm(d);
    }));
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(filtro().Pais.stLista, QStringLiteral("'1058'"));
    QCOMPARE(filtro().Estado.boTodos, estadoTodos);
    QCOMPARE(filtro().Estado.stLista, estadoTodos ? QString() : QStringLiteral("'1058SP'"));
    QCOMPARE(filtro().Municipio.boTodos, municipioTodos);
    QCOMPARE(filtro().Municipio.stLista, municipioTodos ? QString() : QStringLiteral("'1058SP0002'"));
    QCOMPARE(estadoButton, !estadoTodos);
    QCOMPARE(municipioButton, !municipioTodos);
    QCOMPARE(clientNames(), clients);
}

void tst_Criterios::failingReadOpensNoPickList_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("failure");  // "server": the server stopped; else SQL run on its database
    QTest::addColumn<QString>("error");    // a part of the one error shown
    QTest::newRow("server list, server stopped") << "Segmento de Mercado"
                                                 << "server"
                                                 << "servidor";
    QTest::newRow("operator list, server stopped") << "Operador Responsável"
                                                   << "server"
                                                   << "servidor";
    QTest::newRow("SQL list, table missing") << "País"
                                             << "ALTER TABLE PAIS RENAME TO PAIS_FORA"
                                             << "PAIS";
}

void tst_Criterios::failingReadOpensNoPickList()
{
    QFETCH(QString, criterion);
    QFETCH(QString, failure);
    QFETCH(QString, error);
    if (!start())
        return;
    const testpxr::Criterion& l = testpxr::criterion(criterion);
    filtro().*l.member = TCRITERIO{false, QStringLiteral("'X'")};
    filtro().Estado = TCRITERIO{false, QStringLiteral("'1058SP'")};
    Seen seen;
    bool lista = false, estadoLista = false;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        if (failure == QLatin1String("server"))
            h->server().stop();
        else
            h->execute(failure);
        seen = lookUp(d, l.button);
        lista = in<QRadioButton>(d, l.lista)->isChecked();
        estadoLista = in<QRadioButton>(d, "rbtEstado")->isChecked();
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY(!seen.opened);
    QCOMPARE(h->window()->shownErrors().size(), 1);
    QVERIFY2(h->window()->shownErrors().first().contains(error, Qt::CaseInsensitive),
             qPrintable(h->window()->shownErrors().first()));
    QVERIFY(lista);
    QVERIFY(estadoLista);
    QCOMPARE((filtro().*l.member).stLista, QStringLiteral("'X'"));
}

void tst_Criterios::lineOfBusinessCodeTakesItsMaskAtCreation()
{
    if (!start(QStringLiteral("sqlite"), [this] {
            h->settings()->set(QLatin1String(fw::settings::MaskRamo), QStringLiteral("00.00;1;_"));
        }))
        return;
    auto* d = static_cast<pxr05300::TfrmFilProdClie*>(dialog());
    QVERIFY(d);
    QCOMPARE(QString::fromStdString(d->qryRamoAtiv.FieldByName("CDARVATIVCLI").editMask()),
             QStringLiteral("00.00;1;_"));
    QVERIFY(h->window()->shownErrors().isEmpty());
}

// --- Option sets ----------------------------------------------------------------------------

void tst_Criterios::optionSetsCarryTheWorkingListsOnly()
{
    if (!start())
        return;
    // Applied: Cliente and País at Lista, a date range.
    filtro().Cliente = TCRITERIO{false, QStringLiteral("'F1','F2'")};
    filtro().Pais = TCRITERIO{false, QStringLiteral("'1058'")};
    filtro().dtDeClieDesde = wire::dayFromYmd(2020, 1, 1);
    filtro().dtAteClieDesde = wire::dayFromYmd(2021, 12, 31);
    const TFILTRO applied = filtro();

    // Save: País switched to Todos keeps its working list; Qualificação picked, not applied.
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        click(in<QRadioButton>(d, "rbtTPais"));
        click(in<QRadioButton>(d, "rbtQualifica"));
        lookUp(d, "btnQualifica", Pick::Rows, {0});
        runOptionCommand(d, dialog()->btfSaveOpc, QStringLiteral("Conjunto A"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join("; ")));
    const QMap<QString, QString> saved{
        {"stCliente   ", "'F1','F2'"}, {"stPais      ", "'1058'"}, {"stQualifica ", "'A'"}};
    QCOMPARE(storedSet(*h, QStringLiteral("Conjunto A")), saved);

    // Saving with every list empty removes the pairs: the set holds none.
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        for (const testpxr::Criterion& l : testpxr::kCriteria)
            click(in<QRadioButton>(d, l.todos));
        confirm(d);  // every list emptied
    }));
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        QCOMPARE(dialog()->opcoes().count(), 3);  // from the first save
        runOptionCommand(d, dialog()->btfSaveOpc, QStringLiteral("Vazio"));
        QCOMPARE(dialog()->opcoes().count(), 0);
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(storedSet(*h, QStringLiteral("Vazio")), (QMap<QString, QString>{}));

    // Load: only the lists change; nothing is applied. A loaded list at Todos sends nothing, one at
    // Lista is applied.
    filtro() = applied;
    const int applies = h->calls(QStringLiteral("GetAplicaFiltro"));
    bool paisTodos = false, qualificaTodos = false;
    QString de;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        click(in<QRadioButton>(d, "rbtTPais"));
        runOptionCommand(d, dialog()->btfLoadOpc, QStringLiteral("Conjunto A"));
        QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), applies);
        paisTodos = in<QRadioButton>(d, "rbtTPais")->isChecked();
        qualificaTodos = in<QRadioButton>(d, "rbtTQualifica")->isChecked();
        de = in<QLineEdit>(d, "depDeClieDesde")->text();
        QVERIFY(filtro().Qualificacao.boTodos);
        click(in<QRadioButton>(d, "rbtQualifica"));
        confirm(d);
    }));
    QVERIFY(h->window()->shownErrors().isEmpty());
    QVERIFY(paisTodos);
    QVERIFY(qualificaTodos);
    QCOMPARE(de, QStringLiteral("01/01/2020"));
    QCOMPARE(filtro().Pais.stLista, QString());
    QCOMPARE(filtro().Cliente.stLista, QStringLiteral("'F1','F2'"));
    QCOMPARE(filtro().Qualificacao.stLista, QStringLiteral("'A'"));
    QCOMPARE(clientNames(), (QStringList{"Alfa", "Beta"}));

    // Loading the empty set empties every list; closing without confirming discards it.
    const TFILTRO now = filtro();
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        runOptionCommand(d, dialog()->btfLoadOpc, QStringLiteral("Vazio"));
        confirm(d);  // Cliente and Qualificação at Lista with empty lists: refused
        QVERIFY(d->isVisible());
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(h->window()->shownErrors(), QStringList{"Cliente deve ser informado"});
    QCOMPARE(filtro().Cliente.stLista, now.Cliente.stLista);

    // Delete, through the dialog: the set is gone from the user's sets.
    QStringList boxes;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        boxes = runOptionCommand(d, dialog()->btfDeleteOpc, QStringLiteral("Conjunto A"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(boxes, QStringList{"Excluir o conjunto de opções \"Conjunto A\"?"});
    QCOMPARE(storedSet(*h, QStringLiteral("Conjunto A")), (QMap<QString, QString>{{"error", "404"}}));
}

void tst_Criterios::optionSetAtTheLimitLoadsWholeAndOverItIsRefused()
{
    if (!start())
        return;
    const auto limit = static_cast<int>(contracts::opcoes::MaxValueBytes);
    // One client code filling the value to the limit, quotes included.
    const QString atLimit = QLatin1Char('\'') + QString(limit - 2, QLatin1Char('C')) + QLatin1Char('\'');
    filtro().Cliente = TCRITERIO{false, atLimit};
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        runOptionCommand(d, dialog()->btfSaveOpc, QStringLiteral("Grande"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join("; ")));
    // Loaded back whole into the list: saved again under another name, it is the same value.
    filtro().Cliente = TCRITERIO{};
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        runOptionCommand(d, dialog()->btfLoadOpc, QStringLiteral("Grande"));
        runOptionCommand(d, dialog()->btfSaveOpc, QStringLiteral("Grande de novo"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join("; ")));
    QCOMPARE(storedSet(*h, QStringLiteral("Grande de novo")).value(QStringLiteral("stCliente   ")).size(),
             limit);
    QVERIFY(storedSet(*h, QStringLiteral("Grande de novo")).value(QStringLiteral("stCliente   ")) == atLimit);

    // One byte more (an accented letter takes two): refused before anything is asked or sent, in
    // a real message box that names the criterion.
    h->window()->setErrorDisplay(host::HostWindow::ErrorDisplay::MessageBox);
    filtro().Municipio = TCRITERIO{false, QString(atLimit).replace(1, 1, QChar(0xE1))};
    const int saves = h->calls(QStringLiteral("SaveSet"));
    QString refusal;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        fwtest::ModalDriver box(
            [&](QWidget* w) {
                refusal = fwtest::labelText(w, QStringLiteral("Município"));
                fwtest::clickButton(w, QStringLiteral("OK"));
            },
            d, 10000);
        dialog()->btfSaveOpc->trigger();
        QVERIFY(box.ran());
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QCOMPARE(h->calls(QStringLiteral("SaveSet")), saves);
    QCOMPARE(refusal,
             QStringLiteral("A lista de Município tem valores demais para um conjunto de opções (no "
                            "máximo 1048576 bytes): escolha menos valores. Nada foi salvo."));
    // The store refuses it as well.
    QJsonArray pairs{QJsonArray{QStringLiteral("stMunicipio"), QString(atLimit).replace(1, 1, QChar(0xE1))}};
    QJsonObject packet{{"fields",
                        QJsonArray{QJsonObject{{"name", "NMOPCAO"}, {"type", "string"}, {"size", 60}},
                                   QJsonObject{{"name", "VLOPCAO"}, {"type", "string"}, {"size", 4000}}}},
                       {"rows", pairs}};
    QCOMPARE(h->server()
                 .call(QStringLiteral("Framework.Opcoes"), QStringLiteral("SaveSet"),
                       {QStringLiteral("PXR05301"), QStringLiteral("ana"), QStringLiteral("Direto"), packet})
                 .status,
             400);
}

// --- Ownership ------------------------------------------------------------------------------

void tst_Criterios::ownershipChoiceListsAndCountsWhatTheDatabaseHolds_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("where");  // the clients the choice keeps, in the database's terms
    const QString has =
        QStringLiteral("EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = C.CDCLIENTE)");
    for (const char* backend : {"sqlite", "postgresql"}) {
        QTest::addRow("%s, com produtos", backend) << backend << "rbtPosseCom" << has;
        QTest::addRow("%s, sem produtos", backend) << backend << "rbtPosseSem"
                                                   << "NOT " + has;
        QTest::addRow("%s, todos", backend) << backend << "rbtTPosse"
                                            << "1 = 1";
    }
}

// The list and the status line of each choice against the stored clients and associations;
// todos goes through GetAplicaFiltro as before, the others through AplicaFiltroPosse; the next
// opening restores the choice.
void tst_Criterios::ownershipChoiceListsAndCountsWhatTheDatabaseHolds()
{
    QFETCH(QString, backend);
    QFETCH(QString, radio);
    QFETCH(QString, where);
    if (!start(backend))
        return;
    const int plain = h->calls(QStringLiteral("GetAplicaFiltro"));
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        click(in<QRadioButton>(d, radio.toLatin1()));
        confirm(d);
    }));
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join("; ")));
    const bool todos = radio == QLatin1String("rbtTPosse");
    QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), plain + (todos ? 1 : 0));
    QCOMPARE(h->calls(QStringLiteral("AplicaFiltroPosse")), todos ? 0 : 1);

    const auto db = db::Session::open(h->server().dbUrl().toStdString());
    const std::string active = "FROM CLIENTE C WHERE C.IDCLIEATIV <> 'N' AND " + where.toStdString();
    const ds::Table names =
        db->queryTable("SELECT C.NMFANTCLIE " + active + " ORDER BY C.NMFANTCLIE, C.CDCLIENTE");
    QStringList expected;
    for (std::size_t r = 0; r < names.rowCount(); ++r)
        expected << QString::fromStdString(std::string(names.at(r, 0)));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(clientNames(), expected);
    const std::string without = db->queryValue("SELECT COUNT(*) " + active
                                               + " AND NOT EXISTS (SELECT 1 FROM PRODUTOCLIENTE PC "
                                                 "WHERE PC.CDCLIENTE = C.CDCLIENTE)")
                                    .value_or("?");
    auto* status = screen()->findChild<QLabel*>(QStringLiteral("lblClientes"));
    QVERIFY(status && status->isVisible());
    QCOMPARE(status->text(),
             QStringLiteral("%1 clientes, %2 sem produtos")
                 .arg(expected.size())
                 .arg(QString::fromStdString(without)));

    // Another choice abandoned: the next opening shows the applied one again.
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        click(in<QRadioButton>(d, todos ? "rbtPosseSem" : "rbtTPosse"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    bool restored = false;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        restored = in<QRadioButton>(d, radio.toLatin1())->isChecked();
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY(restored);
}

// A set keeps the choice when it is not todos, and loading a set saved at todos brings todos back.
void tst_Criterios::ownershipChoiceTravelsInOptionSets()
{
    if (!start())
        return;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        click(in<QRadioButton>(d, "rbtPosseSem"));
        runOptionCommand(d, dialog()->btfSaveOpc, QStringLiteral("Sem produtos"));
        click(in<QRadioButton>(d, "rbtTPosse"));
        runOptionCommand(d, dialog()->btfSaveOpc, QStringLiteral("Todos"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join("; ")));
    QCOMPARE(storedSet(*h, QStringLiteral("Sem produtos")).value(QStringLiteral("stPosse     ")),
             QString("S"));
    QVERIFY(!storedSet(*h, QStringLiteral("Todos")).contains(QStringLiteral("stPosse     ")));

    bool sem = false, todos = false;
    QVERIFY(testpxr::runFilterCommand(*h, [&](QWidget* d) {
        runOptionCommand(d, dialog()->btfLoadOpc, QStringLiteral("Sem produtos"));
        sem = in<QRadioButton>(d, "rbtPosseSem")->isChecked();
        runOptionCommand(d, dialog()->btfLoadOpc, QStringLiteral("Todos"));
        todos = in<QRadioButton>(d, "rbtTPosse")->isChecked();
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    QVERIFY(sem);
    QVERIFY(todos);
}

QTEST_MAIN(tst_Criterios)
#include "tst_criterios.moc"
