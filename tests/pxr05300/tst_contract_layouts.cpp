// Each record set the client loads from a server answer agrees with that answer field by field.
// The real appserver answers through the client's typed call (fw::TNetConnection::Call<Method>,
// the path the module's wrapper and the base filter dialog take); the answer is loaded into the
// real record set of the real screen (or, where no screen holds one yet, a set declared from
// the contract), and the set's fields must then be exactly the answer's and the contract's:
// names, types, sizes and order, with every value under its own field.

#include "screen_harness.h"

#include "contracts/opcoes.h"
#include "contracts/produto_cliente.h"
#include "framework/frm_filtro_padrao.h"
#include "framework/net_connection.h"
#include "framework/routines.h"
#include "product_client_screen/frm_produto_cliente.h"

#include <QTest>

#include <functional>

using testpxr::Harness;

namespace pc = contracts::produto_cliente;
namespace op = contracts::opcoes;

namespace {

// Rows for the reference lists, which the screen's fixture leaves empty.
const char* const kReferenceRows =
    "INSERT INTO SEGMERCADO (CDSEGMER, DSSEGMER) VALUES ('IND', 'Indústria');"
    "INSERT INTO MODODIVULG (CDMODODIVULG, NMMODODIVULG) VALUES ('FEIRA', 'Feira');"
    "INSERT INTO QUALIFICACAO (CDQUALIF, DSQUALIF) VALUES ('A', 'Cliente A');"
    "INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR) VALUES ('ana', 'Ana Lima');";

QString describe(const std::vector<ds::FieldDesc>& fields)
{
    QStringList out;
    for (const ds::FieldDesc& f : fields)
        out << QStringLiteral("%1:%2(%3)").arg(QString::fromStdString(f.name)).arg(int(f.type)).arg(f.size);
    return out.join(QLatin1Char(','));
}

// One answer and the set it is loaded into.
struct Case {
    const char* name;
    const char* set;  // the screen's set; nullptr: a set declared from the contract
    const contracts::Method* method;
    std::function<wire::Reply(fw::TNetConnection&)> call;
    const char* firstRow;  // the fixture's first row, "FIELD=value|...", in layout order
};

const std::vector<Case>& cases()
{
    using fw::DateArg;
    const QString none;
    static const std::vector<Case> all{
        {"cdsSeeClient", "cdsSeeClient", &pc::GetAplicaFiltro,
         [=](fw::TNetConnection& n) {
             return n.Call<pc::GetAplicaFiltro>(none, none, none, none, none, none, none, none, none,
                                                DateArg{}, DateArg{});
         },
         "NRINSJURCLIE=11222333000181|CDCLIENTE=C1|NMFANTCLIE=Alfa Comércio|IDTPIJURCLIE=J|IDPOSSUI=C1"},
        {"cdsSeeProduto", "cdsSeeProduto", &pc::GetProduto,
         [=](fw::TNetConnection& n) { return n.Call<pc::GetProduto>(none); },
         "CDARVPROD=100|NMPRODUTO=Parafuso|CDPRODUTO=P1"},
        {"cdsProdutoClie", "cdsProdutoClie", &pc::GetProdutoClie,
         [](fw::TNetConnection& n) { return n.Call<pc::GetProdutoClie>(QStringLiteral("C1")); },
         "CDARVPROD=100|NMPRODUTO=Parafuso|CDPRODUTO=P1|CDCLIENTE=C1"},
        {"cdsCliProduto", "cdsCliProduto", &pc::GetCliProduto,
         [](fw::TNetConnection& n) { return n.Call<pc::GetCliProduto>(QStringLiteral("P1")); },
         "CDPRODUTO=P1|CDCLIENTE=C1|NRINSJURCLIE=11222333000181|NMFANTCLIE=Alfa Comércio|IDTPIJURCLIE=J"},
        {"cdsPesqProduto", "cdsPesqProduto", &pc::GetPesqProduto,
         [=](fw::TNetConnection& n) { return n.Call<pc::GetPesqProduto>(QStringLiteral("100"), none); },
         "CDARVPROD=100|CDPRODUTO=P1|NMPRODUTO=Parafuso"},
        {"cdsVCdCliProduto", "cdsVCdCliProduto", &pc::GetVCdCliProduto,
         [](fw::TNetConnection& n) {
             return n.Call<pc::GetVCdCliProduto>(QStringLiteral("C1"), QStringLiteral("P1"));
         },
         "CDCLIENTE=C1"},
        {"GetSegMercado", nullptr, &pc::GetSegMercado,
         [](fw::TNetConnection& n) { return n.Call<pc::GetSegMercado>(); },
         "IDMARCADO=N|CDSEGMER=IND|DSSEGMER=Indústria"},
        {"GetOrigem", nullptr, &pc::GetOrigem, [](fw::TNetConnection& n) { return n.Call<pc::GetOrigem>(); },
         "IDMARCADO=N|CDMODODIVULG=FEIRA|NMMODODIVULG=Feira"},
        {"GetQualifica", nullptr, &pc::GetQualifica,
         [](fw::TNetConnection& n) { return n.Call<pc::GetQualifica>(); },
         "IDMARCADO=N|CDQUALIF=A|DSQUALIF=Cliente A"},
        {"GetOperResp", nullptr, &pc::GetOperResp,
         [](fw::TNetConnection& n) { return n.Call<pc::GetOperResp>(); },
         "IDMARCADO=N|CDOPERADOR=ana|NMOPERADOR=Ana Lima"},
        {"cdsCarregaOpcoes", "cdsCarregaOpcoes", &op::LoadSet,
         [](fw::TNetConnection& n) {
             return n.Call<op::LoadSet>(QStringLiteral("PXR05399"), QStringLiteral("ana"),
                                        QStringLiteral("Sul"));
         },
         "NMOPCAO=stEstado    |VLOPCAO='BRSP'"},
        {"ListSets", nullptr, &op::ListSets,
         [](fw::TNetConnection& n) {
             return n.Call<op::ListSets>(QStringLiteral("PXR05399"), QStringLiteral("ana"));
         },
         "NMCONJUNTO=Sul"},
    };
    return all;
}

}  // namespace

class tst_ContractLayouts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everySetAgreesWithItsAnswer_data();
    void everySetAgreesWithItsAnswer();

private:
    // The record set a case loads into: the screen's (or the filter dialog's) own, else one
    // declared from the contract's layout in `declared`.
    ds::RecordSet* setOf(const Case& c, ds::RecordSet& declared);
    fw::TNetConnection& connectionTo(const contracts::Method& m);

    std::unique_ptr<Harness> h;
    std::unique_ptr<fw::TfrmFiltroPadrao> m_filtro;
    fw::TNetConnection m_produtoCliente;
    fw::TNetConnection m_opcoes;
};

void tst_ContractLayouts::initTestCase()
{
    h = std::make_unique<Harness>();
    QString error;
    QVERIFY2(h->startServer(&error, QString::fromUtf8(kReferenceRows)), qPrintable(error));
    QVERIFY2(h->startHost(&error), qPrintable(error));
    h->openScreen();
    QVERIFY(h->screenCreated());
    m_filtro = std::make_unique<fw::TfrmFiltroPadrao>(QStringLiteral("PXR05399"));
    for (fw::TNetConnection* n : {&m_produtoCliente, &m_opcoes}) {
        n->Host = h->server().host();
        n->Port = h->server().port();
    }
    m_produtoCliente.ServerName = QString::fromLatin1(pc::ObjectName);
    m_opcoes.ServerName = QString::fromLatin1(op::ObjectName);

    // An option set to load, stored with the pairs' own layout.
    ds::Table pairs(contracts::layout(op::PairsLayout));
    pairs.appendRow({"stPais", "'BR'"});
    pairs.appendRow({"stEstado", "'BRSP'"});
    const wire::Reply saved = m_opcoes.Call<op::SaveSet>(QStringLiteral("PXR05399"), QStringLiteral("ana"),
                                                         QStringLiteral("Sul"), pairs);
    QVERIFY2(saved.ok, saved.message.c_str());
}

void tst_ContractLayouts::cleanupTestCase()
{
    m_filtro.reset();
    h.reset();
}

fw::TNetConnection& tst_ContractLayouts::connectionTo(const contracts::Method& m)
{
    return std::string_view(m.object) == op::ObjectName ? m_opcoes : m_produtoCliente;
}

ds::RecordSet* tst_ContractLayouts::setOf(const Case& c, ds::RecordSet& declared)
{
    if (!c.set) {
        for (const ds::FieldDesc& f : contracts::layout(*c.method))
            declared.addField(f);
        return &declared;
    }
    const std::string_view name = c.set;
    if (name == "cdsCarregaOpcoes")
        return &m_filtro->cdsCarregaOpcoes;
    // The screen comes from the loaded module; its record sets are plain members, reached
    // through the screen's own class.
    auto* screen = static_cast<pxr05300::TfrmProdutoCliente*>(h->screen());
    for (ds::RecordSet* s : {&screen->cdsSeeClient, &screen->cdsSeeProduto, &screen->cdsProdutoClie,
                             &screen->cdsCliProduto, &screen->cdsPesqProduto, &screen->cdsVCdCliProduto}) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

void tst_ContractLayouts::everySetAgreesWithItsAnswer_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << int(i);
}

void tst_ContractLayouts::everySetAgreesWithItsAnswer()
{
    QFETCH(int, index);
    const Case& c = cases()[std::size_t(index)];
    ds::RecordSet declared(c.name);
    ds::RecordSet* set = setOf(c, declared);
    QVERIFY2(set, c.set);
    const std::vector<ds::FieldDesc> contract = contracts::layout(*c.method);
    QCOMPARE(describe(set->fieldDescs()), describe(contract));  // as the set declares them

    ds::Table answer;
    try {
        answer = fw::CheckResultServ(c.call(connectionTo(*c.method)), true, 0);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QVERIFY2(answer.rowCount() > 0, "the fixture gives this answer a row");
    QCOMPARE(describe(answer.fields()), describe(contract));  // as the server lays it out

    try {
        set->setData(answer);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    // Loading took no field from the packet and changed none of the set's, and each of the
    // fixture's values stands under its own field (a query whose columns drift from the layout
    // would put them under another).
    QCOMPARE(describe(set->fieldDescs()), describe(contract));
    QStringList row;
    for (int col = 0; col < set->fieldCount(); ++col) {
        const std::string_view v = set->valueAt(0, col);
        row << QString::fromStdString(set->field(col).name()) + QLatin1Char('=')
                + QString::fromUtf8(v.data(), qsizetype(v.size()));
    }
    QCOMPARE(row.join(QLatin1Char('|')), QString::fromUtf8(c.firstRow));
}

QTEST_MAIN(tst_ContractLayouts)
#include "tst_contract_layouts.moc"
