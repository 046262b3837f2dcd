-- Schema version 2 (PostgreSQL): the association journal. Comments hold no semicolon.
-- One row per association added to or removed from PRODUTOCLIENTE, written by the server in the
-- transaction of the change itself. CDALTERACAO groups the rows of one change (one save, one bulk
-- call, one undo). IDOPERACAO 'I' added, 'E' removed. NMUSUARIO is the user named by the call's
-- token when IDUSUVERIF is 'S', else the user the desktop claimed (empty when none).
-- DTALTERACAO is UTC as 'YYYY-MM-DD HH:MM:SS.mmm'. IDORIGEM 'S' a single save, 'L' a bulk call,
-- 'D' an undo. NRSEQHIST orders the rows as written: the newest row of a pair has the highest.
-- Rows are never changed or deleted, and no key refers to CLIENTE or PRODUTO, so the journal
-- outlives what it names. Change ids come from the sequence SQASSOCALTERACAO.

CREATE TABLE ASSOCHIST (
    NRSEQHIST     BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    CDALTERACAO   BIGINT NOT NULL,
    IDOPERACAO    VARCHAR(1)  NOT NULL CHECK (IDOPERACAO IN ('I', 'E')),
    CDCLIENTE     VARCHAR(21) NOT NULL,
    CDPRODUTO     VARCHAR(10) NOT NULL,
    NMUSUARIO     VARCHAR(60) NOT NULL,
    IDUSUVERIF    VARCHAR(1)  NOT NULL CHECK (IDUSUVERIF IN ('S', 'N')),
    DTALTERACAO   TIMESTAMP(3) NOT NULL,
    IDORIGEM      VARCHAR(1)  NOT NULL CHECK (IDORIGEM IN ('S', 'L', 'D'))
);

-- A client's or a product's history newest first, and its changes since a time.
CREATE INDEX IXASSOCHIST_CLIENTE ON ASSOCHIST (CDCLIENTE, DTALTERACAO, NRSEQHIST);
CREATE INDEX IXASSOCHIST_PRODUTO ON ASSOCHIST (CDPRODUTO, DTALTERACAO, NRSEQHIST);
-- The latest row of a pair.
CREATE INDEX IXASSOCHIST_PAR ON ASSOCHIST (CDCLIENTE, CDPRODUTO, NRSEQHIST);
-- The rows of a change.
CREATE INDEX IXASSOCHIST_ALTERACAO ON ASSOCHIST (CDALTERACAO);

-- Change ids (CDALTERACAO): one value per change.
CREATE SEQUENCE SQASSOCALTERACAO;
