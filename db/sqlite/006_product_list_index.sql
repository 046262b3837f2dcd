-- Schema version 6 (SQLite): the product list in tree order (GetProduto, and GetPesqProduto
-- without a code) read from one index that holds every column it answers, in that order,
-- instead of the tree code's index followed by a search of the table for each product.
-- ANALYZE gives the planner the new index's statistics.

CREATE INDEX IXPRODUTO_ARVORE ON PRODUTO (CDARVPROD, NMPRODUTO, CDPRODUTO);

ANALYZE PRODUTO;
