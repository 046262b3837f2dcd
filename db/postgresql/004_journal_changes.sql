-- Schema version 4 (PostgreSQL): the journal's changes of one client or one product after a change.
-- AlteracoesCliente and AlteracoesProduto read the rows of one side whose NRSEQHIST follows a
-- given one, in NRSEQHIST order: these indexes give them as one range, already in that order.
-- ANALYZE gives the planner the new indexes' statistics.

CREATE INDEX IXASSOCHIST_CLIENTE_SEQ ON ASSOCHIST (CDCLIENTE, NRSEQHIST);
CREATE INDEX IXASSOCHIST_PRODUTO_SEQ ON ASSOCHIST (CDPRODUTO, NRSEQHIST);

ANALYZE ASSOCHIST;
