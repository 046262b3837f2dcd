#include "contracts/rdm_associacoes.h"

#include "framework/net_connection.h"
#include "framework/routines.h"

namespace pxr05300 {

namespace as = contracts::associacoes;

ds::Table RdmAssociacoes::HistoricoCliente(const QString& cdCliente)
{
    return fw::CheckResultServ(m_net.Call<as::HistoricoCliente>(cdCliente), true, 0);
}

ds::Table RdmAssociacoes::HistoricoProduto(const QString& cdProduto)
{
    return fw::CheckResultServ(m_net.Call<as::HistoricoProduto>(cdProduto), true, 0);
}

ds::Table RdmAssociacoes::AlteracoesCliente(const QString& cdCliente, const QString& desde)
{
    return fw::CheckResultServ(m_net.Call<as::AlteracoesCliente>(cdCliente, desde), true, 0);
}

ds::Table RdmAssociacoes::AlteracoesProduto(const QString& cdProduto, const QString& desde)
{
    return fw::CheckResultServ(m_net.Call<as::AlteracoesProduto>(cdProduto, desde), true, 0);
}

ds::Table RdmAssociacoes::AplicaFiltroPosse(const AplicaFiltroArgs& f, const QString& posse)
{
    return fw::CheckResultServ(
        m_net.Call<as::AplicaFiltroPosse>(f.stCliente, f.stRamo, f.stPais, f.stEstado, f.stMunicipio,
                                          f.stOperResp, f.stSegmento, f.stOrigem, f.stQualifica,
                                          fw::DateArg{f.dtInicio}, fw::DateArg{f.dtFim}, posse),
        true, 0);
}

}  // namespace pxr05300
