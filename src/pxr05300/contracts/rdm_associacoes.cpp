/*
 * Turns calls with Qt arguments into calls of the associations object on the server. Code lists
 * travel as one-column tables, pairs and undo entries as tables of two and three columns. Every
 * answer goes through fw::CheckResultServ before it is used. Queries return the checked table as
 * it is, whereas adding, copying, deleting and undoing condense it into a ChangeResult through
 * changeOf. The connection is held by reference and is the only state, so it has to outlive the
 * object.
 */
#include "contracts/rdm_associacoes.h"

#include "framework/net_connection.h"
#include "framework/routines.h"

#include <string>
#include <vector>

namespace pxr05300 {

namespace {

namespace as = contracts::associacoes;

// A packet of one column laid out as `layout` (one field).
ds::Table column(std::span<const contracts::Field> layout, const QStringList& values)
{
    // `layout` must describe exactly one field, because each row below gets a single cell. Values
    // keep their order and duplicates; an empty list gives a table with its column but no rows,
    // and the call is still made.
    ds::Table t(contracts::layout(layout));
    for (const QString& v : values) {
        const std::string text = v.toStdString();
        t.appendRow({std::string_view(text)});
    }
    return t;
}

// Reads only the first row. An answer without rows leaves the defaults: an empty id and both
// counts 0.
ChangeResult changeOf(const ds::Table& answer)
{
    ChangeResult r;
    if (answer.rowCount() == 0)
        return r;
    const auto value = [&](const char* name) {
        // Columns are found by name, so their order in the answer does not matter. A missing one
        // reads as an empty string, which toInt turns into 0, just like text that is not a number.
        const int c = answer.indexOf(name);
        return c < 0 ? QString() : QString::fromStdString(std::string(answer.at(0, std::size_t(c))));
    };
    r.id = value("CDALTERACAO");
    r.changed = value("NRALTERADOS").toInt();
    r.ignored = value("NRIGNORADOS").toInt();
    return r;
}

}  // namespace

ds::Table RdmAssociacoes::ClassificaProdutos(const QString& cdCliente, const QStringList& codigos)
{
    return fw::CheckResultServ(
        m_net.Call<as::ClassificaProdutos>(cdCliente, column(as::CodesLayout, codigos)), true, 0);
}

ds::Table RdmAssociacoes::ClassificaClientes(const QString& cdProduto, const QStringList& codigos)
{
    return fw::CheckResultServ(
        m_net.Call<as::ClassificaClientes>(cdProduto, column(as::CodesLayout, codigos)), true, 0);
}

ChangeResult RdmAssociacoes::AdicionaProdutos(const QString& cdCliente, const QStringList& cdProdutos)
{
    return changeOf(fw::CheckResultServ(
        m_net.Call<as::AdicionaProdutos>(cdCliente, column(as::ProductsLayout, cdProdutos)), true, 0));
}

ChangeResult RdmAssociacoes::AdicionaClientes(const QString& cdProduto, const QStringList& cdClientes)
{
    return changeOf(fw::CheckResultServ(
        m_net.Call<as::AdicionaClientes>(cdProduto, column(as::ClientsLayout, cdClientes)), true, 0));
}

ChangeResult RdmAssociacoes::CopiaProdutos(const QString& cdCliente, const QStringList& cdClientes)
{
    return changeOf(fw::CheckResultServ(
        m_net.Call<as::CopiaProdutos>(cdCliente, column(as::ClientsLayout, cdClientes)), true, 0));
}

ChangeResult RdmAssociacoes::ExcluiAssociacoes(const QList<QPair<QString, QString>>& pares)
{
    ds::Table t(contracts::layout(as::PairsLayout));
    // The cells must follow PairsLayout, client before product. Both are strings, so the compiler
    // would not notice a swap.
    for (const auto& [c, p] : pares) {
        const std::string cc = c.toStdString(), pp = p.toStdString();
        t.appendRow({std::string_view(cc), std::string_view(pp)});
    }
    return changeOf(fw::CheckResultServ(m_net.Call<as::ExcluiAssociacoes>(t), true, 0));
}

ChangeResult RdmAssociacoes::Desfaz(const QString& cdAlteracao, const QList<AssocChange>& alteracoes)
{
    ds::Table t(contracts::layout(as::ChangesLayout));
    // Operation, client, product, in the order of ChangesLayout; the entries are sent in the order
    // the caller lists them.
    for (const AssocChange& a : alteracoes) {
        const std::string o = a.op.toStdString(), c = a.cdCliente.toStdString(),
                          p = a.cdProduto.toStdString();
        t.appendRow({std::string_view(o), std::string_view(c), std::string_view(p)});
    }
    return changeOf(fw::CheckResultServ(m_net.Call<as::Desfaz>(cdAlteracao, t), true, 0));
}

ds::Table RdmAssociacoes::PosseClientes(const QString& cdAlteracao, const QStringList& cdClientes)
{
    return fw::CheckResultServ(
        m_net.Call<as::PosseClientes>(cdAlteracao, column(as::ClientsLayout, cdClientes)), true, 0);
}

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
    // Takes the same eleven filter values in the same order as RdmProdutoCliente::GetAplicaFiltro,
    // with `posse` added last. The nine selections go by position, so their order must follow the
    // contract; the two dates are wrapped in fw::DateArg.
    return fw::CheckResultServ(
        m_net.Call<as::AplicaFiltroPosse>(f.stCliente, f.stRamo, f.stPais, f.stEstado, f.stMunicipio,
                                          f.stOperResp, f.stSegmento, f.stOrigem, f.stQualifica,
                                          fw::DateArg{f.dtInicio}, fw::DateArg{f.dtFim}, posse),
        true, 0);
}

}  // namespace pxr05300
