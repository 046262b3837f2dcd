// The bulk methods of "PXR05300.rdmAssociacoes" (classify, add, copy, remove, undo) through a
// real appserver process, once on SQLite and once on PostgreSQL (global data rows), from
// fixtures/storage/base.sql: associations 0000001/000001 0000001/000003 0000002/000003
// 0000004/000001 0000006/000002; 0000004 is the inactive client.

#include "tst_storage_backend.h"

#include "contracts/associacoes.h"
#include "support/appserver_process.h"
#include "wire/rpc.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <vector>

using testsupport::CallResult;

using storagetest::column;
using storagetest::field;

namespace {

namespace as = contracts::associacoes;

const QString kObject = QStringLiteral("PXR05300.rdmAssociacoes");
// Written in the form associations() returns: client/product pairs in ascending order, parted by
// one blank. Tests compare with it to show that nothing was stored or that everything was
// restored.
const QString kBase =
    QStringLiteral("0000001/000001 0000001/000003 0000002/000003 0000004/000001 0000006/000002");

// A packet with the fields `names` and the rows `rows` (values split at blanks).
QJsonObject packet(const QStringList& names, const QStringList& rows)
{
    QJsonArray fields;
    for (const auto& n : names)
        fields.append(field(qPrintable(n), 30));
    QJsonArray out;
    for (const auto& r : rows) {
        QJsonArray row;
        // Each blank starts a new value, so "0000001 000001" fills two fields, and a value cannot
        // itself contain a blank. An empty list of rows gives a packet with fields and no rows.
        for (const auto& v : r.split(' '))
            row.append(v);
        out.append(row);
    }
    return QJsonObject{{"fields", fields}, {"rows", out}};
}

QStringList manyClients(int n)
{
    QStringList out;
    // Pads the number to seven digits, so 12 becomes C0000012. The codes are all distinct, so
    // dropping duplicates cannot bring a list back under the limit.
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("C%1").arg(i, 7, 10, QLatin1Char('0'));
    return out;
}

// The rows of a 200 answer's packet, each row's values joined by '|'.
QStringList rowsOf(const CallResult& r)
{
    // A failed call yields one marker row instead of an empty list, so a comparison shows the
    // status and cannot pass as "no rows".
    if (r.status != 200) {
        qWarning("status %d: %s", r.status, qPrintable(r.errorMessage()));
        return {QStringLiteral("<status %1>").arg(r.status)};
    }
    QStringList out;
    for (const auto& row : r.body.value("data").toObject().value("rows").toArray()) {
        QStringList values;
        for (const auto& v : row.toArray())
            values << v.toString();
        out << values.join('|');
    }
    return out;
}

}  // namespace

// Each test runs once per storage backend: the global data rows select it, init prepares it and
// leaves it in m_current, and cleanup checks its stored counters. Tests call the bulk methods over
// HTTP and then look at the database through m_current, at both the associations and the ASSOCHIST
// journal. Most bulk changes answer with a change id and two counts, and the id is what a later
// Desfaz or PosseClientes is given.
class tst_BulkAssociations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void cleanupTestCase();

    void classificationTellsEachCode_data();
    void classificationTellsEachCode();
    void addsCountWhatWasAlreadyThere();
    void copyGivesTheSourcesProducts();
    void removeTakesEverySelectedPair();
    void undoRestoresExactlyTheChange_data();
    void undoRestoresExactlyTheChange();
    void undoIsRefusedAfterAnotherChange();
    void ownershipOfTheClientsAChangeTouched();
    void refusalsStoreNothing_data();
    void refusalsStoreNothing();
    void concurrentChangesOfSharedClientsAllCommit();

private:
    CallResult call(const QString& method, const QJsonArray& args)
    {
        // Changes are made under a fixed user, because undo depends on who made them: the same
        // request sent as another user is refused.
        return m_current->server->call(kObject, method, args, {{"X-Usuario", "ana"}});
    }
    // The change id in a change answer (CDALTERACAO|NRALTERADOS|NRIGNORADOS).
    static QString changeId(const CallResult& r) { return rowsOf(r).value(0).section('|', 0, 0); }
    // Keeps all after the first bar, so "17|2|1" gives "2|1": altered, then ignored. A failed
    // call's marker row has no bar and gives an empty text, so tests compare the counts before
    // they rely on changeId, which would return the marker itself.
    static QString counts(const CallResult& r) { return rowsOf(r).value(0).section('|', 1); }

    StorageBackends m_backends;
    // Null until the first init; set again before each test and data row, and not deleted here.
    StorageBackend* m_current = nullptr;
};

// Global rows make QtTest repeat every test function, with all of its own data rows, for each
// backend.
void tst_BulkAssociations::initTestCase_data() { StorageBackends::addGlobalRows(); }

// Tests assume the base associations and an empty journal at their start, so the backend is
// prepared anew for each run and not once for the class.
void tst_BulkAssociations::init() { m_current = m_backends.prepareCurrent(); }

// After every test: each client's kept number of products (SQLite) is still its number of
// associations, whatever path the test changed them by.
void tst_BulkAssociations::cleanup()
{
    // Without a prepared backend or an open session there is nothing to query, so the check is
    // left out.
    if (m_current && m_current->session)
        QCOMPARE(m_current->wrongCounts(), QString());
}

void tst_BulkAssociations::cleanupTestCase() { m_backends.shutdown(); }

void tst_BulkAssociations::classificationTellsEachCode_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("expected");
    // Five codes give three rows: the padded " 02.01.00004 " is trimmed and then dropped as a
    // duplicate, and the empty code gives no row. The last column is A for a product the client
    // already has, E for one it lacks and N for an unknown code, which comes back with empty key
    // and name.
    QTest::newRow("products of a client")
        << "ClassificaProdutos"
        << "0000001" << QStringList{"01.01.00001", "02.01.00004", " 02.01.00004 ", "", "99.99.99999"}
        << QStringList{"01.01.00001|000001|Parafuso sextavado M8|A",
                       "02.01.00004|000004|Tinta acrílica branco 18 L|E", "99.99.99999|||N"};
    // 44555666000103 is the inactive 0000004; 0000006 already has 000002; a client code wins over
    // an inscription.
    QTest::newRow("clients of a product by code and inscription")
        << "ClassificaClientes"
        << "000002"
        << QStringList{"0000003", "11222333000181", "44555666000103", "0000006", "99999999999", "0000003"}
        << QStringList{"0000003|0000003|Gama Import|E", "11222333000181|0000001|Alfa Mercado|E",
                       "44555666000103|0000004|Delta Inativa|I", "0000006|0000006|Zeta Norte|A",
                       "99999999999|||N"};
}

void tst_BulkAssociations::classificationTellsEachCode()
{
    QFETCH(QString, method);
    QFETCH(QString, key);
    QFETCH(QStringList, codes);
    QFETCH(QStringList, expected);
    QCOMPARE(rowsOf(call(method, {key, column("CODIGO", codes)})), expected);
    // Classifying only reads, so the associations must be as they were.
    QCOMPARE(m_current->associations(), kBase);
}

void tst_BulkAssociations::addsCountWhatWasAlreadyThere()
{
    const CallResult r = call("AdicionaClientes",
                              {"000002", column("CDCLIENTE", {"0000001", "0000006", "0000002", "0000001"})});
    // Four codes hold three distinct clients. 0000001 and 0000002 are added, 0000006 already had
    // the product and is counted as ignored, and the repeated 0000001 counts in neither number.
    QCOMPARE(counts(r), QStringLiteral("2|1"));
    QVERIFY(!changeId(r).isEmpty());
    // The two added clients and 0000006, which had it from the start.
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM PRODUTOCLIENTE WHERE CDPRODUTO = '000002'"),
             QStringLiteral("3"));
    const CallResult p = call("AdicionaProdutos", {"0000005", column("CDPRODUTO", {"000004", "000005"})});
    QCOMPARE(counts(p), QStringLiteral("2|0"));
    QVERIFY(changeId(p) != changeId(r));
    // Nothing new: no change at all.
    const CallResult again = call("AdicionaProdutos", {"0000005", column("CDPRODUTO", {"000004"})});
    // With nothing altered the change id is empty, so there is nothing a later undo could name.
    QCOMPARE(rowsOf(again), QStringList{"|0|1"});
    // Two pairs from each of the two effective calls. Ignored pairs leave no journal row.
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST"), QStringLiteral("4"));
}

void tst_BulkAssociations::copyGivesTheSourcesProducts()
{
    // 0000001 has 000001 and 000003; 0000002 has 000003 already; the source among the targets is
    // left alone.
    const CallResult r =
        call("CopiaProdutos", {"0000001", column("CDCLIENTE", {"0000002", "0000005", "0000001"})});
    // Two products go to two targets, which makes four pairs. 0000002 already has 000003, so three
    // are altered and one ignored. The source's own two pairs are not counted as ignored, or the
    // second number would be 3.
    QCOMPARE(counts(r), QStringLiteral("3|1"));
    QCOMPARE(m_current->associations(),
             "0000001/000001 0000001/000003 0000002/000001 0000002/000003 0000004/000001 0000005/000001 "
             "0000005/000003 0000006/000002");
}

void tst_BulkAssociations::removeTakesEverySelectedPair()
{
    const CallResult r =
        call("ExcluiAssociacoes",
             {packet({"CDCLIENTE", "CDPRODUTO"}, {"0000001 000001", "0000001 000003", "0000005 000004"})});
    // 0000005 never had 000004: a pair that does not exist is counted as ignored and does not make
    // the call fail.
    QCOMPARE(counts(r), QStringLiteral("2|1"));
    QCOMPARE(m_current->associations(), "0000002/000003 0000004/000001 0000006/000002");
    // One journal row for each pair really removed, and none for the ignored third one.
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST WHERE IDOPERACAO = 'E' AND IDORIGEM = 'L'"),
             QStringLiteral("2"));
}

void tst_BulkAssociations::undoRestoresExactlyTheChange_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QStringList>("made");  // the change's rows: op client product
    QTest::addColumn<bool>("withId");
    // Neither client has 000004 in the base data, so both pairs are new and the listed rows
    // describe the whole change.
    QTest::newRow("bulk add, by id") << "AdicionaClientes"
                                     << QJsonArray{"000004", column("CDCLIENTE", {"0000002", "0000003"})}
                                     << QStringList{"I 0000002 000004", "I 0000003 000004"} << true;
    // 0000006 has 000002 already: the change is only what it added, as the journal tells.
    QTest::newRow("bulk add, by id alone")
        << "AdicionaClientes" << QJsonArray{"000002", column("CDCLIENTE", {"0000002", "0000006", "0000003"})}
        << QStringList{} << true;
    // Here the id is sent empty, so the server has only the listed rows to find the change by.
    QTest::newRow("bulk removal, without id")
        << "ExcluiAssociacoes"
        << QJsonArray{packet({"CDCLIENTE", "CDPRODUTO"}, {"0000001 000001", "0000004 000001"})}
        << QStringList{"E 0000001 000001", "E 0000004 000001"} << false;
}

void tst_BulkAssociations::undoRestoresExactlyTheChange()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(QStringList, made);
    QFETCH(bool, withId);
    const CallResult change = call(method, args);
    // The row with an empty list is the one whose input includes a pair already stored, which adds
    // one to the ignored count.
    QCOMPARE(counts(change), made.isEmpty() ? QStringLiteral("2|1") : QStringLiteral("2|0"));
    // Shows that the change took effect; otherwise the comparison with the base after the undo
    // would prove nothing.
    QVERIFY(m_current->associations() != kBase);
    const CallResult undo =
        call("Desfaz",
             {withId ? changeId(change) : QString(), packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, made)});
    // Only the two altered pairs are undone. In the row by id alone, 0000006 keeps the 000002 it
    // had before the change, as the comparison with the base confirms.
    QCOMPARE(counts(undo), QStringLiteral("2|0"));
    QCOMPARE(m_current->associations(), kBase);
    // An undo is journalled like other changes, one row per pair, under an origin of its own.
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST WHERE IDORIGEM = 'D'"), QStringLiteral("2"));
    // The undo is the pairs' latest change now: the same undo again is refused.
    const CallResult twice =
        call("Desfaz",
             {withId ? changeId(change) : QString(), packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, made)});
    QCOMPARE(twice.status, 409);
    QCOMPARE(m_current->associations(), kBase);
}

void tst_BulkAssociations::undoIsRefusedAfterAnotherChange()
{
    const CallResult add = call("AdicionaClientes", {"000004", column("CDCLIENTE", {"0000002", "0000003"})});
    QCOMPARE(counts(add), QStringLiteral("2|0"));
    // Another user cannot undo ana's change, even naming it.
    const CallResult other = m_current->server->call(
        kObject, "Desfaz", {changeId(add), packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {})},
        {{"X-Usuario", "beto"}});
    // The change is still the latest for both pairs at this point, so the user is the only reason
    // left for the refusal.
    QCOMPARE(other.status, 409);
    // Someone else removes one of the pairs through the screen's own save.
    QJsonObject delta{
        {"fields", QJsonArray{field("CDCLIENTE", 21), field("CDPRODUTO", 10)}},
        {"changes", QJsonArray{QJsonObject{{"op", "delete"}, {"row", QJsonArray{"0000003", "000004"}}}}}};
    QCOMPARE(m_current->server->call("PXR05300.rdmProdutoCliente", "SetProdutoClie", {delta}).status, 200);
    // Read after the deletion and before the undo. 0000002/000004 is still stored then, so an undo
    // that reverted just the untouched pair would show up as a difference.
    const QString before = m_current->associations();
    const CallResult undo =
        call("Desfaz",
             {changeId(add),
              packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {"I 0000002 000004", "I 0000003 000004"})});
    QCOMPARE(undo.status, 409);
    QVERIFY2(undo.errorMessage().contains("alteradas por outra operação"), qPrintable(undo.errorMessage()));
    QCOMPARE(m_current->associations(), before);
    // Part of a change is not the change either.
    const CallResult part = call(
        "Desfaz", {changeId(add), packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {"I 0000002 000004"})});
    QCOMPARE(part.status, 409);
    QCOMPARE(m_current->associations(), before);
}

// PosseClientes: the clients of a change and those listed, each with IDPOSSUI as the filter
// answers it (its code while it has an association, else empty), as the database holds them now.
void tst_BulkAssociations::ownershipOfTheClientsAChangeTouched()
{
    // Takes away every product of 0000001 and 0000002, so both end with no association.
    const CallResult removed =
        call("ExcluiAssociacoes",
             {packet({"CDCLIENTE", "CDPRODUTO"}, {"0000001 000001", "0000001 000003", "0000002 000003"})});
    QCOMPARE(counts(removed), QStringLiteral("3|0"));
    // 0000006 still has a product and is listed twice, 0000005 has none. The answer is expected to
    // hold each client once.
    const QJsonObject listed = column("CDCLIENTE", {"0000006", "0000005", "0000006"});
    QStringList now = rowsOf(call("PosseClientes", {changeId(removed), listed}));
    // Sorted because the test does not depend on the order in which the clients are answered.
    now.sort();
    QCOMPARE(now, (QStringList{"0000001|", "0000002|", "0000005|", "0000006|0000006"}));

    const CallResult undone =
        call("Desfaz", {changeId(removed), packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {})});
    QCOMPARE(counts(undone), QStringLiteral("3|0"));
    // The undo has a change id of its own, which leads to the same two clients. With nothing
    // listed, they are the whole answer, and they own products again.
    now = rowsOf(call("PosseClientes", {changeId(undone), column("CDCLIENTE", {})}));
    now.sort();
    QCOMPARE(now, (QStringList{"0000001|0000001", "0000002|0000002"}));
    // No change: only the listed clients.
    QCOMPARE(rowsOf(call("PosseClientes", {"", column("CDCLIENTE", {"0000005"})})), QStringList{"0000005|"});
}

void tst_BulkAssociations::refusalsStoreNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");  // part of the message
    QTest::newRow("unknown product") << "AdicionaClientes"
                                     << QJsonArray{"999999", column("CDCLIENTE", {"0000002"})} << 400
                                     << "Produto não cadastrado: 999999";
    // The first two products are valid and come before the unknown one, so finding the base data
    // unchanged shows that the whole call is one transaction.
    QTest::newRow("a failing row rolls the others back")
        << "AdicionaProdutos" << QJsonArray{"0000005", column("CDPRODUTO", {"000002", "000003", "999999"})}
        << 400 << "Produto não cadastrado: 999999";
    QTest::newRow("unknown source client")
        << "CopiaProdutos" << QJsonArray{"0000099", column("CDCLIENTE", {"0000002"})} << 400
        << "Cliente não cadastrado: 0000099";
    QTest::newRow("list without its field")
        << "AdicionaClientes" << QJsonArray{"000002", column("CODIGO", {"0000002"})} << 400 << "CDCLIENTE";
    // A blank code counts as empty, and the message gives its place counted from 1.
    QTest::newRow("empty code") << "AdicionaClientes"
                                << QJsonArray{"000002", column("CDCLIENTE", {"0000002", " "})} << 400
                                << "linha 2";
    QTest::newRow("empty key") << "AdicionaClientes" << QJsonArray{"", column("CDCLIENTE", {"0000002"})}
                               << 400 << "CDPRODUTO";
    QTest::newRow("text instead of a list")
        << "AdicionaClientes" << QJsonArray{"000002", "0000002"} << 400 << "pacote de dados";
    QTest::newRow("one client above the limit")
        << "AdicionaClientes" << QJsonArray{"000002", column("CDCLIENTE", manyClients(int(as::MaxPairs) + 1))}
        << 413 << QString::number(as::MaxPairs);
    // The limit applies to pairs, not to clients. 0000001 has two products, so with a limit of 10
    // the list would have 6 clients and ask for 12 pairs, although the list alone is within the
    // limit.
    QTest::newRow("a copy above the limit")
        << "CopiaProdutos"
        << QJsonArray{"0000001", column("CDCLIENTE", manyClients(int(as::MaxPairs) / 2 + 1))} << 413
        << QString::number(as::MaxPairs);
    QTest::newRow("undo with an unknown operation")
        << "Desfaz" << QJsonArray{"", packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {"X 0000001 000001"})}
        << 400 << "operação inválida";
    // The pair exists in the base data but has no journal row. The request is well formed, so the
    // answer is the conflict status 409 and not 400.
    QTest::newRow("undo of a pair never changed")
        << "Desfaz" << QJsonArray{"", packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {"I 0000001 000001"})}
        << 409 << "Nada foi alterado";
    // Twenty nines do not fit in a 64-bit integer. The expected answer is the same message as for
    // an id that is no number, not a server error.
    QTest::newRow("undo of a change id too long")
        << "Desfaz"
        << QJsonArray{"99999999999999999999", packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {})} << 400
        << "número de uma alteração";
    QTest::newRow("ownership of a change id that is no number")
        << "PosseClientes" << QJsonArray{"12a", column("CDCLIENTE", {})} << 400 << "número de uma alteração";
    QTest::newRow("ownership of clients above the limit")
        << "PosseClientes" << QJsonArray{"", column("CDCLIENTE", manyClients(int(as::MaxPairs) + 1))} << 413
        << QString::number(as::MaxPairs);
    // Neither an id nor a row is given, so no change is named. Either one alone is enough, as the
    // undo tests show.
    QTest::newRow("undo of nothing") << "Desfaz"
                                     << QJsonArray{"", packet({"IDOPERACAO", "CDCLIENTE", "CDPRODUTO"}, {})}
                                     << 400 << "ao menos uma";
}

void tst_BulkAssociations::refusalsStoreNothing()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    const CallResult r = call(method, args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.errorMessage().contains(message), qPrintable(r.errorMessage()));
    QCOMPARE(m_current->associations(), kBase);
    // The fixture starts with an empty journal, so a single row here would mean that a refused
    // call had left a trace.
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST"), QStringLiteral("0"));
}

// Four connections at once, each adding its own product to the same five clients and removing
// it again, two walking the clients up and two down: every call commits (a lock on a client
// taken in each call's own order would deadlock some), and each client's kept number of products
// (checked after every test) is its number of associations.
void tst_BulkAssociations::concurrentChangesOfSharedClientsAllCommit()
{
    const QStringList clients{"0000001", "0000002", "0000003", "0000005", "0000006"};
    const QStringList products{"000002", "000003", "000004", "000005"};
    constexpr int kRounds = 10;
    const quint16 port = m_current->server->port();
    const QByteArray base = "/rpc/" + kObject.toUtf8() + "/";
    // One list per connection, sized before they start, so each worker appends to its own element
    // and no lock is needed. The statuses are compared after all have finished, since a failing
    // QCOMPARE inside the lambda would return from the lambda alone.
    std::vector<QList<int>> statuses(products.size());
    storagetest::onConnectionsAtOnce(
        port, int(products.size()), [&](int i, testsupport::HttpConnection& conn) {
            QStringList order = clients;
            // Connections 1 and 3 walk the clients in reverse, so a call going up can meet one
            // going down on the same clients.
            if (i % 2)
                std::reverse(order.begin(), order.end());
            QStringList pairs;
            for (const auto& c : order)
                pairs << c + " " + products[i];
            const QJsonArray add{products[i], column("CDCLIENTE", order)};
            const QJsonArray remove{packet({"CDCLIENTE", "CDPRODUTO"}, pairs)};
            // Each connection waits for its add to be answered before removing the same pairs. No
            // other connection uses its product, so what they contend for is the clients.
            for (int r = 0; r < kRounds; ++r) {
                statuses[i] << storagetest::postArgs(conn, base + "AdicionaClientes", add);
                statuses[i] << storagetest::postArgs(conn, base + "ExcluiAssociacoes", remove);
            }
        });
    // Ten rounds of an add and a removal make 20 answers for each connection, and every one must
    // be 200.
    for (const auto& st : statuses)
        QCOMPARE(st, QList<int>(2 * kRounds, 200));
    // The removals also take base pairs such as 0000001/000003, since each lists its product for
    // all five clients whether or not the add was what stored it. What remains is outside their
    // reach: product 000001 is not among the four, and 0000004 is not among the clients.
    QCOMPARE(m_current->associations(), QStringLiteral("0000001/000001 0000004/000001"));
}

QTEST_GUILESS_MAIN(tst_BulkAssociations)
#include "tst_bulk_associations.moc"
