#pragma once
// RdmAssociacoes: the typed view of the application-server object "PXR05300.rdmAssociacoes"
// (src/contracts/associacoes.h) that the screen calls for work on many associations at once.
// Each method makes one call through the given connection and passes the answer through
// CheckResultServ(answer, true, 0): a refusal of the server, or a server that cannot be reached,
// throws ds::Error with the Portuguese text to show.

#include "contracts/associacoes.h"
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

private:
    fw::TNetConnection& m_net;
};

}  // namespace pxr05300
