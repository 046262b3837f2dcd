#pragma once
// The display rule of a client inscription (NRINSJURCLIE): the number punctuated by the edit mask
// that PictPess gives for the inscription type (IDTPIJURCLIE) of the same row. One rule for every
// list that shows inscriptions: the screen's client lists (cdsSeeClient, cdsCliProduto), the
// client grid's own cell painting and the filter dialog's client lookup (qryCliente).
//
// Numbers are stored without punctuation; only what is shown is formatted. An editor gets the
// stored value, so that what it writes back is digits again.

#include "dataset/recordset.h"

#include <QString>

#include <string>

namespace pxr05300::display {

// `number` formatted with the mask PictPess gives for `type` (FormatMaskText). A type without a
// mask, an empty type included, shows the number as stored; an empty number shows "".
QString FormatInscricao(const QString& number, const QString& type);

// Display-text handler of an inscription field: for display, the field's value in the row being
// read (the current row, or the painted one under RecordSet::DisplayRow) formatted with the
// IDTPIJURCLIE of that same row of the field's own set (none in the set: the empty type); for
// editing, the stored value.
void InscricaoGetText(ds::Field& field, std::string& text, bool displayText);

// Attaches InscricaoGetText to `set`'s NRINSJURCLIE. The handler holds no reference to anything
// but the field it is called for, so it needs no detaching. Throws ds::Error when the set has no
// NRINSJURCLIE.
void attachInscricaoDisplay(ds::RecordSet& set);

}  // namespace pxr05300::display
