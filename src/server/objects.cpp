#include "server/objects.h"

// Each object's factory is declared beside its implementation.
#include "server/associacoes.h"
#include "server/options.h"
#include "server/produto_cliente.h"

namespace server {

void registerObjects(Registry& registry)
{
    registry.add(makeProdutoClienteObject());
    registry.add(makeOptionsObject());
    registry.add(makeAssociacoesObject());
}

}  // namespace server
