#pragma once
// RdmProdutoCliente: the typed view of the application-server object
// "PXR05300.rdmProdutoCliente" that the module's screens call, with Qt arguments. Names, argument
// order and answer layouts are the object's contract (src/contracts/produto_cliente.h), from
// which every call takes them. Each method makes one call through the given connection (which
// re-opens itself when closed) and passes the answer through CheckResultServ(answer, true, 0):
// a failure reported by the server, or a server that cannot be reached, throws ds::Error with
// the Portuguese text to show; nothing is loaded then.
// A read returns the data packet to load into the record set named beside it, laid out as the
// contract says.

#include "contracts/produto_cliente.h"
#include "dataset/table.h"

#include <QString>

namespace fw {
class TNetConnection;
}

namespace pxr05300 {

// The nine selection lists of the client filter, in the order GetAplicaFiltro takes them, and
// the "Cliente desde" range as day numbers (0 = no date). Empty lists restrict nothing.
struct AplicaFiltroArgs {
    QString stCliente, stRamo, stPais, stEstado, stMunicipio, stOperResp, stSegmento, stOrigem, stQualifica;
    int dtInicio = 0;
    int dtFim = 0;
};

class RdmProdutoCliente {
public:
    explicit RdmProdutoCliente(fw::TNetConnection& connection) : m_net(connection) {}

    ds::Table GetProdutoClie(const QString& cdCliente);                              // -> cdsProdutoClie
    ds::Table GetCliProduto(const QString& cdProduto);                               // -> cdsCliProduto
    ds::Table GetProduto(const QString& filiProc);                                   // -> cdsSeeProduto
    ds::Table GetPesqProduto(const QString& cdArvProd, const QString& filiProc);     // -> cdsPesqProduto
    ds::Table GetVCdCliProduto(const QString& cdCliente, const QString& cdProduto);  // -> cdsVCdCliProduto
    ds::Table GetAplicaFiltro(const AplicaFiltroArgs& filtro);                       // -> cdsSeeClient
    ds::Table GetSegMercado();
    ds::Table GetOrigem();
    ds::Table GetQualifica();
    ds::Table GetOperResp();
    // Stores a change log of associations; all of it or nothing.
    void SetProdutoClie(const ds::Delta& delta);
    void SetCliProduto(const ds::Delta& delta);

    fw::TNetConnection& connection() const noexcept { return m_net; }

private:
    fw::TNetConnection& m_net;
};

}  // namespace pxr05300
