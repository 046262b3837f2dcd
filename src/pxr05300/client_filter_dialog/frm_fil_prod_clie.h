#pragma once
// TfrmFilProdClie: the modal dialog "Filtro de Produto por Cliente" (screen code PXR05301) that
// restricts the client list (cdsSeeClient) of the screen "Produto por Cliente".
//
// Criteria, in two columns of five inside grbFiltroPadrao, in tab order: nine list criteria,
// each a group with a Todos choice (every value), a Lista choice (the values of its selection
// list) and a lookup button enabled only with Lista, then the "Cliente desde" date range.
// The choices' click handlers are also what a choice set from code runs (setChoice).
//
// Lookups: each button opens the multi-pick list (fw::PesquisaLista) over its criterion's
// reference data, read afresh on every click, and a confirmed pick replaces the criterion's
// selection list. Cliente, País, Estado, Município and Ramo de Atividade are read by SQL from
// dtmDBGeral (qry*, lookup_sql.h; Estado narrowed by the countries chosen, Município by the
// countries and states chosen); Operador Responsável, Segmento de Mercado, Origem and
// Qualificação come from the server through netFiltro (rdmFiltro), never through the screen's
// connection. A confirmed País pick resets Estado and Município to Todos with empty lists, a
// confirmed Estado pick resets Município; a cancelled pick changes nothing. A failure while the
// data is read stops the click before the pick list opens, every list and choice as it was.
//
// Option sets (btfSaveOpcClick, btfLoadOpcClick): the nine working lists travel as pairs of the
// base dialog's option list (opcoes()), nothing else; see fil_prod_clie::opcoesDef().
//
// Filter state (module-wide, outliving each opening; see FilterState below):
//   Filtro     the filter last applied; reset when the dialog is created; written only once the
//              server's answer is in the client list
//   the nine selection lists, the working lists the lookups fill; each opening sets them from
//              Filtro, so what was chosen and not applied is gone at the next opening
//
// Lifecycle: created once per loaded module by CriaFilProdClie (frmFilProdClie), owned by the
// application; every close only hides it (FormClose). FormCreate connects netFiltro (the
// lookups' connection) and resets Filtro; FormActivate, once per opening, restores the dialog
// from Filtro; sbtConfirmaClick checks the criteria (first failure reported, focus on its
// control, nothing sent), applies the filter through the screen's connection, stores Filtro and
// closes; FormDestroy disconnects netFiltro. The module watches the dialog's destruction to
// clear frmFilProdClie.
//
// The controls, captions and message table are defined in frm_fil_prod_clie_def.cpp
// (defineDialog); the handlers are in frm_fil_prod_clie.cpp.

#include "client_filter_dialog/filtro.h"
#include "contracts/rdm_produto_cliente.h"
#include "dataset/datasource.h"
#include "framework/adoib_query.h"
#include "framework/btn_pesquisa.h"
#include "framework/date_edit_plus.h"
#include "framework/frm_filtro_padrao.h"
#include "framework/net_connection.h"

#include <QString>
#include <QStringList>

#include <array>

class QFrame;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace pxr05300 {

class TfrmFilProdClie : public fw::TfrmFiltroPadrao {
    Q_OBJECT
public:
    explicit TfrmFilProdClie(QWidget* parent = nullptr);
    ~TfrmFilProdClie() override;

    // The list criteria, in tab order (and the order of their checks).
    enum Criterio { Cliente, Pais, Estado, Municipio, OperResp, Ramo, Segmento, Origem, Qualificacao };
    static constexpr int Criterios = 9;

    // Checks `criterio`'s Todos (true) or Lista choice and runs that choice's click handler.
    void setChoice(Criterio criterio, bool todos);
    bool todosChecked(Criterio criterio) const;

    // --- Connection of the lookups and the server object's methods over it
    fw::TNetConnection netFiltro;
    RdmProdutoCliente rdmFiltro{netFiltro};

    // --- Reference data of the lookups (closed until a lookup reads them)
    fw::TADOIBQuery qryCliente{"qryCliente"};
    fw::TADOIBQuery qryPais{"qryPais"};
    fw::TADOIBQuery qryEstado{"qryEstado"};
    fw::TADOIBQuery QryMunicipio{"QryMunicipio"};
    fw::TADOIBQuery qryRamoAtiv{"qryRamoAtiv"};
    ds::RecordSet cdsOperResp{"cdsOperResp"};
    ds::RecordSet cdsSegMercado{"cdsSegMercado"};
    ds::RecordSet cdsOrigem{"cdsOrigem"};
    ds::RecordSet cdsQualifica{"cdsQualifica"};
    ds::DataSource dtsCliente{"dtsCliente"};
    ds::DataSource dtsPais{"dtsPais"};
    ds::DataSource dtsEstado{"dtsEstado"};
    ds::DataSource dtsMunicipio{"dtsMunicipio"};
    ds::DataSource dtsOperResp{"dtsOperResp"};
    ds::DataSource dtsRamoAtiv{"dtsRamoAtiv"};
    ds::DataSource dtsSegmMerc{"dtsSegmMerc"};
    ds::DataSource dtsOrigem{"dtsOrigem"};
    ds::DataSource dtsQualifica{"dtsQualifica"};

    // --- Controls (inside grbFiltroPadrao)
    QGroupBox* grbCliente = nullptr;
    QRadioButton* rbtTCliente = nullptr;
    QRadioButton* rbtCliente = nullptr;
    fw::TBtnPesquisa* btnCliente = nullptr;
    QGroupBox* grbPaiss = nullptr;
    QRadioButton* rbtTPais = nullptr;
    QRadioButton* rbtPais = nullptr;
    fw::TBtnPesquisa* btnPais = nullptr;
    QGroupBox* grbEstado = nullptr;
    QRadioButton* rbtTEstado = nullptr;
    QRadioButton* rbtEstado = nullptr;
    fw::TBtnPesquisa* btnEstado = nullptr;
    QGroupBox* grbMunicipio = nullptr;
    QRadioButton* rbtTMunicipio = nullptr;
    QRadioButton* rbtMunicipio = nullptr;
    fw::TBtnPesquisa* btnMunicipio = nullptr;
    QGroupBox* grbFuncResp = nullptr;
    QRadioButton* rbtOperRespTodos = nullptr;
    QRadioButton* rbtOperRespLista = nullptr;
    fw::TBtnPesquisa* btpOperResp = nullptr;
    QGroupBox* grbRamoAtiv = nullptr;
    QRadioButton* rbtTRamoAtiv = nullptr;
    QRadioButton* rbtRamoAtiv = nullptr;
    fw::TBtnPesquisa* btnRamoAtiv = nullptr;
    QGroupBox* grbSegmMerc = nullptr;
    QRadioButton* rbtTSegmMerc = nullptr;
    QRadioButton* rbtSegmMerc = nullptr;
    fw::TBtnPesquisa* btnSegmMerc = nullptr;
    QGroupBox* grbOrigem = nullptr;
    QRadioButton* rbtTOrigem = nullptr;
    QRadioButton* rbtOrigem = nullptr;
    fw::TBtnPesquisa* btnOrigem = nullptr;
    QGroupBox* grbQualifica = nullptr;
    QRadioButton* rbtTQualifica = nullptr;
    QRadioButton* rbtQualifica = nullptr;
    fw::TBtnPesquisa* btnQualifica = nullptr;
    QGroupBox* grbCliedesde = nullptr;
    QLabel* lblDeClieDesde = nullptr;
    fw::TDateEditPlus* depDeClieDesde = nullptr;
    QLabel* lblAteClieDesde = nullptr;
    fw::TDateEditPlus* depAteClieDesde = nullptr;
    QFrame* grbPosse = nullptr;  // "Clientes:" com produtos / sem produtos / todos
    QRadioButton* rbtPosseCom = nullptr;
    QRadioButton* rbtPosseSem = nullptr;
    QRadioButton* rbtTPosse = nullptr;
    // The code of the "Clientes" choice (TFILTRO::posse), and choosing by code (an unknown or
    // empty code chooses todos).
    QString posseEscolhida() const;
    void escolhePosse(const QString& posse);

    // --- Checks: each returns when its criterion is complete, else shows its message through
    // MensErro (which throws ds::Abort) with the focus on the criterion's control.
    void Vd_Cliente();
    void Vd_Pais();
    void Vd_Estado();
    void Vd_Municipio();
    void Vd_OperResp();
    void Vd_Ramo();
    void Vd_Segmento();
    void Vd_Origem();
    void Vd_Qualificacao();
    void Vd_ClienteDesde();

    // --- Handlers (base handlers extended call the base first)
    void FormCreate() override;
    void FormActivate() override;
    void FormClose(CloseAction& action) override;
    void FormDestroy() override;
    // Applies the filter; works the same on a dialog that is not shown. With "Clientes" at todos
    // the list comes from GetAplicaFiltro, otherwise from AplicaFiltroPosse with the same
    // arguments and the choice.
    void sbtConfirmaClick(QObject* sender) override;
    // Restores the choices, lists and dates from Filtro (what each opening does first).
    void restoreFromFiltro();
    // Writes the nine lists and the "Clientes" choice into the option list, then stores it (the
    // base); refuses, naming the criterion, a list longer than an option value may be
    // (contracts::opcoes).
    void btfSaveOpcClick(QObject* sender) override;
    // Loads a set (the base), then sets the nine lists and the "Clientes" choice from it (todos
    // for a set saved without it); nothing else changes.
    void btfLoadOpcClick(QObject* sender) override;
    void btnClienteClick(fw::TBtnPesquisa& sender);
    void btnPaisClick(fw::TBtnPesquisa& sender);
    void btnEstadoClick(fw::TBtnPesquisa& sender);
    void btnMunicipioClick(fw::TBtnPesquisa& sender);
    void btnRamoAtivClick(fw::TBtnPesquisa& sender);
    void btnSegmMercClick(fw::TBtnPesquisa& sender);
    void btnOrigemClick(fw::TBtnPesquisa& sender);
    void btnQualificaClick(fw::TBtnPesquisa& sender);
    void btpOperRespClick(fw::TBtnPesquisa& sender);
    // Fetches the operator list before each click of btpOperResp; leaves `flag` alone.
    void btpOperRespBeforePesq(fw::TBtnPesquisa& sender, bool& flag);
    void netFiltroBeforeConnect(fw::TNetConnection& sender);
    void depDeClieDesdeExit();
    void depAteClieDesdeExit();
    void rbtTClienteClick();
    void rbtClienteClick();
    void rbtTPaisClick();
    void rbtPaisClick();
    void rbtTEstadoClick();
    void rbtEstadoClick();
    void rbtTMunicipioClick();
    void rbtMunicipioClick();
    void rbtOperRespTodosClick();
    void rbtOperRespListaClick();
    void rbtTRamoAtivClick();
    void rbtRamoAtivClick();
    void rbtTSegmMercClick();
    void rbtSegmMercClick();
    void rbtTOrigemClick();
    void rbtOrigemClick();
    void rbtTQualificaClick();
    void rbtQualificaClick();

private:
    // Builds every control and the message table (frm_fil_prod_clie_def.cpp).
    void defineDialog();
    // Binds the handlers through binder(), once.
    void wireEvents();
    // What a click on a choice of `criterio` does to its button and tab stop.
    void choiceClick(Criterio criterio);
    // The check of a list criterion: Lista with an empty selection list fails.
    void checkLista(Criterio criterio);
    // The pick list of `criterio` over its data source (already read), captioned from the
    // message table; true when the user confirmed it (the list then replaced).
    bool pick(Criterio criterio);
    // Checks `criterio`'s Todos choice (running its handler) and empties its list.
    void resetToTodos(Criterio criterio);
};

// The fixed vocabulary of the dialog, shared by its definition and its handlers.
namespace fil_prod_clie {

inline constexpr const char* ScreenCode = "PXR05301";
inline constexpr const char* Caption = "Filtro de Produto por Cliente";

// One list criterion: its controls, the applied filter's member, its selection list, its check
// message and whether its Todos choice is a tab stop only while it is checked.
struct CriterioDef {
    TfrmFilProdClie::Criterio criterio;
    const char* groupName;
    const char* caption;
    const char* todosName;
    const char* todosCaption;
    const char* listaName;
    const char* buttonName;
    QGroupBox* TfrmFilProdClie::*grb;
    QRadioButton* TfrmFilProdClie::*rbtTodos;
    QRadioButton* TfrmFilProdClie::*rbtLista;
    fw::TBtnPesquisa* TfrmFilProdClie::*btn;
    void (TfrmFilProdClie::*todosClick)();
    void (TfrmFilProdClie::*listaClick)();
    TCRITERIO TFILTRO::*membro;  // in Filtro
    QString TListas::*lista;     // in Listas()
    const char* msgKey;          // the check's message
    bool todosTabStopRule;       // Todos is a tab stop exactly while it is checked
    // The lookup: its data source, its button's click handler, the code field its list takes, the message keys of the
    // pick list's title and empty-list text (none: the title alone), and the button's own
    // title and empty-list settings (kept on the button, not read by the dialog).
    ds::DataSource TfrmFilProdClie::*dts;
    void (TfrmFilProdClie::*lookupClick)(fw::TBtnPesquisa&);
    const char* codeField;
    const char* titleKey;
    const char* emptyKey;
    const char* buttonTitle;
    const char* buttonEmptyError;
};

// One selection list in the option sets: the key written on saving (11 characters) and the
// key read on loading (12; the store gives names back padded so). In the order they are
// written and read.
struct OpcaoDef {
    QString TListas::*lista;
    TfrmFilProdClie::Criterio criterio;  // named in a refusal
    const char* saveKey;
    const char* loadKey;
};
const std::array<OpcaoDef, TfrmFilProdClie::Criterios>& opcoesDef();
// The "Clientes" choice in the option sets, keyed as the lists are.
inline constexpr const char PosseSaveKey[] = "stPosse    ";
inline constexpr const char PosseLoadKey[] = "stPosse     ";

// The nine list criteria, in tab order.
const std::array<CriterioDef, TfrmFilProdClie::Criterios>& criterios();
QStringList messageLines();  // the 24 entries of msgPadrao, in order

}  // namespace fil_prod_clie

}  // namespace pxr05300
