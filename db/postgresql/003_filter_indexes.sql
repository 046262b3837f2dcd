-- Schema version 3 (PostgreSQL): the client filter's indexes. Each criterion's index leads with the
-- client's value the criterion tests and goes on with "Cliente desde" (DTCLIEDESDE), so a
-- criterion with a date range reads one range of the index per chosen code, and a criterion
-- alone reads the entries of its codes (a large share of them through a bitmap, in table
-- order). They take the place of the one-column indexes of version 1. ANALYZE gives the
-- planner the new indexes' statistics.

DROP INDEX IXCLIENTE_ESTADO;
DROP INDEX IXCLIENTE_MUNICIPIO;
DROP INDEX IXCLIENTE_CDATIVCLI;
DROP INDEX IXCLIENTE_CDSEGMER;
DROP INDEX IXCLIENTE_CDMODODIVULG;
DROP INDEX IXCLIENTE_CDQUALIF;
DROP INDEX IXCLIENTE_CDOPERADOR;

CREATE INDEX IXCLIENTE_ESTADO_DESDE ON CLIENTE ((CDPAIS || SGESTADO), DTCLIEDESDE);
CREATE INDEX IXCLIENTE_MUNICIPIO_DESDE ON CLIENTE ((CDPAIS || SGESTADO || CDMUNICIPIO), DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDATIVCLI_DESDE ON CLIENTE (CDATIVCLI, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDSEGMER_DESDE ON CLIENTE (CDSEGMER, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDMODODIVULG_DESDE ON CLIENTE (CDMODODIVULG, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDQUALIF_DESDE ON CLIENTE (CDQUALIF, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDOPERADOR_DESDE ON CLIENTE (CDOPERADOR, DTCLIEDESDE);

ANALYZE;

-- LISTA_CODIGOS(list): the codes of a JSON array of strings as a text array. Immutable, so that
-- a list bound as a parameter becomes an array constant while a query is planned, and the
-- planner estimates each code from the column's statistics.
CREATE FUNCTION LISTA_CODIGOS(json) RETURNS TEXT[] AS $$ SELECT ARRAY(SELECT json_array_elements_text($1)) $$ LANGUAGE SQL IMMUTABLE STRICT PARALLEL SAFE;
