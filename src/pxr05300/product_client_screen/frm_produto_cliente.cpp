// The behaviour of the screen "Produto por Cliente": lifecycle and connection, view changes and
// detail loading, command state, the checks of a new association and its saving. Its
// definition is in frm_produto_cliente_def.cpp.

#include "product_client_screen/frm_produto_cliente.h"

#include "client_filter_dialog/frm_fil_prod_clie.h"
#include "display/inscricao.h"
#include "framework/dialogs.h"
#include "framework/grid_routines.h"
#include "framework/host_services.h"
#include "framework/masks.h"
#include "framework/routines.h"
#include "framework/show_avi.h"
#include "module/pkg_pxr05300.h"
#include "product_client_screen/historico.h"

#include <QAction>
#include <QActionGroup>
#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>

namespace pxr05300 {

namespace {

bool browsing(const ds::RecordSet& set) { return set.state() == ds::RecordSet::State::Browse; }

// Guards the entry checks and lookups, which write into the current row and may do so while it is
// a new one.
bool inserting(const ds::RecordSet& set) { return set.state() == ds::RecordSet::State::Insert; }

// The value of `field` in the current row of `set` ("" when the set is closed or empty).
QString text(const ds::RecordSet& set, const char* field)
{
    return QString::fromStdString(set.fieldByName(field).asString());
}

void setText(ds::RecordSet& set, const char* field, const std::string& value)
{
    set.fieldByName(field).setAsString(value);
}

// Loads a detail list with the server's answer. When the call fails the list is emptied
// (closed) before the error goes on, so that no row of the previous master row is ever offered
// under the new one.
template <class Answer>
void loadDetail(ds::RecordSet& detail, Answer&& answer)
{
    // The server call is made inside the try as well, so the list is closed both when the call
    // fails and when its packet cannot be loaded.
    try {
        detail.setData(answer());
    } catch (...) {
        detail.close();
        throw;
    }
}

bool isField(const QString& name, const char* field)
{
    return name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0;
}

// Alt+`key`, whatever else is held.
bool altWith(int key, Qt::KeyboardModifiers shift, Qt::Key wanted)
{
    return key == wanted && (shift & Qt::AltModifier);
}

// Moves the focus to `grid` when it can take it (enabled and shown).
void focusIfPossible(fw::DBGrid* grid)
{
    if (grid->isEnabled() && grid->isVisible())
        grid->setFocus(Qt::OtherFocusReason);
}

bool asciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Tab, Enter or Esc: the keys that move or end, which no filter of a key column swallows where
// they do nothing else.
bool movingKey(QChar c) { return c == QChar(9) || c == QChar(13) || c == QChar(27); }

// Copies `fields` of the current row of `from` into the row being entered in `into`.
void copyFields(const ds::RecordSet& from, ds::RecordSet& into, std::initializer_list<const char*> fields)
{
    for (const char* f : fields)
        into.fieldByName(f).setAsString(from.fieldByName(f).asString());
}

// The window handed to ShowAviScope; null when there are no host services.
QWidget* mainWindow()
{
    fw::HostServices* host = fw::hostServices();
    return host ? host->mainWindow() : nullptr;
}

}  // namespace

// The order matters: defineScreen makes the controls that wireEvents binds, and FormCreate opens
// the connection, whose BeforeConnect handler has to be in place by then to supply host and port.
TfrmProdutoCliente::TfrmProdutoCliente(QWidget* parent) : fw::TfrmPadraoGrid(parent)
{
    defineScreen();
    wireEvents();
    runFormCreate();
}

TfrmProdutoCliente::~TfrmProdutoCliente() = default;

void TfrmProdutoCliente::wireEvents()
{
    // Runs from Open() and Call() of this screen's own connection only (FormCreate opens it).
    netProdutoCliente.BeforeConnect = [this](fw::TNetConnection& sender) {
        netProdutoClienteBeforeConnect(sender);
    };
    // The journal's object is reached where the screen's own object was last reached.
    netAssociacoes.BeforeConnect = [this](fw::TNetConnection& sender) {
        // Read at connect time, not when the handler is set, because netProdutoCliente gets its
        // own address in its BeforeConnect.
        sender.Host = netProdutoCliente.Host;
        sender.Port = netProdutoCliente.Port;
    };

    fw::EventBinder& b = binder();
    b.bind(pgcPadrao, &fw::TCustomPageControl98::onChange,
           [this](fw::TCustomPageControl98&) { pgcPadraoChange(); });
    // The group just keeps one of the two marks set; the page change is done by the click
    // handlers. pgcPadraoChange can set the marks without running them, because setChecked does
    // not emit triggered.
    auto* views = new QActionGroup(this);
    views->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    views->addAction(mnuProdClie);
    views->addAction(mnuClieProd);
    b.connect(mnuProdClie, &QAction::triggered, [this] { mnuProdClieClick(); });
    b.connect(mnuClieProd, &QAction::triggered, [this] { mnuClieProdClick(); });
    b.connect(sbtFiltro, &QToolButton::clicked, [this] { sbtFiltroClick(); });
    b.connect(mnuFiltrar, &QAction::triggered, [this] { sbtFiltroClick(); });
    b.connect(mnuHistorico, &QAction::triggered, [this] { mnuHistoricoClick(); });
    // Rows other users added since a detail list was last shown (showChangesByOthers).
    auto othersHint = [](const ChangesByOthers& state, const ds::RecordSet& set, const char* field) {
        // The closure refers to the state and the set themselves, not to copies, so
        // showChangesByOthers needs to update the map and announce hintsChanged, nothing more.
        // Rows are matched by their key value, so a highlight follows its row wherever it stands
        // in the list.
        return [&state, &set, field](int row, int role) -> QVariant {
            const auto it = state.added.constFind(
                QString::fromStdString(std::string(set.valueAt(row, set.fieldByName(field).index()))));
            if (it == state.added.constEnd())
                return {};
            // The background role gets the highlight colour; any other role asked for gets the
            // sentence naming the user.
            if (role == Qt::BackgroundRole)
                return QColor(255, 236, 179);
            const QString who = it->isEmpty() ? QStringLiteral("outro usuário") : *it;
            return QStringLiteral("Adicionada por %1 desde a última exibição desta lista.").arg(who);
        };
    };
    dbgProdutoClie->recordSetModel()->setRowHint(
        othersHint(m_othersProdutoClie, cdsProdutoClie, "CDPRODUTO"));
    dbgCliProduto->recordSetModel()->setRowHint(othersHint(m_othersCliProduto, cdsCliProduto, "CDCLIENTE"));

    b.bind(cdsSeeClient, &ds::RecordSet::afterScroll, [this] { cdsSeeClientAfterScroll(); });
    b.bind(cdsSeeProduto, &ds::RecordSet::afterScroll, [this] { cdsSeeProdutoAfterScroll(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::beforeEdit, [this] { cdsProdutoClieBeforeEdit(); });
    b.bind(cdsCliProduto, &ds::RecordSet::beforeEdit, [this] { cdsCliProdutoBeforeEdit(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::afterCancel, [this] { cdsProdutoClieAfterCancel(); });
    b.bind(cdsCliProduto, &ds::RecordSet::afterCancel, [this] { cdsCliProdutoAfterCancel(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::beforePost, [this] { cdsProdutoClieBeforePost(); });
    b.bind(cdsCliProduto, &ds::RecordSet::beforePost, [this] { cdsCliProdutoBeforePost(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::afterPost, [this] { cdsProdutoClieAfterPost(); });
    b.bind(cdsCliProduto, &ds::RecordSet::afterPost, [this] { cdsCliProdutoAfterPost(); });
    b.bind(cdsProdutoClie, &ds::RecordSet::afterDelete, [this] { cdsProdutoClieAfterDelete(); });
    b.bind(cdsCliProduto, &ds::RecordSet::afterDelete, [this] { cdsCliProdutoAfterDelete(); });
    b.bind(dtsSeeClient, [this] { dtsSeeClientStateChange(); });

    b.bind(dbgPadrao, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgPadraoExit(); });
    b.bind(dbgPadrao, &fw::DBGrid::onEnter, [this](fw::DBGrid&) { dbgPadraoEnter(); });
    b.bind(dbgPadrao, &fw::DBGrid::onDrawColumnCell,
           [this](fw::DBGrid& grid, const QRect& rect, int col, const fw::GridColumn& column, int state) {
               dbgPadraoDrawColumnCell(grid, rect, col, column, state);
           });
    b.bind(dbgProdutoClie, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgProdutoClieExit(); });
    b.bind(dbgSeeProduto, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgSeeProdutoExit(); });
    b.bind(dbgCliProduto, &fw::DBGrid::onExit, [this](fw::DBGrid&, QWidget*) { dbgCliProdutoExit(); });
    b.bind(dbgProdutoClie, &fw::DBGrid::onColExit, [this](fw::DBGrid&) { dbgProdutoClieColExit(); });
    b.bind(dbgCliProduto, &fw::DBGrid::onColExit, [this](fw::DBGrid&) { dbgCliProdutoColExit(); });
    b.bind(dbgProdutoClie, &fw::DBGrid::onEditButtonClick,
           [this](fw::DBGrid&) { dbgProdutoClieEditButtonClick(); });
    b.bind(dbgCliProduto, &fw::DBGrid::onEditButtonClick,
           [this](fw::DBGrid&) { dbgCliProdutoEditButtonClick(); });
    b.bind(dbgSeeProduto, &fw::DBGrid::onKeyDown,
           [this](fw::DBGrid&, int& key, Qt::KeyboardModifiers shift) { dbgSeeProdutoKeyDown(key, shift); });
    b.bind(dbgSeeProduto, &fw::DBGrid::onKeyPress,
           [this](fw::DBGrid&, QChar& key) { dbgSeeProdutoKeyPress(key); });
    b.bind(dbgCliProduto, &fw::DBGrid::onKeyDown,
           [this](fw::DBGrid&, int& key, Qt::KeyboardModifiers shift) { dbgCliProdutoKeyDown(key, shift); });
    b.bind(dbgCliProduto, &fw::DBGrid::onKeyPress,
           [this](fw::DBGrid&, QChar& key) { dbgCliProdutoKeyPress(key); });
    // This grid shares the key handlers of dbgPadrao. They receive the grid as sender, since the
    // bulk keys apply to this one alone.
    b.bind(dbgProdutoClie, &fw::DBGrid::onKeyDown,
           [this](fw::DBGrid& grid, int& key, Qt::KeyboardModifiers shift) {
               dbgPadraoKeyDown(grid, key, shift);
           });
    b.bind(dbgProdutoClie, &fw::DBGrid::onKeyPress,
           [this](fw::DBGrid& grid, QChar& key) { dbgPadraoKeyPress(grid, key); });

    b.connect(mnuColar, &QAction::triggered, [this] { mnuColarClick(); });
    b.connect(mnuAdicionarFiltrados, &QAction::triggered, [this] { mnuAdicionarFiltradosClick(); });
    b.connect(mnuCopiarProdutos, &QAction::triggered, [this] { mnuCopiarProdutosClick(); });
    b.connect(mnuDesfazer, &QAction::triggered, [this] { mnuDesfazerClick(); });
    // The button and the menu command run the same handler, so their behaviour cannot drift apart.
    b.connect(btnDesfazer, &QPushButton::clicked, [this] { mnuDesfazerClick(); });
}

// --- Lifecycle and connection ---------------------------------------------------------------

void TfrmProdutoCliente::FormCreate()
{
    fw::TfrmPadraoGrid::FormCreate();

    {
        // The inner block ends the progress display as soon as the connection attempt is over,
        // before the masks are read.
        fw::ShowAviScope avi(mainWindow(), 0);
        netProdutoCliente.Open();  // ThrowException off: a failure is shown once, not thrown
    }

    // Inscription masks for the (still empty) type of each set; product-code masks. A bad mask
    // setting is shown once and its fields keep the plain mask.
    fw::MaskSettingCheck masks;
    const QString inscricao = QCoreApplication::translate("TfrmProdutoCliente", "inscrição");
    for (ds::RecordSet* set : {&cdsSeeClient, &cdsCliProduto, &qryPesqCliente.Query()}) {
        const QString type = QString::fromStdString(set->fieldByName("IDTPIJURCLIE").asString());
        set->fieldByName("NRINSJURCLIE").setEditMask(masks.use(fw::PictPess(type), inscricao).toStdString());
    }
    const QString produto = QCoreApplication::translate("TfrmProdutoCliente", "código de produto");
    for (ds::RecordSet* set : {&cdsProdutoClie, &cdsPesqProduto, &cdsSeeProduto})
        set->fieldByName("CDARVPROD").setEditMask(masks.use(fw::DBPict(0), produto).toStdString());

    cdsProdutoClie.fieldByName("CDARVPROD").setTag(1);
    cdsProdutoClie.fieldByName("NMPRODUTO").setTag(1);
    cdsCliProduto.fieldByName("NMFANTCLIE").setTag(1);

    setInitialControl(dbgPadrao);

    if (ds::RecordSet* set = dtsPadrao.dataSet())
        set->close();
    // dtsPadrao is the source the base form's commands work on. It starts on the products of a
    // client and pgcPadraoChange points it at the other detail set when the view changes.
    dtsPadrao.setDataSet(&cdsProdutoClie);
}

void TfrmProdutoCliente::FormActivate()
{
    fw::TfrmPadraoGrid::FormActivate();
    // A row being entered is neither replaced by a filter nor dropped by a view change.
    if (dtsPadrao.entering())
        return;
    // The dialog runs its own event loop, in which this screen can be destroyed; after it returns
    // no member may be touched until the pointer has been tested.
    QPointer<TfrmProdutoCliente> self(this);
    // BotoesCliProduto disables this button in the clients-by-product view, so activating the
    // screen there asks for a filter first and then goes on to the client view below.
    if (!sbtFiltro->isEnabled()) {
        CriaFilProdClie();
        if (!self)
            return;  // destroyed while the dialog was open
    }
    // When the client view is already showing, its lists are left as they are; pgcPadraoChange
    // would close and reload the detail.
    if (pgcPadrao->isEnabled() && pgcPadrao->activePage() != tshPadrao) {
        pgcPadrao->SetActivePage(tshPadrao);
        pgcPadraoChange();  // selecting the page from code is no view change of its own
    }
    update();
}

void TfrmProdutoCliente::FormClose(CloseAction& action)
{
    fw::TfrmPadraoGrid::FormClose(action);
    // Closing does not end the use of the screen: a connection re-opens itself at the next call.
    netProdutoCliente.Close();
    netAssociacoes.Close();
}

// Tells the user what others changed in this list since it was last shown for the same master row.
// A mark per master key holds the last journal sequence seen; the journal is read from there on,
// reduced to the last change of each pair and compared with the rows now in the list. Call it
// after the detail has been loaded, as it compares against those rows.
void TfrmProdutoCliente::showChangesByOthers(ds::RecordSet& detail)
{
    namespace as = contracts::associacoes;
    // The set is recognised by its address; whatever is not cdsProdutoClie is treated as
    // cdsCliProduto.
    const bool produtoClie = &detail == &cdsProdutoClie;
    ChangesByOthers& state = produtoClie ? m_othersProdutoClie : m_othersCliProduto;
    QLabel* status = produtoClie ? lblAlteracoesClie : lblAlteracoesProd;
    ds::RecordSet& master = produtoClie ? cdsSeeClient : cdsSeeProduto;
    const char* detailField = produtoClie ? "CDPRODUTO" : "CDCLIENTE";
    // Cleared before anything can return or throw, so no highlight or note of the previous master
    // row remains.
    state.added.clear();
    status->clear();
    status->hide();
    // The destructor repaints the grid on every way out, the early returns and exceptions
    // included, and by then the new state is in place.
    struct Repaint {
        fw::DBGrid* grid;
        ~Repaint() { grid->recordSetModel()->hintsChanged(); }
    } repaint{produtoClie ? dbgProdutoClie : dbgCliProduto};
    // An empty key means there is no master row, and so no mark to look up and nothing to ask the
    // server.
    const QString key = master.active() && !master.isEmpty()
        ? text(master, produtoClie ? "CDCLIENTE" : "CDPRODUTO")
        : QString();
    if (key.isEmpty() || !detail.active())
        return;
    const auto known = state.marks.constFind(key);
    // Empty when this master row has not been shown before, which is different from the mark "0"
    // of a row shown with no history.
    const QString since = known == state.marks.constEnd() ? QString() : *known;
    // The last change of each pair since the mark (detail key -> operation, user, and whether
    // the server counts it as this desktop's own: IDPROPRIO), read page by page: a change of
    // more rows than one answer holds is read to its end.
    struct LastOf {
        QString op;
        QString user;
        bool own = false;
    };
    QHash<QString, LastOf> last;
    // "0" serves a master row without any history: it is stored as the mark, so the next showing
    // asks for changes after 0 and finds even the very first one.
    QString newest = since.isEmpty() ? QStringLiteral("0") : since;
    try {
        for (;;) {
            // With the mark 40 the first call asks for changes after 40; if that page is full and
            // ends at 90, the next one asks for changes after 90.
            const QString after = since.isEmpty() ? since : newest;  // empty: the newest row only
            const ds::Table rows = produtoClie ? rdmAssociacoes.AlteracoesCliente(key, after)
                                               : rdmAssociacoes.AlteracoesProduto(key, after);
            // The columns are found by name because the two answers are read by the same code and
            // differ in the column of the other side, detailField.
            const int seq = rows.indexOf("NRSEQHIST"), op = rows.indexOf("IDOPERACAO"),
                      user = rows.indexOf("NMUSUARIO"), own = rows.indexOf("IDPROPRIO"),
                      other = rows.indexOf(detailField);
            auto at = [&](std::size_t r, int c) {
                return QString::fromStdString(std::string(rows.at(r, std::size_t(c))));
            };
            // Inserting replaces an earlier entry for the same key, so the latest change wins: a
            // product added by one user and then removed by another is kept as removed. This
            // relies on the rows coming in ascending sequence, as does the line below.
            for (std::size_t r = 0; r < rows.rowCount(); ++r)
                last.insert(at(r, other), {at(r, op), at(r, user), at(r, own) == QLatin1String("S")});
            // An empty page leaves the mark where it was.
            if (rows.rowCount() > 0)
                newest = at(rows.rowCount() - 1, seq);
            // A full page may have a successor, so one more call is made; if the history ended
            // exactly there, that call returns no rows and the loop stops. On a first showing a
            // single call is enough.
            if (since.isEmpty() || rows.rowCount() < as::HistoryRows)
                break;
        }
    } catch (const ds::Abort&) {
        // An Abort goes on to the caller. Other failures become a note beside the list, because
        // the list itself has been loaded and can be used without this comparison.
        throw;
    } catch (const std::exception& e) {
        // The mark is not moved on this path, so the next showing covers the same changes again.
        status->setText(QStringLiteral("Não foi possível saber o que outros usuários alteraram: ")
                        + QString::fromStdString(e.what()));
        status->show();
        return;
    }
    // Moved once the whole history has been read, so a failure on a later page cannot skip changes
    // that were not shown.
    state.marks.insert(key, newest);
    if (since.isEmpty())
        return;  // the first showing of this master row: nothing to compare with

    // The keys now in the list, used to check the journal against what the user really sees.
    QSet<QString> present;
    const int keyCol = detail.fieldByName(detailField).index();
    for (int r = 0; r < detail.recordCount(); ++r)
        present.insert(QString::fromStdString(std::string(detail.valueAt(r, keyCol))));
    int removed = 0;
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        // The last change decides: a pair that another user added and this desktop then removed
        // counts as own and is not reported.
        if (it->own)
            continue;
        // An addition is reported when its row is in the list, as there must be a row to
        // highlight, and a removal when the row is gone.
        if (it->op == QLatin1String(as::JournalAdded) && present.contains(it.key()))
            state.added.insert(it.key(), it->user);
        else if (it->op == QLatin1String(as::JournalRemoved) && !present.contains(it.key()))
            ++removed;
    }
    // Two additions and one removal read "Desde a última exibição: 2 adicionadas (destacadas) e 1
    // removida por outros usuários."
    QStringList parts;
    if (const auto n = state.added.size())
        parts << (n == 1 ? QStringLiteral("1 adicionada (destacada)")
                         : QStringLiteral("%1 adicionadas (destacadas)").arg(n));
    if (removed)
        parts << (removed == 1 ? QStringLiteral("1 removida") : QStringLiteral("%1 removidas").arg(removed));
    if (parts.isEmpty())
        return;
    status->setText(QStringLiteral("Desde a última exibição: %1 por outros usuários.")
                        .arg(parts.join(QStringLiteral(" e "))));
    status->show();
}

void TfrmProdutoCliente::mnuHistoricoClick()
{
    // The view showing decides whose history is opened, whichever grid has the focus.
    const bool first = pgcPadrao->activePage() == tshPadrao;
    ds::RecordSet& master = first ? cdsSeeClient : cdsSeeProduto;
    if (!master.active() || master.isEmpty())
        return;
    if (first) {
        // The answer is fetched before the window is opened, so a failing call shows its error and
        // no empty history.
        const ds::Table answer = rdmAssociacoes.HistoricoCliente(text(master, "CDCLIENTE"));
        showHistorico(this, text(master, "NMFANTCLIE"), historicoLines(answer, HistoricoDe::Cliente));
    } else {
        const ds::Table answer = rdmAssociacoes.HistoricoProduto(text(master, "CDPRODUTO"));
        showHistorico(this, text(master, "CDARVPROD") + " " + text(master, "NMPRODUTO"),
                      historicoLines(answer, HistoricoDe::Produto));
    }
}

void TfrmProdutoCliente::netProdutoClienteBeforeConnect(fw::TNetConnection& sender)
{
    // Both are set at each connect, so a connection opened again takes the address valid at that
    // moment.
    sender.Host = fw::WebURL();
    sender.Port = fw::WebPort();
}

void TfrmProdutoCliente::sbtIncluirClick()
{
    // An association needs a master row: without one there is nothing to insert for.
    const bool first = pgcPadrao->activePage() == tshPadrao;
    if ((first ? cdsSeeClient : cdsSeeProduto).isEmpty())
        return;
    // The base form's insert command runs first; then the cursor goes to the key column, because
    // leaving that column is what looks the code up and fills in the rest of the row.
    fw::TfrmPadraoGrid::sbtIncluirClick();
    fw::DBGrid* grid = first ? dbgProdutoClie : dbgCliProduto;
    const int col =
        fw::IndiceCol(*grid, first ? QStringLiteral("CDARVPROD") : QStringLiteral("NRINSJURCLIE"));
    grid->setFocus(Qt::OtherFocusReason);
    if (col >= 0)
        grid->setSelectedIndex(col);
}

void TfrmProdutoCliente::sbtFiltroClick()
{
    // The screen can be destroyed while the modal dialog is open, so it is tested before its
    // members are used.
    QPointer<TfrmProdutoCliente> self(this);
    CriaFilProdClie();
    // The filter may have left no client, and the product grid is of no use without one.
    if (self)
        dbgProdutoClie->setEnabled(!cdsSeeClient.isEmpty());
}

void TfrmProdutoCliente::dbgPadraoEnter()
{
    // While a product row is being entered the filter stays locked, because a new client list
    // would replace the products under it.
    if (!dtsProdutoClie.entering())
        sbtFiltro->setEnabled(true);
}

// --- Ownership marks and verification -------------------------------------------------------

void TfrmProdutoCliente::dbgPadraoDrawColumnCell(fw::DBGrid& sender, const QRect& rect, int,
                                                 const fw::GridColumn& column, int)
{
    // The canvas is there just while the grid paints.
    QPainter* canvas = sender.canvas();
    if (!canvas)
        return;
    if (!cdsSeeClient.isEmpty()
        && column.fieldName.compare(QLatin1String("IDPOSSUI"), Qt::CaseInsensitive) == 0) {
        // An empty mark means a client without products, the same reading as in showClientCounts;
        // such a client gets the alert glyph. While the grid paints, text() reads the painted row,
        // not the current one.
        const bool possui = !fw::EmptyString(text(cdsSeeClient, "IDPOSSUI"));
        canvas->fillRect(rect, canvas->brush());  // the value the grid painted stays hidden
        fw::InsereImagem(sender, rect, possui ? m_glyphNone : m_glyphAlerta, 0x8080);
    }
    if (column.fieldName.compare(QLatin1String("NRINSJURCLIE"), Qt::CaseInsensitive) == 0) {
        // Number and type are formatted by the rule the other lists use. The cell is filled first,
        // so the text painted by the grid does not show through under the new one.
        const QString shown =
            display::FormatInscricao(text(cdsSeeClient, "NRINSJURCLIE"), text(cdsSeeClient, "IDTPIJURCLIE"));
        canvas->fillRect(rect, canvas->brush());
        canvas->drawText(rect.adjusted(3, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    }
}

void TfrmProdutoCliente::sbtVerificarClick()
{
    // The list to reload is the one holding the focus, so the focus is read before anything is
    // loaded.
    QWidget* focus = ActiveControl();
    if (focus == dbgProdutoClie) {
        cdsProdutoClie.setData(rdmProdutoCliente.GetProdutoClie(text(cdsSeeClient, "CDCLIENTE")));
        // A reload counts as a new showing: what others changed since the last one is marked here
        // as well, and the mark moves on.
        showChangesByOthers(cdsProdutoClie);
    } else if (focus == dbgPadrao) {
        // The applied filter again: whatever was changed in the dialog and abandoned is undone
        // first, so the filter stored after the call is the one the user applied.
        TfrmFilProdClie* dialog = FilProdClie();
        dialog->restoreFromFiltro();
        // Runs the confirm handler as if the button had been clicked, without showing the dialog.
        dialog->sbtConfirmaClick(dialog->sbtConfirma);
        dbgProdutoClie->setEnabled(!cdsSeeClient.isEmpty());
    } else if (focus == dbgSeeProduto) {
        cdsSeeProduto.setData(rdmProdutoCliente.GetProduto(fw::FiliProc()));
    } else {
        // Reached with the focus on dbgCliProduto or on anything that is not one of the three
        // grids tested above.
        cdsCliProduto.setData(rdmProdutoCliente.GetCliProduto(text(cdsSeeProduto, "CDPRODUTO")));
        showChangesByOthers(cdsCliProduto);
    }
}

// The set is given an empty table with its own field layout instead of being closed, so it stays
// open. Once it is empty, a further call does nothing.
void TfrmProdutoCliente::emptyProdutoClieWithoutClient()
{
    // A client list loaded empty makes no client current, so no after-scroll replaces the
    // products of the client shown before: empty them, leaving nothing to delete.
    if (cdsSeeClient.active() && cdsSeeClient.isEmpty() && cdsProdutoClie.active()
        && !cdsProdutoClie.isEmpty())
        cdsProdutoClie.setData(ds::Table(cdsProdutoClie.fieldDescs()));
}

// --- View switching and detail loading ------------------------------------------------------

void TfrmProdutoCliente::pgcPadraoChange()
{
    // The title's field is cleared before the sets change, so the label does not look for
    // NMFANTCLIE in the product list or for NMPRODUTO in the client list. It is set again when the
    // commands and the source state are worked out.
    dblTitulo->setDataField(QString());
    if (ds::RecordSet* left = dtsPadrao.dataSet()) {
        // Editors are cancelled before the set closes, so that no half-typed value is written to a
        // row that is going away.
        cancelEditors(left);
        left->close();  // a row still being entered is dropped, not saved
    }
    const bool first = pgcPadrao->activePage() == tshPadrao;
    mnuProdClie->setChecked(first);
    mnuClieProd->setChecked(!first);
    if (first) {
        // The source is switched before the load, so that the state changes caused by loading are
        // judged for the new detail set.
        dtsPadrao.setDataSet(&cdsProdutoClie);
        // With no client list open or an empty one the code is "", and the server is still asked,
        // which leaves an open detail list.
        const QString cdCliente = text(cdsSeeClient, "CDCLIENTE");
        loadDetail(cdsProdutoClie, [&] { return rdmProdutoCliente.GetProdutoClie(cdCliente); });
        showChangesByOthers(cdsProdutoClie);
        dbgProdutoClie->setEnabled(!cdsSeeClient.isEmpty());
    } else {
        dtsPadrao.setDataSet(&cdsCliProduto);
        // The product list is read anew whenever this view is entered, whereas the client list
        // keeps the answer of the applied filter.
        cdsSeeProduto.setData(rdmProdutoCliente.GetProduto(fw::FiliProc()));
        const QString cdProduto = text(cdsSeeProduto, "CDPRODUTO");
        loadDetail(cdsCliProduto, [&] { return rdmProdutoCliente.GetCliProduto(cdProduto); });
        showChangesByOthers(cdsCliProduto);
        dbgCliProduto->setEnabled(!cdsSeeProduto.isEmpty());
    }
    // Both can be called here: each returns at once unless its own view is the active one.
    BotoesProdutoCli();
    BotoesCliProduto();
}

// Moving in the client list replaces the products. If the server call fails, loadDetail has closed
// the list and the error leaves here, so neither the comparison nor the command update runs.
void TfrmProdutoCliente::cdsSeeClientAfterScroll()
{
    const QString cdCliente = text(cdsSeeClient, "CDCLIENTE");
    loadDetail(cdsProdutoClie, [&] { return rdmProdutoCliente.GetProdutoClie(cdCliente); });
    showChangesByOthers(cdsProdutoClie);
    BotoesProdutoCli();
}

void TfrmProdutoCliente::cdsSeeProdutoAfterScroll()
{
    const QString cdProduto = text(cdsSeeProduto, "CDPRODUTO");
    // As with clients, the list is loaded before the comparison, which needs the rows of the new
    // product.
    loadDetail(cdsCliProduto, [&] { return rdmProdutoCliente.GetCliProduto(cdProduto); });
    showChangesByOthers(cdsCliProduto);
}

void TfrmProdutoCliente::mnuProdClieClick()
{
    // Choosing the current view again must not run the change, which would drop a row being
    // entered and reload the list.
    if (pgcPadrao->activePage() == tshPadrao)
        return;
    pgcPadrao->SetActivePage(tshPadrao);
    pgcPadraoChange();
}

void TfrmProdutoCliente::mnuClieProdClick()
{
    // The same guard as in mnuProdClieClick.
    if (pgcPadrao->activePage() == tshCliProduto)
        return;
    pgcPadrao->SetActivePage(tshCliProduto);
    pgcPadraoChange();
}

// --- Command state --------------------------------------------------------------------------

void TfrmProdutoCliente::BotoesProdutoCli()
{
    if (pgcPadrao->activePage() != tshPadrao)
        return;
    // The commands follow the focused grid: the client list can be searched and verified, the
    // product list can also be changed. With the focus elsewhere these commands keep the state
    // they had, apart from the two rules below.
    QWidget* focus = ActiveControl();
    const bool onClients = focus == dbgPadrao;
    const bool onProducts = focus == dbgProdutoClie;
    // Whatever holds the focus: associations are never edited, and none is inserted without a
    // client (the base form's own rules would allow both).
    mnuAlterar->setEnabled(false);
    if (cdsSeeClient.isEmpty())
        mnuIncluir->setEnabled(false);
    if (onClients) {
        mnuIncluir->setEnabled(false);
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(false);
        mnuGravar->setEnabled(false);
        mnuCancelar->setEnabled(false);
        mnuProcurar->setEnabled(dtsSeeClient.ready());
        mnuVerificar->setEnabled(dtsSeeClient.ready());
    } else if (onProducts) {
        // A closed product list, as a failed load leaves it, still permits an insert as long as
        // there is a client.
        const bool closedOrBrowsing = !cdsProdutoClie.active() || browsing(cdsProdutoClie);
        // In this view both sources stand for the same set, so either of them reporting an entry
        // enables saving and cancelling.
        const bool entering = dtsProdutoClie.entering() || dtsPadrao.entering();
        mnuIncluir->setEnabled(closedOrBrowsing && !cdsSeeClient.isEmpty());
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(dtsProdutoClie.ready());
        mnuGravar->setEnabled(entering);
        mnuCancelar->setEnabled(entering);
        mnuProcurar->setEnabled(dtsProdutoClie.ready());
        mnuVerificar->setEnabled(dtsProdutoClie.ready());
    }
    // The navigator and the label follow the client list whatever holds the focus (also after
    // a return to this view from the tab bar or the menu).
    dbnPadrao->setDataSource(&dtsSeeClient);
    dbnPadrao->setEnabled(dtsSeeClient.ready());
    // The field is emptied, the source changed and the field named again, in that order, so the
    // name is not looked up in the old source's set. When the source is already right and the
    // focus is elsewhere, the label is left alone.
    if (dblTitulo->dataSource() != &dtsSeeClient || onClients) {
        dblTitulo->setDataField(QString());
        dblTitulo->setDataSource(&dtsSeeClient);
        dblTitulo->setDataField(QStringLiteral("NMFANTCLIE"));
    }
    // Applying a filter loads new clients and with them new products, which would discard the row
    // being entered.
    const bool filtro = !dtsProdutoClie.entering();
    mnuFiltrar->setEnabled(filtro);
    sbtFiltro->setEnabled(filtro);
    BotoesLote();
}

void TfrmProdutoCliente::BotoesCliProduto()
{
    if (pgcPadrao->activePage() != tshCliProduto)
        return;
    // The product list is a read-only master here. Focus anywhere else in this view is treated as
    // being on the clients of the product.
    if (ActiveControl() == dbgSeeProduto) {
        mnuIncluir->setEnabled(false);
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(false);
        mnuGravar->setEnabled(false);
        mnuCancelar->setEnabled(false);
        mnuProcurar->setEnabled(dtsSeeProduto.ready());
        mnuVerificar->setEnabled(dtsSeeProduto.ready());
    } else {
        // Unlike the product grid's rule, a closed list does not permit an insert here; it must be
        // open and browsing.
        mnuIncluir->setEnabled(browsing(cdsCliProduto));
        mnuAlterar->setEnabled(false);
        mnuExcluir->setEnabled(dtsCliProduto.ready());
        mnuGravar->setEnabled(dtsCliProduto.entering());
        mnuCancelar->setEnabled(dtsCliProduto.entering());
        mnuProcurar->setEnabled(dtsCliProduto.ready());
        mnuVerificar->setEnabled(dtsCliProduto.ready());
    }
    dbnPadrao->setDataSource(&dtsSeeProduto);
    dbnPadrao->setEnabled(dtsSeeProduto.ready());
    // Just the source is set here; dtsPadraoStateChange names the field, NMPRODUTO, for this view.
    dblTitulo->setDataSource(&dtsSeeProduto);
    // The filter selects clients for the other view's master list, so it is locked here.
    mnuFiltrar->setEnabled(false);
    sbtFiltro->setEnabled(false);
    BotoesLote();
}

void TfrmProdutoCliente::setKeyColumnButtons(bool produtoClie, bool cliProduto)
{
    // IndiceCol gives a negative index for a column the grid does not have, and that grid is then
    // left as it is.
    const int cdArvProd = fw::IndiceCol(*dbgProdutoClie, QStringLiteral("CDARVPROD"));
    const int nrInsJur = fw::IndiceCol(*dbgCliProduto, QStringLiteral("NRINSJURCLIE"));
    if (cdArvProd >= 0)
        dbgProdutoClie->setColumnButton(cdArvProd, produtoClie);
    if (nrInsJur >= 0)
        dbgCliProduto->setColumnButton(nrInsJur, cliProduto);
}

void TfrmProdutoCliente::dtsPadraoStateChange(ds::DataSource& sender)
{
    // The base form sets the commands by its general rules first; the two calls after it then
    // correct them for this screen. In the reverse order the base rules would win and allow edits.
    fw::TfrmPadraoGrid::dtsPadraoStateChange(sender);
    BotoesCliProduto();
    BotoesProdutoCli();
    const bool first = pgcPadrao->activePage() == tshPadrao;
    // With no entry under way both pages can be reached. During an entry the other page is
    // disabled, since changing the view would drop the row, and the lookup button appears in the
    // key column of the grid being filled.
    if (!dtsPadrao.entering()) {
        tshPadrao->setEnabled(true);
        tshCliProduto->setEnabled(true);
        setKeyColumnButtons(false, false);
    } else if (first) {
        tshCliProduto->setEnabled(false);
        tshPadrao->setEnabled(true);
        setKeyColumnButtons(true, false);
    } else {
        tshCliProduto->setEnabled(true);
        tshPadrao->setEnabled(false);
        setKeyColumnButtons(false, true);
    }
    // isEnabledTo looks at the page's state up to the page control and leaves out the windows
    // above it, so a form disabled behind a modal dialog does not lock the menu entries.
    mnuProdClie->setEnabled(tshPadrao->isEnabledTo(pgcPadrao));
    mnuClieProd->setEnabled(tshCliProduto->isEnabledTo(pgcPadrao));
    // Names the title's field again after pgcPadraoChange has cleared it.
    if (dtsSeeClient.dataSet() == &cdsSeeClient && first)
        dblTitulo->setDataField(QStringLiteral("NMFANTCLIE"));
    if (dtsSeeProduto.dataSet() == &cdsSeeProduto && !first)
        dblTitulo->setDataField(QStringLiteral("NMPRODUTO"));
}

void TfrmProdutoCliente::dtsSeeClientStateChange()
{
    // Comes first, because the command state worked out next depends on whether any products are
    // left.
    emptyProdutoClieWithoutClient();
    BotoesProdutoCli();
    showClientCounts();
}

void TfrmProdutoCliente::showClientCounts()
{
    if (!cdsSeeClient.active()) {
        lblClientes->hide();
        return;
    }
    const int possui = cdsSeeClient.fieldByName("IDPOSSUI").index();
    int sem = 0;
    // Values are read by row number, without moving the current row; a move would run the
    // after-scroll handler and load products from the server for each client.
    for (int r = 0; r < cdsSeeClient.recordCount(); ++r)
        sem += cdsSeeClient.valueAt(r, possui).empty() ? 1 : 0;
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const int n = cdsSeeClient.recordCount();
    // Three clients of whom one has an empty IDPOSSUI read "3 clientes, 1 sem produtos".
    lblClientes->setText(QStringLiteral("%1 %2, %3 sem produtos")
                             .arg(br.toString(n),
                                  n == 1 ? QStringLiteral("cliente") : QStringLiteral("clientes"),
                                  br.toString(sem)));
    lblClientes->show();
}

// The commands depend on which grid holds the focus, so they are worked out again when a grid is
// left; the three handlers below do the same for their view.
void TfrmProdutoCliente::dbgPadraoExit() { BotoesProdutoCli(); }

void TfrmProdutoCliente::dbgProdutoClieExit() { BotoesProdutoCli(); }

void TfrmProdutoCliente::dbgSeeProdutoExit() { BotoesCliProduto(); }

void TfrmProdutoCliente::dbgCliProdutoExit() { BotoesCliProduto(); }

void TfrmProdutoCliente::cdsProdutoClieAfterCancel() { BotoesProdutoCli(); }

void TfrmProdutoCliente::cdsCliProdutoAfterCancel() { BotoesCliProduto(); }

void TfrmProdutoCliente::cdsProdutoClieBeforeEdit()
{
    // The exception stops the change to edit state without a message, so typing in an existing row
    // has no effect.
    throw ds::Abort();  // a stored association is never changed, only deleted
}

void TfrmProdutoCliente::cdsCliProdutoBeforeEdit() { throw ds::Abort(); }

// --- Entry checks ---------------------------------------------------------------------------

void TfrmProdutoCliente::reportKey(const char* key)
{
    // Control does not come back from here. Callers rely on that and read the looked-up row right
    // after the call, with no else branch.
    fw::MensErro(msgPadrao.Msg(QString::fromLatin1(key)), true);
    throw ds::Abort();  // MensErro raises already; this only states it
}

void TfrmProdutoCliente::focusKeyColumn(fw::DBGrid* grid, const char* field)
{
    grid->setFocus(Qt::OtherFocusReason);
    const int col = fw::IndiceCol(*grid, QString::fromLatin1(field));
    if (col >= 0)
        grid->setSelectedIndex(col);
}

// Checks the code typed for a new product row and completes the row from the server's answer. It
// runs when the code column is left, where an empty code is accepted, and again before posting,
// where boObrigatorio is true and an empty code is refused.
void TfrmProdutoCliente::Vd_CdProdutoClie(bool boObrigatorio)
{
    namespace msg = produto_cliente::msg;
    // Stored rows are not checked: they cannot be edited, and the lookup would write into them.
    if (!inserting(cdsProdutoClie))
        return;
    try {
        const QString cdArvProd = text(cdsProdutoClie, "CDARVPROD");
        if (fw::EmptyString(cdArvProd)) {
            if (boObrigatorio)
                reportKey(msg::ProdutoDinf);
            return;
        }
        cdsPesqProduto.setData(rdmProdutoCliente.GetPesqProduto(cdArvProd, fw::FiliProc()));
        if (cdsPesqProduto.isEmpty())
            reportKey(msg::ProdutoNcad);
        // The name and the internal key are taken before the duplicate check, which needs
        // CDPRODUTO rather than the typed code.
        setText(cdsProdutoClie, "NMPRODUTO", cdsPesqProduto.fieldByName("NMPRODUTO").asString());
        setText(cdsProdutoClie, "CDPRODUTO", cdsPesqProduto.fieldByName("CDPRODUTO").asString());
        // Any row in the answer means the pair is already stored. Asking the server also catches
        // an association that another user added after this list was loaded.
        cdsVCdCliProduto.setData(rdmProdutoCliente.GetVCdCliProduto(text(cdsSeeClient, "CDCLIENTE"),
                                                                    text(cdsProdutoClie, "CDPRODUTO")));
        if (!cdsVCdCliProduto.isEmpty())
            reportKey(msg::ProdClieJcad);  // the product's name stays in the row
    } catch (...) {
        // Whatever went wrong, a refused code or a failed call, the cursor returns to the code.
        // Throwing again keeps the column from being left or the row from being posted.
        focusKeyColumn(dbgProdutoClie, "CDARVPROD");
        throw;
    }
}

// The counterpart of Vd_CdProdutoClie for a client entered by inscription, with the same two
// moments of use. The client is found through the query qryPesqCliente instead of a server method.
void TfrmProdutoCliente::Vd_CdCliProduto(bool boObrigatorio)
{
    namespace msg = produto_cliente::msg;
    if (!inserting(cdsCliProduto))
        return;
    try {
        const QString nrInsJur = text(cdsCliProduto, "NRINSJURCLIE");
        if (fw::EmptyString(nrInsJur)) {
            if (boObrigatorio)
                reportKey(msg::CliProdutoDeve);
            return;
        }
        // Posting from another column: leaving the inscription column has checked it already.
        if (boObrigatorio && !isField(dbgCliProduto->selectedFieldName(), "NRINSJURCLIE"))
            return;
        // The query is closed before its parameters change, so that Open runs it again with the
        // new number. It takes either a number or the second parameter; the lookup button sets
        // them the other way round.
        qryPesqCliente.Close();
        qryPesqCliente.ParamByName(QStringLiteral("P_NRINSJURCLIE")).setAsString(nrInsJur);
        qryPesqCliente.ParamByName(QStringLiteral("P_TNRINSJURCLIE")).Clear();
        qryPesqCliente.Open();
        const ds::RecordSet& cliente = qryPesqCliente.Query();
        if (cliente.isEmpty())
            reportKey(msg::CliProdutoNc);
        setText(cdsCliProduto, "NMFANTCLIE", cliente.fieldByName("NMFANTCLIE").asString());
        setText(cdsCliProduto, "CDCLIENTE", cliente.fieldByName("CDCLIENTE").asString());
        // The type is copied along with the number because the display mask is chosen by the type
        // in the same row.
        setText(cdsCliProduto, "IDTPIJURCLIE", cliente.fieldByName("IDTPIJURCLIE").asString());
        // The number as stored for the client replaces what was typed.
        setText(cdsCliProduto, "NRINSJURCLIE", cliente.fieldByName("NRINSJURCLIE").asString());
        cdsVCdCliProduto.setData(rdmProdutoCliente.GetVCdCliProduto(text(cdsCliProduto, "CDCLIENTE"),
                                                                    text(cdsSeeProduto, "CDPRODUTO")));
        if (!cdsVCdCliProduto.isEmpty()) {
            // The name is taken out again before the refusal, whereas the product check leaves it
            // in the row.
            cdsCliProduto.fieldByName("NMFANTCLIE").clear();
            reportKey(msg::ClieProdutoJc);
        }
    } catch (...) {
        focusKeyColumn(dbgCliProduto, "NRINSJURCLIE");
        throw;
    }
}

void TfrmProdutoCliente::dbgProdutoClieColExit()
{
    // The selected column is still the one being left, so the server is asked when the key column
    // is left and not for the others.
    if (isField(dbgProdutoClie->selectedFieldName(), "CDARVPROD"))
        Vd_CdProdutoClie(false);
}

void TfrmProdutoCliente::dbgCliProdutoColExit()
{
    if (isField(dbgCliProduto->selectedFieldName(), "NRINSJURCLIE"))
        Vd_CdCliProduto(false);
}

void TfrmProdutoCliente::cdsProdutoClieBeforePost()
{
    // The check comes first: when it refuses, it throws, the post stops and the key of the client
    // is not filled in.
    Vd_CdProdutoClie(true);
    setText(cdsProdutoClie, "CDCLIENTE", cdsSeeClient.fieldByName("CDCLIENTE").asString());
}

void TfrmProdutoCliente::cdsCliProdutoBeforePost()
{
    // As in the product view: check first, then take the other half of the pair from the master
    // row.
    Vd_CdCliProduto(true);
    setText(cdsCliProduto, "CDPRODUTO", cdsSeeProduto.fieldByName("CDPRODUTO").asString());
}

// --- Saving and deleting --------------------------------------------------------------------

bool TfrmProdutoCliente::saveChanges(ds::RecordSet& set, SaveMethod save, const char* textKey)
{
    // An empty change log means there is nothing to send; false tells the caller that no reload is
    // needed.
    if (set.changeCount() <= 0)
        return false;
    // Declared outside the try because refreshOwnership needs the rows after the save.
    QList<AssocChange> rows;
    try {
        // Deletions pass no text key and so show the progress without a caption.
        const QString caption = textKey ? msgPadrao.Msg(QString::fromLatin1(textKey)) : QString();
        fw::ShowAviScope avi(mainWindow(), 1, caption);
        // The delta is taken before the log is merged; afterwards the set no longer knows what was
        // changed.
        const ds::Delta delta = set.delta();
        (rdmProdutoCliente.*save)(delta);
        rows = changesOf(delta);
        rememberChange(LastChange{QString(), rows, QString()});
    } catch (...) {
        set.cancelUpdates();  // a row just inserted goes, a row just deleted comes back
        throw;
    }
    // Reached after the server has accepted the rows. Merging empties the log, so the next save
    // does not send them a second time.
    set.mergeChangeLog();
    refreshOwnership(QString(), rows);
    return true;
}

void TfrmProdutoCliente::cdsProdutoClieAfterPost()
{
    // After a successful save the list is read again, which also brings in what others stored
    // meanwhile. The comparison follows the reload and moves the mark past this desktop's own
    // change, which it does not report.
    if (saveChanges(cdsProdutoClie, &RdmProdutoCliente::SetProdutoClie, produto_cliente::msg::SetAtualiza)) {
        cdsProdutoClie.setData(rdmProdutoCliente.GetProdutoClie(text(cdsSeeClient, "CDCLIENTE")));
        showChangesByOthers(cdsProdutoClie);
    }
}

void TfrmProdutoCliente::cdsProdutoClieAfterDelete()
{
    // The row has already left the local set here; if the server refuses the deletion, saveChanges
    // brings it back and the error skips the reload.
    if (saveChanges(cdsProdutoClie, &RdmProdutoCliente::SetProdutoClie, nullptr)) {
        cdsProdutoClie.setData(rdmProdutoCliente.GetProdutoClie(text(cdsSeeClient, "CDCLIENTE")));
        showChangesByOthers(cdsProdutoClie);
    }
}

void TfrmProdutoCliente::cdsCliProdutoAfterPost()
{
    // The same course as in the other view, with the delta going to SetCliProduto and the reload
    // made by product.
    if (saveChanges(cdsCliProduto, &RdmProdutoCliente::SetCliProduto, produto_cliente::msg::SetAtualiza)) {
        cdsCliProduto.setData(rdmProdutoCliente.GetCliProduto(text(cdsSeeProduto, "CDPRODUTO")));
        showChangesByOthers(cdsCliProduto);
    }
}

void TfrmProdutoCliente::cdsCliProdutoAfterDelete()
{
    if (saveChanges(cdsCliProduto, &RdmProdutoCliente::SetCliProduto, nullptr)) {
        cdsCliProduto.setData(rdmProdutoCliente.GetCliProduto(text(cdsSeeProduto, "CDPRODUTO")));
        showChangesByOthers(cdsCliProduto);
    }
}

// --- Lookups and keys -----------------------------------------------------------------------

void TfrmProdutoCliente::dbgProdutoClieEditButtonClick()
{
    namespace msg = produto_cliente::msg;
    if (!isField(dbgProdutoClie->selectedFieldName(), "CDARVPROD"))
        return;
    // No code is given, so the answer offers the products of the branch to pick from.
    cdsPesqProduto.setData(rdmProdutoCliente.GetPesqProduto(QString(), fw::FiliProc()));
    const QString caption = msgPadrao.Msg(QString::fromLatin1(msg::Produto)) + QLatin1Char('|')
        + msgPadrao.Msg(QString::fromLatin1(msg::ProdNc));
    if (!fw::Pesquisar(dtsPesqProduto, caption, false, true) || !inserting(cdsProdutoClie))
        return;  // no pick, or the row is no longer being entered
    // CDPRODUTO goes along with the two visible fields because it is the key the association is
    // stored with.
    copyFields(cdsPesqProduto, cdsProdutoClie, {"CDARVPROD", "NMPRODUTO", "CDPRODUTO"});
}

void TfrmProdutoCliente::dbgCliProdutoEditButtonClick()
{
    namespace msg = produto_cliente::msg;
    qryPesqCliente.Close();
    // The reverse of the check by number: the inscription is cleared and the other parameter set,
    // so the query is not tied to one typed number.
    qryPesqCliente.ParamByName(QStringLiteral("P_NRINSJURCLIE")).Clear();
    qryPesqCliente.ParamByName(QStringLiteral("P_TNRINSJURCLIE")).setAsString(QStringLiteral("T"));
    const QString caption = msgPadrao.Msg(QString::fromLatin1(msg::Cliente)) + QLatin1Char('|')
        + msgPadrao.Msg(QString::fromLatin1(msg::CliProdutoNcPesq));
    if (!fw::Pesquisar(dtsPesqCliente, caption, false, true) || !inserting(cdsCliProduto))
        return;
    // Type and number come from the same picked row, so the number is shown with the right mask.
    copyFields(qryPesqCliente.Query(), cdsCliProduto,
               {"CDCLIENTE", "NRINSJURCLIE", "NMFANTCLIE", "IDTPIJURCLIE"});
}

void TfrmProdutoCliente::dbgPadraoKeyDown(fw::DBGrid& sender, int& key, Qt::KeyboardModifiers shift)
{
    // The bulk keys are tried first, and a true result means the key was used up there, so neither
    // the base form nor the focus change below sees it.
    if (&sender == dbgProdutoClie && bulkKeyDown(sender, key, shift))
        return;
    fw::TfrmPadraoGrid::dbgPadraoKeyDown(sender, key, shift);
    if (!altWith(key, shift, Qt::Key_PageDown))
        return;
    // The key is passed by reference; setting it to 0 marks it as used, so the grid does not page
    // as well.
    key = 0;
    focusIfPossible(dbgProdutoClie);
}

void TfrmProdutoCliente::dbgPadraoKeyPress(fw::DBGrid& sender, QChar& key)
{
    fw::TfrmPadraoGrid::dbgPadraoKeyPress(sender, key);
    if (!isField(dbgProdutoClie->selectedFieldName(), "CDARVPROD"))
        return;
    // A small letter is turned into a capital before it is judged: 'b' goes on as 'B', while '-'
    // fails every test and is swallowed at the end.
    if (key >= QLatin1Char('a') && key <= QLatin1Char('z'))
        key = key.toUpper();
    const bool letter = key >= QLatin1Char('A') && key <= QLatin1Char('Z');
    if (movingKey(key) || asciiDigit(key) || letter)
        return;
    // Backspace has something to erase just while a row is being entered.
    if (key == QChar(8) && inserting(cdsProdutoClie))
        return;
    key = QChar(0);
}

void TfrmProdutoCliente::dbgSeeProdutoKeyDown(int& key, Qt::KeyboardModifiers shift)
{
    if (!altWith(key, shift, Qt::Key_PageDown))
        return;
    key = 0;
    focusIfPossible(dbgCliProduto);
}

void TfrmProdutoCliente::dbgSeeProdutoKeyPress(QChar& key)
{
    if (!movingKey(key))
        key = QChar(0);  // a read-only list: nothing typed starts anything
}

void TfrmProdutoCliente::dbgCliProdutoKeyDown(int& key, Qt::KeyboardModifiers shift)
{
    if (bulkKeyDown(*dbgCliProduto, key, shift))
        return;
    // Alt+PageUp leads back to the product list, the opposite of Alt+PageDown in
    // dbgSeeProdutoKeyDown.
    if (!altWith(key, shift, Qt::Key_PageUp))
        return;
    key = 0;
    focusIfPossible(dbgSeeProduto);
}

void TfrmProdutoCliente::dbgCliProdutoKeyPress(QChar& key)
{
    if (!isField(dbgCliProduto->selectedFieldName(), "NRINSJURCLIE"))
        return;
    // Digits, Backspace and the moving keys pass this first filter. Punctuation is dropped, since
    // the number is held as digits and the display adds the rest.
    const bool digit = asciiDigit(key);
    if (!digit && !movingKey(key) && key != QChar(8)) {
        key = QChar(0);
        return;
    }
    // Only a digit starts a row, in an open empty list: another key would start a row that
    // its check then refuses.
    if (digit && cdsCliProduto.active() && cdsCliProduto.isEmpty())
        cdsCliProduto.insert();
    if (inserting(cdsCliProduto)) {
        // The name looked up for an earlier inscription goes until the next check.
        ds::Field& nome = cdsCliProduto.fieldByName("NMFANTCLIE");
        if (!nome.isNull())
            nome.clear();
        // The key is left as it is, so the digit that has just started a row is also its first
        // character.
        return;
    }
    // With no row being entered, a digit or Backspace would do nothing but try to edit a stored
    // association, so it is swallowed here.
    if (!movingKey(key))
        key = QChar(0);
}

void TfrmProdutoCliente::sbtProcurarClick()
{
    QWidget* focus = ActiveControl();
    // Stays null when the focus is on none of the active view's two grids, and the command then
    // does nothing.
    ds::DataSource* source = nullptr;
    if (pgcPadrao->activePage() == tshPadrao) {
        if (focus == dbgPadrao)
            source = &dtsSeeClient;
        else if (focus == dbgProdutoClie)
            source = &dtsProdutoClie;
    } else if (pgcPadrao->activePage() == tshCliProduto) {
        if (focus == dbgSeeProduto)
            source = &dtsSeeProduto;
        else if (focus == dbgCliProduto)
            source = &dtsCliProduto;
    }
    if (!source)
        return;
    // A list that is closed, as a failed load leaves it, has no rows to search.
    if (ds::RecordSet* set = source->dataSet(); set && set->active())
        fw::Procura(*set);
}

}  // namespace pxr05300
