#pragma once
// The framework's lookup dialogs: real modal dialogs in Portuguese.
//
// A caption is a title, optionally followed by "|" and the text shown when the list is empty
// ("Produto|Não há produto cadastrado."). With an empty list the dialog does not open: the
// empty-list text (or "Nenhum registro encontrado." when the caption has none) is shown in a
// message box with the title and the call returns false.
//
// Typing in a dialog's search box keeps only the rows that hold the typed text in any shown
// column, ignoring letter case and accents.

#include "dataset/datasource.h"
#include "dataset/recordset.h"

#include <QString>

class QWidget;

#include <functional>
#include <string>
#include <string_view>

namespace fw {

// Pick one row of `source`'s record set. Enter or a double click picks the current row, Esc or
// "Cancelar" cancels. On a pick returns true with the record set standing on the chosen row;
// otherwise returns false and leaves the current row as it was. A closed set is opened first
// (through its registered opener, see below). `multiSelect` is accepted for the screens' calling
// form and ignored; `openClosed` false shows a closed set as an empty list.
bool Pesquisar(ds::DataSource& source, const QString& caption, bool multiSelect = false,
               bool openClosed = true);

// Multi-pick with check boxes over `source`'s set: the codes are the values of `fieldName`.
// Codes already in `list` (a selection list, see wire/selection_list.h) start checked; "Marcar
// todos" / "Desmarcar todos" check or clear every row shown. On "OK" `list` receives the checked
// codes in row order as a selection list (empty when none) and the call returns true; on cancel
// `list` is left as it was and the call returns false. A `list` that is no valid selection list
// starts with nothing checked. `multiSelect` is accepted for the calling form and ignored.
bool PesquisaLista(ds::DataSource& source, const QString& fieldName, const QString& caption, bool multiSelect,
                   QString& list);

// Find dialog over `set`: choose a column, type a text, "Localizar próximo" moves the current row
// to the next row (wrapping at the end) whose value in that column holds the text, ignoring case
// and accents; "Fechar" closes. A text found nowhere is told in a message box.
void Procura(ds::RecordSet& set);

// Asks for the name of a file to write, in a modal save dialog over `parent` titled `title`
// (the framework's own dialog, in Portuguese, the same on every platform), starting at
// `suggested` (a name in the user's home folder, or a path) and showing the files matching
// `filter` ("Arquivo CSV (*.csv)", several separated by ";;"). A chosen name without a suffix
// gets `suffix`, or that of the file type the user chose in the dialog. A file that
// exists is written over only after "Sim" to "O arquivo ... já existe. Deseja substituí-lo?";
// "Não" asks again. Returns the absolute path, or an empty text when the user cancelled.
QString SaveFileName(QWidget* parent, const QString& title, const QString& suggested, const QString& filter,
                     const QString& suffix);

// Openers: how a record set that is filled by a query opens (the lookups open a closed set
// through it). Without one, a closed set opens empty.
void registerOpener(const ds::RecordSet* set, std::function<void()> opener);
void unregisterOpener(const ds::RecordSet* set);

// `text` without accents, case-folded: the form in which the lookups compare texts.
QString foldForSearch(const QString& text);
// Appends foldForSearch() of the UTF-8 `text` to `out`, as UTF-8: ASCII, Latin-1 and Latin
// Extended-A character by character (no QString on the way), any other text whole.
void appendFolded(std::string& out, std::string_view text);

}  // namespace fw
