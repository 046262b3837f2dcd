#pragma once
// The server objects this application server hosts.

#include "server/server_object.h"

namespace server {

// Adds every server object of this build to `registry` ("PXR05300.rdmProdutoCliente", ...).
void registerObjects(Registry& registry);

}  // namespace server
