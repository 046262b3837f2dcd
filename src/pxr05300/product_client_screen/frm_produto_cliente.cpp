// The behaviour of the screen "Produto por Cliente": lifecycle and connection, view changes and
// detail loading, command state. Its definition is in frm_produto_cliente_def.cpp.

#include "product_client_screen/frm_produto_cliente.h"

#include "framework/grid_routines.h"
#include "framework/host_services.h"
#include "framework/masks.h"
#include "framework/routines.h"
#include "framework/show_avi.h"
#include "module/pkg_pxr05300.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QPointer>

namespace pxr05300 {

namespace {

bool browsing(const ds::RecordSet& set) { return set.state() == ds::RecordSet::State::Browse; }

}  // namespace

TfrmProdutoCliente::TfrmProdutoCliente(QWidget* parent) : fw::TfrmPadraoGrid(parent)
{
    defineScreen();
    wireEvents();
    runFormCreate();
}

TfrmProdutoCliente::~TfrmProdutoCliente() = default;

void TfrmProdutoCliente::wireEvents()
{
    // Runs from Open() and Call() of this screen's own connection only (FormCreate opens it).
    netProdutoCliente.BeforeConnect = [this](fw::TNetConnection& sender) {
        netProdutoClienteBeforeConnect(sender);
    };

    fw::EventBinder& b = binder();
    b.bind(pgcPadrao, &fw::TCustomPageControl98::onChange,
           [this](fw::TCustomPageControl98&) { pgcPadraoChange(); });
    auto* views = new QActionGroup(this);
    views->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    views->addAction(mnuProdClie);
    views->addAction(mnuClieProd);
    b.connect(mnuProdClie, &QAction::triggered, [this] { mnuProdClieClick(); });
    b.connect(mnuClieProd, &QAction::triggered, [this] { mnuClieProdClick(); });
    b.connect(sbtFiltro, &QToolButton::clicked, [this] { sbtFiltroClick(); });
    b.connect(mnuFiltrar, &QAction::triggered, [this] { sbtFiltroClick(); });

    b.bind(cdsSeeClient, &ds::RecordSet::afterScroll, [this] { cdsSeeClientAfterScroll(); });
    b.bind(cdsSeeProduto, &ds::RecordSet::afterScroll, [this] { cdsSeeProdutoAfterScroll(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::beforeEdit, [this] { cdsProdutoClieBeforeEdit(); });
    b.bind(cdsCliProduto, &ds::RecordSet::beforeEdit, [this] { cdsCliProdutoBeforeEdit(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::afterCancel, [this] { cdsProdutoClieAfterCancel(); });
    b.bind(cdsCliProduto, &ds::RecordSet::afterCancel, [this] { cdsCliProdutoAfterCancel(); });
    b.bind(dtsSeeClient, [this] { dtsSeeClientStateChange(); });

    b.bind(dbgPadrao, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgPadraoExit(); });
    b.bind(dbgPadrao, &fw::DBGrid::onEnter, [this](fw::DBGrid&) { dbgPadraoEnter(); });
    b.bind(dbgProdutoClie, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgProdutoClieExit(); });
    b.bind(dbgSeeProduto, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgSeeProdutoExit(); });
    b.bind(dbgCliProduto, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgCliProdutoExit(); });
    b.bind(dbgProdutoClie, &fw::DBGrid::onKeyDown,
           [this](fw::DBGrid& grid, int& key, Qt::KeyboardModifiers shift) {
               dbgPadraoKeyDown(grid, key, shift);
           });
    b.bind(dbgProdutoClie, &fw::DBGrid::onKeyPress,
           [this](fw::DBGrid& grid, QChar& key) { dbgPadraoKeyPress(grid, key); });
}

// --- Lifecycle and connection ---------------------------------------------------------------

void TfrmProdutoCliente::FormCreate()
{
    fw::TfrmPadraoGrid::FormCreate();

    {
        fw::HostServices* host = fw::hostServices();
        fw::ShowAviScope avi(host ? host->mainWindow() : nullptr, 0);
        netProdutoCliente.Open();  // ThrowException off: a failure is shown once, not thrown
    }

    // Inscription masks for the (still empty) type of each set; product-code masks. A bad mask
    // setting is shown once and its fields keep the plain mask.
    fw::MaskSettingCheck masks;
    const QString inscricao = QCoreApplication::translate("TfrmProdutoCliente", "inscrição");
    for (ds::RecordSet* set : {&cdsSeeClient, &cdsCliProduto, &qryPesqCliente.Query()}) {
        const QString type = QString::fromStdString(set->fieldByName("IDTPIJURCLIE").asString());
        set->fieldByName("NRINSJURCLIE").setEditMask(masks.use(fw::PictPess(type), inscricao).toStdString());
    }
    const QString produto = QCoreApplication::translate("TfrmProdutoCliente", "código de produto");
    for (ds::RecordSet* set : {&cdsProdutoClie, &cdsPesqProduto, &cdsSeeProduto})
        set->fieldByName("CDARVPROD").setEditMask(masks.use(fw::DBPict(0), produto).toStdString());

    cdsProdutoClie.fieldByName("CDARVPROD").setTag(1);
    cdsProdutoClie.fieldByName("NMPRODUTO").setTag(1);
    cdsCliProduto.fieldByName("NMFANTCLIE").setTag(1);

    setInitialControl(dbgPadrao);

    if (ds::RecordSet* set = dtsPadrao.dataSet())
        set->close();
    dtsPadrao.setDataSet(&cdsProdutoClie);
}

void TfrmProdutoCliente::FormActivate()
{
    fw::TfrmPadraoGrid::FormActivate();
    // A row being entered is neither replaced by a filter nor dropped by a view change.
    if (dtsPadrao.entering())
        return;
    QPointer<TfrmProdutoCliente> self(this);
    if (!sbtFiltro->isEnabled()) {
        CriaFilProdClie();
        if (!self)
            return;  // destroyed while the dialog was open
    }
    if (pgcPadrao->isEnabled() && pgcPadrao->activePage() != tshPadrao) {
        pgcPadrao->SetActivePage(tshPadrao);
        pgcPadraoChange();  // selecting the page from code is no view change of its own
    }
    update();
}

void TfrmProdutoCliente::FormClose(CloseAction& action)
{
    fw::TfrmPadraoGrid::FormClose(action);
    netProdutoCliente.Close();
}

void TfrmProdutoCliente::netProdutoClienteBeforeConnect(fw::TNetConnection& sender)
{
    sender.Host = fw::WebURL();
    sender.Port = fw::WebPort();
}

void TfrmProdutoCliente::sbtIncluirClick()
{
    fw::TfrmPadraoGrid::sbtIncluirClick();
    const bool first = pgcPadrao->activePage() == tshPadrao;
    fw::DBGrid* grid = first ? dbgProdutoClie : dbgCliProduto;
    const int col =
        fw::IndiceCol(*grid, first ? QStringLiteral("CDARVPROD") : QStringLiteral("NRINSJURCLIE"));
    grid->setFocus(Qt::OtherFocusReason);
    if (col >= 0)
        grid->setSelectedIndex(col);
}

void TfrmProdutoCliente::sbtFiltroClick()
{
    QPointer<TfrmProdutoCliente> self(this);
    CriaFilProdClie();
    if (self)
        dbgProdutoClie->setEnabled(!cdsSeeClient.isEmpty());
}

void TfrmProdutoCliente::dbgPadraoEnter()
{
    if (!dtsProdutoClie.entering())
        sbtFiltro->setEnabled(true);
}

void TfrmProdutoCliente::emptyProdutoClieWithoutClient()
{
    // A client list loaded empty makes no client current, so no after-scroll replaces the
    // products of the client shown before: empty them, leaving nothing to delete.
    if (cdsSeeClient.active() && cdsSeeClient.isEmpty() && cdsProdutoClie.active()
        && !cdsProdutoClie.isEmpty())
        cdsProdutoClie.setData(ds::Table(cdsProdutoClie.fieldDescs()));
}

// --- View switching and detail loading ------------------------------------------------------

void TfrmProdutoCliente::pgcPadraoChange()
{
    dblTitulo->setDataField(QString());
    if (ds::RecordSet* left = dtsPadrao.dataSet()) {
        cancelEditors(left);
        left->close();  // a row still being entered is dropped, not saved
    }
    const bool first = pgcPadrao->activePage() == tshPadrao;
    mnuProdClie->setChecked(first);
    mnuClieProd->setChecked(!first);
    if (first) {
        dtsPadrao.setDataSet(&cdsProdutoClie);
        const QString cdCliente = QString::fromStdString(cdsSeeClient.fieldByName("CDCLIENTE").asString());
        cdsProdutoClie.setData(rdmProdutoCliente.GetProdutoClie(cdCliente));
        dbgProdutoClie->setEnabled(!cdsSeeClient.isEmpty());
    } else {
        dtsPadrao.setDataSet(&cdsCliProduto);
        cdsSeeProduto.setData(rdmProdutoCliente.GetProduto(fw::FiliProc()));
        const QString cdProduto = QString::fromStdString(cdsSeeProduto.fieldByName("CDPRODUTO").asString());
        cdsCliProduto.setData(rdmProdutoCliente.GetCliProduto(cdProduto));
        dbgCliProduto->setEnabled(!cdsSeeProduto.isEmpty());
    }
    BotoesProdutoCli();
    BotoesCliProduto();
}

void TfrmProdutoCliente::cdsSeeClientAfterScroll()
{
    const QString cdCliente = QString::fromStdString(cdsSeeClient.fieldByName("CDCLIENTE").asString());
    cdsProdutoClie.setData(rdmProdutoCliente.GetProdutoClie(cdCliente));
    BotoesProdutoCli();
}

void TfrmProdutoCliente::cdsSeeProdutoAfterScroll()
{
    const QString cdProduto = QString::fromStdString(cdsSeeProduto.fieldByName("CDPRODUTO").asString());
    cdsCliProduto.setData(rdmProdutoCliente.GetCliProduto(cdProduto));
}

void TfrmProdutoCliente::mnuProdClieClick()
{
    if (pgcPadrao->activePage() == tshPadrao)
        return;
    pgcPadrao->SetActivePage(tshPadrao);
    pgcPadraoChange();
}

void TfrmProdutoCliente::mnuClieProdClick()
{
    if (pgcPadrao->activePage() == tshCliProduto)
        return;
    pgcPadrao->SetActivePage(tshCliProduto);
    pgcPadraoChange();
}

// --- Command state --------------------------------------------------------------------------

void TfrmProdutoCliente::BotoesProdutoCli()
{
    if (pgcPadrao->activePage() != tshPadrao)
        return;
    QWidget* focus = ActiveControl();
    const bool onClients = focus == dbgPadrao;
    const bool onProducts = focus == dbgProdutoClie;
    if (onClients) {
        mnuIncluir->setEnabled(false);
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(false);
        mnuGravar->setEnabled(false);
        mnuCancelar->setEnabled(false);
        mnuProcurar->setEnabled(dtsSeeClient.ready());
        mnuVerificar->setEnabled(dtsSeeClient.ready());
    } else if (onProducts) {
        const bool closedOrBrowsing = !cdsProdutoClie.active() || browsing(cdsProdutoClie);
        const bool entering = dtsProdutoClie.entering() || dtsPadrao.entering();
        mnuIncluir->setEnabled(closedOrBrowsing && !cdsSeeClient.isEmpty());
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(dtsProdutoClie.ready());
        mnuGravar->setEnabled(entering);
        mnuCancelar->setEnabled(entering);
        mnuProcurar->setEnabled(dtsProdutoClie.ready());
        mnuVerificar->setEnabled(dtsProdutoClie.ready());
    }
    if (onClients || onProducts) {
        dbnPadrao->setDataSource(&dtsSeeClient);
        dbnPadrao->setEnabled(dtsSeeClient.ready());
    }
    if (onClients) {
        dblTitulo->setDataField(QString());
        dblTitulo->setDataSource(&dtsSeeClient);
        dblTitulo->setDataField(QStringLiteral("NMFANTCLIE"));
    }
    const bool filtro = !dtsProdutoClie.entering();
    mnuFiltrar->setEnabled(filtro);
    sbtFiltro->setEnabled(filtro);
}

void TfrmProdutoCliente::BotoesCliProduto()
{
    if (pgcPadrao->activePage() != tshCliProduto)
        return;
    if (ActiveControl() == dbgSeeProduto) {
        mnuIncluir->setEnabled(false);
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(false);
        mnuGravar->setEnabled(false);
        mnuCancelar->setEnabled(false);
        mnuProcurar->setEnabled(dtsSeeProduto.ready());
        mnuVerificar->setEnabled(dtsSeeProduto.ready());
    } else {
        mnuIncluir->setEnabled(browsing(cdsCliProduto));
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(dtsCliProduto.ready());
        mnuGravar->setEnabled(dtsCliProduto.entering());
        mnuCancelar->setEnabled(dtsCliProduto.entering());
        mnuProcurar->setEnabled(dtsCliProduto.ready());
        mnuVerificar->setEnabled(dtsCliProduto.ready());
    }
    dbnPadrao->setDataSource(&dtsSeeProduto);
    dbnPadrao->setEnabled(dtsSeeProduto.ready());
    dblTitulo->setDataSource(&dtsSeeProduto);
    mnuFiltrar->setEnabled(false);
    sbtFiltro->setEnabled(false);
}

void TfrmProdutoCliente::setKeyColumnButtons(bool produtoClie, bool cliProduto)
{
    const int cdArvProd = fw::IndiceCol(*dbgProdutoClie, QStringLiteral("CDARVPROD"));
    const int nrInsJur = fw::IndiceCol(*dbgCliProduto, QStringLiteral("NRINSJURCLIE"));
    if (cdArvProd >= 0)
        dbgProdutoClie->setColumnButton(cdArvProd, produtoClie);
    if (nrInsJur >= 0)
        dbgCliProduto->setColumnButton(nrInsJur, cliProduto);
}

void TfrmProdutoCliente::dtsPadraoStateChange(ds::DataSource& sender)
{
    fw::TfrmPadraoGrid::dtsPadraoStateChange(sender);
    BotoesCliProduto();
    BotoesProdutoCli();
    const bool first = pgcPadrao->activePage() == tshPadrao;
    if (!dtsPadrao.entering()) {
        tshPadrao->setEnabled(true);
        tshCliProduto->setEnabled(true);
        setKeyColumnButtons(false, false);
    } else if (first) {
        tshCliProduto->setEnabled(false);
        tshPadrao->setEnabled(true);
        setKeyColumnButtons(true, false);
    } else {
        tshCliProduto->setEnabled(true);
        tshPadrao->setEnabled(false);
        setKeyColumnButtons(false, true);
    }
    mnuProdClie->setEnabled(tshPadrao->isEnabledTo(pgcPadrao));
    mnuClieProd->setEnabled(tshCliProduto->isEnabledTo(pgcPadrao));
    if (dtsSeeClient.dataSet() == &cdsSeeClient && first)
        dblTitulo->setDataField(QStringLiteral("NMFANTCLIE"));
    if (dtsSeeProduto.dataSet() == &cdsSeeProduto && !first)
        dblTitulo->setDataField(QStringLiteral("NMPRODUTO"));
}

void TfrmProdutoCliente::dtsSeeClientStateChange()
{
    emptyProdutoClieWithoutClient();
    BotoesProdutoCli();
}

void TfrmProdutoCliente::dbgPadraoExit() { BotoesProdutoCli(); }

void TfrmProdutoCliente::dbgProdutoClieExit() { BotoesProdutoCli(); }

void TfrmProdutoCliente::dbgSeeProdutoExit() { BotoesCliProduto(); }

void TfrmProdutoCliente::dbgCliProdutoExit() { BotoesCliProduto(); }

void TfrmProdutoCliente::cdsProdutoClieAfterCancel() { BotoesProdutoCli(); }

void TfrmProdutoCliente::cdsCliProdutoAfterCancel() { BotoesCliProduto(); }

void TfrmProdutoCliente::cdsProdutoClieBeforeEdit()
{
    throw ds::Abort();  // a stored association is never changed, only deleted
}

void TfrmProdutoCliente::cdsCliProdutoBeforeEdit() { throw ds::Abort(); }

}  // namespace pxr05300
