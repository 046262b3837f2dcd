// The application server's method table is the contracts' (src/contracts/): every object of
// the build serves exactly its contract's methods, each under the contract's descriptor, and
// an object with a method left without a handler, or a handler for a method of no contract of
// it, is refused before the server starts.

#include "contracts/opcoes.h"
#include "contracts/produto_cliente.h"
#include "server/objects.h"
#include "server/server_object.h"

#include <QTest>

#include <algorithm>
#include <stdexcept>

namespace pc = contracts::produto_cliente;
namespace op = contracts::opcoes;

namespace {

server::MethodResult nothing(server::CallContext&) { return std::nullopt; }

// The object of `contract` with a handler for each of its methods but `skip`.
std::unique_ptr<server::ServerObject> objectWithout(const contracts::Object& contract,
                                                    const contracts::Method* skip)
{
    auto o = std::make_unique<server::ServerObject>(contract);
    for (const contracts::Method* m : contract.methods) {
        if (m != skip)
            o->addMethod(*m, nothing);
    }
    return o;
}

template <typename F>
QString logicErrorOf(F f)
{
    try {
        f();
    } catch (const std::logic_error& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

// A method named as one of the contract's but declared elsewhere.
constexpr contracts::Method kNamesake{pc::ObjectName, "GetProduto", pc::FiliProcArgs, pc::SeeProdutoLayout};

}  // namespace

class TstMethodTable : public QObject {
    Q_OBJECT
private slots:
    void everyObjectServesItsContract_data();
    void everyObjectServesItsContract();
    void objectMissingAHandlerIsRefused();
    void handlerOutsideTheContractIsRefused_data();
    void handlerOutsideTheContractIsRefused();
};

void TstMethodTable::everyObjectServesItsContract_data()
{
    QTest::addColumn<const void*>("contract");
    QTest::newRow("PXR05300.rdmProdutoCliente") << static_cast<const void*>(&pc::Contract);
    QTest::newRow("Framework.Opcoes") << static_cast<const void*>(&op::Contract);
}

void TstMethodTable::everyObjectServesItsContract()
{
    QFETCH(const void*, contract);
    const auto& c = *static_cast<const contracts::Object*>(contract);
    server::Registry registry;
    server::registerObjects(registry);
    const server::ServerObject* o = registry.find(c.name);
    QVERIFY2(o, c.name);
    QCOMPARE(&o->contract(), &c);

    std::vector<std::string> names;
    for (const contracts::Method* m : c.methods) {
        const server::Method* served = o->find(m->name);
        QVERIFY2(served, m->name);
        QCOMPARE(&served->contract, m);
        QCOMPARE(served->answer, contracts::layout(*m));
        names.push_back(m->name);
    }
    std::sort(names.begin(), names.end());
    QCOMPARE(o->methodNames(), names);  // and nothing else
}

void TstMethodTable::objectMissingAHandlerIsRefused()
{
    server::Registry registry;
    const QString error =
        logicErrorOf([&] { registry.add(objectWithout(pc::Contract, &pc::GetVCdCliProduto)); });
    QVERIFY2(error.contains(QLatin1String("GetVCdCliProduto")), qPrintable(error));
    QCOMPARE(registry.find(pc::ObjectName), nullptr);
    registry.add(objectWithout(op::Contract, nullptr));  // complete: taken
    QVERIFY(registry.find(op::ObjectName));
}

void TstMethodTable::handlerOutsideTheContractIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("another object's method") << "other";
    QTest::newRow("a namesake of a method") << "namesake";
    QTest::newRow("a method twice") << "twice";
    QTest::newRow("no handler") << "empty";
}

void TstMethodTable::handlerOutsideTheContractIsRefused()
{
    QFETCH(QString, how);
    auto o = objectWithout(pc::Contract, &pc::GetProduto);
    const QString error = logicErrorOf([&] {
        if (how == "other")
            o->addMethod(op::ListSets, nothing);
        else if (how == "namesake")
            o->addMethod(kNamesake, nothing);
        else if (how == "twice")
            o->addMethod(pc::GetOrigem, nothing);
        else
            o->addMethod(pc::GetProduto, server::Handler());
    });
    QVERIFY2(!error.isEmpty(), "the handler was taken");
    QCOMPARE(o->find("ListSets"), nullptr);
    QVERIFY(!logicErrorOf([&] { o->checkComplete(); }).isEmpty());  // GetProduto still has none
}

QTEST_GUILESS_MAIN(TstMethodTable)
#include "tst_method_table.moc"
