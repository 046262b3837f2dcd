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

// The SQL the object's reads and stores run on a database kind, exposed for the benchmark's
// floor (the same SQL run in-process). Parameters as named in each text.
struct ProdutoClienteSql {
    std::string getProdutoClie;     // :CDCLIENTE
    std::string getCliProduto;      // :CDPRODUTO
    std::string getProduto;         // every product (GetProduto with no branch)
    std::string getVCdCliProduto;   // :CDCLIENTE, :CDPRODUTO
    std::string insertAssociation;  // :CDCLIENTE, :CDPRODUTO; inserts nothing when either is
                                    // missing or the pair is stored
    std::string deleteAssociation;  // :CDCLIENTE, :CDPRODUTO
    // PostgreSQL only (empty on SQLite): the same over pairs of lists :C and :P (JSON arrays of
    // codes, element by element), and the first pair in list order that insertPairs cannot store.
    std::string insertPairs;
    std::string deletePairs;
    std::string refusedPair;
};
const ProdutoClienteSql& produtoClienteSql(db::Kind kind);

// Which clients a filter keeps by their associations: any, those with at least one product,
// those with none.
enum class Ownership { Any, WithProducts, WithoutProducts };

// The SQL of GetAplicaFiltro for the lists in use (in argument order, stCliente first), an
// optional "client since" range and the clients kept by `ownership`. Its parameters: LCLIENTE,
// LRAMO, LPAIS, LESTADO, LMUNICIPIO, LOPERRESP, LSEGMENTO, LORIGEM, LQUALIFICA (JSON arrays of
// codes, for the lists in use) and DTINI, DTFIM (ISO dates, with the range). Exposed for the
// filter benchmark's floor.
std::string aplicaFiltroSql(const db::Session& session, const std::array<bool, 9>& listUsed, bool withDates,
                            Ownership ownership = Ownership::Any);

// GetAplicaFiltro's work on the call's first eleven arguments (contracts::produto_cliente::
// AplicaFiltroArgs), keeping the clients `ownership` names; the answer is laid out as
// SeeClientLayout. Shared with the ownership filter of "PXR05300.rdmAssociacoes".
MethodResult runAplicaFiltro(CallContext& ctx, Ownership ownership);

}  // namespace server
