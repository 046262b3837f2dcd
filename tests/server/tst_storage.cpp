// The storage of the server object "PXR05300.rdmProdutoCliente" driven through a real appserver
// process, once on SQLite and once on PostgreSQL (global data rows). Every test starts from the
// small data set of fixtures/storage/base.sql.

#include "tst_storage_backend.h"

#include "pxr05300/client_filter_dialog/lookup_sql.h"
#include "support/appserver_process.h"
#include "wire/rpc.h"
#include "wire/selection_list.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using testsupport::CallResult;

namespace {

// Name that call() sends with each method. The concurrent insert test does not use it: it spells
// the same name out in its request path, so a rename has to be made in both places.
const QString kObject = QStringLiteral("PXR05300.rdmProdutoCliente");

// Field names and sizes of one packet as two parallel lists: index i in both describes the same
// field. Kept as lists so that one QCOMPARE checks names and order together, and another the
// sizes.
struct Layout {
    QStringList names;
    QList<int> sizes;
};

QJsonObject field(const char* name, int size)
{
    return QJsonObject{{"name", name}, {"type", "string"}, {"size", size}};
}

// A change log of cdsProdutoClie: fields CDARVPROD, NMPRODUTO, CDPRODUTO, CDCLIENTE.
QJsonObject produtoClieDelta(const QList<QPair<QString, QStringList>>& changes)
{
    // The changes keep the order of the argument, which the all-or-nothing tests rely on. The pair
    // is given as client, product but the row holds product before client: {"insert", {"0000003",
    // "000004"}} becomes the row ["", "", "000004", "0000003"]. The first two fields stay blank
    // because only the keys matter to these tests.
    QJsonArray list;
    for (const auto& [op, pair] : changes) {
        // pair: CDCLIENTE, CDPRODUTO
        QJsonObject c{{"op", op}, {"row", QJsonArray{"", "", pair.value(1), pair.value(0)}}};
        // The old row repeats the new one, so a modify built here changes no value. The server has
        // to refuse it for its kind, not for its content.
        if (op == "modify")
            c["old"] = QJsonArray{"", "", pair.value(1), pair.value(0)};
        list.append(c);
    }
    return QJsonObject{{"fields",
                        QJsonArray{field("CDARVPROD", 20), field("NMPRODUTO", 50), field("CDPRODUTO", 10),
                                   field("CDCLIENTE", 21)}},
                       {"changes", list}};
}

// A change log of cdsCliProduto: CDPRODUTO, CDCLIENTE, NRINSJURCLIE, NMFANTCLIE, IDTPIJURCLIE.
QJsonObject cliProdutoDelta(const QString& op, const QString& cdCliente, const QString& cdProduto)
{
    // Holds exactly one change. The arguments come as client, product, while the fields of this
    // view start with the product, so the two are swapped when the row is built.
    return QJsonObject{
        {"fields",
         QJsonArray{field("CDPRODUTO", 10), field("CDCLIENTE", 21), field("NRINSJURCLIE", 20),
                    field("NMFANTCLIE", 50), field("IDTPIJURCLIE", 1)}},
        {"changes",
         QJsonArray{QJsonObject{{"op", op}, {"row", QJsonArray{cdProduto, cdCliente, "", "", ""}}}}}};
}

// Builds the eleven arguments of GetAplicaFiltro: nine list texts in the order of ListArg, then
// start and end date. QStringList::value() gives an empty text past the end, so filterArgs({})
// sends nine empty lists and two nulls, which is a filter without any criterion.
QJsonArray filterArgs(const QStringList& lists, const QJsonValue& start = QJsonValue::Null,
                      const QJsonValue& end = QJsonValue::Null)
{
    QJsonArray a;
    for (int i = 0; i < 9; ++i)
        a.append(lists.value(i));
    a.append(start);
    a.append(end);
    return a;
}

// Index of each filter list in the arguments of GetAplicaFiltro.
enum ListArg { Cliente, Ramo, Pais, Estado, Municipio, OperResp, Segmento, Origem, Qualifica };

// Fills one of the nine lists and leaves the other eight empty, so a test row exercises a single
// criterion. The enum value is used directly as the index, which is why ListArg must keep the
// argument order.
QStringList onlyList(ListArg which, const QString& text)
{
    QStringList l(9);
    l[which] = text;
    return l;
}

// Takes the rows in packet order, so comparing the result with a list also checks the order in
// which the server sorted them. Tests that do not care about order have to sort the result
// themselves.
QStringList column(const ds::Table& t, const char* name)
{
    QStringList out;
    const int c = t.indexOf(name);
    // The length is passed along with the pointer, so the text is decoded from UTF-8 in full and
    // does not depend on a closing NUL.
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        out << QString::fromUtf8(t.at(r, c).data(), static_cast<qsizetype>(t.at(r, c).size()));
    return out;
}

// Reduces a packet to what the layout checks need; the field type is not carried over, so these
// tests do not check it.
Layout layoutOf(const ds::Table& t)
{
    Layout l;
    for (const auto& f : t.fields()) {
        l.names << QString::fromStdString(f.name);
        l.sizes << f.size;
    }
    return l;
}

}  // namespace

// Qt Test runs the private slots once per global row, that is once per backend, and each slot once
// per row of its _data partner. init() picks the backend before each run, the test sends its
// requests through call(), and packet() turns an answer into a table. Where a test must see what
// was really stored, it goes around the server and asks m_current directly through associations(),
// scalar() or the session. cleanup() then checks the kept counts.
class tst_Storage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void cleanupTestCase();

    void productsOfClient_data();
    void productsOfClient();
    void clientsOfProduct_data();
    void clientsOfProduct();
    void productLists_data();
    void productLists();
    void pairCheck_data();
    void pairCheck();
    void referenceLists_data();
    void referenceLists();

    void filterSelectsActiveClients_data();
    void filterSelectsActiveClients();
    void filterTakesCodesOfTheLookups_data();
    void filterTakesCodesOfTheLookups();
    void filterMarksClientsWithProducts();
    void filterTakesFiftyThousandCodes();
    void filterRefusesBadArguments_data();
    void filterRefusesBadArguments();

    void storeInsertsAndDeletes();
    void storeRefusesBadLogs_data();
    void storeRefusesBadLogs();
    void storeIsAllOrNothing();
    void concurrentDuplicateInsertsStoreOneRow();

    void injectionChangesNothing_data();
    void injectionChangesNothing();

private:
    // Decodes a 200 answer into its packet; fails the test otherwise.
    bool packet(const CallResult& r, ds::Table& out);
    // Returns the answer whatever its status, so that tests of refusals can look at the error.
    // Tests that expect rows hand it on to packet().
    CallResult call(const QString& method, const QJsonArray& args)
    {
        return m_current->server->call(kObject, method, args);
    }
    // The stored pairs as one text, in the form "0000001/000001 0000001/000003". Tests take it
    // before and after a call, and equal texts mean that no pair was added or lost.
    QString associations() { return m_current->associations(); }

    StorageBackends m_backends;
    // Set by init() for the backend of the current global row. It is null when prepare() could not
    // supply one, which is why cleanup() tests it before use.
    StorageBackend* m_current = nullptr;
};

// Returns false after logging the reason instead of using QVERIFY itself, because the Qt Test
// macros only return from the function they stand in. Callers wrap the call in QVERIFY so that the
// test itself stops there.
bool tst_Storage::packet(const CallResult& r, ds::Table& out)
{
    if (r.status != 200) {
        qWarning("status %d: %s %s", r.status, qPrintable(r.errorMessage()), qPrintable(r.error));
        return false;
    }
    auto reply =
        wire::decodeReply(std::string_view(r.raw.constData(), static_cast<std::size_t>(r.raw.size())));
    // An answer can succeed and still hold no packet: the stores reply with ok and a null data.
    // That counts as a failure here, so the answers of SetProdutoClie and SetCliProduto are
    // checked by status and body instead.
    if (!reply.ok || !reply.data) {
        qWarning("answer holds no packet: %s", r.raw.constData());
        return false;
    }
    out = std::move(*reply.data);
    return true;
}

void tst_Storage::initTestCase_data() { StorageBackends::addGlobalRows(); }

void tst_Storage::init()
{
    QFETCH_GLOBAL(QString, backend);
    QString why;
    // prepare() reports both a backend that cannot be used here and a real failure by returning
    // null; the text in why tells them apart.
    m_current = m_backends.prepare(backend, &why);
    if (!m_current) {
        // A reason that begins with "skip:" marks the test as skipped, and mid(5) drops just those
        // five characters from the message. Any other reason is a failure.
        if (why.startsWith("skip:"))
            QSKIP(qPrintable(why.mid(5)));
        QFAIL(qPrintable(why));
    }
}

// After every test: each client's kept number of products (SQLite) is still its number of
// associations, whatever path the test changed them by.
void tst_Storage::cleanup()
{
    // The session is tested too, since a backend may be there without an open one. wrongCounts()
    // describes the clients whose count is off, so an empty text is the good result.
    if (m_current && m_current->session)
        QCOMPARE(m_current->wrongCounts(), QString());
}

// Runs once, after the rows of both backends, so what prepare() started can serve all tests in
// between.
void tst_Storage::cleanupTestCase() { m_backends.shutdown(); }

// ---- reads ---------------------------------------------------------------------------------

void tst_Storage::productsOfClient_data()
{
    QTest::addColumn<QString>("cdCliente");
    QTest::addColumn<QStringList>("cdArvProd");
    QTest::newRow("two products, by code") << "0000001" << QStringList{"01.01.00001", "02.01.00003"};
    // Reading by client does not look at whether the client is active. The filter does, and leaves
    // 0000004 out.
    QTest::newRow("inactive client keeps its products") << "0000004" << QStringList{"01.01.00001"};
    QTest::newRow("client without products") << "0000003" << QStringList{};
    QTest::newRow("unknown client") << "9999999" << QStringList{};
    // An empty key is a valid request that finds nothing: the answer is a packet without rows, not
    // a refusal.
    QTest::newRow("empty key") << "" << QStringList{};
}

void tst_Storage::productsOfClient()
{
    QFETCH(QString, cdCliente);
    QFETCH(QStringList, cdArvProd);
    ds::Table t;
    QVERIFY(packet(call("GetProdutoClie", {cdCliente}), t));
    // The layout is compared before the rows and for every data row, so an answer without rows
    // must still carry all its fields with their sizes.
    const Layout l = layoutOf(t);
    QCOMPARE(l.names, (QStringList{"CDARVPROD", "NMPRODUTO", "CDPRODUTO", "CDCLIENTE"}));
    QCOMPARE(l.sizes, (QList<int>{20, 50, 10, 21}));
    QCOMPARE(column(t, "CDARVPROD"), cdArvProd);
    for (const auto& c : column(t, "CDCLIENTE"))
        QCOMPARE(c, cdCliente);
    // This client has two products, so the codes can be checked beside the tree codes. The name of
    // the second holds letters outside ASCII, which shows that text survives the way from the
    // database through the server as UTF-8.
    if (cdCliente == "0000001") {
        QCOMPARE(column(t, "CDPRODUTO"), (QStringList{"000001", "000003"}));
        QCOMPARE(column(t, "NMPRODUTO").value(1), QString("Cabo flexível 2,5 mm²"));
    }
}

void tst_Storage::clientsOfProduct_data()
{
    QTest::addColumn<QString>("cdProduto");
    QTest::addColumn<QStringList>("cdCliente");
    QTest::newRow("by trade name, inactive included") << "000001" << QStringList{"0000001", "0000004"};
    QTest::newRow("two clients") << "000003" << QStringList{"0000001", "0000002"};
    QTest::newRow("no client") << "000005" << QStringList{};
    QTest::newRow("empty key") << "" << QStringList{};
}

void tst_Storage::clientsOfProduct()
{
    QFETCH(QString, cdProduto);
    QFETCH(QStringList, cdCliente);
    ds::Table t;
    QVERIFY(packet(call("GetCliProduto", {cdProduto}), t));
    const Layout l = layoutOf(t);
    QCOMPARE(l.names, (QStringList{"CDPRODUTO", "CDCLIENTE", "NRINSJURCLIE", "NMFANTCLIE", "IDTPIJURCLIE"}));
    QCOMPARE(l.sizes, (QList<int>{10, 21, 20, 50, 1}));
    QCOMPARE(column(t, "CDCLIENTE"), cdCliente);
    // The two clients are of different kinds: a 14-digit number with J and an 11-digit one with F.
    // Comparing whole columns shows that number and kind stay with the right client.
    if (cdProduto == "000003") {
        QCOMPARE(column(t, "NRINSJURCLIE"), (QStringList{"11222333000181", "12345678909"}));
        QCOMPARE(column(t, "IDTPIJURCLIE"), (QStringList{"J", "F"}));
        QCOMPARE(column(t, "CDPRODUTO"), (QStringList{"000003", "000003"}));
    }
}

void tst_Storage::productLists_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QStringList>("cdProduto");
    const QStringList all{"000001", "000002", "000003", "000004", "000005"};
    QTest::newRow("GetProduto, no branch: all") << "GetProduto" << QJsonArray{""} << all;
    QTest::newRow("GetProduto, branch 01")
        << "GetProduto" << QJsonArray{"01"} << QStringList{"000001", "000002", "000003"};
    // Product 000003 is expected under branch 01 and under branch 02, so a branch may share
    // products with another. 000005 is in neither and shows up only in the full lists.
    QTest::newRow("GetProduto, branch 02")
        << "GetProduto" << QJsonArray{"02"} << QStringList{"000003", "000004"};
    QTest::newRow("GetProduto, unknown branch") << "GetProduto" << QJsonArray{"99"} << QStringList{};
    QTest::newRow("GetPesqProduto, exact code")
        << "GetPesqProduto" << QJsonArray{"01.01.00002", "01"} << QStringList{"000002"};
    // The code is compared as a whole: "01.01" begins several stored codes and still finds
    // nothing.
    QTest::newRow("GetPesqProduto, prefix is no code")
        << "GetPesqProduto" << QJsonArray{"01.01", ""} << QStringList{};
    QTest::newRow("GetPesqProduto, unknown code")
        << "GetPesqProduto" << QJsonArray{"99.99.99999", ""} << QStringList{};
    // The branch alone decides only when the code is empty. With both empty there is no criterion
    // left and all five products come back.
    QTest::newRow("GetPesqProduto, empty code: branch")
        << "GetPesqProduto" << QJsonArray{"", "02"} << QStringList{"000003", "000004"};
    QTest::newRow("GetPesqProduto, empty code and branch") << "GetPesqProduto" << QJsonArray{"", ""} << all;
}

void tst_Storage::productLists()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(QStringList, cdProduto);
    ds::Table t;
    QVERIFY(packet(call(method, args), t));
    const Layout l = layoutOf(t);
    // Both methods give the same three fields but in a different order: GetProduto has the name
    // second, GetPesqProduto the internal code.
    if (method == "GetProduto")
        QCOMPARE(l.names, (QStringList{"CDARVPROD", "NMPRODUTO", "CDPRODUTO"}));
    else
        QCOMPARE(l.names, (QStringList{"CDARVPROD", "CDPRODUTO", "NMPRODUTO"}));
    // The sizes are looked up by field name because the position differs between the two methods.
    QCOMPARE(l.sizes.value(l.names.indexOf("CDARVPROD")), 20);
    QCOMPARE(l.sizes.value(l.names.indexOf("NMPRODUTO")), 50);
    QCOMPARE(l.sizes.value(l.names.indexOf("CDPRODUTO")), 10);
    QCOMPARE(column(t, "CDPRODUTO"), cdProduto);
}

void tst_Storage::pairCheck_data()
{
    QTest::addColumn<QString>("cdCliente");
    QTest::addColumn<QString>("cdProduto");
    QTest::addColumn<bool>("stored");
    QTest::newRow("stored") << "0000001"
                            << "000003" << true;
    QTest::newRow("client has other products") << "0000001"
                                               << "000002" << false;
    // Client and product are both plain text, so nothing but the result would show that they were
    // bound the wrong way round. With the values exchanged the stored pair must not be found.
    QTest::newRow("arguments swapped") << "000003"
                                       << "0000001" << false;
    QTest::newRow("empty keys") << ""
                                << "" << false;
}

void tst_Storage::pairCheck()
{
    QFETCH(QString, cdCliente);
    QFETCH(QString, cdProduto);
    QFETCH(bool, stored);
    ds::Table t;
    QVERIFY(packet(call("GetVCdCliProduto", {cdCliente, cdProduto}), t));
    QCOMPARE(layoutOf(t).names, QStringList{"CDCLIENTE"});
    QCOMPARE(layoutOf(t).sizes, QList<int>{21});
    // The check answers with the client code itself as a single row when the pair is stored, and
    // with no row when it is not.
    QCOMPARE(column(t, "CDCLIENTE"), stored ? QStringList{cdCliente} : QStringList{});
}

void tst_Storage::referenceLists_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("segments") << "GetSegMercado" << QStringList{"IDMARCADO", "CDSEGMER", "DSSEGMER"}
                              << QList<int>{1, 5, 40} << QStringList{"IND", "VAR"};
    QTest::newRow("origins") << "GetOrigem" << QStringList{"IDMARCADO", "CDMODODIVULG", "NMMODODIVULG"}
                             << QList<int>{1, 5, 30} << QStringList{"IND", "SIT"};
    QTest::newRow("qualifications") << "GetQualifica" << QStringList{"IDMARCADO", "CDQUALIF", "DSQUALIF"}
                                    << QList<int>{1, 2, 30} << QStringList{"A", "B"};
    QTest::newRow("operators") << "GetOperResp" << QStringList{"IDMARCADO", "CDOPERADOR", "NMOPERADOR"}
                               << QList<int>{1, 12, 50} << QStringList{"OP001", "OP002"};
}

void tst_Storage::referenceLists()
{
    QFETCH(QString, method);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, sizes);
    QFETCH(QStringList, codes);
    ds::Table t;
    QVERIFY(packet(call(method, {}), t));
    QCOMPARE(layoutOf(t).names, names);
    QCOMPARE(layoutOf(t).sizes, sizes);
    // The second field is the code in each of the four lists, and the codes must come in ascending
    // order.
    QCOMPARE(column(t, qPrintable(names[1])), codes);
    // Only the length of the mark is checked, not its value: each row must carry exactly one
    // character.
    for (const auto& m : column(t, "IDMARCADO"))
        QCOMPARE(m.size(), 1);
    // An empty QString equals any empty text, so this fails as soon as one row lacks its
    // description.
    QVERIFY(!column(t, qPrintable(names[2])).contains(QString()));

    // These methods take no arguments, and one too many must be refused, not ignored.
    const CallResult extra = call(method, {"x"});
    QCOMPARE(extra.status, 400);
    QCOMPARE(extra.errorCode(), QString("bad_request"));
}

// ---- the filter ----------------------------------------------------------------------------

void tst_Storage::filterSelectsActiveClients_data()
{
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QStringList>("clients");
    // The order is that of the trade names, which is why 0000006 stands before 0000005. 0000004 is
    // missing because it is inactive. The same order applies to every expected list below.
    QTest::newRow("no criterion: every active client, by trade name")
        << filterArgs({}) << QStringList{"0000001", "0000002", "0000003", "0000006", "0000005"};
    QTest::newRow("client list never brings an inactive client")
        << filterArgs(onlyList(Cliente, "'0000001','0000004'")) << QStringList{"0000001"};
    QTest::newRow("line of business matches whole codes ('1' is not '10')")
        << filterArgs(onlyList(Ramo, "'1'")) << QStringList{"0000001", "0000005"};
    QTest::newRow("country") << filterArgs(onlyList(Pais, "'0639'")) << QStringList{"0000003"};
    // A state code is the country code followed by the abbreviation: 1058 and BA make 1058BA. The
    // next row uses 0639BA, and each must find only its own client.
    QTest::newRow("state is country and abbreviation")
        << filterArgs(onlyList(Estado, "'1058BA'")) << QStringList{"0000005"};
    QTest::newRow("same abbreviation abroad")
        << filterArgs(onlyList(Estado, "'0639BA'")) << QStringList{"0000003"};
    // The blank after the comma is intended: a list may have spaces between its codes.
    QTest::newRow("two states") << filterArgs(onlyList(Estado, "'1058SP', '1058RJ'"))
                                << QStringList{"0000001", "0000002", "0000006"};
    QTest::newRow("municipality is country, state and code")
        << filterArgs(onlyList(Municipio, "'1058SP0002'")) << QStringList{"0000002"};
    QTest::newRow("operator") << filterArgs(onlyList(OperResp, "'OP001'"))
                              << QStringList{"0000001", "0000003"};
    QTest::newRow("segment") << filterArgs(onlyList(Segmento, "'IND'")) << QStringList{"0000002", "0000005"};
    QTest::newRow("origin") << filterArgs(onlyList(Origem, "'SIT'")) << QStringList{"0000002", "0000003"};
    QTest::newRow("qualification") << filterArgs(onlyList(Qualifica, "'B'"))
                                   << QStringList{"0000002", "0000005"};
    // Criteria are joined by AND. 0000002 also lies in country 1058 but is found under
    // qualification B, so only 0000001 meets both; joined by OR, the row would bring 0000002 as
    // well.
    QStringList both(9);
    both[Pais] = "'1058'";
    both[Qualifica] = "'A'";
    QTest::newRow("criteria combine") << filterArgs(both) << QStringList{"0000001"};
    QTest::newRow("date range is inclusive")
        << filterArgs({}, "2010-05-10", "2015-01-01") << QStringList{"0000001", "0000002"};
    // Start and end are the same day, so a bound that left out its own day on either side would
    // give an empty answer.
    QTest::newRow("one day") << filterArgs({}, "2020-12-31", "2020-12-31") << QStringList{"0000003"};
    // A reversed range is not refused. It is a filter that no date can meet.
    QTest::newRow("end before start") << filterArgs({}, "2016-01-01", "2015-01-01") << QStringList{};
    // Two quotes inside a code stand for one, so this is the single code 0000001'x and not 0000001
    // with something after it.
    QTest::newRow("code with a quote matches nothing")
        << filterArgs(onlyList(Cliente, "'0000001''x'")) << QStringList{};
}

void tst_Storage::filterSelectsActiveClients()
{
    QFETCH(QJsonArray, args);
    QFETCH(QStringList, clients);
    ds::Table t;
    QVERIFY(packet(call("GetAplicaFiltro", args), t));
    const Layout l = layoutOf(t);
    QCOMPARE(l.names, (QStringList{"NRINSJURCLIE", "CDCLIENTE", "NMFANTCLIE", "IDTPIJURCLIE", "IDPOSSUI"}));
    QCOMPARE(l.sizes, (QList<int>{20, 21, 50, 1, 21}));
    QCOMPARE(column(t, "CDCLIENTE"), clients);
}

// The desktop's Estado and Município lookups run their general SQL on this database (INSTR comes
// from the schema on PostgreSQL); the codes they offer select the clients of those places. A
// state abbreviation shared by two countries offers only the chosen country's municipalities.
void tst_Storage::filterTakesCodesOfTheLookups_data()
{
    QTest::addColumn<bool>("municipio");
    QTest::addColumn<QString>("pais");    // P_CDPAIS: stPais, or "T" for every country
    QTest::addColumn<QString>("estado");  // P_SGESTADO (Município only): stEstado, or "T"
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("clients");
    QTest::newRow("states of Argentina") << false << "'0639'"
                                         << "" << QStringList{"0639BA"} << QStringList{"0000003"};
    // Estado has no separate test parameter: the "T" goes into P_CDPAIS itself. Município passes
    // it apart, as the parameters in the test show.
    QTest::newRow("states of every country")
        << false << "T"
        << "" << QStringList{"0639BA", "1058BA", "1058RJ", "1058SP"}
        << QStringList{"0000001", "0000002", "0000003", "0000006", "0000005"};
    QTest::newRow("municipalities of SP")
        << true << "'1058'"
        << "'1058SP'" << QStringList{"1058SP0001", "1058SP0002"} << QStringList{"0000001", "0000002"};
    // All countries are allowed here, so the state code alone must keep out the municipalities of
    // 0639BA.
    QTest::newRow("municipalities of Bahia, not of the other BA")
        << true << "T"
        << "'1058BA'" << QStringList{"1058BA0001"} << QStringList{"0000005"};
}

void tst_Storage::filterTakesCodesOfTheLookups()
{
    QFETCH(bool, municipio);
    QFETCH(QString, pais);
    QFETCH(QString, estado);
    QFETCH(QStringList, codes);
    QFETCH(QStringList, clients);
    // The SQL is stored as an array of lines. The line break after each one keeps the last word of
    // a line from running into the first word of the next.
    auto text = [](const auto& lines) {
        std::string out;
        for (const char* line : lines)
            out.append(line).push_back('\n');
        return out;
    };
    const std::string qryEstado = text(pxr05300::fil_prod_clie::sql::EstadoSql);
    const std::string qryMunicipio = text(pxr05300::fil_prod_clie::sql::MunicipioSql);
    // A Todos choice passes "T" as the test value and an empty text to search in.
    auto todos = [](const QString& v) { return v == "T"; };
    db::Params params;
    if (municipio)
        params = {{"P_CDPAIS", todos(pais) ? std::string() : pais.toStdString()},
                  {"P_TCDPAIS", todos(pais) ? std::string("T") : std::string()},
                  {"P_SGESTADO", todos(estado) ? std::string() : estado.toStdString()},
                  {"P_TSGESTADO", todos(estado) ? std::string("T") : std::string()}};
    else
        params = {{"P_CDPAIS", pais.toStdString()}};
    // The lookup runs straight on the test database, not through the server. Only the filter below
    // is a server call.
    const ds::Table lookup = m_current->session->queryTable(municipio ? qryMunicipio : qryEstado, params);
    QStringList offered = column(lookup, municipio ? "MUNICIPIO" : "ESTADO");
    // The order in which a lookup offers its codes is not under test, so they are sorted to match
    // the expected lists, which are written in ascending order.
    offered.sort();
    QCOMPARE(offered, codes);

    std::vector<std::string> chosen;
    for (const auto& c : offered)
        chosen.push_back(c.toStdString());
    // The offered codes are joined by the same function that writes selection lists elsewhere, so
    // the test covers the whole way from lookup to filter and not a list typed by hand.
    const QString list = QString::fromStdString(wire::buildSelectionList(chosen));
    ds::Table t;
    QVERIFY(packet(call("GetAplicaFiltro", filterArgs(onlyList(municipio ? Municipio : Estado, list))), t));
    QCOMPARE(column(t, "CDCLIENTE"), clients);
}

void tst_Storage::filterMarksClientsWithProducts()
{
    ds::Table t;
    QVERIFY(packet(call("GetAplicaFiltro", filterArgs({})), t));
    // IDPOSSUI holds the client's own code when it has products and is empty when it has none. In
    // the order 1, 2, 3, 6, 5 the third and fifth clients have none.
    QCOMPARE(column(t, "IDPOSSUI"), (QStringList{"0000001", "0000002", "", "0000006", ""}));
    QCOMPARE(column(t, "NRINSJURCLIE").value(1), QString("12345678909"));
    QCOMPARE(column(t, "IDTPIJURCLIE"), (QStringList{"J", "F", "E", "J", "J"}));

    // The mark follows the stored associations.
    QCOMPARE(call("SetProdutoClie", {produtoClieDelta({{"insert", {"0000003", "000004"}}})}).status, 200);
    // 000002 is the only product of 0000006, so deleting that pair must clear its mark, while the
    // insert before it sets the mark of 0000003.
    QCOMPARE(call("SetProdutoClie", {produtoClieDelta({{"delete", {"0000006", "000002"}}})}).status, 200);
    QVERIFY(packet(call("GetAplicaFiltro", filterArgs({})), t));
    QCOMPARE(column(t, "IDPOSSUI"), (QStringList{"0000001", "0000002", "0000003", "", ""}));
}

void tst_Storage::filterTakesFiftyThousandCodes()
{
    std::vector<std::string> codes;
    codes.reserve(50000);
    for (int i = 0; i < 50000; ++i)
        codes.push_back("X" + std::to_string(i));
    // Three real codes are spread over the start, the middle and the very end of the list. A list
    // cut short anywhere would lose 0000002 at index 49999. The expected order is again that of
    // the trade names, not of the positions, and the inactive 0000004 drops out.
    codes[17] = "0000006";
    codes[49999] = "0000002";
    codes[30000] = "0000004";  // inactive
    const QString list = QString::fromStdString(wire::buildSelectionList(codes));
    ds::Table t;
    QVERIFY(packet(call("GetAplicaFiltro", filterArgs(onlyList(Cliente, list))), t));
    QCOMPARE(column(t, "CDCLIENTE"), (QStringList{"0000002", "0000006"}));
}

void tst_Storage::filterRefusesBadArguments_data()
{
    QTest::addColumn<QJsonArray>("args");
    // An empty word is contained in every message, so rows that leave it empty check only the
    // status and the error code.
    QTest::addColumn<QString>("named");  // a word the message must hold
    // The message names the date that is missing, not the one that was given.
    QTest::newRow("only the start date") << filterArgs({}, "2010-01-01") << "Data final";
    QTest::newRow("only the end date") << filterArgs({}, QJsonValue::Null, "2010-01-01") << "Data inicial";
    QTest::newRow("unterminated list") << filterArgs(onlyList(Pais, "'1058")) << "stPais";
    QTest::newRow("list without quotes") << filterArgs(onlyList(Estado, "1058SP")) << "stEstado";
    // The text starts as a proper list, but after 'A' comes a bracket where only a comma or the
    // end may follow. The whole argument is refused with 400 and not cut back to its valid part.
    QTest::newRow("list with SQL after it")
        << filterArgs(onlyList(Qualifica, "'A') OR ('1'='1")) << "stQualifica";
    // Index 1 is Ramo, so the message must name stRamo.
    QJsonArray number = filterArgs({});
    number[1] = 12;
    QTest::newRow("number for a list") << number << "stRamo";
    QTest::newRow("invalid date") << filterArgs({}, "2010-02-30", "2010-03-01") << "";
    // The NUL is added as a QChar because a zero inside a string literal would end the text when
    // it is converted.
    QTest::newRow("NUL inside a code")
        << filterArgs(onlyList(Cliente, QString("'000") + QChar(0) + "0001'")) << "stCliente";
    // One argument short of eleven: the end date is left out altogether, which is different from
    // sending null for it.
    QJsonArray few = filterArgs({});
    few.removeLast();
    QTest::newRow("ten arguments") << few << "";
}

void tst_Storage::filterRefusesBadArguments()
{
    QFETCH(QJsonArray, args);
    QFETCH(QString, named);
    const CallResult r = call("GetAplicaFiltro", args);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode(), QString("bad_request"));
    QVERIFY2(r.errorMessage().contains(named), qPrintable(r.errorMessage()));
}

// ---- stores --------------------------------------------------------------------------------

void tst_Storage::storeInsertsAndDeletes()
{
    CallResult r =
        call("SetProdutoClie",
             {produtoClieDelta({{"insert", {"0000003", "000002"}}, {"insert", {"0000003", "000005"}}})});
    QCOMPARE(r.status, 200);
    QVERIFY(r.body.value("ok").toBool());
    // A store returns no rows. The null is checked here because packet() would reject such an
    // answer.
    QVERIFY(r.body.value("data").isNull());
    ds::Table t;
    QVERIFY(packet(call("GetProdutoClie", {"0000003"}), t));
    QCOMPARE(column(t, "CDPRODUTO"), (QStringList{"000002", "000005"}));

    // The other view stores the same associations.
    r = call("SetCliProduto", {cliProdutoDelta("delete", "0000003", "000005")});
    QCOMPARE(r.status, 200);
    r = call("SetCliProduto", {cliProdutoDelta("insert", "0000005", "000005")});
    QCOMPARE(r.status, 200);
    // 000005 had no client at the start, and its pair with 0000003 was deleted just before, so
    // only the pair inserted through this view may be left.
    QVERIFY(packet(call("GetCliProduto", {"000005"}), t));
    QCOMPARE(column(t, "CDCLIENTE"), QStringList{"0000005"});

    // Deleting a pair that is no longer stored is no failure; an empty log neither.
    r = call("SetProdutoClie", {produtoClieDelta({{"delete", {"0000003", "000005"}}})});
    QCOMPARE(r.status, 200);
    r = call("SetProdutoClie", {produtoClieDelta({})});
    QCOMPARE(r.status, 200);
    QVERIFY(packet(call("GetProdutoClie", {"0000003"}), t));
    QCOMPARE(column(t, "CDPRODUTO"), QStringList{"000002"});
}

void tst_Storage::storeRefusesBadLogs_data()
{
    QTest::addColumn<QString>("method");
    // The column is a QJsonValue and not an object, so that the last row can send plain text in
    // place of a change log.
    QTest::addColumn<QJsonValue>("delta");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");  // part of the message
    QTest::newRow("pair already stored")
        << "SetProdutoClie" << QJsonValue(produtoClieDelta({{"insert", {"0000001", "000001"}}})) << 409
        << "Produto já cadastrado para o cliente informado.";
    // The same stored pair as in the row before, sent through the other view. The status is the
    // same, but the message speaks of the client, not of the product.
    QTest::newRow("pair already stored, client view")
        << "SetCliProduto" << QJsonValue(cliProdutoDelta("insert", "0000001", "000001")) << 409
        << "Cliente já cadastrado para o produto informado.";
    QTest::newRow("unknown client") << "SetProdutoClie"
                                    << QJsonValue(produtoClieDelta({{"insert", {"0000099", "000001"}}}))
                                    << 400 << "Cliente não cadastrado.";
    QTest::newRow("unknown product") << "SetCliProduto"
                                     << QJsonValue(cliProdutoDelta("insert", "0000001", "999999")) << 400
                                     << "Produto não cadastrado.";
    QTest::newRow("modify") << "SetProdutoClie"
                            << QJsonValue(produtoClieDelta({{"modify", {"0000001", "000001"}}})) << 400
                            << "não podem ser alteradas";
    QTest::newRow("empty product key")
        << "SetProdutoClie" << QJsonValue(produtoClieDelta({{"insert", {"0000001", ""}}})) << 400
        << "devem ser informados";
    // Only the description of the third field is changed; the row still has its four values. The
    // server must find the key by field name and report the missing name, not take the value by
    // position.
    QJsonObject noKey = produtoClieDelta({{"insert", {"0000003", "000002"}}});
    QJsonArray fields = noKey["fields"].toArray();
    fields[2] = field("CODIGO", 10);
    noKey["fields"] = fields;
    QTest::newRow("log without CDPRODUTO") << "SetProdutoClie" << QJsonValue(noKey) << 400 << "CDPRODUTO";
    // Cut at the NUL, the key would read 0000003, an existing client that does not have product
    // 000002, and the pair would be stored. It has to be refused before that.
    QTest::newRow("NUL inside a key")
        << "SetCliProduto" << QJsonValue(cliProdutoDelta("insert", QString("0000003") + QChar(0), "000002"))
        << 400 << "caractere nulo";
    QTest::newRow("text instead of a log") << "SetProdutoClie" << QJsonValue("insert") << 400 << "";
}

void tst_Storage::storeRefusesBadLogs()
{
    QFETCH(QString, method);
    QFETCH(QJsonValue, delta);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Taken before the call, so the comparison at the end shows that a refused log left every pair
    // as it was.
    const QString before = associations();
    const CallResult r = call(method, {delta});
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode(), QString(status == 409 ? "conflict" : "bad_request"));
    QVERIFY2(r.errorMessage().contains(message), qPrintable(r.errorMessage()));
    QCOMPARE(associations(), before);
}

void tst_Storage::storeIsAllOrNothing()
{
    const QString before = associations();
    // A good insert and a good delete, then a duplicate: nothing of it may stay.
    const CallResult r = call("SetProdutoClie",
                              {produtoClieDelta({{"insert", {"0000003", "000002"}},
                                                 {"delete", {"0000001", "000001"}},
                                                 {"insert", {"0000001", "000003"}}})});
    QCOMPARE(r.status, 409);
    // The insert of 0000003/000002 and the delete of 0000001/000001 would both succeed alone, so
    // either would show up here if the changes before the conflict were kept.
    QCOMPARE(associations(), before);
    // A log that names the same new pair twice is refused as well.
    const CallResult twice =
        call("SetProdutoClie",
             {produtoClieDelta({{"insert", {"0000005", "000002"}}, {"insert", {"0000005", "000002"}}})});
    QCOMPARE(twice.status, 409);
    // The first of the two inserts is good by itself. Equal texts show that it was undone too, and
    // not just the second one refused.
    QCOMPARE(associations(), before);
    // A good delete, then an insert naming a client that does not exist.
    const CallResult unknown =
        call("SetProdutoClie",
             {produtoClieDelta({{"delete", {"0000002", "000003"}}, {"insert", {"0000099", "000002"}}})});
    QCOMPARE(unknown.status, 400);
    QCOMPARE(associations(), before);
    // A stored pair deleted and entered again (deletions come first in a change log) stays stored,
    // and a delete of a pair no longer stored beside an insert does not stop the insert.
    const CallResult again = call("SetProdutoClie",
                                  {produtoClieDelta({{"delete", {"0000001", "000001"}},
                                                     {"delete", {"0000003", "000001"}},
                                                     {"insert", {"0000001", "000001"}},
                                                     {"insert", {"0000003", "000001"}}})});
    QCOMPARE(again.status, 200);
    // 0000003/000001 is the only pair more than at the start. 0000001/000001 appears once, as
    // before, although it was deleted and entered again in the same log.
    QCOMPARE(associations(),
             "0000001/000001 0000001/000003 0000002/000003 0000003/000001 0000004/000001 0000006/000002");
}

void tst_Storage::concurrentDuplicateInsertsStoreOneRow()
{
    // The request body is the array of arguments, here a single change log. It is built once, and
    // the threads only read it.
    const QByteArray body = QJsonDocument(QJsonArray{produtoClieDelta({{"insert", {"0000005", "000004"}}})})
                                .toJson(QJsonDocument::Compact);
    const QByteArray path = "/rpc/PXR05300.rdmProdutoCliente/SetProdutoClie";
    const quint16 port = m_current->server->port();
    constexpr int kClients = 32;
    // Has its full size from the start, so each thread writes only to its own element and no lock
    // is needed.
    std::vector<int> statuses(kClients, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, i] {
            testsupport::HttpConnection conn("127.0.0.1", port, 30000);
            ++ready;
            // Each thread waits until all 32 have got this far. Without that, the first request
            // could be done before the last thread starts, and the inserts would not compete.
            while (ready.load() < kClients)
                std::this_thread::yield();
            statuses[i] = conn.request("POST", path, body, {{"Content-Type", "application/json"}}).status;
        });
    }
    // All threads are joined before the statuses are read. It also has to happen before any check
    // that can leave the function, since destroying a std::thread that is still joinable ends the
    // process.
    for (auto& t : threads)
        t.join();
    int ok = 0, conflict = 0;
    for (int s : statuses) {
        if (s == 200)
            ++ok;
        else if (s == 409)
            ++conflict;
        else
            QFAIL(qPrintable(QString("unexpected status %1").arg(s)));
    }
    // One insert wins and the other 31 get a conflict. Any other status, such as a server error
    // from a lock, has already failed the test in the loop above.
    QCOMPARE(ok, 1);
    QCOMPARE(conflict, kClients - 1);
    ds::Table t;
    QVERIFY(packet(call("GetCliProduto", {"000004"}), t));
    QCOMPARE(column(t, "CDCLIENTE"), QStringList{"0000005"});
}

// ---- hostile input -------------------------------------------------------------------------

void tst_Storage::injectionChangesNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<int>("rows");
    const QStringList hostile{
        "0000001' OR '1'='1",
        "'; DELETE FROM PRODUTOCLIENTE; --",
        "0000001\") OR 1=1 --",
        "x' UNION SELECT CDCLIENTE, CDCLIENTE, CDCLIENTE, CDCLIENTE FROM CLIENTE --",
    };
    // In the order of ListArg, because the index is also cast to ListArg below. The names only
    // serve as labels of the rows.
    const char* lists[9] = {"stCliente",  "stRamo",     "stPais",   "stEstado",   "stMunicipio",
                            "stOperResp", "stSegmento", "stOrigem", "stQualifica"};
    // Numbers the texts for the row names, so a failing "GetProduto 2" points to the second text.
    // Four texts with five single calls and nine lists each give 56 rows, and the one after the
    // loop makes 57.
    int n = 0;
    for (const QString& h : hostile) {
        ++n;
        QTest::addRow("GetProdutoClie %d", n) << "GetProdutoClie" << QJsonArray{h} << 0;
        QTest::addRow("GetCliProduto %d", n) << "GetCliProduto" << QJsonArray{h} << 0;
        QTest::addRow("GetProduto %d", n) << "GetProduto" << QJsonArray{h} << 0;
        QTest::addRow("GetPesqProduto %d", n) << "GetPesqProduto" << QJsonArray{h, h} << 0;
        QTest::addRow("GetVCdCliProduto %d", n) << "GetVCdCliProduto" << QJsonArray{h, h} << 0;
        // In a list the code is well formed, so it is bound and simply matches nothing.
        const QString list = QString::fromStdString(wire::buildSelectionList({h.toStdString()}));
        for (int i = 0; i < 9; ++i)
            QTest::addRow("%s %d", lists[i], n)
                << "GetAplicaFiltro" << filterArgs(onlyList(ListArg(i), list)) << 0;
    }
    // A real code beside a hostile one still finds its client.
    QTest::newRow("stCliente real code beside hostile")
        << "GetAplicaFiltro" << filterArgs(onlyList(Cliente, "'0000002','0000001'' OR ''1''=''1'")) << 1;
}

void tst_Storage::injectionChangesNothing()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(int, rows);
    // The pairs are compared one by one, the clients only by number. Both are read from the
    // database directly, so the check does not depend on the server's own answer.
    const QString before = associations();
    const QString clientes = m_current->scalar("SELECT COUNT(*) FROM CLIENTE");
    ds::Table t;
    QVERIFY(packet(call(method, args), t));
    QCOMPARE(int(t.rowCount()), rows);
    QCOMPARE(associations(), before);
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM CLIENTE"), clientes);
}

// Supplies a main() with a QCoreApplication and no GUI, so the test runs without a display. The
// class is declared in this source, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_Storage)
#include "tst_storage.moc"
