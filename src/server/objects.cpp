#include "server/objects.h"

// Each object's factory is declared beside its implementation; an object joins the build when
// its header exists.
#if __has_include("server/produto_cliente.h")
#include "server/produto_cliente.h"
#define PC_HAS_PRODUTO_CLIENTE 1
#endif
#if __has_include("server/options.h")
#include "server/options.h"
#define PC_HAS_OPTIONS 1
#endif

namespace server {

void registerObjects(Registry& registry)
{
#ifdef PC_HAS_PRODUTO_CLIENTE
    registry.add(makeProdutoClienteObject());
#endif
#ifdef PC_HAS_OPTIONS
    registry.add(makeOptionsObject());
#endif
    (void)registry;
}

} // namespace server
