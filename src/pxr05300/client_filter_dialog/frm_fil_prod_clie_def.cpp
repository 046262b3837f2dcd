// The definition of the dialog "Filtro de Produto por Cliente": its criteria groups with their
// choices, lookup buttons and date fields, captions, tab order and message table. Behaviour is
// in frm_fil_prod_clie.cpp.

#include "client_filter_dialog/frm_fil_prod_clie.h"

#include "client_filter_dialog/lookup_sql.h"
#include "contracts/produto_cliente.h"
#include "display/inscricao.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>

namespace pxr05300 {

namespace {

// Looks the text up under the context "TfrmFilProdClie", which is a plain string here, so
// translation files must carry exactly that name. Where no translation is found, Qt returns the
// Portuguese source text itself.
QString tr(const char* text) { return QCoreApplication::translate("TfrmFilProdClie", text); }

using D = TfrmFilProdClie;

// N is deduced from the array, so a plain pointer does not compile and no length has to be passed.
// Line i of the array becomes element i of the list, which is what lets defineDialog address SQL
// lines by index.
template <std::size_t N>
QStringList lines(const char* const (&text)[N])
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(N));
    for (const char* line : text)
        out << QString::fromUtf8(line);
    return out;
}

// `base` with the `count` lines from index `from` replaced by `lines`.
QStringList replaced(QStringList base, int from, int count, const QStringList& lines)
{
    // `base` is a copy, so the caller's list stays as it was. The range must lie inside the list.
    // The number of new lines may differ from `count`, in which case every later line moves:
    // replacing 1 line at index 9 by 3 turns the 20 lines of MunicipioSql into 22, and old index
    // 14 becomes 16.
    base.remove(from, count);
    for (int i = 0; i < lines.size(); ++i)
        base.insert(from + i, lines.at(i));
    return base;
}

ds::Field& addField(fw::TADOIBQuery& query, const char* name, int size, const char* label,
                    bool visible = true)
{
    // A null label becomes an empty one instead of reaching tr. The field is returned by reference
    // so that a caller can go on setting it up, as the ESTADO and MUNICIPIO columns do with
    // setReadOnly.
    return query.AddField(name, size, label ? tr(label).toStdString() : std::string(), visible);
}

// A server list with the fields of `method`'s answer: IDMARCADO (hidden, read-only, not read by
// the dialog), then the code and the text with their labels.
void defineServerList(ds::RecordSet& set, const contracts::Method& method, const char* codeLabel,
                      const char* textLabel)
{
    // The fields are added in the order of the method's layout, and the lines below then address
    // them by position. The layout therefore needs at least three fields, with the mark first, the
    // code second and the text third; reordering it would put the labels on the wrong columns.
    for (const ds::FieldDesc& f : contracts::layout(method))
        set.addField(f);
    ds::Field& marked = set.field(0);
    marked.setVisible(false);
    marked.setReadOnly(true);
    set.field(1).setDisplayLabel(tr(codeLabel).toStdString());
    set.field(2).setDisplayLabel(tr(textLabel).toStdString());
    set.setReadOnly(true);
}

}  // namespace

namespace fil_prod_clie {

// One row per criterion, tying its widgets, handlers, filter members, data source and messages
// together through member pointers, so that one loop in defineDialog can build them all. Row order
// is visible: it decides both the place on screen and the tab order. The array has Criterios
// elements, and a row left out would still exist with null member pointers, which that loop would
// dereference.
const std::array<CriterioDef, TfrmFilProdClie::Criterios>& criterios()
{
    // Built once, on the first call, and shared by reference afterwards. The message keys are
    // plain strings that have to match the part before the bar in messageLines, as "Cli_inf"
    // matches "Cli_inf|Cliente deve ser informado".
    static const std::array<CriterioDef, TfrmFilProdClie::Criterios> table{{
        {D::Cliente,
         "grbCliente",
         "Cliente",
         "rbtTCliente",
         "Todos",
         "rbtCliente",
         "btnCliente",
         &D::grbCliente,
         &D::rbtTCliente,
         &D::rbtCliente,
         &D::btnCliente,
         &D::rbtTClienteClick,
         &D::rbtClienteClick,
         &TFILTRO::Cliente,
         &TListas::stCliente,
         "Cli_inf",
         false,
         &D::dtsCliente,
         &D::btnClienteClick,
         "CDCLIENTE",
         "Cliente",
         "NAO_HA_CLIENTE",
         "Prospect",
         "Não há prospect cadastrado."},
        {D::Pais,          "grbPaiss",     "País",
         "rbtTPais",       "Todos",        "rbtPais",
         "btnPais",        &D::grbPaiss,   &D::rbtTPais,
         &D::rbtPais,      &D::btnPais,    &D::rbtTPaisClick,
         &D::rbtPaisClick, &TFILTRO::Pais, &TListas::stPais,
         "pais_inf",       true,           &D::dtsPais,
         &D::btnPaisClick, "CDPAIS",       "Pais",
         "NAO_HA_PAIS",    "País",         "Não há país cadastrado."},
        {D::Estado,
         "grbEstado",
         "Estado",
         "rbtTEstado",
         "Todos",
         "rbtEstado",
         "btnEstado",
         &D::grbEstado,
         &D::rbtTEstado,
         &D::rbtEstado,
         &D::btnEstado,
         &D::rbtTEstadoClick,
         &D::rbtEstadoClick,
         &TFILTRO::Estado,
         &TListas::stEstado,
         "esta_inf",
         false,
         &D::dtsEstado,
         &D::btnEstadoClick,
         "ESTADO",
         "Estado",
         "NAO_HA_ESTADO",
         "Estado",
         "Não há estado cadastrado."},
        {D::Municipio,
         "grbMunicipio",
         "Município",
         "rbtTMunicipio",
         "Todos",
         "rbtMunicipio",
         "btnMunicipio",
         &D::grbMunicipio,
         &D::rbtTMunicipio,
         &D::rbtMunicipio,
         &D::btnMunicipio,
         &D::rbtTMunicipioClick,
         &D::rbtMunicipioClick,
         &TFILTRO::Municipio,
         &TListas::stMunicipio,
         "Mun_inf",
         false,
         &D::dtsMunicipio,
         &D::btnMunicipioClick,
         "MUNICIPIO",
         "Municipio",
         "NAO_HA_Mun",
         "Estado",
         "Não há estado cadastrado."},
        {D::OperResp,
         "grbFuncResp",
         "Operador Responsável",
         "rbtOperRespTodos",
         "Todos",
         "rbtOperRespLista",
         "btpOperResp",
         &D::grbFuncResp,
         &D::rbtOperRespTodos,
         &D::rbtOperRespLista,
         &D::btpOperResp,
         &D::rbtOperRespTodosClick,
         &D::rbtOperRespListaClick,
         &TFILTRO::OperResp,
         &TListas::stOperResp,
         "Oper_inf",
         false,
         &D::dtsOperResp,
         &D::btpOperRespClick,
         "CDOPERADOR",
         "Operador",
         nullptr,
         "",
         ""},
        {D::Ramo,
         "grbRamoAtiv",
         "Ramo de Atividade",
         "rbtTRamoAtiv",
         "Todos",
         "rbtRamoAtiv",
         "btnRamoAtiv",
         &D::grbRamoAtiv,
         &D::rbtTRamoAtiv,
         &D::rbtRamoAtiv,
         &D::btnRamoAtiv,
         &D::rbtTRamoAtivClick,
         &D::rbtRamoAtivClick,
         &TFILTRO::Ramo,
         &TListas::stRamo,
         "ramo_inf",
         true,
         &D::dtsRamoAtiv,
         &D::btnRamoAtivClick,
         "CDATIVCLI",
         "Ramo",
         "NAO_HA_RAMO",
         "Ramo de Atividade",
         "Não há ramo de atividade cadastrado."},
        {D::Segmento,
         "grbSegmMerc",
         "Segmento de Mercado",
         "rbtTSegmMerc",
         "Todos",
         "rbtSegmMerc",
         "btnSegmMerc",
         &D::grbSegmMerc,
         &D::rbtTSegmMerc,
         &D::rbtSegmMerc,
         &D::btnSegmMerc,
         &D::rbtTSegmMercClick,
         &D::rbtSegmMercClick,
         &TFILTRO::Segmento,
         &TListas::stSegmento,
         "seg_inf",
         true,
         &D::dtsSegmMerc,
         &D::btnSegmMercClick,
         "CDSEGMER",
         "Segmen",
         "NAO_HA_SEGMENTO",
         "",
         "Não há segmento de mercado cadastrado."},
        {D::Origem,
         "grbOrigem",
         "Origem",
         "rbtTOrigem",
         "Todas",
         "rbtOrigem",
         "btnOrigem",
         &D::grbOrigem,
         &D::rbtTOrigem,
         &D::rbtOrigem,
         &D::btnOrigem,
         &D::rbtTOrigemClick,
         &D::rbtOrigemClick,
         &TFILTRO::Origem,
         &TListas::stOrigem,
         "ori_inf",
         false,
         &D::dtsOrigem,
         &D::btnOrigemClick,
         "CDMODODIVULG",
         "ori",
         "NAO_HA_ORI",
         "",
         "Não há origem cadastrada."},
        {D::Qualificacao,
         "grbQualifica",
         "Qualificação",
         "rbtTQualifica",
         "Todos",
         "rbtQualifica",
         "btnQualifica",
         &D::grbQualifica,
         &D::rbtTQualifica,
         &D::rbtQualifica,
         &D::btnQualifica,
         &D::rbtTQualificaClick,
         &D::rbtQualificaClick,
         &TFILTRO::Qualificacao,
         &TListas::stQualifica,
         "qua_inf",
         true,
         &D::dtsQualifica,
         &D::btnQualificaClick,
         "CDQUALIF",
         "qualifica",
         "NAO_HA_QUALIFICA",
         "",
         "Não há qualificação cadastrado."},
    }};
    return table;
}

// Pairs each selection list with its criterion and two labels. The rows run in another order than
// those of criterios(), with Qualificacao fifth and OperResp last, so a row number of one table
// must not be used in the other; the criterion in the row is the link.
const std::array<OpcaoDef, TfrmFilProdClie::Criterios>& opcoesDef()
{
    // The trailing blanks belong to the labels: the first of each row is padded to 11 characters,
    // the second to 12, so "stPais" gets 5 and 6 blanks. A new row has to keep these widths to
    // stay in line with the rest.
    static const std::array<OpcaoDef, TfrmFilProdClie::Criterios> table{{
        {&TListas::stCliente, D::Cliente, "stCliente  ", "stCliente   "},
        {&TListas::stPais, D::Pais, "stPais     ", "stPais      "},
        {&TListas::stEstado, D::Estado, "stEstado   ", "stEstado    "},
        {&TListas::stMunicipio, D::Municipio, "stMunicipio", "stMunicipio "},
        {&TListas::stQualifica, D::Qualificacao, "stQualifica", "stQualifica "},
        {&TListas::stRamo, D::Ramo, "stRamo     ", "stRamo      "},
        {&TListas::stSegmento, D::Segmento, "stSegmento ", "stSegmento  "},
        {&TListas::stOrigem, D::Origem, "stOrigem   ", "stOrigem    "},
        {&TListas::stOperResp, D::OperResp, "stOperResp ", "stOperResp  "},
    }};
    return table;
}

// Each entry is a key, a bar and the text to show. The whole entry goes through tr, so a
// translation has to leave the key and the bar untouched and change only what follows them.
QStringList messageLines()
{
    return {
        tr("pais|País"),
        tr("estado|Estado"),
        tr("qualifica|Qualificação"),
        tr("ramo|Ramo de Atividade."),
        tr("Segmen|Segmento de Mercado"),
        tr("Cli_inf|Cliente deve ser informado"),
        tr("pais_inf|País deve ser informado"),
        tr("esta_inf|Estado deve ser informado"),
        tr("qua_inf|Qualificação deve ser informada"),
        tr("Cliente|Cliente"),
        tr("ramo_inf|Ramo de Atividade deve ser informado"),
        tr("seg_inf|Segmento de mercado deve ser informado"),
        tr("ORI|Origem"),
        tr("ori_inf|Origem deve ser informada"),
        tr("Municipio|Município"),
        tr("NAO_HA_ESTADO|Não há estado cadastrado para o país informado."),
        tr("NAO_HA_Mun|Não há município cadastrado para o estado informado."),
        tr("Mun_inf|Município deve ser informado."),
        tr("NAO_HA_CLIENTE|Não há cliente cadastrado."),
        tr("Operador|Operador Responsável"),
        tr("ClieDesdeIni_NI|Data inicial deve ser informada."),
        tr("ClieDesdeAte_NI|Data final deve ser informada."),
        tr("DATA_MAIOR|Data final deve ser igual ou posterior a data inicial."),
        tr("Oper_inf|Operador responsável deve ser informado."),
    };
}

}  // namespace fil_prod_clie

// Builds the contents in one pass and is meant to run once per dialog. It needs grbFiltroPadrao
// and the buttons sbtConfirma, sbtOpcoes and sbtFechar to exist already: the first becomes the
// parent of all the criteria, the others close the tab order.
void TfrmFilProdClie::defineDialog()
{
    // --- Dialog
    setObjectName(QStringLiteral("frmFilProdClie"));
    setWindowTitle(tr(fil_prod_clie::Caption));
    msgPadrao.setLines(fil_prod_clie::messageLines());

    // --- Connection of the lookups
    netFiltro.ServerName = QString::fromLatin1(contracts::produto_cliente::ObjectName);
    netFiltro.ThrowException = false;

    // --- Reference data of the lookups, fields in the order the pick lists show them
    namespace sql = fil_prod_clie::sql;
    qryCliente.SQL = lines(sql::ClienteSql);
    addField(qryCliente, "CDCLIENTE", 21, "Codigo", false);
    addField(qryCliente, "NRINSJURCLIE", 20, "Inscrição");
    addField(qryCliente, "IDTPIJURCLIE", 1, "Tipo de Inscrição Juridica", false);
    addField(qryCliente, "NMFANTCLIE", 50, "Nome Fantasia");
    addField(qryCliente, "NMRAZSOCCLIE", 50, "Nome Razão Social");
    display::attachInscricaoDisplay(qryCliente.Query());  // qryClienteNRINSJURCLIEGetText
    qryPais.SQL = lines(sql::PaisSql);
    addField(qryPais, "CDPAIS", 4, "Codigo");
    addField(qryPais, "NMPAIS", 30, "Nome");
    qryEstado.SQL = lines(sql::EstadoSql);
    qryEstado.SQL_ORACLE = qryEstado.SQL;
    // Index 9 is the line that tests the country against :P_CDPAIS. It is addressed by number, so
    // adding or removing a line above it in EstadoSql means changing the indexes here as well.
    qryEstado.SQL_MSSQL = replaced(qryEstado.SQL, 9, 1, {QString::fromUtf8(sql::EstadoMssqlTest)});
    // Both replacements put one line in place of one, so the text keeps its 12 lines and neither
    // replacement shifts the index of the other.
    qryEstado.SQL_IB = replaced(replaced(qryEstado.SQL, 9, 1, {QString::fromUtf8(sql::EstadoIbTest)}), 6, 1,
                                {QString::fromUtf8(sql::EstadoIbFrom)});
    addField(qryEstado, "NMESTADO", 30, "Estado");
    addField(qryEstado, "SGESTADO", 2, "Sigla");
    // The code of a state is its country and its abbreviation together, hence size 6 = 4 + 2:
    // "1058" and "BA" give "1058BA". It is hidden from the pick list but is the column named in
    // the Estado row of criterios(), and QryMunicipio compares the same combination with
    // P_SGESTADO.
    addField(qryEstado, "ESTADO", 6, nullptr, false).setReadOnly(true);
    addField(qryEstado, "NMPAIS", 30, "País");
    QryMunicipio.SQL = lines(sql::MunicipioSql);
    QryMunicipio.SQL_ORACLE = QryMunicipio.SQL;
    QryMunicipio.SQL_MSSQL = replaced(QryMunicipio.SQL, 14, 2, lines(sql::MunicipioMssqlTests));
    // The tests at 14 and 15 have to be replaced first. The table line at index 9 grows to three
    // lines and pushes everything after it down by two; done the other way round, 14 and 15 would
    // be the join conditions on MU.CDPAIS and MU.SGESTADO, and those would be overwritten. The
    // three blank lines are appended before the assignment, giving 20 + 2 + 3 = 25 lines.
    QryMunicipio.SQL_IB = replaced(replaced(QryMunicipio.SQL, 14, 2, lines(sql::MunicipioIbTests)), 9, 1,
                                   lines(sql::MunicipioIbFrom))
        << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral(" ");
    addField(QryMunicipio, "CDMUNICIPIO", 4, "Codigo Municipio");
    addField(QryMunicipio, "NMMUNICIPIO", 30, "Nome Municipio");
    addField(QryMunicipio, "CDPAIS", 4, "Codigo País");
    addField(QryMunicipio, "NMPAIS", 30, "Nome País");
    addField(QryMunicipio, "SGESTADO", 2, "Sigla Estado");
    addField(QryMunicipio, "NMESTADO", 30, "Nome Estado");
    // Country, state and municipality joined, so size 10 = 4 + 2 + 4: "1058", "BA" and "0123" give
    // "1058BA0123". The name must equal the alias in the SELECT, and it is the column the
    // Municipio row of criterios() names.
    addField(QryMunicipio, "MUNICIPIO", 10, nullptr, false).setReadOnly(true);
    qryRamoAtiv.SQL = lines(sql::RamoAtivSql);
    addField(qryRamoAtiv, "CDARVATIVCLI", 20, "Codigo");
    // Two codes are read: the one shown as "Codigo" is CDARVATIVCLI, while this hidden one is the
    // column the Ramo row of criterios() names. Dropping it because it is not visible would leave
    // that criterion without its code.
    addField(qryRamoAtiv, "CDATIVCLI", 10, nullptr, false);
    addField(qryRamoAtiv, "DSATIVCLI", 50, "Descrição");
    namespace pc = contracts::produto_cliente;
    // These four lists have no SQL of their own. Their columns come from the contract of the
    // server method that answers them, so a change of that layout reaches the dialog without an
    // edit here, as long as the first three positions keep their meaning.
    defineServerList(cdsOperResp, pc::GetOperResp, "Código", "Nome");
    defineServerList(cdsSegMercado, pc::GetSegMercado, "Código", "Descrição");
    defineServerList(cdsOrigem, pc::GetOrigem, "Código", "Nome");
    defineServerList(cdsQualifica, pc::GetQualifica, "Código", "Descrição");
    // The lookup buttons see only these data sources, through the dts pointer of their row in
    // criterios(). Local queries and server lists thus look alike to the loop below, which need
    // not know where the rows come from.
    dtsCliente.setDataSet(&qryCliente.Query());
    dtsPais.setDataSet(&qryPais.Query());
    dtsEstado.setDataSet(&qryEstado.Query());
    dtsMunicipio.setDataSet(&QryMunicipio.Query());
    dtsRamoAtiv.setDataSet(&qryRamoAtiv.Query());
    dtsOperResp.setDataSet(&cdsOperResp);
    dtsSegmMerc.setDataSet(&cdsSegMercado);
    dtsOrigem.setDataSet(&cdsOrigem);
    dtsQualifica.setDataSet(&cdsQualifica);

    // --- Criteria: two columns of five, the left one first, each from top to bottom
    auto* columns = new QGridLayout(grbFiltroPadrao);
    QFont bold = font();
    bold.setBold(true);
    QList<QWidget*> tabOrder;
    int place = 0;
    // Fills the grid column by column: place % 5 is the row and place / 5 the column. The fifth
    // group (place 4) lands in row 4 of column 0, the sixth (place 5) in row 0 of column 1.
    // `place` is captured by reference, so the date group added after the loop continues the
    // count.
    auto addGroup = [&](QGroupBox* group) {
        // Qt hands a widget's font on to its children, so the radio buttons turn bold too,
        // although they were created before this call.
        group->setFont(bold);  // caption and choices
        columns->addWidget(group, place % 5, place / 5);
        ++place;
    };

    for (const fil_prod_clie::CriterioDef& c : fil_prod_clie::criterios()) {
        auto* group = new QGroupBox(tr(c.caption), grbFiltroPadrao);
        group->setObjectName(QString::fromLatin1(c.groupName));
        auto* todos = new QRadioButton(tr(c.todosCaption), group);
        todos->setObjectName(QString::fromLatin1(c.todosName));
        todos->setChecked(true);
        auto* lista = new QRadioButton(tr("Lista"), group);
        lista->setObjectName(QString::fromLatin1(c.listaName));
        auto* button = new fw::TBtnPesquisa(group);
        button->setObjectName(QString::fromLatin1(c.buttonName));
        button->setHint(tr("Pesquisar"));
        button->setEnabled(false);
        button->setAssociate(lista);
        // The parentheses are needed: without them & would bind to `this` before the member
        // pointer is applied.
        button->setDataSource(&(this->*c.dts));
        button->setTitle(tr(c.buttonTitle));
        button->setEmptyError(tr(c.buttonEmptyError));
        auto* row = new QHBoxLayout(group);
        row->addWidget(todos);
        row->addWidget(lista);
        row->addWidget(button);
        row->addStretch(1);
        // From here on the dialog's named members, such as rbtTCliente, point at the new widgets.
        // They do not own them: the group box is the parent and deletes its children.
        this->*c.grb = group;
        this->*c.rbtTodos = todos;
        this->*c.rbtLista = lista;
        this->*c.btn = button;
        // Collected in the order the user should pass through them; the chain itself is made at
        // the end, when every widget exists.
        tabOrder << todos << lista << button;
        addGroup(group);
    }

    grbCliedesde = new QGroupBox(tr("Cliente desde"), grbFiltroPadrao);
    grbCliedesde->setObjectName(QStringLiteral("grbCliedesde"));
    auto* dates = new QGridLayout(grbCliedesde);
    lblDeClieDesde = new QLabel(tr("de"), grbCliedesde);
    lblDeClieDesde->setObjectName(QStringLiteral("lblDeClieDesde"));
    depDeClieDesde = new fw::TDateEditPlus(grbCliedesde);
    depDeClieDesde->setObjectName(QStringLiteral("depDeClieDesde"));
    lblDeClieDesde->setBuddy(depDeClieDesde);
    lblAteClieDesde = new QLabel(tr("até"), grbCliedesde);
    lblAteClieDesde->setObjectName(QStringLiteral("lblAteClieDesde"));
    depAteClieDesde = new fw::TDateEditPlus(grbCliedesde);
    depAteClieDesde->setObjectName(QStringLiteral("depAteClieDesde"));
    lblAteClieDesde->setBuddy(depAteClieDesde);
    // The names start with Sunday, unlike QDate::dayOfWeek, where 1 is Monday.
    const QStringList weekdays{tr("Domingo"), tr("Segunda"), tr("Terça"), tr("Quarta"),
                               tr("Quinta"),  tr("Sexta"),   tr("Sábado")};
    for (fw::TDateEditPlus* field : {depDeClieDesde, depAteClieDesde}) {
        field->setWeekdayNames(weekdays);
        field->setFont(font());  // only captions and choices are bold
    }
    dates->addWidget(lblDeClieDesde, 0, 0);
    dates->addWidget(depDeClieDesde, 0, 1);
    dates->addWidget(lblAteClieDesde, 1, 0);
    dates->addWidget(depAteClieDesde, 1, 1);
    // Column 2 holds nothing and takes the spare width, so labels and date fields stay together at
    // the left, as addStretch does in the other groups.
    dates->setColumnStretch(2, 1);
    tabOrder << depDeClieDesde << depAteClieDesde;
    // The tenth and last cell: place 9 gives row 4, column 1. One more group would start a third
    // column, which the line of grbPosse below does not span.
    addGroup(grbCliedesde);

    // --- "Clientes:" by their associations, one line across both columns under the criteria
    grbPosse = new QFrame(grbFiltroPadrao);
    grbPosse->setObjectName(QStringLiteral("grbPosse"));
    grbPosse->setFont(bold);
    auto* lblPosse = new QLabel(tr("Clientes:"), grbPosse);
    lblPosse->setObjectName(QStringLiteral("lblPosse"));
    rbtPosseCom = new QRadioButton(tr("com produtos"), grbPosse);
    rbtPosseCom->setObjectName(QStringLiteral("rbtPosseCom"));
    rbtPosseSem = new QRadioButton(tr("sem produtos"), grbPosse);
    rbtPosseSem->setObjectName(QStringLiteral("rbtPosseSem"));
    rbtTPosse = new QRadioButton(tr("todos"), grbPosse);
    rbtTPosse->setObjectName(QStringLiteral("rbtTPosse"));
    rbtTPosse->setChecked(true);
    auto* posse = new QHBoxLayout(grbPosse);
    posse->addWidget(lblPosse);
    posse->addWidget(rbtPosseCom);
    posse->addWidget(rbtPosseSem);
    posse->addWidget(rbtTPosse);
    posse->addStretch(1);
    // Row 5 is the first one free, since the ten groups fill rows 0 to 4 of both columns.
    columns->addWidget(grbPosse, 5, 0, 1, 2);
    tabOrder << rbtPosseCom << rbtPosseSem << rbtTPosse;

    // --- Tab order: the criteria in their sequence, then the command panel
    tabOrder << sbtConfirma << sbtOpcoes << sbtFechar;
    // Each call places one widget right after its predecessor, so the calls must run from front to
    // back. The list has 9 × 3 criteria widgets, 2 dates, 3 ownership choices and 3 command
    // buttons: 35 widgets, 34 calls. Disabled lookup buttons are linked as well; Qt passes over
    // them until they are enabled.
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
    // Possible only after the loop has set rbtTCliente. If the window is not yet active, Qt
    // remembers the choice and gives it the focus on activation.
    rbtTCliente->setFocus(Qt::OtherFocusReason);
}

}  // namespace pxr05300
