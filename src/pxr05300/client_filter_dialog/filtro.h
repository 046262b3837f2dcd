#pragma once
// The client filter's state, kept at module level so that it outlives each opening of the
// dialog TfrmFilProdClie: the filter last applied (TFILTRO, the module's exported Filtro) and
// the nine working selection lists (Listas()). Plain data; only the dialog's own operations
// read or write it, on the GUI thread.

#include <QString>

namespace pxr05300 {

// One list criterion of the applied filter: boTodos while its Todos choice was in force (and
// from the dialog's creation until the first application); stLista its selection list, empty
// whenever boTodos is true.
struct TCRITERIO {
    bool boTodos = true;
    QString stLista;
};
using TCLIENTE = TCRITERIO;
using TPAIS = TCRITERIO;
using TESTADO = TCRITERIO;
using TMUNICIPIO = TCRITERIO;
using TRAMO = TCRITERIO;
using TSEGMENTO = TCRITERIO;
using TQUALIFICACAO = TCRITERIO;
using TORIGEM = TCRITERIO;
using TOPERRESP = TCRITERIO;

// The filter last applied. Dates are day numbers (wire/dates.h), 0 for no date: both 0, or
// both set with the end not before the start.
struct TFILTRO {
    TCLIENTE Cliente;
    TPAIS Pais;
    TESTADO Estado;
    TMUNICIPIO Municipio;
    TRAMO Ramo;
    TSEGMENTO Segmento;
    TQUALIFICACAO Qualificacao;
    TORIGEM Origem;
    TOPERRESP OperResp;
    int dtDeClieDesde = 0;
    int dtAteClieDesde = 0;
    // Which clients by their associations: "T" todos, "C" com produtos, "S" sem produtos
    // (contracts::associacoes::Posse*).
    QString posse = QStringLiteral("T");

    // The state of a dialog just created: every criterion at Todos, no list, no dates.
    void reset() { *this = TFILTRO{}; }
};

// The nine selection lists (wire/selection_list.h text; empty: nothing chosen), with the codes
// of: stCliente CDCLIENTE, stPais CDPAIS, stEstado CDPAIS+SGESTADO, stMunicipio
// CDPAIS+SGESTADO+CDMUNICIPIO, stRamo CDATIVCLI (the internal code), stSegmento CDSEGMER,
// stQualifica CDQUALIF, stOrigem CDMODODIVULG, stOperResp CDOPERADOR.
struct TListas {
    QString stCliente, stPais, stEstado, stMunicipio, stRamo, stSegmento, stQualifica, stOrigem, stOperResp;
};

// The module-wide selection lists; emptied when the module starts and when it shuts down.
TListas& Listas();

}  // namespace pxr05300
