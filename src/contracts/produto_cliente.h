#pragma once
// The contract of the server object "PXR05300.rdmProdutoCliente": associations between clients
// and products, the product lists, the filtered client list and the four reference lists of the
// client filter. Every answer is a packet laid out as below, which is the layout of the screen's
// record set named beside it (TfrmProdutoCliente declares those sets from these layouts). See
// contract.h for how both ends use it.

#include "contracts/contract.h"

namespace contracts::produto_cliente {

inline constexpr const char ObjectName[] = "PXR05300.rdmProdutoCliente";

// ---- answer layouts

// cdsProdutoClie: the products of a client
inline constexpr Field ProdutoClieLayout[] = {text("CDARVPROD", 20), text("NMPRODUTO", 50),
                                              text("CDPRODUTO", 10), text("CDCLIENTE", 21)};
// cdsCliProduto: the clients of a product
inline constexpr Field CliProdutoLayout[] = {text("CDPRODUTO", 10), text("CDCLIENTE", 21),
                                             text("NRINSJURCLIE", 20), text("NMFANTCLIE", 50),
                                             text("IDTPIJURCLIE", 1)};
// cdsSeeProduto: the product list
inline constexpr Field SeeProdutoLayout[] = {text("CDARVPROD", 20), text("NMPRODUTO", 50),
                                             text("CDPRODUTO", 10)};
// cdsPesqProduto: a product looked up by code
inline constexpr Field PesqProdutoLayout[] = {text("CDARVPROD", 20), text("CDPRODUTO", 10),
                                              text("NMPRODUTO", 50)};
// cdsVCdCliProduto: whether a pair is stored
inline constexpr Field VCdCliProdutoLayout[] = {text("CDCLIENTE", 21)};
// cdsSeeClient: the filtered client list; IDPOSSUI is the client's code when it has a product,
// else empty
inline constexpr Field SeeClientLayout[] = {text("NRINSJURCLIE", 20), text("CDCLIENTE", 21),
                                            text("NMFANTCLIE", 50), text("IDTPIJURCLIE", 1),
                                            text("IDPOSSUI", 21)};
// The reference lists of the client filter: IDMARCADO first, always "N" (the dialog marks rows)
inline constexpr Field SegMercadoLayout[] = {text("IDMARCADO", 1), text("CDSEGMER", 5), text("DSSEGMER", 40)};
inline constexpr Field OrigemLayout[] = {text("IDMARCADO", 1), text("CDMODODIVULG", 5),
                                         text("NMMODODIVULG", 30)};
inline constexpr Field QualificaLayout[] = {text("IDMARCADO", 1), text("CDQUALIF", 2), text("DSQUALIF", 30)};
inline constexpr Field OperRespLayout[] = {text("IDMARCADO", 1), text("CDOPERADOR", 12),
                                           text("NMOPERADOR", 50)};

// ---- arguments

inline constexpr Arg CdClienteArgs[] = {{"CDCLIENTE", ArgKind::Text}};
inline constexpr Arg CdProdutoArgs[] = {{"CDPRODUTO", ArgKind::Text}};
inline constexpr Arg FiliProcArgs[] = {{"FiliProc", ArgKind::Text}};
inline constexpr Arg PesqProdutoArgs[] = {{"CDARVPROD", ArgKind::Text}, {"FiliProc", ArgKind::Text}};
inline constexpr Arg ParArgs[] = {{"CDCLIENTE", ArgKind::Text}, {"CDPRODUTO", ArgKind::Text}};
// A change log of rows carrying CDCLIENTE and CDPRODUTO (those of cdsProdutoClie or
// cdsCliProduto); inserts and deletes only.
inline constexpr Arg DeltaArgs[] = {{"delta", ArgKind::ChangeLog}};
// The nine selection lists of the client filter (wire::selection_list text; empty: no
// restriction), then the "Cliente desde" range (both dates or neither).
inline constexpr Arg AplicaFiltroArgs[] = {
    {"stCliente", ArgKind::Text},  {"stRamo", ArgKind::Text},      {"stPais", ArgKind::Text},
    {"stEstado", ArgKind::Text},   {"stMunicipio", ArgKind::Text}, {"stOperResp", ArgKind::Text},
    {"stSegmento", ArgKind::Text}, {"stOrigem", ArgKind::Text},    {"stQualifica", ArgKind::Text},
    {"start", ArgKind::Date},      {"end", ArgKind::Date}};
// How many of AplicaFiltroArgs are selection lists (they come first).
inline constexpr std::size_t AplicaFiltroLists = 9;

// ---- methods

// The client's products, by CDARVPROD.
inline constexpr Method GetProdutoClie{ObjectName, "GetProdutoClie", CdClienteArgs, ProdutoClieLayout};
// The product's clients, by NMFANTCLIE.
inline constexpr Method GetCliProduto{ObjectName, "GetCliProduto", CdProdutoArgs, CliProdutoLayout};
// The products of that branch (empty: every product), by CDARVPROD.
inline constexpr Method GetProduto{ObjectName, "GetProduto", FiliProcArgs, SeeProdutoLayout};
// The product with that code, or the branch's products when the code is empty.
inline constexpr Method GetPesqProduto{ObjectName, "GetPesqProduto", PesqProdutoArgs, PesqProdutoLayout};
// One row exactly when the pair is stored.
inline constexpr Method GetVCdCliProduto{ObjectName, "GetVCdCliProduto", ParArgs, VCdCliProdutoLayout};
// Apply a change log of associations, all or nothing; answer null.
inline constexpr Method SetProdutoClie{ObjectName, "SetProdutoClie", DeltaArgs, {}};
inline constexpr Method SetCliProduto{ObjectName, "SetCliProduto", DeltaArgs, {}};
// The active clients passing every criterion, by NMFANTCLIE.
inline constexpr Method GetAplicaFiltro{ObjectName, "GetAplicaFiltro", AplicaFiltroArgs, SeeClientLayout};
// The whole reference lists.
inline constexpr Method GetSegMercado{ObjectName, "GetSegMercado", {}, SegMercadoLayout};
inline constexpr Method GetOrigem{ObjectName, "GetOrigem", {}, OrigemLayout};
inline constexpr Method GetQualifica{ObjectName, "GetQualifica", {}, QualificaLayout};
inline constexpr Method GetOperResp{ObjectName, "GetOperResp", {}, OperRespLayout};

inline constexpr const Method* Methods[] = {
    &GetProdutoClie, &GetCliProduto,   &GetProduto,    &GetPesqProduto, &GetVCdCliProduto, &SetProdutoClie,
    &SetCliProduto,  &GetAplicaFiltro, &GetSegMercado, &GetOrigem,      &GetQualifica,     &GetOperResp};

inline constexpr Object Contract{ObjectName, Methods};

}  // namespace contracts::produto_cliente
