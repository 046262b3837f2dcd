#pragma once
// The server object "PXR05300.rdmAssociacoes": many client-product associations at once
// (classify pasted codes, add, copy, remove, undo a change), every change in one transaction
// with its rows in the association journal (server/assoc_journal.h). Its methods, their
// arguments and answers are the contract in contracts/associacoes.h; every code is bound as a
// parameter.
//
// Refusals: bad_request for a malformed list (a missing field, an empty or NUL-holding code),
// a client or product that does not exist (the whole call is rolled back); payload_too_large
// above contracts::associacoes::MaxPairs; conflict for an undo of rows changed since.

#include "server/server_object.h"

#include <memory>
#include <string>

namespace server {

std::unique_ptr<ServerObject> makeAssociacoesObject();

// Registers the history methods (HistoricoCliente, HistoricoProduto) on the object
// (associacoes_historico.cpp).
void addHistoricoMethods(ServerObject& object);

// The SQL of AlteracoesCliente (`keyColumn` "CDCLIENTE") or AlteracoesProduto ("CDPRODUTO"):
// the journal rows of the side :K after the row :D in NRSEQHIST order (`after`), or its newest
// row alone. :U and :V are the caller's journal author (NMUSUARIO, IDUSUVERIF).
std::string alteracoesSql(const char* keyColumn, bool after);

// Registers the ownership filter (AplicaFiltroPosse) on the object (associacoes_filtro.cpp).
void addFiltroMethods(ServerObject& object);

// Deletes the journal rows written more than `keepDays` days ago (DTALTERACAO before now minus
// `keepDays` days, UTC), in one transaction; returns how many went. `keepDays` must be >= 0.
long long purgeHistory(db::Session& session, int keepDays);

}  // namespace server
