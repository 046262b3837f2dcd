// The screen's work on many associations at once: paste with a preview, the product to every
// filtered client, a client's products copied to others, several rows deleted, and the undo of
// the last change. Commands and the undo strip are defined in frm_produto_cliente_def.cpp.

#include "product_client_screen/bulk_dialogs.h"
#include "product_client_screen/frm_produto_cliente.h"

#include "display/inscricao.h"
#include "framework/host_services.h"
#include "framework/masks.h"
#include "framework/routines.h"
#include "framework/show_avi.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <map>

namespace pxr05300 {

namespace {

namespace as = contracts::associacoes;

// The screen's text `source` in the module's language file (pxr05300.ts).
QString msg(const char* source) { return QCoreApplication::translate("TfrmProdutoCliente", source); }

// Reads the current row of `set`; valueAt below reads any row by index and so does not depend on
// which row is current.
QString text(const ds::RecordSet& set, const char* field)
{
    return QString::fromStdString(set.fieldByName(field).asString());
}

// The value of `field` in row `row` of `set`.
QString valueAt(const ds::RecordSet& set, int row, const char* field)
{
    const std::string_view v = set.valueAt(row, set.fieldByName(field).index());
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// True only while the set is at rest. A closed set or one with a row in entry gives false, which
// keeps the bulk keys and the bulk delete away from an unfinished row.
bool browsing(const ds::RecordSet& set) { return set.state() == ds::RecordSet::State::Browse; }

// Only exactly 1 takes the singular; zero would read in the plural, but describe skips zero counts
// before calling here.
QString associacoes(int n)
{
    return n == 1 ? QStringLiteral("1 associação") : QStringLiteral("%1 associações").arg(contagem(n));
}

// "3 associações incluídas", "1 associação excluída", or both.
QString describe(const QList<AssocChange>& rows, int added, int removed)
{
    // Rows, when given, override both counts: callers with rows pass 0 and 0, callers with only a
    // server count pass an empty list. Two added rows and one removed give "2 associações
    // incluídas e 1 associação excluída"; no rows with counts 3 and 0 give "3 associações
    // incluídas".
    if (!rows.isEmpty()) {
        added = removed = 0;
        for (const AssocChange& c : rows)
            (c.op == QLatin1String(as::JournalAdded) ? added : removed) += 1;
    }
    QStringList parts;
    if (added > 0)
        parts << associacoes(added)
                + (added == 1 ? QStringLiteral(" incluída") : QStringLiteral(" incluídas"));
    if (removed > 0)
        parts << associacoes(removed)
                + (removed == 1 ? QStringLiteral(" excluída") : QStringLiteral(" excluídas"));
    // With both counts at zero there are no parts and the text is empty.
    return parts.join(QStringLiteral(" e "));
}

// Exactly MaxPairs passes; one more is refused. MensErro throws, so a refusal ends the calling
// command at this point, and callers must therefore ask before their storing call for "Nada foi
// gravado" to be true.
void refuseAboveLimit(int n, const QString& what)
{
    if (n > int(as::MaxPairs))
        fw::MensErro(msg("%1: %2; o limite é %3 por operação. Nada foi gravado.")
                         .arg(what, contagem(n), contagem(qsizetype(as::MaxPairs))));
}

// Owner window for the waiting animation; null when no host services are registered.
QWidget* mainWindowOf()
{
    fw::HostServices* host = fw::hostServices();
    return host ? host->mainWindow() : nullptr;
}

}  // namespace

// Turns a change log into rows that can be undone or used to refresh the ownership marks. Both key
// columns are looked up by name, and a log lacking either one yields an empty list, which
// rememberChange treats as nothing changed.
QList<AssocChange> TfrmProdutoCliente::changesOf(const ds::Delta& delta)
{
    QList<AssocChange> out;
    const int c = delta.indexOf("CDCLIENTE");
    const int p = delta.indexOf("CDPRODUTO");
    if (c < 0 || p < 0)
        return out;
    // Modifications are skipped because an association is only ever added or removed; whatever is
    // not an insert from here on is recorded as a removal.
    for (const auto& ch : delta.changes) {
        if (ch.op == ds::Change::Op::Modify)
            continue;
        out << AssocChange{
            QString::fromLatin1(ch.op == ds::Change::Op::Insert ? as::JournalAdded : as::JournalRemoved),
            QString::fromStdString(ch.row[std::size_t(c)]), QString::fromStdString(ch.row[std::size_t(p)])};
    }
    return out;
}

// Has three outcomes: nullopt forgets the stored change, a change with neither id nor rows leaves
// the stored one untouched, and any other replaces it. The strip and the command state are then
// rewritten in each case, so callers need not do it.
void TfrmProdutoCliente::rememberChange(std::optional<LastChange> change)
{
    if (change && change->id.isEmpty() && change->rows.isEmpty())
        change.reset();  // nothing changed: the earlier change stays the one to undo
    else
        m_lastChange = std::move(change);
    // Changes that arrive with rows but no text are described from those rows. Bulk callers fill
    // the text themselves, since they keep an id and no rows to count.
    if (m_lastChange && m_lastChange->text.isEmpty())
        m_lastChange->text = describe(m_lastChange->rows, 0, 0);
    lblDesfazer->setText(m_lastChange ? msg("Última alteração: %1.").arg(m_lastChange->text) : QString());
    BotoesLote();
}

// Brings the marks up to date without reloading the list. Bulk changes pass an id and leave the
// server to find the clients; a single save passes rows, whose clients are sent by code. With
// neither, or with no client list loaded, it returns at once.
void TfrmProdutoCliente::refreshOwnership(const QString& changeId, const QList<AssocChange>& rows)
{
    if (!cdsSeeClient.active() || cdsSeeClient.isEmpty() || (changeId.isEmpty() && rows.isEmpty()))
        return;
    const int code = cdsSeeClient.fieldByName("CDCLIENTE").index();
    const int mark = cdsSeeClient.fieldByName("IDPOSSUI").index();
    QStringList clients;
    for (const AssocChange& c : rows)
        clients << c.cdCliente;
    if (changeId.isEmpty()) {
        // A change known by its rows alone (a single save): only a client of the list that lost an
        // association, or gained its first, can change its mark; without one there is nothing to ask.
        std::map<std::string, bool> marked;  // CDCLIENTE of the list -> has products
        // Keys are copied into std::string because the lookup below searches with codes converted
        // from QString.
        for (int r = 0; r < cdsSeeClient.recordCount(); ++r)
            marked.emplace(std::string(cdsSeeClient.valueAt(r, code)),
                           !cdsSeeClient.valueAt(r, mark).empty());
        // A removal for a listed client always qualifies, since it may have been the last product.
        // An addition qualifies only when the mark was empty: giving a second product to an
        // already marked client costs no server call.
        const bool mayChange = std::any_of(rows.begin(), rows.end(), [&](const AssocChange& c) {
            const auto it = marked.find(c.cdCliente.toStdString());
            return it != marked.end()
                && (c.op != QLatin1String(contracts::associacoes::JournalAdded) || !it->second);
        });
        if (!mayChange)
            return;
    }
    ds::Table now;
    try {
        now = rdmAssociacoes.PosseClientes(changeId, clients);
    } catch (const ds::Abort&) {
        // Abort is caught ahead of the general handler so that it travels on to the caller instead
        // of being written into the counts line.
        throw;
    } catch (const std::exception& e) {
        // The change itself is stored: only the marks could not be brought up to date, which the
        // counts line says instead of an error that would read as a failed save.
        showClientCounts();
        // The note is appended to text that showClientCounts has just rewritten, so repeated
        // failures do not pile up several notes.
        lblClientes->setText(lblClientes->text()
                             + msg(" (marcas não atualizadas: %1)").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Keys and values are views into `now`, so the table must stay alive and unchanged for as long
    // as this map is used.
    std::map<std::string_view, std::string_view> possui;  // CDCLIENTE -> IDPOSSUI
    for (std::size_t r = 0; r < now.rowCount(); ++r)
        possui.emplace(now.at(r, 0), now.at(r, 1));
    for (int r = 0; r < cdsSeeClient.recordCount(); ++r) {
        const auto it = possui.find(cdsSeeClient.valueAt(r, code));
        // Clients missing from the answer keep their mark, and rows whose mark is already right
        // are not written.
        if (it != possui.end() && cdsSeeClient.valueAt(r, mark) != it->second)
            cdsSeeClient.refreshValue(r, mark, it->second);
    }
    showClientCounts();
}

// Must run again whenever the page, the entry state, the lists or the remembered change alter,
// because the states are computed once here and not tracked. The handlers repeat the main
// conditions themselves.
void TfrmProdutoCliente::BotoesLote()
{
    const bool first = pgcPadrao->activePage() == tshPadrao;
    // While a detail row is being entered every bulk command is off, as each one ends by replacing
    // or re-marking lists under that row.
    const bool free = !dtsPadrao.entering();
    const bool hasClient = cdsSeeClient.active() && !cdsSeeClient.isEmpty();
    const bool hasProduct = cdsSeeProduto.active() && !cdsSeeProduto.isEmpty();
    mnuColar->setEnabled(free && (first ? hasClient : hasProduct));
    // The client list belongs to the other page but supplies the targets here, so it must be
    // loaded and non-empty as well as the product list.
    mnuAdicionarFiltrados->setEnabled(free && !first && hasProduct && hasClient);
    // More than one client is required because the source itself is not a target: a list of one
    // leaves nobody to copy to.
    mnuCopiarProdutos->setEnabled(free && first && hasClient && cdsProdutoClie.active()
                                  && !cdsProdutoClie.isEmpty() && cdsSeeClient.recordCount() > 1);
    mnuDesfazer->setEnabled(free && m_lastChange.has_value());
    btnDesfazer->setEnabled(mnuDesfazer->isEnabled());
}

bool TfrmProdutoCliente::bulkKeyDown(fw::DBGrid& grid, int& key, Qt::KeyboardModifiers shift)
{
    ds::RecordSet* set = grid.dataSet();
    // Accepts Ctrl without Alt or Shift, and only at rest. While a row is in entry the keys pass
    // through, so Ctrl+V and Ctrl+Z are left to whatever handles them during typing.
    if (!(shift & Qt::ControlModifier) || (shift & (Qt::AltModifier | Qt::ShiftModifier)) || !set
        || !browsing(*set))
        return false;
    QAction* command = nullptr;
    if (key == Qt::Key_V)
        command = mnuColar;
    else if (key == Qt::Key_Z)
        command = mnuDesfazer;
    if (command) {
        // The key is consumed even when the command is disabled, so it does not reach the grid's
        // own handling.
        key = 0;
        if (command->isEnabled())
            command->trigger();
        return true;
    }
    // With one row or none selected the key is left to the ordinary delete, which works on the
    // current row.
    if (key == Qt::Key_Delete && grid.selectedRows().size() > 1) {
        key = 0;
        deleteSelected(grid);
        return true;
    }
    return false;
}

// Does nothing without a master row. A failing fetch throws before setData, so the detail list
// stays as it was; the marking of others' changes must follow the load because it works on the
// freshly loaded rows.
void TfrmProdutoCliente::reloadDetail()
{
    if (pgcPadrao->activePage() == tshPadrao) {
        if (cdsSeeClient.active() && !cdsSeeClient.isEmpty()) {
            cdsProdutoClie.setData(rdmProdutoCliente.GetProdutoClie(text(cdsSeeClient, "CDCLIENTE")));
            showChangesByOthers(cdsProdutoClie);
        }
    } else if (cdsSeeProduto.active() && !cdsSeeProduto.isEmpty()) {
        cdsCliProduto.setData(rdmProdutoCliente.GetCliProduto(text(cdsSeeProduto, "CDPRODUTO")));
        showChangesByOthers(cdsCliProduto);
    }
}

// --- Several rows ---------------------------------------------------------------------------

void TfrmProdutoCliente::sbtExcluirClick()
{
    fw::DBGrid* grid = pgcPadrao->activePage() == tshPadrao ? dbgProdutoClie : dbgCliProduto;
    ds::RecordSet* set = grid->dataSet();
    // The grid must have the focus: a selection left behind in a detail list does not turn a
    // delete issued from elsewhere into a bulk one.
    if (ActiveControl() == grid && set && set->active() && browsing(*set)
        && grid->selectedRows().size() > 1) {
        deleteSelected(*grid);
        return;
    }
    fw::TfrmPadraoGrid::sbtExcluirClick();
}

void TfrmProdutoCliente::deleteSelected(fw::DBGrid& grid)
{
    ds::RecordSet& set = *grid.dataSet();
    const QList<int> rows = grid.selectedRows();
    if (!fw::confirm(this, windowTitle(),
                     msg("Confirma a exclusão das %1 associações selecionadas?").arg(contagem(rows.size()))))
        return;
    // The key pairs are read before the server call, since row indexes mean nothing once
    // reloadDetail has replaced the list. Both detail sets carry both key columns, so the same
    // code serves either page.
    QList<QPair<QString, QString>> pairs;
    for (int r : rows)
        pairs.append({valueAt(set, r, "CDCLIENTE"), valueAt(set, r, "CDPRODUTO")});
    ChangeResult done;
    {
        // The inner block ends the animation before the reload starts, and also when the call
        // throws; in that case nothing below runs and the remembered change is kept.
        fw::ShowAviScope avi(mainWindowOf(), 1);
        done = rdmAssociacoes.ExcluiAssociacoes(pairs);
    }
    // The text uses the count the server reports as changed, not the number of rows selected.
    rememberChange(LastChange{done.id, {}, describe({}, 0, done.changed)});
    reloadDetail();
    refreshOwnership(done.id, {});
}

// --- Undo -----------------------------------------------------------------------------------

void TfrmProdutoCliente::mnuDesfazerClick()
{
    if (!m_lastChange || dtsPadrao.entering())
        return;
    // A copy is needed because rememberChange clears m_lastChange while the text and rows are
    // still used further down.
    const LastChange change = *m_lastChange;
    ChangeResult undone;
    try {
        fw::ShowAviScope avi(mainWindowOf(), 1);
        // The id takes precedence; rows are sent only for a change that has none.
        undone = rdmAssociacoes.Desfaz(change.id, change.id.isEmpty() ? change.rows : QList<AssocChange>{});
    } catch (const ds::Error& e) {
        // Only a conflict discards the change. After other errors, such as a failed connection, it
        // stays remembered and the user can try again; the error reaches the caller either way.
        if (e.code() == "conflict")
            rememberChange(std::nullopt);  // it can never be undone now
        throw;
    }
    rememberChange(std::nullopt);
    // Must come after rememberChange, which has just emptied the label. The strip then tells what
    // was undone while the command is disabled.
    lblDesfazer->setText(msg("Desfeito: %1.").arg(change.text));
    reloadDetail();
    refreshOwnership(undone.id, change.rows);
}

// --- Paste ----------------------------------------------------------------------------------

void TfrmProdutoCliente::mnuColarClick()
{
    if (dtsPadrao.entering())
        return;
    const bool first = pgcPadrao->activePage() == tshPadrao;
    const ds::RecordSet& master = first ? cdsSeeClient : cdsSeeProduto;
    if (!master.active() || master.isEmpty())
        return;
    const PasteKind kind = first ? PasteKind::Produtos : PasteKind::Clientes;
    const QString pasted = QGuiApplication::clipboard()->text();
    const QList<PastedLine> lines = splitPasted(pasted, kind, first ? fw::DBPict(0) : QString());
    // MensErro throws, so the code below can rely on at least one line.
    if (lines.isEmpty())
        fw::MensErro(msg("A área de transferência não tem códigos para colar."));
    // Counts every pasted line, including repeated and malformed ones that would never be stored.
    refuseAboveLimit(int(lines.size()), msg("Linhas coladas"));

    const QString target = text(master, first ? "CDCLIENTE" : "CDPRODUTO");
    QStringList codes;
    for (const PastedLine& l : lines)
        if (l.kind == PastedLine::Kind::Code)
            codes << l.code;
    ds::Table classified;
    // Without a single usable code the server is not asked; the table stays empty and the preview
    // still opens to show why each line was rejected.
    if (!codes.isEmpty())
        classified = first ? rdmAssociacoes.ClassificaProdutos(target, codes)
                           : rdmAssociacoes.ClassificaClientes(target, codes);
    std::map<QString, std::size_t> rowOf;  // code -> its row of the classification
    // Column 0 of the answer is the code as it was asked for, which ties each answer back to its
    // pasted line whatever order the rows come in.
    for (std::size_t r = 0; r < classified.rowCount(); ++r)
        rowOf.emplace(QString::fromUtf8(classified.at(r, 0).data(), qsizetype(classified.at(r, 0).size())),
                      r);
    QList<PreviewLine> preview;
    for (const PastedLine& l : lines) {
        PreviewLine p{l.line, l.text, {}, {}, {}};
        if (l.kind == PastedLine::Kind::BadInscription) {
            p.situation = PastePreview::BadInscription;
        } else if (l.kind == PastedLine::Kind::Repeated) {
            p.situation = PastePreview::Repeated;
        } else {
            // Starts as not found, so a code for which the server returned no row keeps that
            // situation, with empty key and name.
            p.situation = PastePreview::NotFound;
            if (auto it = rowOf.find(l.code); it != rowOf.end()) {
                const std::size_t r = it->second;
                const std::string_view s = classified.at(r, 3);
                p.key = QString::fromStdString(std::string(classified.at(r, 1)));
                p.name = QString::fromUtf8(classified.at(r, 2).data(), qsizetype(classified.at(r, 2).size()));
                // Any situation value other than these three also falls back to not found.
                p.situation = s == as::CodeFound ? PastePreview::Found
                    : s == as::CodeLinked        ? PastePreview::Linked
                    : s == as::CodeInactive      ? PastePreview::Inactive
                                                 : PastePreview::NotFound;
            }
        }
        preview << p;
    }
    const QString heading = first
        ? msg("Produtos para o cliente %1").arg(text(cdsSeeClient, "NMFANTCLIE"))
        : msg("Clientes para o produto %1 - %2")
              .arg(text(cdsSeeProduto, "CDARVPROD"), text(cdsSeeProduto, "NMPRODUTO"));
    // Nothing is stored unless the dialog calls this function with the keys to add. `target` is
    // captured by value, so they go to the master row that was current when the paste began. The
    // returned count is what the server really changed.
    PastePreview dialog(this, heading, kind, preview, [this, first, target](const QStringList& keys) {
        ChangeResult done;
        {
            fw::ShowAviScope avi(mainWindowOf(), 1);
            done = first ? rdmAssociacoes.AdicionaProdutos(target, keys)
                         : rdmAssociacoes.AdicionaClientes(target, keys);
        }
        rememberChange(LastChange{done.id, {}, describe({}, done.changed, 0)});
        reloadDetail();
        refreshOwnership(done.id, {});
        return done.changed;
    });
    dialog.exec();
}

// --- The product to every filtered client ---------------------------------------------------

void TfrmProdutoCliente::mnuAdicionarFiltradosClick()
{
    if (dtsPadrao.entering() || pgcPadrao->activePage() != tshCliProduto || !cdsSeeProduto.active()
        || cdsSeeProduto.isEmpty() || !cdsSeeClient.active() || cdsSeeClient.isEmpty())
        return;
    const int n = cdsSeeClient.recordCount();
    // One product is involved, so the number of clients equals the number of pairs.
    refuseAboveLimit(n, msg("Clientes filtrados"));
    QStringList clients;
    clients.reserve(n);
    for (int r = 0; r < n; ++r)
        clients << valueAt(cdsSeeClient, r, "CDCLIENTE");
    const QString cdProduto = text(cdsSeeProduto, "CDPRODUTO");
    const QString produto =
        text(cdsSeeProduto, "CDARVPROD") + QStringLiteral(" - ") + text(cdsSeeProduto, "NMPRODUTO");
    int already = 0;
    {
        fw::ShowAviScope avi(mainWindowOf(), 0);
        const ds::Table t = rdmAssociacoes.ClassificaClientes(cdProduto, clients);
        // Each comparison adds 1 or 0, counting the clients the server reports as already linked.
        for (std::size_t r = 0; r < t.rowCount(); ++r)
            already += t.at(r, 3) == as::CodeLinked;
    }
    // With 12 filtered clients of which 5 are linked, 7 gain the product; the question shows 7, 12
    // and 5. At zero the command ends with a notice and no storing call.
    const int gain = n - already;
    if (gain == 0) {
        QMessageBox::information(
            this, windowTitle(),
            n == 1 ? msg("O cliente filtrado já possui o produto %1.").arg(produto)
                   : msg("Os %1 clientes filtrados já possuem o produto %2.").arg(contagem(n), produto));
        return;
    }
    const QString question =
        msg("Adicionar o produto %1 a todos os clientes filtrados?\n\n"
            "%2 de %3 clientes passarão a ter o produto; %4 já o possuem e ficam como estão.")
            .arg(produto, contagem(gain), contagem(n), contagem(already));
    if (!fw::confirm(this, windowTitle(), question))
        return;
    ChangeResult done;
    {
        fw::ShowAviScope avi(mainWindowOf(), 1);
        // The whole list is sent, linked clients included. The undo text below uses the server's
        // own count, which can differ from `gain` if someone changed associations while the
        // question was open.
        done = rdmAssociacoes.AdicionaClientes(cdProduto, clients);
    }
    rememberChange(LastChange{done.id, {}, describe({}, done.changed, 0)});
    reloadDetail();
    refreshOwnership(done.id, {});
}

// --- A client's products to others ----------------------------------------------------------

void TfrmProdutoCliente::mnuCopiarProdutosClick()
{
    if (dtsPadrao.entering() || pgcPadrao->activePage() != tshPadrao || !cdsSeeClient.active()
        || cdsSeeClient.isEmpty() || !cdsProdutoClie.active() || cdsProdutoClie.isEmpty())
        return;
    const QString source = text(cdsSeeClient, "CDCLIENTE");
    QList<QPair<QString, QString>> clients;
    for (int r = 0; r < cdsSeeClient.recordCount(); ++r) {
        const QString code = valueAt(cdsSeeClient, r, "CDCLIENTE");
        // The source is left out of the choices, as copying its products onto itself would change
        // nothing.
        if (code == source)
            continue;
        const QString shown = display::FormatInscricao(valueAt(cdsSeeClient, r, "NRINSJURCLIE"),
                                                       valueAt(cdsSeeClient, r, "IDTPIJURCLIE"))
            + QStringLiteral("  ") + valueAt(cdsSeeClient, r, "NMFANTCLIE");
        clients.append({code, shown});
    }
    const int products = cdsProdutoClie.recordCount();
    CopyTargets dialog(
        this,
        msg("Copiar %1 de %2 para os clientes marcados:")
            .arg(products == 1 ? msg("o produto") : msg("os %1 produtos").arg(contagem(products)),
                 text(cdsSeeClient, "NMFANTCLIE")),
        clients);
    QPointer<TfrmProdutoCliente> self(this);
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    const QStringList chosen = dialog.chosen();
    if (chosen.isEmpty())
        return;
    // Every chosen client counts with every product, even pairs that exist already: 20 clients and
    // 30 products weigh 600 against the limit.
    refuseAboveLimit(int(chosen.size()) * products, msg("Associações a copiar"));
    ChangeResult done;
    {
        fw::ShowAviScope avi(mainWindowOf(), 1);
        done = rdmAssociacoes.CopiaProdutos(source, chosen);
    }
    if (done.changed == 0) {
        // The earlier change stays the one to undo.
        QMessageBox::information(this, windowTitle(),
                                 msg("Nada foi copiado: os clientes marcados já possuem esses produtos."));
        return;
    }
    rememberChange(LastChange{done.id, {}, describe({}, done.changed, 0)});
    // The detail list is not fetched again: it shows the source client, whose products a copy does
    // not alter. Only the targets' marks can change.
    refreshOwnership(done.id, {});
}

}  // namespace pxr05300
