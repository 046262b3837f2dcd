// The ownership filter of "PXR05300.rdmAssociacoes": the client filter of
// "PXR05300.rdmProdutoCliente" (runAplicaFiltro) keeping the clients with or without products.

#include "server/associacoes.h"
#include "server/produto_cliente.h"

#include "contracts/associacoes.h"

#include <string>

namespace server {

namespace {

namespace as = contracts::associacoes;

// Takes the arguments of AplicaFiltro and one more, the ownership letter, and leaves the filtering
// itself to runAplicaFiltro.
MethodResult aplicaFiltroPosse(CallContext& ctx)
{
    // The letter comes right after the base filter's arguments, so the size of their list is its
    // index.
    const std::size_t posseArg = std::size(contracts::produto_cliente::AplicaFiltroArgs);
    const std::string posse = argString(ctx, posseArg);
    // Any is kept only when the text equals PosseTodos; an unknown text throws before the filter
    // runs.
    Ownership ownership = Ownership::Any;
    if (posse == as::PosseComProdutos)
        ownership = Ownership::WithProducts;
    else if (posse == as::PosseSemProdutos)
        ownership = Ownership::WithoutProducts;
    else if (posse != as::PosseTodos)
        throw ds::Error(argLabel(ctx, posseArg)
                            + " deve ser \"T\" (todos), \"C\" (com produtos) ou \"S\" (sem produtos).",
                        "bad_request");
    return runAplicaFiltro(ctx, ownership);
}

}  // namespace

void addFiltroMethods(ServerObject& object) { object.addMethod(as::AplicaFiltroPosse, aplicaFiltroPosse); }

}  // namespace server
