#pragma once
// RdmAssociacoes: the typed view of the application-server object "PXR05300.rdmAssociacoes"
// that the module's screens call, with Qt arguments, as RdmProdutoCliente is for its object:
// names, arguments and answer layouts are the contract (src/contracts/associacoes.h); every
// answer passes through CheckResultServ(answer, true, 0), so a failure throws ds::Error with the
// Portuguese text to show.

#include "contracts/associacoes.h"
#include "contracts/rdm_produto_cliente.h"
#include "dataset/table.h"

#include <QString>

namespace fw {
class TNetConnection;
}

namespace pxr05300 {

class RdmAssociacoes {
public:
    explicit RdmAssociacoes(fw::TNetConnection& connection) : m_net(connection) {}

    // The journal of the client's (the product's) associations, newest first (HistoricoLayout).
    ds::Table HistoricoCliente(const QString& cdCliente);
    ds::Table HistoricoProduto(const QString& cdProduto);
    // The journal rows of the client's (the product's) associations after the row `desde`, or
    // with an empty `desde` its newest row only (AlteracoesLayout).
    ds::Table AlteracoesCliente(const QString& cdCliente, const QString& desde);
    ds::Table AlteracoesProduto(const QString& cdProduto, const QString& desde);
    // The filtered client list kept by `posse` (PosseTodos, PosseComProdutos or
    // PosseSemProdutos)                                                    -> cdsSeeClient
    ds::Table AplicaFiltroPosse(const AplicaFiltroArgs& filtro, const QString& posse);

private:
    fw::TNetConnection& m_net;
};

}  // namespace pxr05300
