// The behaviour of the dialog "Filtro de Produto por Cliente": lifecycle, the criteria's
// choices and checks, the criterion lookups, applying the filter to the screen's client list,
// and the lists' part of the option sets. Its definition is in frm_fil_prod_clie_def.cpp.

#include "client_filter_dialog/frm_fil_prod_clie.h"

#include "contracts/associacoes.h"
#include "contracts/opcoes.h"
#include "framework/dialogs.h"
#include "framework/host_services.h"
#include "framework/masks.h"
#include "framework/routines.h"
#include "framework/show_avi.h"
#include "module/pkg_pxr05300.h"
#include "product_client_screen/frm_produto_cliente.h"
#include "wire/packet_codec.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QRadioButton>

namespace pxr05300 {

// Lets the user restrict a screen's client list by nine list criteria, a date range and a
// product-association choice. Handlers do not spell out each criterion: they look up its controls,
// list, data source and message keys in the table criterios(). Working lists sit in the one static
// object returned here, filled by the lookups or an option set, while Filtro holds what was last
// applied. Confirming runs the checks, sends lists and dates to the server, puts the answer in the
// screen's client list and then records it in Filtro. Each opening copies Filtro back over the
// controls and working lists.
TListas& Listas()
{
    static TListas listas;
    return listas;
}

namespace {

// Uses the enum value as the array index, so the table's order must match Criterio: Estado is 2
// and has to be the third entry. There is no bounds check here.
const fil_prod_clie::CriterioDef& def(TfrmFilProdClie::Criterio criterio)
{
    return fil_prod_clie::criterios()[static_cast<std::size_t>(criterio)];
}

}  // namespace

// The order matters: wireEvents dereferences the controls that defineDialog creates, and
// FormCreate opens netFiltro, which needs the BeforeConnect hook set in wireEvents. Starting
// FormCreate from this body, after the base constructor, lets virtual calls reach this class's
// overrides.
TfrmFilProdClie::TfrmFilProdClie(QWidget* parent)
    : fw::TfrmFiltroPadrao(QString::fromLatin1(fil_prod_clie::ScreenCode), parent)
{
    defineDialog();
    wireEvents();
    runFormCreate();
}

TfrmFilProdClie::~TfrmFilProdClie() = default;

void TfrmFilProdClie::wireEvents()
{
    // Runs before every connection attempt of netFiltro (FormCreate's and the lookups' calls).
    netFiltro.BeforeConnect = [this](fw::TNetConnection& sender) { netFiltroBeforeConnect(sender); };

    fw::EventBinder& b = binder();
    // The lambdas keep a reference to the table entry, not a copy, so the array returned by
    // criterios() must outlive these bindings. The ->* calls pick the member handler named in the
    // entry.
    for (const fil_prod_clie::CriterioDef& c : fil_prod_clie::criterios()) {
        b.connect(this->*c.rbtTodos, &QRadioButton::clicked, [this, &c] { (this->*c.todosClick)(); });
        b.connect(this->*c.rbtLista, &QRadioButton::clicked, [this, &c] { (this->*c.listaClick)(); });
    }
    for (const fil_prod_clie::CriterioDef& c : fil_prod_clie::criterios()) {
        b.bind(this->*c.btn, &fw::TBtnPesquisa::OnClick,
               [this, &c](fw::TBtnPesquisa& sender) { (this->*c.lookupClick)(sender); });
    }
    // This button alone also binds the step before the search, where its data is fetched; the
    // other lookups fetch inside their click handler.
    b.bind(btpOperResp, &fw::TBtnPesquisa::OnBeforePesq,
           [this](fw::TBtnPesquisa& sender, bool& flag) { btpOperRespBeforePesq(sender, flag); });
    b.bind(depDeClieDesde, &fw::TDateEditPlus::onExit, [this](fw::TDateEditPlus&) { depDeClieDesdeExit(); });
    b.bind(depAteClieDesde, &fw::TDateEditPlus::onExit,
           [this](fw::TDateEditPlus&) { depAteClieDesdeExit(); });
}

// --- Lifecycle ------------------------------------------------------------------------------

void TfrmFilProdClie::FormCreate()
{
    fw::TfrmFiltroPadrao::FormCreate();
    netFiltro.Open();  // ThrowException off: a failure is shown once; the lookups' calls re-open it
    // Filtro is module-level state, so without this a dialog created anew would start from the
    // filter of an earlier instance.
    Filtro.reset();
    // A bad mask setting is shown once and the code keeps the plain mask.
    fw::MaskSettingCheck masks;
    const QString ramo = QCoreApplication::translate("TfrmFilProdClie", "código de ramo de atividade");
    qryRamoAtiv.FieldByName("CDARVATIVCLI").setEditMask(masks.use(fw::DBPict(16), ramo).toStdString());
}

void TfrmFilProdClie::netFiltroBeforeConnect(fw::TNetConnection& sender)
{
    // Host and port are read at each connection attempt, so a reconnection uses the values current
    // at that moment.
    sender.Host = fw::WebURL();
    sender.Port = fw::WebPort();
}

void TfrmFilProdClie::FormActivate()
{
    fw::TfrmFiltroPadrao::FormActivate();
    restoreFromFiltro();
}

// setChoice runs the click handlers, so lookup buttons and tab stops follow the restored choices.
// Those handlers leave the lists alone, which is why a list can be copied after its choice is set.
void TfrmFilProdClie::restoreFromFiltro()
{
    TListas& listas = Listas();
    for (const fil_prod_clie::CriterioDef& c : fil_prod_clie::criterios()) {
        const TCRITERIO& applied = Filtro.*c.membro;
        setChoice(c.criterio, applied.boTodos);
        listas.*c.lista = applied.stLista;
    }
    depDeClieDesde->SetDate(Filtro.dtDeClieDesde);
    depAteClieDesde->SetDate(Filtro.dtAteClieDesde);
    escolhePosse(Filtro.posse);
}

QString TfrmFilProdClie::posseEscolhida() const
{
    namespace as = contracts::associacoes;
    return QString::fromLatin1(rbtPosseCom->isChecked()       ? as::PosseComProdutos
                                   : rbtPosseSem->isChecked() ? as::PosseSemProdutos
                                                              : as::PosseTodos);
}

void TfrmFilProdClie::escolhePosse(const QString& posse)
{
    namespace as = contracts::associacoes;
    (posse == QLatin1String(as::PosseComProdutos)       ? rbtPosseCom
         : posse == QLatin1String(as::PosseSemProdutos) ? rbtPosseSem
                                                        : rbtTPosse)
        ->setChecked(true);
}

// The base runs first because it receives the same action by reference; caHide has to be the last
// value written.
void TfrmFilProdClie::FormClose(CloseAction& action)
{
    fw::TfrmFiltroPadrao::FormClose(action);
    action = CloseAction::caHide;  // the instance stays for the next opening
}

void TfrmFilProdClie::FormDestroy()
{
    fw::TfrmFiltroPadrao::FormDestroy();
    netFiltro.Close();
}

void TfrmFilProdClie::depDeClieDesdeExit() { depDeClieDesde->CheckValidDate(); }

void TfrmFilProdClie::depAteClieDesdeExit() { depAteClieDesde->CheckValidDate(); }

// --- Applying the filter --------------------------------------------------------------------

void TfrmFilProdClie::sbtConfirmaClick(QObject* sender)
{
    fw::TfrmFiltroPadrao::sbtConfirmaClick(sender);
    // The same checks run when leaving a date field; repeating them covers a confirmation that no
    // exit event preceded.
    depDeClieDesde->CheckValidDate();
    depAteClieDesde->CheckValidDate();
    // Each check returns only when it passes; a failing one leaves by exception, so nothing below
    // it runs. The date range comes last, after the nine lists.
    Vd_Cliente();
    Vd_Pais();
    Vd_Estado();
    Vd_Municipio();
    Vd_OperResp();
    Vd_Ramo();
    Vd_Segmento();
    Vd_Origem();
    Vd_Qualificacao();
    Vd_ClienteDesde();

    TListas& listas = Listas();
    for (const fil_prod_clie::CriterioDef& c : fil_prod_clie::criterios()) {
        if (todosChecked(c.criterio))
            (listas.*c.lista).clear();
    }

    // The screen may have been destroyed and created again since the dialog was: reach the
    // current one.
    TfrmProdutoCliente* screen = frmProdutoCliente;
    // Tested before any request is made, so Filtro and the client list stay as they were when the
    // screen is absent.
    if (!screen)
        throw ds::Error(QCoreApplication::translate("TfrmFilProdClie",
                                                    "A tela Produto por Cliente não está aberta: o filtro "
                                                    "não pode ser aplicado.")
                            .toStdString());
    AplicaFiltroArgs args;
    args.stCliente = listas.stCliente;
    args.stRamo = listas.stRamo;
    args.stPais = listas.stPais;
    args.stEstado = listas.stEstado;
    args.stMunicipio = listas.stMunicipio;
    args.stOperResp = listas.stOperResp;
    args.stSegmento = listas.stSegmento;
    args.stOrigem = listas.stOrigem;
    args.stQualifica = listas.stQualifica;
    args.dtInicio = depDeClieDesde->GetDate();
    args.dtFim = depAteClieDesde->GetDate();
    {
        // The inner block ends the ShowAviScope as soon as the answer is stored, and also when the
        // server call throws. Without host services the parent is null.
        fw::HostServices* host = fw::hostServices();
        fw::ShowAviScope avi(host ? host->mainWindow() : nullptr, 6);
        // Read once, so that the method chosen, the argument sent and the value stored in Filtro
        // all agree.
        const QString posse = posseEscolhida();
        ds::Table clients = posse == QLatin1String(contracts::associacoes::PosseTodos)
            ? screen->rdmProdutoCliente.GetAplicaFiltro(args)
            : screen->rdmAssociacoes.AplicaFiltroPosse(args, posse);
        // Reached only if the server call returned; an exception there leaves both the old client
        // list and the old Filtro in place.
        screen->cdsSeeClient.setData(std::move(clients));
        Filtro.posse = posse;
    }

    for (const fil_prod_clie::CriterioDef& c : fil_prod_clie::criterios())
        Filtro.*c.membro = TCRITERIO{todosChecked(c.criterio), listas.*c.lista};
    Filtro.dtDeClieDesde = args.dtInicio;
    Filtro.dtAteClieDesde = args.dtFim;
    accept();
}

// --- Lookups --------------------------------------------------------------------------------

bool TfrmFilProdClie::pick(Criterio criterio)
{
    // The title and the optional empty-list text travel in one string, parted by a bar:
    // "title|empty text", or just "title" when emptyKey is null. The working list is passed
    // directly, so a confirmed pick lands in Listas() with no further copying.
    const fil_prod_clie::CriterioDef& c = def(criterio);
    QString caption = msgPadrao.Msg(QString::fromLatin1(c.titleKey));
    if (c.emptyKey)
        caption += QLatin1Char('|') + msgPadrao.Msg(QString::fromLatin1(c.emptyKey));
    return fw::PesquisaLista(this->*c.dts, QString::fromLatin1(c.codeField), caption, false,
                             Listas().*c.lista);
}

// Clears the list as well as the choice, so that going back to Lista later does not bring up codes
// picked under the earlier country or state. setChoice also disables the lookup button.
void TfrmFilProdClie::resetToTodos(Criterio criterio)
{
    (Listas().*def(criterio).lista).clear();
    setChoice(criterio, true);
}

namespace {

// Reads `query` afresh: closed, then opened with the parameters it was given.
void reread(fw::TADOIBQuery& query)
{
    query.Close();
    query.Open();
}

}  // namespace

void TfrmFilProdClie::btnClienteClick(fw::TBtnPesquisa&)
{
    reread(qryCliente);
    pick(Cliente);
}

void TfrmFilProdClie::btnPaisClick(fw::TBtnPesquisa&)
{
    reread(qryPais);
    // State and municipality codes include the country code, so lists picked under the previous
    // countries could name places outside the new ones. Both are dropped even if the same
    // countries were confirmed again.
    if (pick(Pais)) {
        resetToTodos(Estado);
        resetToTodos(Municipio);
    }
}

void TfrmFilProdClie::btnEstadoClick(fw::TBtnPesquisa&)
{
    qryEstado.Close();
    if (rbtTPais->isChecked())
        qryEstado.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(QStringLiteral("T"));
    else if (rbtPais->isChecked())
        qryEstado.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(Listas().stPais);
    qryEstado.Open();
    if (pick(Estado))
        resetToTodos(Municipio);
}

void TfrmFilProdClie::btnMunicipioClick(fw::TBtnPesquisa&)
{
    QryMunicipio.Close();
    const TListas& listas = Listas();
    const QString todos = QStringLiteral("T");
    const bool paisTodos = rbtTPais->isChecked();
    QryMunicipio.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(paisTodos ? QString() : listas.stPais);
    QryMunicipio.ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(paisTodos ? todos : QString());
    const bool estadoTodos = rbtTEstado->isChecked();
    QryMunicipio.ParamByName(QStringLiteral("P_SGESTADO"))
        .setAsString(estadoTodos ? QString() : listas.stEstado);
    QryMunicipio.ParamByName(QStringLiteral("P_TSGESTADO")).setAsString(estadoTodos ? todos : QString());
    QryMunicipio.Open();
    pick(Municipio);
}

void TfrmFilProdClie::btnRamoAtivClick(fw::TBtnPesquisa&)
{
    reread(qryRamoAtiv);
    pick(Ramo);
}

void TfrmFilProdClie::btnSegmMercClick(fw::TBtnPesquisa&)
{
    // Fetched before pick: if the server call throws, the list does not open and the working list
    // is untouched.
    cdsSegMercado.setData(rdmFiltro.GetSegMercado());
    pick(Segmento);
}

void TfrmFilProdClie::btnOrigemClick(fw::TBtnPesquisa&)
{
    cdsOrigem.setData(rdmFiltro.GetOrigem());
    pick(Origem);
}

void TfrmFilProdClie::btnQualificaClick(fw::TBtnPesquisa&)
{
    cdsQualifica.setData(rdmFiltro.GetQualifica());
    pick(Qualificacao);
}

void TfrmFilProdClie::btpOperRespBeforePesq(fw::TBtnPesquisa&, bool&)
{
    cdsOperResp.setData(rdmFiltro.GetOperResp());
}

void TfrmFilProdClie::btpOperRespClick(fw::TBtnPesquisa&) { pick(OperResp); }

// --- Option sets ----------------------------------------------------------------------------

// What a set can carry in one value is what a client reads back in one answer value.
static_assert(contracts::opcoes::MaxValueBytes <= wire::Limits{}.maxValueBytes);

void TfrmFilProdClie::btfSaveOpcClick(QObject* sender)
{
    // All lists are measured before any is written, so a refusal leaves the option list unchanged.
    // The size is counted in UTF-8 bytes, not characters: "ã" is one QChar but two bytes.
    const TListas& listas = Listas();
    for (const fil_prod_clie::OpcaoDef& o : fil_prod_clie::opcoesDef()) {
        if (static_cast<std::size_t>((listas.*o.lista).toUtf8().size()) > contracts::opcoes::MaxValueBytes)
            throw ds::Error(QCoreApplication::translate("TfrmFilProdClie",
                                                        "A lista de %1 tem valores demais para um conjunto "
                                                        "de opções (no máximo %2 bytes): escolha menos "
                                                        "valores. Nada foi salvo.")
                                .arg(QCoreApplication::translate("TfrmFilProdClie", def(o.criterio).caption))
                                .arg(contracts::opcoes::MaxValueBytes)
                                .toStdString());
    }
    for (const fil_prod_clie::OpcaoDef& o : fil_prod_clie::opcoesDef())
        opcoes().setValue(QString::fromLatin1(o.saveKey), listas.*o.lista);
    // At todos (the default) the set carries no pair for it, as an empty list carries none.
    const QString posse = posseEscolhida();
    opcoes().setValue(QString::fromLatin1(fil_prod_clie::PosseSaveKey),
                      posse == QLatin1String(contracts::associacoes::PosseTodos) ? QString() : posse);
    // The base comes last here, unlike in the other extended handlers, because it stores the
    // option list that the lines above have just filled.
    fw::TfrmFiltroPadrao::btfSaveOpcClick(sender);
}

void TfrmFilProdClie::btfLoadOpcClick(QObject* sender)
{
    // The base has to run first, as it loads the values that are read from opcoes() below.
    fw::TfrmFiltroPadrao::btfLoadOpcClick(sender);
    TListas& listas = Listas();
    for (const fil_prod_clie::OpcaoDef& o : fil_prod_clie::opcoesDef())
        listas.*o.lista = opcoes().value(QString::fromLatin1(o.loadKey));
    escolhePosse(opcoes().value(QString::fromLatin1(fil_prod_clie::PosseLoadKey)));
}

// --- Choices --------------------------------------------------------------------------------

void TfrmFilProdClie::setChoice(Criterio criterio, bool todos)
{
    // setChecked does not emit clicked in Qt, so the handler is called by hand; otherwise the
    // lookup button would keep its previous enabled state.
    const fil_prod_clie::CriterioDef& c = def(criterio);
    (this->*(todos ? c.rbtTodos : c.rbtLista))->setChecked(true);
    (this->*(todos ? c.todosClick : c.listaClick))();
}

bool TfrmFilProdClie::todosChecked(Criterio criterio) const
{
    return (this->*def(criterio).rbtTodos)->isChecked();
}

void TfrmFilProdClie::choiceClick(Criterio criterio)
{
    // Works from the state of the Lista button, not from which button was clicked, so both
    // handlers of a criterion can share it and repeated calls do no harm.
    const fil_prod_clie::CriterioDef& c = def(criterio);
    const bool lista = (this->*c.rbtLista)->isChecked();
    (this->*c.btn)->setEnabled(lista);
    if (c.todosTabStopRule)
        (this->*c.rbtTodos)->setFocusPolicy(lista ? Qt::ClickFocus : Qt::StrongFocus);
}

// Each pair of handlers differs only in name and criterion; they exist as separate members so that
// the criteria table can point to them.
void TfrmFilProdClie::rbtTClienteClick() { choiceClick(Cliente); }
void TfrmFilProdClie::rbtClienteClick() { choiceClick(Cliente); }
void TfrmFilProdClie::rbtTPaisClick() { choiceClick(Pais); }
void TfrmFilProdClie::rbtPaisClick() { choiceClick(Pais); }
void TfrmFilProdClie::rbtTEstadoClick() { choiceClick(Estado); }
void TfrmFilProdClie::rbtEstadoClick() { choiceClick(Estado); }
void TfrmFilProdClie::rbtTMunicipioClick() { choiceClick(Municipio); }
void TfrmFilProdClie::rbtMunicipioClick() { choiceClick(Municipio); }
void TfrmFilProdClie::rbtOperRespTodosClick() { choiceClick(OperResp); }
void TfrmFilProdClie::rbtOperRespListaClick() { choiceClick(OperResp); }
void TfrmFilProdClie::rbtTRamoAtivClick() { choiceClick(Ramo); }
void TfrmFilProdClie::rbtRamoAtivClick() { choiceClick(Ramo); }
void TfrmFilProdClie::rbtTSegmMercClick() { choiceClick(Segmento); }
void TfrmFilProdClie::rbtSegmMercClick() { choiceClick(Segmento); }
void TfrmFilProdClie::rbtTOrigemClick() { choiceClick(Origem); }
void TfrmFilProdClie::rbtOrigemClick() { choiceClick(Origem); }
void TfrmFilProdClie::rbtTQualificaClick() { choiceClick(Qualificacao); }
void TfrmFilProdClie::rbtQualificaClick() { choiceClick(Qualificacao); }

// --- Checks ---------------------------------------------------------------------------------

void TfrmFilProdClie::checkLista(Criterio criterio)
{
    const fil_prod_clie::CriterioDef& c = def(criterio);
    QRadioButton* lista = this->*c.rbtLista;
    if (!lista->isChecked() || !fw::EmptyString(Listas().*c.lista))
        return;
    // Município moves the focus before its message; the others once the message has passed.
    if (criterio == Municipio)
        lista->setFocus(Qt::OtherFocusReason);
    // MensErro reports by throwing, so the focus is set in the catch block, after the message. The
    // rethrow is what stops sbtConfirmaClick from going on to send the filter.
    try {
        fw::MensErro(msgPadrao.Msg(QString::fromLatin1(c.msgKey)), true);
    } catch (...) {
        lista->setFocus(Qt::OtherFocusReason);
        throw;
    }
}

void TfrmFilProdClie::Vd_Cliente() { checkLista(Cliente); }
void TfrmFilProdClie::Vd_Pais() { checkLista(Pais); }
void TfrmFilProdClie::Vd_Estado() { checkLista(Estado); }
void TfrmFilProdClie::Vd_Municipio() { checkLista(Municipio); }
void TfrmFilProdClie::Vd_OperResp() { checkLista(OperResp); }
void TfrmFilProdClie::Vd_Ramo() { checkLista(Ramo); }
void TfrmFilProdClie::Vd_Segmento() { checkLista(Segmento); }
void TfrmFilProdClie::Vd_Origem() { checkLista(Origem); }
void TfrmFilProdClie::Vd_Qualificacao() { checkLista(Qualificacao); }

void TfrmFilProdClie::Vd_ClienteDesde()
{
    // Dates are day numbers with 0 for none, which makes plain integer comparison enough. With
    // start 100 and end 0 the second branch reports the missing end; the throw keeps the
    // comparison below from also reporting 0 < 100 as a wrong order.
    const int start = depDeClieDesde->GetDate();
    const int end = depAteClieDesde->GetDate();
    if (start == 0 && end != 0) {
        depDeClieDesde->setFocus(Qt::OtherFocusReason);
        fw::MensErro(msgPadrao.Msg(QStringLiteral("ClieDesdeIni_NI")), true);
    } else if (start != 0 && end == 0) {
        depAteClieDesde->setFocus(Qt::OtherFocusReason);
        fw::MensErro(msgPadrao.Msg(QStringLiteral("ClieDesdeAte_NI")), true);
    }
    // Equal dates pass, giving a range of a single day, and so do two empty dates, since 0 < 0 is
    // false. Start 200 with end 100 is refused.
    if (end < start)
        fw::MensErro(msgPadrao.Msg(QStringLiteral("DATA_MAIOR")), true);
}

}  // namespace pxr05300
