#pragma once
// The server object "PXR05300.rdmProdutoCliente": associations between clients and products,
// the product lists, the filtered client list and the four reference lists of the client filter.
// Its methods, their arguments and their answers' layouts are the contract in
// contracts/produto_cliente.h; every code and list of a request is bound as a parameter.

#include "server/server_object.h"

#include <array>
#include <memory>
#include <string>

namespace server {

std::unique_ptr<ServerObject> makeProdutoClienteObject();

// The SQL of GetAplicaFiltro for the lists in use (in argument order, stCliente first) and an
// optional "client since" range. Its parameters: LCLIENTE, LRAMO, LPAIS, LESTADO, LMUNICIPIO,
// LOPERRESP, LSEGMENTO, LORIGEM, LQUALIFICA (JSON arrays of codes, for the lists in use) and
// DTINI, DTFIM (ISO dates, with the range). Exposed for the filter benchmark's floor.
std::string aplicaFiltroSql(const db::Session& session, const std::array<bool, 9>& listUsed, bool withDates);

}  // namespace server
