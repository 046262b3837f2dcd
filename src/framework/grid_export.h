#pragma once
// Export of a grid's list to a spreadsheet file, as CSV or XLSX.
//
// Both hold the titles of the grid's visible columns (a title left blank on screen is named by
// its field's label), then one row per row of the list in the grid's order, each cell as the
// grid shows it, every cell as text.
//
// CSV as Brazilian spreadsheets open it with a double click: UTF-8 with a byte-order mark (so
// accents survive), fields separated by ";" (the decimal separator is the comma), lines ended by
// CR LF. A field holding ";", a quote or a line break is quoted, its quotes doubled. Cells made
// only of digits (codes, inscriptions) are written as ="000123", which spreadsheets keep as the
// text 000123 (a bare number would lose its leading zeros, and an inscription of 14 digits would
// show as 1,12E+13). A cell starting with "=", "+", "-", "@", a tab or a carriage return is
// written after an apostrophe so that no spreadsheet runs it as a formula.
//
// XLSX (libxlsxwriter): one sheet "Lista", titles in bold, every cell a text cell (leading zeros
// kept, nothing read as a formula). At most kXlsxMaxRows rows of the list fit a sheet.

#include <QString>

class QWidget;

namespace fw {

class DBGrid;

// Lists longer than this show a progress window while they are written.
inline constexpr int kExportProgressRows = 10000;
// The rows of a list an XLSX sheet holds under its titles.
inline constexpr int kXlsxMaxRows = 1048575;

enum class ExportFormat { Csv, Xlsx };
enum class ExportResult { Written, Cancelled };

// Writes `grid`'s list in `format` to `path`, replacing the file only once the whole list is
// written (a failure or a cancel leaves a file that was there untouched). From
// kExportProgressRows rows a modal progress window over `parent` ("Exportando a lista...", with
// "Cancelar") shows the rows written. Throws ds::Error with the Portuguese reason when the file
// cannot be written, or the list does not fit an XLSX sheet.
ExportResult exportGrid(const DBGrid& grid, const QString& path, QWidget* parent,
                        ExportFormat format = ExportFormat::Csv);

// The command "Exportar...": asks for the file (SaveFileName offering CSV and XLSX, suggesting
// `suggestedName`) and exports `grid` to it, as XLSX when the name ends in ".xlsx", else as CSV;
// false when the user cancelled either step. When written, `writtenPath` (if given) receives
// the file's path.
bool ExportarLista(const DBGrid& grid, QWidget* parent, const QString& suggestedName,
                   QString* writtenPath = nullptr);

}  // namespace fw
