#pragma once
// TfrmPadraoGrid: the base of the maintenance screens. A child window of the host's main window
// with its own menu bar, a toolbar (panMenu) with the record commands, a page control with a
// first page holding a grid, a navigator with a data-aware title label, the main data source
// dtsPadrao and the message table msgPadrao.
//
// Record commands. Each is one QAction (mnuIncluir ... mnuVerificar) that is both the menu item
// of mnuManutencao and the toolbar button's action (sbtIncluir ... sbtVerificar), so a button and
// its menu item always share one enabled state. They act on the record set behind dtsPadrao:
// insert, edit, delete (after "Confirma exclusão?"), save (post), cancel; search opens the find
// dialog over that set; verify does nothing here; a screen replaces both. Insert, edit, delete
// and save act only while a grid showing that set is visible and enabled (see reachable()).
// The toolbar buttons show pictures, with the command's caption as tooltip and accessible name.
//
// Lifecycle, the same in both base forms (TfrmFiltroPadrao), in this order. A derived screen
// that overrides a hook calls the base one first.
//   construction   the base builds the controls; the derived screen's constructor builds its own,
//                  binds its handlers through binder() and calls runFormCreate() as its last step.
//                  Handlers bound so far are held: an event fired meanwhile reaches none of them.
//   FormCreate     runs once, from runFormCreate() (or at the latest before the first showing).
//                  Bound handlers are still held; after it returns the base sets the first command
//                  state from dtsPadrao by its own rules and lets every bound handler run. An
//                  exception from it detaches every handler and leaves runFormCreate(), and so
//                  the derived constructor: the screen is not created.
//   FormActivate   runs (queued, after the event that caused it) each time the screen becomes
//                  the active child window, or the active window when it is a top-level window.
//   FormClose      runs when the screen is asked to close; the base sets the action to caHide:
//                  the screen instance stays, hidden, and is shown again by the module's entry
//                  (as a child window its frame is hidden too, never deleted with it).
//                  caNone refuses the close, caFree destroys the screen, caMinimize minimises it.
//   FormDestroy    runs once when the screen is deleted (delete, deleteLater, its parent's
//                  deletion), before any of its destructors: every member is still there and
//                  every handler is already detached, so nothing of the screen runs from then on.
//                  A screen that is not on the heap, or whose constructor threw, gets no
//                  FormDestroy; its handlers are detached by the base's destructor.
// Every other hook runs inside the guarded dispatch: an exception stops the hook and is shown once
// by the general error display (FormCreate's goes to whoever created the screen).

#include "dataset/datasource.h"
#include "framework/button_flat.h"
#include "framework/close_action.h"
#include "framework/dbgrid.h"
#include "framework/dblabel.h"
#include "framework/dbnavigator.h"
#include "framework/form_lifecycle.h"
#include "framework/messages.h"
#include "framework/page_control.h"

#include <QWidget>

#include <new>

class QAction;
class QFrame;
class QIcon;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;

namespace fw {

class TfrmPadraoGrid : public QWidget {
    Q_OBJECT
public:
    using CloseAction = fw::CloseAction;

    explicit TfrmPadraoGrid(QWidget* parent = nullptr);
    ~TfrmPadraoGrid() override;
    // Deleting a screen runs FormDestroy (after detaching every handler) before its destructors.
    void operator delete(TfrmPadraoGrid* form, std::destroying_delete_t);

    // --- Controls
    QLabel* lblCodTela;  // the screen code
    QMenuBar* mnuPrincipal;
    QMenu* mnuOperacao;  // holds mnuListagem, mnuConfigImpressora, mnuExportar
    QAction* mnuListagem;
    QAction* mnuConfigImpressora;
    QAction* mnuExportar;  // "Exportar…": the focused list to a CSV file (grid_export.h)
    QMenu* mnuManutencao;  // the record commands
    QAction* mnuIncluir;
    QAction* mnuAlterar;
    QAction* mnuExcluir;
    QAction* mnuGravar;
    QAction* mnuCancelar;
    QAction* mnuProcurar;
    QAction* mnuVerificar;
    QFrame* panMenu;  // the toolbar; its layout is panMenuLayout
    QHBoxLayout* panMenuLayout;
    TButtonFlat* sbtIncluir;
    TButtonFlat* sbtAlterar;
    TButtonFlat* sbtExcluir;
    TButtonFlat* sbtGravar;
    TButtonFlat* sbtCancelar;
    TButtonFlat* sbtProcurar;
    TButtonFlat* sbtVerificar;
    TButtonFlat* sbtImprimir;
    TButtonFlat* sbtAjuda;
    TButtonFlat* sbtFechar;
    TCustomPageControl98* pgcPadrao;
    TTabSheet* tshPadrao;
    DBGrid* dbgPadrao;
    QFrame* panNavegador;  // holds dbnPadrao and dblTitulo
    DBNavigator* dbnPadrao;
    DBLabel* dblTitulo;  // the data-aware title label
    ds::DataSource dtsPadrao{"dtsPadrao"};
    TMessages msgPadrao;

    // The form's active control for command-state rules: the control that has the focus inside
    // this form (during a grid's exit event, the control receiving it); when the focus is in
    // another window, the control that had it last here. A control inside a grid is the grid.
    QWidget* ActiveControl() const;
    // The control that takes the focus when the screen is first shown (dbgPadrao by default).
    void setInitialControl(QWidget* control) { m_initialControl = control; }

    // The handlers of this screen and of the base (see the lifecycle above).
    EventBinder& binder() noexcept { return m_lifecycle.binder(); }

    // --- Handlers
    virtual void FormCreate();
    virtual void FormActivate();
    virtual void FormClose(CloseAction& action);
    virtual void FormDestroy();
    virtual void dtsPadraoStateChange(ds::DataSource& sender);
    virtual void dbgPadraoKeyDown(DBGrid& sender, int& key, Qt::KeyboardModifiers shift);
    virtual void dbgPadraoKeyPress(DBGrid& sender, QChar& key);
    virtual void sbtIncluirClick();
    virtual void sbtAlterarClick();
    virtual void sbtExcluirClick();
    virtual void sbtGravarClick();
    virtual void sbtCancelarClick();
    virtual void sbtProcurarClick();
    virtual void sbtVerificarClick();
    virtual void sbtImprimirClick();
    virtual void mnuConfigImpressoraClick();
    // Exports the list of the form's active control (ActiveControl()) through ExportarLista,
    // after dealing with its row in entry as moving off it does (DBGrid::settleEntry); without
    // a list there, says "Selecione a lista a exportar.". A list written is told in an
    // information box: how many rows went to which file.
    virtual void mnuExportarClick();
    virtual void sbtAjudaClick();
    virtual void sbtFecharClick();

protected:
    // Runs FormCreate once (see the lifecycle); rethrows what it throws.
    void runFormCreate();

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The grids of this form bound to `set` (to write or drop their open cell editors).
    QList<DBGrid*> gridsOf(const ds::RecordSet* set) const;
    // Whether the record commands may start or change a row of `set`: some grid of this form
    // that shows it is visible (within the form) and enabled, or no grid shows it at all. A
    // row the user can neither see nor reach from the keyboard is never started or touched;
    // Cancelar still drops a row in entry wherever it stands.
    bool reachable(const ds::RecordSet* set) const;
    void commitEditors(const ds::RecordSet* set);
    void cancelEditors(const ds::RecordSet* set);

private:
    QAction* makeCommand(const QString& text, const QIcon& picture, TButtonFlat*& button,
                         void (TfrmPadraoGrid::*handler)());
    void queueActivate();

    QWidget* m_initialControl = nullptr;
    QPointer<QWidget> m_lastControl;
    bool m_shownOnce = false;
    bool m_activatePending = false;
    bool m_mdiHooked = false;
    FormLifecycle m_lifecycle;  // last: it goes first, while what its binder watches is there
};

}  // namespace fw
