-- Schema version 6 (PostgreSQL): the product list in tree order (GetProduto, and GetPesqProduto
-- without a code) read from one index that holds every column it answers (an index-only scan
-- once the table's pages are all-visible), instead of the tree code's index followed by a
-- visit of the table for each product. ANALYZE gives the planner the new index's statistics.

CREATE INDEX IXPRODUTO_ARVORE ON PRODUTO (CDARVPROD) INCLUDE (NMPRODUTO, CDPRODUTO);

ANALYZE PRODUTO;
