// The behaviour of the screen "Produto por Cliente": lifecycle and connection, view changes and
// detail loading, command state. Its definition is in frm_produto_cliente_def.cpp.

#include "product_client_screen/frm_produto_cliente.h"

#include "framework/grid_routines.h"
#include "framework/guard.h"
#include "framework/host_services.h"
#include "framework/masks.h"
#include "framework/routines.h"
#include "framework/show_avi.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>

namespace pxr05300 {

namespace {

bool browsing(const ds::RecordSet& set)
{
    return set.state() == ds::RecordSet::State::Browse;
}

} // namespace

TfrmProdutoCliente::TfrmProdutoCliente(QWidget* parent)
    : fw::TfrmPadraoGrid(parent)
{
    defineScreen();
    wireEvents();
    try {
        FormCreate();
    } catch (...) {
        // The destructor does not run for a constructor that throws: detach here, so that no
        // handler runs on the members as they go.
        unwireEvents();
        throw;
    }
}

TfrmProdutoCliente::~TfrmProdutoCliente()
{
    unwireEvents();
}

void TfrmProdutoCliente::wireEvents()
{
    netProdutoCliente.BeforeConnect = [this](fw::TNetConnection& sender) { netProdutoClienteBeforeConnect(sender); };

    pgcPadrao->onChange = [this](fw::TCustomPageControl98&) { pgcPadraoChange(); };
    auto* views = new QActionGroup(this);
    views->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    views->addAction(mnuProdClie);
    views->addAction(mnuClieProd);
    connect(mnuProdClie, &QAction::triggered, this, [this] { fw::guarded([this] { mnuProdClieClick(); }); });
    connect(mnuClieProd, &QAction::triggered, this, [this] { fw::guarded([this] { mnuClieProdClick(); }); });
    connect(sbtFiltro, &QToolButton::clicked, this, [this] { fw::guarded([this] { sbtFiltroClick(); }); });
    connect(mnuFiltrar, &QAction::triggered, this, [this] { fw::guarded([this] { sbtFiltroClick(); }); });

    cdsSeeClient.afterScroll = [this](ds::RecordSet&) { cdsSeeClientAfterScroll(); };
    cdsSeeProduto.afterScroll = [this](ds::RecordSet&) { cdsSeeProdutoAfterScroll(); };
    cdsProdutoClie.beforeEdit = [this](ds::RecordSet&) { cdsProdutoClieBeforeEdit(); };
    cdsCliProduto.beforeEdit = [this](ds::RecordSet&) { cdsCliProdutoBeforeEdit(); };
    cdsProdutoClie.afterCancel = [this](ds::RecordSet&) { cdsProdutoClieAfterCancel(); };
    cdsCliProduto.afterCancel = [this](ds::RecordSet&) { cdsCliProdutoAfterCancel(); };
    dtsSeeClient.onStateChange = [this](ds::DataSource&) { fw::guarded([this] { dtsSeeClientStateChange(); }); };

    dbgPadrao->onExit = [this](fw::DBGrid&, QWidget*) { dbgPadraoExit(); };
    dbgProdutoClie->onExit = [this](fw::DBGrid&, QWidget*) { dbgProdutoClieExit(); };
    dbgSeeProduto->onExit = [this](fw::DBGrid&, QWidget*) { dbgSeeProdutoExit(); };
    dbgCliProduto->onExit = [this](fw::DBGrid&, QWidget*) { dbgCliProdutoExit(); };
    dbgProdutoClie->onKeyDown = [this](fw::DBGrid& grid, int& key, Qt::KeyboardModifiers shift) {
        dbgPadraoKeyDown(grid, key, shift);
    };
    dbgProdutoClie->onKeyPress = [this](fw::DBGrid& grid, QChar& key) { dbgPadraoKeyPress(grid, key); };
}

void TfrmProdutoCliente::unwireEvents()
{
    m_destroying = true;
    dtsPadrao.onStateChange = nullptr;
    dtsSeeClient.onStateChange = nullptr;
    netProdutoCliente.BeforeConnect = nullptr;
    if (pgcPadrao)
        pgcPadrao->onChange = nullptr;
    for (ds::RecordSet* set : {&cdsSeeClient, &cdsSeeProduto, &cdsProdutoClie, &cdsCliProduto}) {
        set->afterScroll = nullptr;
        set->beforeEdit = nullptr;
        set->afterCancel = nullptr;
    }
    for (fw::DBGrid* grid : {dbgPadrao, dbgProdutoClie, dbgSeeProduto, dbgCliProduto}) {
        if (!grid)
            continue;
        grid->onExit = nullptr;
        grid->onEnter = nullptr;
        grid->onKeyDown = nullptr;
        grid->onKeyPress = nullptr;
        grid->onColExit = nullptr;
        grid->onEditButtonClick = nullptr;
        grid->onDrawColumnCell = nullptr;
    }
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
    m_created = true;
}

void TfrmProdutoCliente::FormActivate()
{
    fw::TfrmPadraoGrid::FormActivate();
    // Opening the filter dialog on the first activation belongs to the filter command.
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
    const int col = fw::IndiceCol(*grid, first ? QStringLiteral("CDARVPROD") : QStringLiteral("NRINSJURCLIE"));
    grid->setFocus(Qt::OtherFocusReason);
    if (col >= 0)
        grid->setSelectedIndex(col);
}

void TfrmProdutoCliente::sbtFiltroClick()
{
    // The filter dialog (screen PXR05301) is not part of this build yet; the command stays
    // as the command-state rules set it.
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
    if (!m_created || m_destroying || pgcPadrao->activePage() != tshPadrao)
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
    if (!m_created || m_destroying || pgcPadrao->activePage() != tshCliProduto)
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
    if (!m_created || m_destroying)
        return;  // still being created (the filter command starts disabled), or going away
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
    if (m_created && !m_destroying)
        BotoesProdutoCli();
}

void TfrmProdutoCliente::dbgPadraoExit()
{
    BotoesProdutoCli();
}

void TfrmProdutoCliente::dbgProdutoClieExit()
{
    BotoesProdutoCli();
}

void TfrmProdutoCliente::dbgSeeProdutoExit()
{
    BotoesCliProduto();
}

void TfrmProdutoCliente::dbgCliProdutoExit()
{
    BotoesCliProduto();
}

void TfrmProdutoCliente::cdsProdutoClieAfterCancel()
{
    BotoesProdutoCli();
}

void TfrmProdutoCliente::cdsCliProdutoAfterCancel()
{
    BotoesCliProduto();
}

void TfrmProdutoCliente::cdsProdutoClieBeforeEdit()
{
    throw ds::Abort();  // a stored association is never changed, only deleted
}

void TfrmProdutoCliente::cdsCliProdutoBeforeEdit()
{
    throw ds::Abort();
}

} // namespace pxr05300
