#pragma once
// TfrmProdutoCliente: the maintenance screen "Produto por Cliente" (screen code PXR05300).
//
// Two views of the client-product association, one page each:
//   tshPadrao      "Produto por Cliente": client list cdsSeeClient (dbgPadrao) and the current
//                  client's products cdsProdutoClie (dbgProdutoClie)
//   tshCliProduto  "Cliente por Produto": product list cdsSeeProduto (dbgSeeProduto) and the
//                  current product's clients cdsCliProduto (dbgCliProduto)
// dtsPadrao (the base form's data source, on which its record commands act) points at the detail
// set of the view on show. Associations are only inserted and deleted: an edit of a stored row is
// refused silently.
//
// Work in bulk (mnuManutencao after mnuFiltrar): paste with a preview, the product to every
// filtered client, a client's products copied to others; the detail lists choose several rows
// (Ctrl/Shift) for one delete; the strip at the foot (panDesfazer) tells the last change saved
// from this screen and undoes it (also Ctrl+Z in a detail list), until the screen is destroyed.
//
// The controls, fields, columns and message table are defined in frm_produto_cliente_def.cpp
// (defineScreen); the handlers live in frm_produto_cliente.cpp, those of the work in bulk in
// frm_produto_cliente_bulk.cpp. Every server call goes through netProdutoCliente or, for the work
// in bulk, netAssociacoes; each re-opens itself before a call when it was closed.
//
// Lifetime: created once by IniProc and kept; closing hides it (the base form's choice). The
// module watches its destruction to clear its references (frmProdutoCliente, boStCriado).

#include "contracts/rdm_associacoes.h"
#include "contracts/rdm_produto_cliente.h"
#include "framework/adoib_query.h"
#include "framework/frm_padrao_grid.h"
#include "framework/net_connection.h"

#include <QHash>
#include <QPixmap>

#include <optional>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;

namespace pxr05300 {

class TfrmProdutoCliente : public fw::TfrmPadraoGrid {
    Q_OBJECT
public:
    explicit TfrmProdutoCliente(QWidget* parent = nullptr);
    ~TfrmProdutoCliente() override;

    // --- Record sets
    ds::RecordSet cdsSeeClient{"cdsSeeClient"};
    ds::RecordSet cdsSeeProduto{"cdsSeeProduto"};
    ds::RecordSet cdsProdutoClie{"cdsProdutoClie"};
    ds::RecordSet cdsCliProduto{"cdsCliProduto"};
    ds::RecordSet cdsPesqProduto{"cdsPesqProduto"};
    ds::RecordSet cdsVCdCliProduto{"cdsVCdCliProduto"};
    fw::TADOIBQuery qryPesqCliente{"qryPesqCliente"};

    // --- Data sources
    ds::DataSource dtsSeeClient{"dtsSeeClient"};
    ds::DataSource dtsSeeProduto{"dtsSeeProduto"};
    ds::DataSource dtsProdutoClie{"dtsProdutoClie"};
    ds::DataSource dtsCliProduto{"dtsCliProduto"};
    ds::DataSource dtsPesqProduto{"dtsPesqProduto"};
    ds::DataSource dtsPesqCliente{"dtsPesqCliente"};

    // --- Connection and the server object's methods over it
    fw::TNetConnection netProdutoCliente;
    RdmProdutoCliente rdmProdutoCliente{netProdutoCliente};
    // The module's object "PXR05300.rdmAssociacoes" (work on many associations at once, the
    // association journal, the filter by ownership), opened on its first call.
    fw::TNetConnection netAssociacoes;
    RdmAssociacoes rdmAssociacoes{netAssociacoes};

    // --- Controls added to the base form
    fw::TButtonFlat* sbtFiltro = nullptr;
    QAction* mnuProdClie = nullptr;
    QAction* mnuClieProd = nullptr;
    QAction* mnuLinha1 = nullptr;
    QAction* N1 = nullptr;
    QAction* mnuFiltrar = nullptr;
    QAction* mnuHistorico = nullptr;  // "Histórico" (Ctrl+H)
    QSplitter* Splitter1 = nullptr;
    fw::DBGrid* dbgProdutoClie = nullptr;
    fw::TTabSheet* tshCliProduto = nullptr;
    QFrame* Panel1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    fw::DBGrid* dbgSeeProduto = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    fw::DBGrid* dbgCliProduto = nullptr;
    QLabel* lblClientes = nullptr;        // "N clientes, M sem produtos" of the applied filter
    QLabel* lblAlteracoesClie = nullptr;  // under the client's products: what others changed
    QLabel* lblAlteracoesProd = nullptr;  // under the product's clients: what others changed
    QLabel* imgAlerta = nullptr;          // glyph sources of the client grid's third column; hidden
    QLabel* imgNone = nullptr;
    // Work in bulk (mnuManutencao, after mnuFiltrar) and the undo strip at the foot of the screen.
    QAction* N2 = nullptr;
    QAction* mnuColar = nullptr;               // "Colar códigos" (Ctrl+V in a detail list)
    QAction* mnuAdicionarFiltrados = nullptr;  // "Adicionar a todos os clientes filtrados"
    QAction* mnuCopiarProdutos = nullptr;      // "Copiar produtos para…"
    QAction* mnuDesfazer = nullptr;            // "Desfazer" (Ctrl+Z in a detail list)
    QFrame* panDesfazer = nullptr;
    QLabel* lblDesfazer = nullptr;
    QPushButton* btnDesfazer = nullptr;

    // --- Named routines
    void BotoesProdutoCli();
    void BotoesCliProduto();
    // The checks of a new association's key, run when the user leaves the key column (false:
    // an empty key passes) and before the row is posted (true: an empty key is refused). Each
    // acts only while its detail set is inserting; it completes the row from the lookup and
    // asks the server whether the pair is stored. A refusal shows one message and throws
    // ds::Abort; any failure (a refusal, a server call, the query) puts the focus back on the
    // key column and goes on to the caller, the row still in entry.
    void Vd_CdProdutoClie(bool boObrigatorio);
    void Vd_CdCliProduto(bool boObrigatorio);

    // --- Handlers (base handlers extended call the base first)
    void FormCreate() override;
    void FormActivate() override;
    void FormClose(CloseAction& action) override;
    void dtsPadraoStateChange(ds::DataSource& sender) override;
    void sbtIncluirClick() override;
    void netProdutoClienteBeforeConnect(fw::TNetConnection& sender);
    void pgcPadraoChange();
    void cdsSeeClientAfterScroll();
    void cdsSeeProdutoAfterScroll();
    void mnuProdClieClick();
    void mnuClieProdClick();
    // Also writes the client list's counts (showClientCounts).
    void dtsSeeClientStateChange();
    // The client list's counts in lblClientes: "N clientes, M sem produtos" (M the rows without
    // IDPOSSUI), hidden while the list is closed.
    void showClientCounts();
    void dbgPadraoExit();
    void dbgProdutoClieExit();
    void dbgSeeProdutoExit();
    void dbgCliProdutoExit();
    void cdsProdutoClieAfterCancel();
    void cdsCliProdutoAfterCancel();
    void cdsProdutoClieBeforeEdit();
    void cdsCliProdutoBeforeEdit();
    void dbgProdutoClieColExit();
    void dbgCliProdutoColExit();
    void cdsProdutoClieBeforePost();
    void cdsCliProdutoBeforePost();
    // Each posted or deleted association is sent to the server at once, then the list is
    // fetched again for the master's current row. A save that fails discards the pending
    // change (the list is as before it) and goes on to whoever posted or deleted.
    void cdsProdutoClieAfterPost();
    void cdsProdutoClieAfterDelete();
    void cdsCliProdutoAfterPost();
    void cdsCliProdutoAfterDelete();
    // The filter command (button and Ctrl+L) and the client grid's entry, which enables it.
    void sbtFiltroClick();
    // The history of the view's master row: the current client's associations on the first
    // page, the current product's on the second, newest first, in the dialog "Histórico"
    // (historico.h); nothing without a master row.
    void mnuHistoricoClick();
    void dbgPadraoEnter();
    // Lookup buttons of the key columns: a search dialog over every product of the branch, or
    // every active client; a pick fills the row still being entered (the checks run when the
    // column is left or the row posted).
    void dbgProdutoClieEditButtonClick();
    void dbgCliProdutoEditButtonClick();
    // Keys of the grids. dbgPadraoKeyDown/KeyPress serve dbgPadrao and dbgProdutoClie.
    // Alt+PageDown / Alt+PageUp move between a view's master and detail list; the key columns
    // take only what a code or an inscription holds; Tab always passes, and so do Enter and Esc
    // where they do nothing.
    void dbgPadraoKeyDown(fw::DBGrid& sender, int& key, Qt::KeyboardModifiers shift) override;
    void dbgPadraoKeyPress(fw::DBGrid& sender, QChar& key) override;
    void dbgSeeProdutoKeyDown(int& key, Qt::KeyboardModifiers shift);
    void dbgSeeProdutoKeyPress(QChar& key);
    void dbgCliProdutoKeyDown(int& key, Qt::KeyboardModifiers shift);
    void dbgCliProdutoKeyPress(QChar& key);
    // The find dialog over the list of the focused grid of the view on show; nothing with the
    // focus elsewhere.
    void sbtProcurarClick() override;
    // Paints the client grid's mark (IDPOSSUI: imgAlerta when empty, imgNone otherwise) over a
    // cleared cell, and its inscriptions by the display rule, 3 pixels in from the cell's corner.
    void dbgPadraoDrawColumnCell(fw::DBGrid& sender, const QRect& rect, int dataCol,
                                 const fw::GridColumn& column, int state);
    // Fetches again the list whose grid has the focus: the client's products, the client list
    // (the applied filter run again through the filter dialog, created hidden when missing), the
    // product list, or else the product's clients. A failure loads nothing.
    void sbtVerificarClick() override;

    // --- Work in bulk (frm_produto_cliente_bulk.cpp). Each is one server call, one transaction,
    // followed by a reload of the list it changed; each becomes the change that Desfazer undoes.
    // Pastes the clipboard's codes into the detail list of the view on show, for its master
    // row: the preview (PastePreview) shows each line's situation before anything is stored.
    void mnuColarClick();
    // Cliente por Produto: the current product to every client of the client list (the filter's
    // result), after a confirmation naming the product and the counts.
    void mnuAdicionarFiltradosClick();
    // Produto por Cliente: the current client's products to the clients checked in CopyTargets.
    void mnuCopiarProdutosClick();
    // Undoes the last change saved from this screen (a single save or a bulk one); refused by
    // the server when someone changed those associations since.
    void mnuDesfazerClick();
    // With several rows selected in the detail list that has the focus: deletes them all after
    // one confirmation naming how many; else the base command.
    void sbtExcluirClick() override;

private:
    // Builds every control, record set, column and the message table (frm_produto_cliente_def.cpp).
    void defineScreen();
    // Binds the handlers to the events of the controls and record sets, through binder(): they
    // run once the screen is created and are detached before it goes (see TfrmPadraoGrid).
    void wireEvents();
    void setKeyColumnButtons(bool produtoClie, bool cliProduto);
    // Fetches the key's text from msgPadrao and shows it through MensErro, which throws.
    [[noreturn]] void reportKey(const char* key);
    // Puts the focus on `grid`'s column of `field`.
    void focusKeyColumn(fw::DBGrid* grid, const char* field);
    // The steps of a save after a post or a delete: when `set` holds pending changes, sends
    // them through `save` under the saving animation (with the text of `textKey`, or none),
    // then merges them and returns true; returns false when there was nothing to send. On any
    // failure hides the animation, discards the pending changes and rethrows.
    using SaveMethod = void (RdmProdutoCliente::*)(const ds::Delta&);
    bool saveChanges(ds::RecordSet& set, SaveMethod save, const char* textKey);
    // What other users changed in a detail list since it was last shown, per master row.
    struct ChangesByOthers {
        QHash<QString, QString> marks;  // master key -> NRSEQHIST of the newest journal row seen
        QHash<QString, QString> added;  // detail key -> who added it, since the last showing
    };
    // Runs after every load of `detail` (cdsProdutoClie or cdsCliProduto) from the server: asks
    // the journal (AlteracoesCliente / AlteracoesProduto, after the mark of the master row's
    // last showing) what others changed in it (rows not IDPROPRIO: not journalled under the
    // identity this desktop's calls have, its token's user or the user it claims); the rows they added are
    // marked (background and tooltip), and the list's status line tells how many they added and
    // removed. The first showing of a master row only takes the mark. A failure of the question
    // is told in the status line; the list stays as loaded.
    void showChangesByOthers(ds::RecordSet& detail);
    ChangesByOthers m_othersProdutoClie;
    ChangesByOthers m_othersCliProduto;

    // Empties cdsProdutoClie when cdsSeeClient has been loaded without rows.
    void emptyProdutoClieWithoutClient();

    // The last change this screen saved, for Desfazer: its id when the server gave one, else its
    // rows, and the text the undo strip shows.
    struct LastChange {
        QString id;
        QList<AssocChange> rows;
        QString text;
    };
    void defineBulk();  // the commands and the undo strip (frm_produto_cliente_def.cpp)
    void rememberChange(std::optional<LastChange> change);
    // After a stored change (its id, or its rows when it has none): IDPOSSUI of the client
    // list's rows for the clients it touched, read again from the server (PosseClientes), and
    // the counts written again; the rest of the list stays as loaded.
    void refreshOwnership(const QString& changeId, const QList<AssocChange>& rows);
    // The rows a change log sends: inserts as added, deletes as removed.
    static QList<AssocChange> changesOf(const ds::Delta& delta);
    // The command state of the bulk commands for the view on show.
    void BotoesLote();
    // Keys of the detail lists for the bulk commands (Ctrl+V, Ctrl+Z, Ctrl+Del with several
    // rows); true when the key was taken (set to 0).
    bool bulkKeyDown(fw::DBGrid& grid, int& key, Qt::KeyboardModifiers shift);
    void deleteSelected(fw::DBGrid& grid);
    // Fetches again the detail list of the view on show, and marks what others changed in it
    // (showChangesByOthers).
    void reloadDetail();

    std::optional<LastChange> m_lastChange;

    QPixmap m_glyphAlerta;
    QPixmap m_glyphNone;
};

// The fixed vocabulary of this screen, shared by its definition and its handlers.
namespace produto_cliente {
inline constexpr const char* ScreenCode = "PXR05300";
inline constexpr const char* Caption = "Produto por Cliente";
QStringList messageLines();    // the 13 entries of msgPadrao, in order
QStringList pesqClienteSql();  // qryPesqCliente's text, line by line

// Keys of msgPadrao that the handlers ask for (matched without regard to letter case).
namespace msg {
inline constexpr const char* ProdutoDinf = "PRODUTO_DINF";        // no product code typed
inline constexpr const char* ProdutoNcad = "PRODUTO_NCAD";        // no product with that code
inline constexpr const char* ProdClieJcad = "ProdClie_JCAD";      // the client has the product
inline constexpr const char* CliProdutoDeve = "CliProduto_deve";  // no inscription typed
inline constexpr const char* CliProdutoNc = "CLIProduto_NC";      // no active client with it
inline constexpr const char* ClieProdutoJc = "CLIEProduto_JC";    // the product has the client
// Captions of the search dialogs: title, then the text shown when the list is empty.
inline constexpr const char* Produto = "Produto";
inline constexpr const char* ProdNc = "Prod_nc";
inline constexpr const char* Cliente = "CLIENTE";
inline constexpr const char* CliProdutoNcPesq = "CliProduto_nc";  // the entry CLIProduto_NC
// The saving text after a post: the table holds no such entry, so the animation shows its
// kind's own caption.
inline constexpr const char* SetAtualiza = "SetAtualiza";
}  // namespace msg
}  // namespace produto_cliente

}  // namespace pxr05300
