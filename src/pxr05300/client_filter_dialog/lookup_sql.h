#pragma once
// The SQL texts of the filter dialog's five lookup queries, line by line, per database kind
// (TADOIBQuery runs the text of the database in use, or SQL where that one is empty). Plain
// data, so that other readers of the same database (the server's storage tests) run exactly
// these texts.
//
// Narrowing (qryEstado, QryMunicipio): a parameter holds a selection list (wire/selection_list.h,
// "'1058','0639'") or, for Todos, "T" (qryEstado's P_CDPAIS, QryMunicipio's P_T* flags). A row
// is admitted when its whole code, quoted, occurs in the list: a state when its CDPAIS is one of
// the chosen countries; a municipality when its CDPAIS is one of them and its CDPAIS||SGESTADO
// one of the chosen states. So a code lying inside another ("105" in "1058") and an
// abbreviation shared by two countries ("BA") admit nothing of their own. An empty list admits
// nothing.

namespace pxr05300::fil_prod_clie::sql {

// qryCliente: the active clients, by inscription.
inline constexpr const char* const ClienteSql[] = {
    "SELECT",
    "   CDCLIENTE,",
    "   NRINSJURCLIE,",
    "   IDTPIJURCLIE,",
    "   NMFANTCLIE,",
    "   NMRAZSOCCLIE",
    "FROM",
    "   CLIENTE",
    "WHERE",
    "   IDCLIEATIV <> 'N'",
    "ORDER BY",
    "   NRINSJURCLIE ",
};

// qryPais: every country.
inline constexpr const char* const PaisSql[] = {
    "SELECT", "   CDPAIS,", "   NMPAIS", "FROM", "   PAIS", "ORDER BY", "   CDPAIS",
};

// qryRamoAtiv: every line of business (CDATIVCLI is the code the filter takes).
inline constexpr const char* const RamoAtivSql[] = {
    "SELECT", "   CDARVATIVCLI,", "   CDATIVCLI,", "   DSATIVCLI",
    "FROM",   "   ATIVCLIENTE",   "ORDER BY",      "   CDATIVCLI",
    " ",
};

// qryEstado, parameter P_CDPAIS (stPais, or "T"). SQL and SQL_ORACLE are the same text.
inline constexpr const char* const EstadoSql[] = {
    "SELECT",
    "   ES.NMESTADO,",
    "   ES.SGESTADO,",
    "   ES.CDPAIS||ES.SGESTADO AS ESTADO,",
    "   PA.NMPAIS",
    "FROM",
    "   ESTADO ES, PAIS PA",
    "WHERE",
    "   (PA.CDPAIS = ES.CDPAIS) AND",
    "   ((INSTR(:P_CDPAIS, '''' || ES.CDPAIS || '''') <> 0) OR (:P_CDPAIS = 'T'))",
    "ORDER BY",
    "   ES.SGESTADO,ES.CDPAIS",
};
// Where the other databases' texts differ from EstadoSql: SQL Server in line 10 (index 9),
// InterBase in lines 7 and 10 (indexes 6 and 9).
inline constexpr const char* EstadoMssqlTest =
    "   ((CHARINDEX( || ES.CDPAIS || ,:P_CDPAIS) <> 0) OR (:P_CDPAIS = 'T'))";
inline constexpr const char* EstadoIbFrom = "   ESTADO ES, PAIS PA, PARAM(:P_CDPAIS) P1";
inline constexpr const char* EstadoIbTest =
    "   ((INSTR(P1.PARAM,  || ES.CDPAIS || ) <> 0) OR (P1.PARAM= 'T'))";

// QryMunicipio, parameters P_CDPAIS (stPais) with P_TCDPAIS ("T" for Todos) and P_SGESTADO
// (stEstado) with P_TSGESTADO ("T" for Todos). SQL and SQL_ORACLE are the same text.
inline constexpr const char* const MunicipioSql[] = {
    "SELECT",
    "   MU.CDMUNICIPIO,",
    "   MU.NMMUNICIPIO,",
    "   PA.CDPAIS,",
    "   ES.SGESTADO,",
    "   PA.NMPAIS,",
    "   ES.NMESTADO,",
    "   ES.CDPAIS||ES.SGESTADO || CDMUNICIPIO AS MUNICIPIO",
    "FROM",
    "   ESTADO ES, PAIS PA, MUNICIPIO MU",
    "WHERE",
    "   (PA.CDPAIS   = ES.CDPAIS  ) AND",
    "   (PA.CDPAIS   = MU.CDPAIS  ) AND",
    "   (ES.SGESTADO = MU.SGESTADO) AND",
    "   ((INSTR(:P_CDPAIS,   '''' || MU.CDPAIS || '''') <> 0) OR (:P_TCDPAIS = 'T')) AND",
    "   ((INSTR(:P_SGESTADO, '''' || MU.CDPAIS || MU.SGESTADO || '''') <> 0) OR (:P_TSGESTADO = 'T'))",
    "ORDER BY",
    "  ES.CDPAIS,",
    "  ES.SGESTADO,",
    "  MU.CDMUNICIPIO",
};
// Where the other databases' texts differ from MunicipioSql: SQL Server in the two tests (lines
// 15 and 16, indexes 14 and 15); InterBase in the same two tests, in line 10 (index 9), which
// becomes three lines, and in three lines of a single blank at the end.
inline constexpr const char* const MunicipioMssqlTests[] = {
    "   ((ICHARINDEX(:P_CDPAIS,    || MU.CDPAIS || ) <> 0) OR (:P_TCDPAIS = 'T')) AND",
    "   ((ICHARINDEX(:P_SGESTADO,  || MU.CDPAIS || MU.SGESTADO || ) <> 0) OR (:P_TSGESTADO = 'T'))",
};
inline constexpr const char* const MunicipioIbTests[] = {
    "   ((INSTR(P1.PARAM,  || MU.CDPAIS || ) <> 0) OR (P3.PARAM = 'T')) AND",
    "   ((INSTR(P2.PARAM,  || MU.CDPAIS || MU.SGESTADO || ) <> 0) OR (P4.PARAM = 'T'))",
};
inline constexpr const char* const MunicipioIbFrom[] = {
    "   ESTADO ES, PAIS PA, MUNICIPIO MU,",
    "   PARAM(:P_CDPAIS) P1, PARAM(:P_SGESTADO) P2,",
    "   PARAM(:P_TCDPAIS) P3,PARAM(:P_TSGESTADO) P4",
};

}  // namespace pxr05300::fil_prod_clie::sql
