-- Schema version 3 (SQLite): the client filter's indexes with "Cliente desde". Each leads with
-- the client's value a criterion tests and goes on with DTCLIEDESDE, so a criterion with a date
-- range reads one range of the index per chosen code. A criterion without dates keeps reading
-- its one-column index of version 1, whose entries of one code lie in table order (the
-- clients' rows are then read in the order they are stored). ANALYZE gives the planner the new
-- indexes' statistics.

CREATE INDEX IXCLIENTE_ESTADO_DESDE ON CLIENTE (CDPAIS || SGESTADO, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_MUNICIPIO_DESDE ON CLIENTE (CDPAIS || SGESTADO || CDMUNICIPIO, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDATIVCLI_DESDE ON CLIENTE (CDATIVCLI, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDSEGMER_DESDE ON CLIENTE (CDSEGMER, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDMODODIVULG_DESDE ON CLIENTE (CDMODODIVULG, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDQUALIF_DESDE ON CLIENTE (CDQUALIF, DTCLIEDESDE);
CREATE INDEX IXCLIENTE_CDOPERADOR_DESDE ON CLIENTE (CDOPERADOR, DTCLIEDESDE);

ANALYZE;
