// The ownership filter ("PXR05300.rdmAssociacoes" AplicaFiltroPosse) through a real appserver
// process, once on SQLite and once on PostgreSQL (global data rows), against the associations
// stored in the database. Every test starts from fixtures/storage/base.sql.

#include "tst_storage_backend.h"

#include "support/appserver_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

using testsupport::CallResult;

namespace {

const QString kProdutoCliente = QStringLiteral("PXR05300.rdmProdutoCliente");
const QString kAssociacoes = QStringLiteral("PXR05300.rdmAssociacoes");

// GetAplicaFiltro's eleven arguments: a selection list at `index` (or none), no dates.
QJsonArray filterArgs(int index, const QString& list)
{
    QJsonArray args;
    for (int i = 0; i < 9; ++i)
        args.append(i == index ? list : QString());
    args.append(QJsonValue::Null);
    args.append(QJsonValue::Null);
    return args;
}

QStringList clients(const CallResult& r)
{
    QStringList out;
    for (const QJsonValue& row : r.body.value("data").toObject().value("rows").toArray())
        out << row.toArray().at(1).toString();  // CDCLIENTE
    return out;
}

}  // namespace

class tst_OwnershipFilter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();

    void threeChoicesKeepTheClientsTheAssociationsSay_data();
    void threeChoicesKeepTheClientsTheAssociationsSay();
    void unknownChoiceIsRefused();

private:
    StorageBackends m_backends;
    StorageBackend* m_current = nullptr;
};

void tst_OwnershipFilter::initTestCase_data() { StorageBackends::addGlobalRows(); }

void tst_OwnershipFilter::init() { m_current = m_backends.prepareCurrent(); }

void tst_OwnershipFilter::cleanupTestCase() { m_backends.shutdown(); }

void tst_OwnershipFilter::threeChoicesKeepTheClientsTheAssociationsSay_data()
{
    QTest::addColumn<int>("list");  // the argument holding a selection list, -1: none
    QTest::addColumn<QString>("codes");
    QTest::newRow("no criterion") << -1 << "";
    QTest::newRow("two states") << 3 << "'1058SP','0639BA'";
    QTest::newRow("a client list") << 0 << "'0000001','0000003','0000006'";
}

// "T" answers exactly what GetAplicaFiltro answers; "C" and "S" split it, in its order, by the
// associations stored.
void tst_OwnershipFilter::threeChoicesKeepTheClientsTheAssociationsSay()
{
    QFETCH(int, list);
    QFETCH(QString, codes);
    const QJsonArray args = filterArgs(list, codes);
    const CallResult all = m_current->server->call(kProdutoCliente, "GetAplicaFiltro", args);
    QCOMPARE(all.status, 200);
    QSet<QString> owners;
    const auto t = m_current->session->queryTable("SELECT DISTINCT CDCLIENTE FROM PRODUTOCLIENTE");
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        owners.insert(QString::fromStdString(std::string(t.at(r, 0))));
    QStringList with, without;
    for (const QString& c : clients(all))
        (owners.contains(c) ? with : without) << c;
    QVERIFY(!clients(all).isEmpty());

    auto posse = [&](const char* choice) {
        QJsonArray a = args;
        a.append(QString::fromLatin1(choice));
        return m_current->server->call(kAssociacoes, "AplicaFiltroPosse", a);
    };
    const CallResult todos = posse("T");
    QCOMPARE(todos.status, 200);
    QCOMPARE(todos.body.value("data"), all.body.value("data"));
    QCOMPARE(clients(posse("C")), with);
    QCOMPARE(clients(posse("S")), without);
}

void tst_OwnershipFilter::unknownChoiceIsRefused()
{
    QJsonArray a = filterArgs(-1, {});
    a.append(QStringLiteral("X"));
    const CallResult r = m_current->server->call(kAssociacoes, "AplicaFiltroPosse", a);
    QCOMPARE(r.status, 400);
    QVERIFY2(r.errorMessage().contains("posse"), qPrintable(r.errorMessage()));
}

QTEST_GUILESS_MAIN(tst_OwnershipFilter)
#include "tst_ownership_filter.moc"
