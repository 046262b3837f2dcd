#pragma once
// The contract of the server object "PXR05300.rdmAssociacoes": work on many client-product
// associations at once, and the association journal. See contract.h for how both ends use it.
//
// The journal (table ASSOCHIST) holds one row per association added to or removed from
// PRODUTOCLIENTE, written in the transaction of the change itself by every method that changes
// associations, here and in "PXR05300.rdmProdutoCliente": a change that is rolled back leaves no
// row, and no association changes without its row. Its columns:
//   NRSEQHIST    order of writing; the newest row of a pair has the highest
//   CDALTERACAO  the change: one id per save, bulk call or undo
//   IDOPERACAO   JournalAdded or JournalRemoved
//   CDCLIENTE, CDPRODUTO
//   NMUSUARIO    the user; IDUSUVERIF "S" when the call's token named it, "N" when it is only
//                the one the desktop claimed (request header contracts::UserHeader), empty when neither
//   DTALTERACAO  UTC, "YYYY-MM-DD HH:MM:SS.mmm"
//   IDORIGEM     JournalSingle, JournalBulk or JournalUndo

#include "contracts/contract.h"
#include "contracts/produto_cliente.h"

#include <array>
#include <iterator>

#include <cstddef>

namespace contracts::associacoes {

inline constexpr const char ObjectName[] = "PXR05300.rdmAssociacoes";

// ---- journal codes

inline constexpr const char JournalAdded[] = "I";
inline constexpr const char JournalRemoved[] = "E";
inline constexpr const char JournalSingle[] = "S";
inline constexpr const char JournalBulk[] = "L";
inline constexpr const char JournalUndo[] = "D";
inline constexpr const char JournalVerified[] = "S";
inline constexpr const char JournalClaimed[] = "N";

// ---- bulk

// The most associations one call may add or remove, and the most codes one classification may
// take. A call above it is refused (payload_too_large) before anything is stored.
inline constexpr std::size_t MaxPairs = 20000;

// Situations of a classified code (SITUACAO).
inline constexpr const char CodeFound[] = "E";     // exists, not yet associated
inline constexpr const char CodeNotFound[] = "N";  // no such product or client
inline constexpr const char CodeLinked[] = "A";    // already associated
inline constexpr const char CodeInactive[] = "I";  // an inactive client (IDCLIEATIV 'N')

// A list of codes as typed: one row per code, duplicates allowed.
inline constexpr Field CodesLayout[] = {text("CODIGO", 30)};
// Client codes.
inline constexpr Field ClientsLayout[] = {text("CDCLIENTE", 21)};
// Product codes (CDPRODUTO, the key).
inline constexpr Field ProductsLayout[] = {text("CDPRODUTO", 10)};
// Associations.
inline constexpr Field PairsLayout[] = {text("CDCLIENTE", 21), text("CDPRODUTO", 10)};
// A change as made: IDOPERACAO JournalAdded or JournalRemoved.
inline constexpr Field ChangesLayout[] = {text("IDOPERACAO", 1), text("CDCLIENTE", 21),
                                          text("CDPRODUTO", 10)};

// A classification: one row per distinct code, in the order first given. CHAVE is the key found
// (CDPRODUTO or CDCLIENTE; empty when not found), NOME its name (NMPRODUTO or NMFANTCLIE).
inline constexpr Field ClassificationLayout[] = {text("CODIGO", 30), text("CHAVE", 21), text("NOME", 50),
                                                 text("SITUACAO", 1)};
// A stored change: its id (CDALTERACAO, empty when it changed nothing), how many associations it
// added or removed (NRALTERADOS) and how many it left alone because they already were as asked
// (NRIGNORADOS: already associated for an add, not associated for a removal).
inline constexpr Field ChangeLayout[] = {text("CDALTERACAO", 20), text("NRALTERADOS", 10),
                                         text("NRIGNORADOS", 10)};

inline constexpr Arg ClassifyProductsArgs[] = {{"CDCLIENTE", ArgKind::Text}, {"codigos", ArgKind::Packet}};
inline constexpr Arg ClassifyClientsArgs[] = {{"CDPRODUTO", ArgKind::Text}, {"codigos", ArgKind::Packet}};
inline constexpr Arg AddProductsArgs[] = {{"CDCLIENTE", ArgKind::Text}, {"produtos", ArgKind::Packet}};
inline constexpr Arg AddClientsArgs[] = {{"CDPRODUTO", ArgKind::Text}, {"clientes", ArgKind::Packet}};
inline constexpr Arg CopyProductsArgs[] = {{"CDCLIENTE", ArgKind::Text}, {"clientes", ArgKind::Packet}};
inline constexpr Arg RemoveArgs[] = {{"pares", ArgKind::Packet}};
inline constexpr Arg UndoArgs[] = {{"CDALTERACAO", ArgKind::Text}, {"alteracoes", ArgKind::Packet}};

// Product codes as users type them (CDARVPROD; CodesLayout) against the client CDCLIENTE.
inline constexpr Method ClassificaProdutos{ObjectName, "ClassificaProdutos", ClassifyProductsArgs,
                                           ClassificationLayout};
// Client codes (CDCLIENTE) or inscriptions (NRINSJURCLIE, digits only; CodesLayout) against the
// product CDPRODUTO. A code that is both a client's code and another's inscription names the
// client with that code.
inline constexpr Method ClassificaClientes{ObjectName, "ClassificaClientes", ClassifyClientsArgs,
                                           ClassificationLayout};
// Associates the products (ProductsLayout) with the client; those already associated are
// counted in NRIGNORADOS. Refused whole (bad_request) when the client or a product does not exist.
inline constexpr Method AdicionaProdutos{ObjectName, "AdicionaProdutos", AddProductsArgs, ChangeLayout, true};
// Associates the product with the clients (ClientsLayout), likewise.
inline constexpr Method AdicionaClientes{ObjectName, "AdicionaClientes", AddClientsArgs, ChangeLayout, true};
// Associates every product of the client CDCLIENTE with each client of the list, likewise;
// MaxPairs bounds the products times the clients.
inline constexpr Method CopiaProdutos{ObjectName, "CopiaProdutos", CopyProductsArgs, ChangeLayout, true};
// Removes the associations (PairsLayout); those not stored are counted in NRIGNORADOS.
inline constexpr Method ExcluiAssociacoes{ObjectName, "ExcluiAssociacoes", RemoveArgs, ChangeLayout, true};
// Undoes a change: `alteracoes` are its rows as made (ChangesLayout), every one of them, or none
// when CDALTERACAO names the change (its rows are then the journal's); the undo removes what was
// added and adds back what was removed, as one change of origin JournalUndo. CDALTERACAO, when
// not empty, is the change's id. Refused (conflict) when, for any pair, the newest journal row
// is not of that change (someone changed the pair since), or the rows are not all of one change,
// or not all of it, or the change is another user's (its NMUSUARIO and IDUSUVERIF are not those
// this call would record).
inline constexpr Method Desfaz{ObjectName, "Desfaz", UndoArgs, ChangeLayout, true};

// ---- history

// The journal rows of a client's (or a product's) associations, newest first: what was added or
// removed (IDOPERACAO), by whom (NMUSUARIO, IDUSUVERIF), when (DTALTERACAO, UTC) and how
// (IDORIGEM), with the names of both sides as they stand now (empty for a client or product that
// no longer exists) and IDVIGENTE "S" when the pair is associated now, else "N". At most
// HistoryRows rows, the newest.
inline constexpr std::size_t HistoryRows = 5000;
inline constexpr Field HistoricoLayout[] = {
    text("NRSEQHIST", 20),   text("IDOPERACAO", 1),  text("CDCLIENTE", 21), text("NRINSJURCLIE", 20),
    text("IDTPIJURCLIE", 1), text("NMFANTCLIE", 50), text("CDPRODUTO", 10), text("CDARVPROD", 20),
    text("NMPRODUTO", 50),   text("NMUSUARIO", 60),  text("IDUSUVERIF", 1), text("DTALTERACAO", 23),
    text("IDORIGEM", 1),     text("IDVIGENTE", 1)};

inline constexpr Arg HistoricoClienteArgs[] = {{"CDCLIENTE", ArgKind::Text}};
inline constexpr Arg HistoricoProdutoArgs[] = {{"CDPRODUTO", ArgKind::Text}};

// The history of the client CDCLIENTE's associations (every product it had or has).
inline constexpr Method HistoricoCliente{ObjectName, "HistoricoCliente", HistoricoClienteArgs,
                                         HistoricoLayout};
// The history of the product CDPRODUTO's associations (every client it had or has).
inline constexpr Method HistoricoProduto{ObjectName, "HistoricoProduto", HistoricoProdutoArgs,
                                         HistoricoLayout};

// The journal rows of a client's (a product's) associations written after the row numbered
// `desde` (NRSEQHIST), oldest first, at most HistoryRows: what changed in its list since it was
// last shown, told without sending the list again. An empty `desde` asks for the number to start
// from: only the newest row is sent (none when there is none yet). IDPROPRIO is "S" for a row of
// the caller's own, its NMUSUARIO and IDUSUVERIF those the call itself would be journalled with
// (the ownership Desfaz requires), else "N".
inline constexpr Field AlteracoesLayout[] = {
    text("NRSEQHIST", 20), text("IDOPERACAO", 1), text("CDCLIENTE", 21), text("CDPRODUTO", 10),
    text("NMUSUARIO", 60), text("IDUSUVERIF", 1), text("IDPROPRIO", 1)};
inline constexpr Arg AlteracoesClienteArgs[] = {{"CDCLIENTE", ArgKind::Text}, {"desde", ArgKind::Text}};
inline constexpr Arg AlteracoesProdutoArgs[] = {{"CDPRODUTO", ArgKind::Text}, {"desde", ArgKind::Text}};
inline constexpr Method AlteracoesCliente{ObjectName, "AlteracoesCliente", AlteracoesClienteArgs,
                                          AlteracoesLayout};
inline constexpr Method AlteracoesProduto{ObjectName, "AlteracoesProduto", AlteracoesProdutoArgs,
                                          AlteracoesLayout};

// ---- ownership filter

// Which clients the filter keeps by their associations (argument "posse").
inline constexpr const char PosseTodos[] = "T";        // every client (GetAplicaFiltro's answer)
inline constexpr const char PosseComProdutos[] = "C";  // those with at least one product
inline constexpr const char PosseSemProdutos[] = "S";  // those with none

// GetAplicaFiltro's eleven arguments, then "posse".
inline constexpr auto AplicaFiltroPosseArgs = [] {
    std::array<Arg, std::size(produto_cliente::AplicaFiltroArgs) + 1> args{};
    for (std::size_t i = 0; i < std::size(produto_cliente::AplicaFiltroArgs); ++i)
        args[i] = produto_cliente::AplicaFiltroArgs[i];
    args.back() = Arg{"posse", ArgKind::Text};
    return args;
}();
// The active clients passing every criterion of GetAplicaFiltro and kept by "posse", by
// NMFANTCLIE, laid out as GetAplicaFiltro's answer (cdsSeeClient). A "posse" other than the
// three codes is refused (bad_request).
inline constexpr Method AplicaFiltroPosse{ObjectName, "AplicaFiltroPosse", AplicaFiltroPosseArgs,
                                          produto_cliente::SeeClientLayout};

// Whether clients have products now: one row per distinct client of the change CDALTERACAO (the
// journal's rows of it; none when empty) and of `clientes` (ClientsLayout), IDPOSSUI as in
// SeeClientLayout (the client's code when it has at least one association, else empty). A
// CDALTERACAO that is no number is refused (bad_request); MaxPairs bounds `clientes`.
inline constexpr Field PosseLayout[] = {text("CDCLIENTE", 21), text("IDPOSSUI", 21)};
inline constexpr Arg PosseClientesArgs[] = {{"CDALTERACAO", ArgKind::Text}, {"clientes", ArgKind::Packet}};
inline constexpr Method PosseClientes{ObjectName, "PosseClientes", PosseClientesArgs, PosseLayout};

inline constexpr const Method* Methods[] = {&ClassificaProdutos,
                                            &ClassificaClientes,
                                            &AdicionaProdutos,
                                            &AdicionaClientes,
                                            &CopiaProdutos,
                                            &ExcluiAssociacoes,
                                            &Desfaz,
                                            &HistoricoCliente,
                                            &HistoricoProduto,
                                            &AlteracoesCliente,
                                            &AlteracoesProduto,
                                            &AplicaFiltroPosse,
                                            &PosseClientes};

inline constexpr Object Contract{ObjectName, Methods};

}  // namespace contracts::associacoes
