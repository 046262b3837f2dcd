#include "contracts/rdm_produto_cliente.h"

#include "framework/net_connection.h"
#include "framework/routines.h"

namespace pxr05300 {

ds::Table RdmProdutoCliente::GetProdutoClie(const QString& cdCliente)
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetProdutoClie"), {cdCliente}), true, 0);
}

ds::Table RdmProdutoCliente::GetCliProduto(const QString& cdProduto)
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetCliProduto"), {cdProduto}), true, 0);
}

ds::Table RdmProdutoCliente::GetProduto(const QString& filiProc)
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetProduto"), {filiProc}), true, 0);
}

ds::Table RdmProdutoCliente::GetPesqProduto(const QString& cdArvProd, const QString& filiProc)
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetPesqProduto"), {cdArvProd, filiProc}), true, 0);
}

ds::Table RdmProdutoCliente::GetVCdCliProduto(const QString& cdCliente, const QString& cdProduto)
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetVCdCliProduto"), {cdCliente, cdProduto}), true, 0);
}

ds::Table RdmProdutoCliente::GetAplicaFiltro(const AplicaFiltroArgs& f)
{
    return fw::CheckResultServ(
        m_net.Call(QStringLiteral("GetAplicaFiltro"),
                   {f.stCliente, f.stRamo, f.stPais, f.stEstado, f.stMunicipio, f.stOperResp, f.stSegmento,
                    f.stOrigem, f.stQualifica, fw::DateArg{f.dtInicio}, fw::DateArg{f.dtFim}}),
        true, 0);
}

ds::Table RdmProdutoCliente::GetSegMercado()
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetSegMercado")), true, 0);
}

ds::Table RdmProdutoCliente::GetOrigem()
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetOrigem")), true, 0);
}

ds::Table RdmProdutoCliente::GetQualifica()
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetQualifica")), true, 0);
}

ds::Table RdmProdutoCliente::GetOperResp()
{
    return fw::CheckResultServ(m_net.Call(QStringLiteral("GetOperResp")), true, 0);
}

void RdmProdutoCliente::SetProdutoClie(const ds::Delta& delta)
{
    fw::CheckResultServ(m_net.Call(QStringLiteral("SetProdutoClie"), {fw::RpcArg(delta)}), true, 0);
}

void RdmProdutoCliente::SetCliProduto(const ds::Delta& delta)
{
    fw::CheckResultServ(m_net.Call(QStringLiteral("SetCliProduto"), {fw::RpcArg(delta)}), true, 0);
}

} // namespace pxr05300
