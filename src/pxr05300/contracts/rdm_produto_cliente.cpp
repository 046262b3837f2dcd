/*
 * Gives each method of the product and client object on the server a typed counterpart with Qt
 * arguments. A method makes one call on the connection it was given and sends the answer through
 * fw::CheckResultServ. The readers return the resulting table unchanged; the two writers send a
 * ds::Delta and return nothing. Nothing is cached, so every call goes to the server again.
 */
#include "contracts/rdm_produto_cliente.h"

#include "contracts/produto_cliente.h"
#include "framework/net_connection.h"
#include "framework/routines.h"

namespace pxr05300 {

namespace pc = contracts::produto_cliente;

ds::Table RdmProdutoCliente::GetProdutoClie(const QString& cdCliente)
{
    return fw::CheckResultServ(m_net.Call<pc::GetProdutoClie>(cdCliente), true, 0);
}

ds::Table RdmProdutoCliente::GetCliProduto(const QString& cdProduto)
{
    return fw::CheckResultServ(m_net.Call<pc::GetCliProduto>(cdProduto), true, 0);
}

ds::Table RdmProdutoCliente::GetProduto(const QString& filiProc)
{
    return fw::CheckResultServ(m_net.Call<pc::GetProduto>(filiProc), true, 0);
}

ds::Table RdmProdutoCliente::GetPesqProduto(const QString& cdArvProd, const QString& filiProc)
{
    return fw::CheckResultServ(m_net.Call<pc::GetPesqProduto>(cdArvProd, filiProc), true, 0);
}

ds::Table RdmProdutoCliente::GetVCdCliProduto(const QString& cdCliente, const QString& cdProduto)
{
    return fw::CheckResultServ(m_net.Call<pc::GetVCdCliProduto>(cdCliente, cdProduto), true, 0);
}

ds::Table RdmProdutoCliente::GetAplicaFiltro(const AplicaFiltroArgs& f)
{
    // The nine selections are passed by position, with the line of business second and the country
    // third. A new criterion has to be added at the same position in the contract and here.
    return fw::CheckResultServ(m_net.Call<pc::GetAplicaFiltro>(f.stCliente, f.stRamo, f.stPais, f.stEstado,
                                                               f.stMunicipio, f.stOperResp, f.stSegmento,
                                                               f.stOrigem, f.stQualifica,
                                                               fw::DateArg{f.dtInicio}, fw::DateArg{f.dtFim}),
                               true, 0);
}

ds::Table RdmProdutoCliente::GetSegMercado()
{
    return fw::CheckResultServ(m_net.Call<pc::GetSegMercado>(), true, 0);
}

ds::Table RdmProdutoCliente::GetOrigem() { return fw::CheckResultServ(m_net.Call<pc::GetOrigem>(), true, 0); }

ds::Table RdmProdutoCliente::GetQualifica()
{
    return fw::CheckResultServ(m_net.Call<pc::GetQualifica>(), true, 0);
}

ds::Table RdmProdutoCliente::GetOperResp()
{
    return fw::CheckResultServ(m_net.Call<pc::GetOperResp>(), true, 0);
}

void RdmProdutoCliente::SetProdutoClie(const ds::Delta& delta)
{
    // The checked answer is dropped: a normal return is the caller's only sign that the changes
    // were accepted, and a refusal arrives as an exception from CheckResultServ.
    fw::CheckResultServ(m_net.Call<pc::SetProdutoClie>(delta), true, 0);
}

void RdmProdutoCliente::SetCliProduto(const ds::Delta& delta)
{
    fw::CheckResultServ(m_net.Call<pc::SetCliProduto>(delta), true, 0);
}

}  // namespace pxr05300
