#pragma once
// RdmAssociacoes: the typed view of the application-server object "PXR05300.rdmAssociacoes"
// (src/contracts/associacoes.h) that the module's screens call, with Qt arguments, as
// RdmProdutoCliente is for its object: work on many associations at once, their history and the
// filtered client list by ownership. Each method makes one call through the given connection
// and passes the answer through CheckResultServ(answer, true, 0): a refusal of the server, or a
// server that cannot be reached, throws ds::Error with the Portuguese text to show.

#include "contracts/associacoes.h"
#include "contracts/rdm_produto_cliente.h"
#include "dataset/table.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace fw {
class TNetConnection;
}

namespace pxr05300 {

// One association added ('I', contracts::associacoes::JournalAdded) or removed ('E').
struct AssocChange {
    QString op;
    QString cdCliente;
    QString cdProduto;
};

// What a stored change did: its id (empty when it changed nothing), how many associations it
// added or removed, and how many it left as they were.
struct ChangeResult {
    QString id;
    int changed = 0;
    int ignored = 0;
};

class RdmAssociacoes {
public:
    explicit RdmAssociacoes(fw::TNetConnection& connection) : m_net(connection) {}

    // Classifications laid out as contracts::associacoes::ClassificationLayout.
    ds::Table ClassificaProdutos(const QString& cdCliente, const QStringList& codigos);
    ds::Table ClassificaClientes(const QString& cdProduto, const QStringList& codigos);
    ChangeResult AdicionaProdutos(const QString& cdCliente, const QStringList& cdProdutos);
    ChangeResult AdicionaClientes(const QString& cdProduto, const QStringList& cdClientes);
    ChangeResult CopiaProdutos(const QString& cdCliente, const QStringList& cdClientes);
    // Pairs: (CDCLIENTE, CDPRODUTO).
    ChangeResult ExcluiAssociacoes(const QList<QPair<QString, QString>>& pares);
    ChangeResult Desfaz(const QString& cdAlteracao, const QList<AssocChange>& alteracoes);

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
    // Whether the clients of the change `cdAlteracao` (none when empty) and `cdClientes` have
    // products now (PosseLayout).
    ds::Table PosseClientes(const QString& cdAlteracao, const QStringList& cdClientes);

private:
    fw::TNetConnection& m_net;
};

}  // namespace pxr05300
