#pragma once
// The server object "PXR05300.rdmProdutoCliente": associations between clients and products,
// the product lists, the filtered client list and the four reference lists of the client filter.
// Every answer is a packet with the field names, sizes and order of the desktop record set it
// is loaded into; every code and list of a request is bound as a parameter.
//
// Methods (arguments in order):
//   GetProdutoClie(CDCLIENTE)            the client's products, by CDARVPROD
//   GetCliProduto(CDPRODUTO)             the product's clients, by NMFANTCLIE
//   GetProduto(FiliProc)                 the products of that branch (empty: every product)
//   GetPesqProduto(CDARVPROD, FiliProc)  the product with that code, or the branch's products
//   GetVCdCliProduto(CDCLIENTE, CDPRODUTO)  one row exactly when the pair is stored
//   SetProdutoClie(delta), SetCliProduto(delta)  apply a change log, all or nothing
//   GetAplicaFiltro(stCliente, stRamo, stPais, stEstado, stMunicipio, stOperResp, stSegmento,
//                   stOrigem, stQualifica, start, end)   active clients passing every criterion
//   GetSegMercado(), GetOrigem(), GetQualifica(), GetOperResp()   whole reference lists

#include "server/server_object.h"

#include <array>
#include <memory>
#include <string>

namespace server {

inline constexpr const char* ProdutoClienteObjectName = "PXR05300.rdmProdutoCliente";

std::unique_ptr<ServerObject> makeProdutoClienteObject();

// The SQL of GetAplicaFiltro for the lists in use (in argument order, stCliente first) and an
// optional "client since" range. Its parameters: LCLIENTE, LRAMO, LPAIS, LESTADO, LMUNICIPIO,
// LOPERRESP, LSEGMENTO, LORIGEM, LQUALIFICA (JSON arrays of codes, for the lists in use) and
// DTINI, DTFIM (ISO dates, with the range). Exposed for the filter benchmark's floor.
std::string aplicaFiltroSql(const db::Session& session, const std::array<bool, 9>& listUsed, bool withDates);

} // namespace server
