/*
 * Builds the common window of the maintenance screens and turns its clicks and window events into
 * record operations and lifecycle hooks. The constructor creates the controls and connects the
 * command signals through the binder; runFormCreate() then runs FormCreate() and sets the first
 * command states. From there a state change of dtsPadrao reaches dtsPadraoStateChange(), which
 * enables or disables the shared actions, while a triggered action reaches its click handler,
 * which checks the record set again before calling it. closeEvent() maps a close request to
 * FormClose(); showEvent() and changeEvent() lead to FormActivate() through one queued call.
 */
#include "framework/frm_padrao_grid.h"

#include "framework/dialogs.h"
#include "framework/grid_export.h"
#include "framework/guard.h"
#include "framework/routines.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace fw {

namespace {

// A null set counts as not entering, so callers that test this first need no null check of their
// own.
bool entering(const ds::RecordSet* set)
{
    return set
        && (set->state() == ds::RecordSet::State::Insert || set->state() == ds::RecordSet::State::Edit);
}

// The toolbar's buttons: 21 by 21 pixels, 4 apart, from the panel's left and top at 4. Before
// the print, help and close buttons a further gap (kToolbarGaps, in that order, each beside one
// spacing), so that with one screen button after the record commands they stand at 213, 249
// and 285.
constexpr int kToolbarButton = 21;
constexpr int kToolbarSpacing = 4;
constexpr int kToolbarMargin = 4;
// Eight buttons at a pitch of 25 from 4 lead to 204, and 204 + 9 = 213. From there each step is 21
// + 4 + 11 = 36, which gives 249 and 285.
constexpr int kToolbarGaps[] = {9, 11, 11};

// The pictures of the base commands that the style has none for: 16 by 16, drawn by hand.
enum class Picture { Incluir, Alterar, Excluir, Procurar };

QIcon drawPicture(Picture which)
{
    QPixmap pm(16, 16);
    // A new pixmap has undefined contents, so it must be cleared before anything is drawn on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (which) {
    case Picture::Incluir:
        // Flat caps end the 3 pixel strokes exactly at the given points; square caps would
        // lengthen each end by 1.5 pixels.
        p.setPen(QPen(QColor(0, 120, 0), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(8, 2), QPointF(8, 14));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        break;
    case Picture::Alterar:
        p.setPen(QPen(QColor(150, 90, 0), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(3, 13), QPointF(13, 3));
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(2, 14), QPointF(4, 12));
        break;
    case Picture::Excluir:
        p.setPen(QPen(QColor(190, 0, 0), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case Picture::Procurar:
        p.setPen(QPen(QColor(0, 60, 120), 2));
        p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
        p.setPen(QPen(QColor(0, 60, 120), 3, Qt::SolidLine, Qt::FlatCap));
        // The circle's rim at 45 degrees lies at about 6.5 + 4.5 * 0.71 = 9.7, so a line starting
        // at 10 joins it without entering the lens.
        p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
        break;
    }
    return QIcon(pm);
}

// A toolbar button showing `picture`, with `caption` as its tooltip and accessible name.
void showPicture(QToolButton* button, const QIcon& picture, const QString& caption)
{
    button->setIcon(picture);
    button->setToolTip(caption);
    button->setAccessibleName(caption);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(kToolbarButton, kToolbarButton);
}

}  // namespace

TfrmPadraoGrid::TfrmPadraoGrid(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Menus
    mnuPrincipal = new QMenuBar(this);
    // Keeps the menu bar inside the form even on platforms that would move it to a global bar, so
    // each child window shows its own.
    mnuPrincipal->setNativeMenuBar(false);
    layout->setMenuBar(mnuPrincipal);
    mnuOperacao = mnuPrincipal->addMenu(QStringLiteral("&Operação"));
    mnuListagem = mnuOperacao->addAction(QStringLiteral("&Listagem"));
    mnuConfigImpressora = mnuOperacao->addAction(QStringLiteral("&Configurar Impressora"));
    mnuExportar = mnuOperacao->addAction(QStringLiteral("&Exportar…"));
    mnuManutencao = mnuPrincipal->addMenu(QStringLiteral("&Manutenção"));

    // Toolbar
    panMenu = new QFrame(this);
    panMenu->setFrameShape(QFrame::StyledPanel);
    panMenuLayout = new QHBoxLayout(panMenu);
    {
        // The frame already takes its own width from the panel's contents, so only the rest is
        // added as margin: a 1 pixel frame leaves 3, and the first button still starts at 4. The
        // lower bound of 0 covers frames wider than the margin.
        const int m = std::max(0, kToolbarMargin - panMenu->frameWidth());
        panMenuLayout->setContentsMargins(m, m, m, m);
    }
    panMenuLayout->setSpacing(kToolbarSpacing);
    layout->addWidget(panMenu);

    QStyle* st = style();
    // The order of these calls is the order of both the menu items and the buttons. The handlers
    // are pointers to virtual members, so a screen's override is what runs.
    mnuIncluir = makeCommand(QStringLiteral("&Incluir"), drawPicture(Picture::Incluir), sbtIncluir,
                             &TfrmPadraoGrid::sbtIncluirClick);
    mnuAlterar = makeCommand(QStringLiteral("&Alterar"), drawPicture(Picture::Alterar), sbtAlterar,
                             &TfrmPadraoGrid::sbtAlterarClick);
    mnuExcluir = makeCommand(QStringLiteral("&Excluir"), drawPicture(Picture::Excluir), sbtExcluir,
                             &TfrmPadraoGrid::sbtExcluirClick);
    mnuGravar = makeCommand(QStringLiteral("&Gravar"), st->standardIcon(QStyle::SP_DialogSaveButton),
                            sbtGravar, &TfrmPadraoGrid::sbtGravarClick);
    mnuCancelar = makeCommand(QStringLiteral("&Cancelar"), st->standardIcon(QStyle::SP_DialogCancelButton),
                              sbtCancelar, &TfrmPadraoGrid::sbtCancelarClick);
    mnuProcurar = makeCommand(QStringLiteral("&Procurar"), drawPicture(Picture::Procurar), sbtProcurar,
                              &TfrmPadraoGrid::sbtProcurarClick);
    mnuVerificar = makeCommand(QStringLiteral("&Verificar"), st->standardIcon(QStyle::SP_BrowserReload),
                               sbtVerificar, &TfrmPadraoGrid::sbtVerificarClick);

    // Counts the calls of plainButton, each taking the next entry of kToolbarGaps. The three calls
    // below use up its three entries; another button made this way needs another entry there.
    int gap = 0;
    auto plainButton = [this, &gap](const QString& text, const QIcon& picture,
                                    void (TfrmPadraoGrid::*handler)()) {
        auto* b = new TButtonFlat(panMenu);
        b->setText(text);
        showPicture(b, picture, text);
        panMenuLayout->addSpacing(kToolbarGaps[gap++]);
        panMenuLayout->addWidget(b);
        // Captures the handler by value, since the connection outlives plainButton and its
        // parameters.
        binder().connect(b, &QToolButton::clicked, [this, handler] { (this->*handler)(); });
        return b;
    };
    sbtImprimir = plainButton(QStringLiteral("Imprimir"), st->standardIcon(QStyle::SP_FileDialogContentsView),
                              &TfrmPadraoGrid::sbtImprimirClick);
    sbtAjuda = plainButton(QStringLiteral("Ajuda"), st->standardIcon(QStyle::SP_DialogHelpButton),
                           &TfrmPadraoGrid::sbtAjudaClick);
    sbtFechar = plainButton(QStringLiteral("Fechar"), st->standardIcon(QStyle::SP_DialogCloseButton),
                            &TfrmPadraoGrid::sbtFecharClick);
    // The menu item and the print button share one handler, so a screen overrides
    // sbtImprimirClick() once for both.
    binder().connect(mnuListagem, &QAction::triggered, [this] { sbtImprimirClick(); });
    binder().connect(mnuConfigImpressora, &QAction::triggered, [this] { mnuConfigImpressoraClick(); });
    binder().connect(mnuExportar, &QAction::triggered, [this] { mnuExportarClick(); });
    // The stretch takes the spare width and pushes the screen code to the right edge.
    panMenuLayout->addStretch(1);
    lblCodTela = new QLabel(panMenu);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    panMenuLayout->addWidget(lblCodTela);

    // Pages and grid
    pgcPadrao = new TCustomPageControl98(this);
    // The pictures a screen's pages may show on their tabs: 0 a list of records, 1 a second,
    // related view of them.
    pgcPadrao->setImages({style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                          style()->standardIcon(QStyle::SP_FileDialogContentsView)});
    tshPadrao = new TTabSheet(pgcPadrao, QStringLiteral("Padrão"));
    auto* pageLayout = new QVBoxLayout(tshPadrao);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    dbgPadrao = new DBGrid(tshPadrao);
    dbgPadrao->setObjectName(QStringLiteral("dbgPadrao"));
    pageLayout->addWidget(dbgPadrao);
    // The only stretch factor in this layout: the pages take the spare height while the toolbar
    // and navigator keep theirs.
    layout->addWidget(pgcPadrao, 1);

    // Navigator and title label
    panNavegador = new QFrame(this);
    auto* navLayout = new QHBoxLayout(panNavegador);
    navLayout->setContentsMargins(4, 2, 4, 2);
    dbnPadrao = new DBNavigator(panNavegador);
    dblTitulo = new DBLabel(panNavegador);
    dblTitulo->setObjectName(QStringLiteral("dblTitulo"));
    navLayout->addWidget(dbnPadrao);
    navLayout->addWidget(dblTitulo, 1);
    layout->addWidget(panNavegador);

    m_initialControl = dbgPadrao;

    binder().bind(dtsPadrao, [this] { dtsPadraoStateChange(dtsPadrao); });
    binder().bind(dbgPadrao, &DBGrid::onKeyDown, [this](DBGrid& grid, int& key, Qt::KeyboardModifiers shift) {
        dbgPadraoKeyDown(grid, key, shift);
    });
    binder().bind(dbgPadrao, &DBGrid::onKeyPress,
                  [this](DBGrid& grid, QChar& key) { dbgPadraoKeyPress(grid, key); });

    // Connected directly, not through the binder, so the focus is also tracked while bound
    // handlers are held. Focus moving to another window, or out of the application (now is null),
    // leaves m_lastControl as it was, which is what ActiveControl() falls back on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && isAncestorOf(now))
            m_lastControl = now;
    });
}

TfrmPadraoGrid::~TfrmPadraoGrid()
{
    binder().detach();  // a screen not deleted through operator delete, or whose constructor threw
}

// A destroying delete receives the object still alive, which is what allows m_lifecycle to be read
// here and FormDestroy() to see every member. In exchange the language no longer runs the
// destructor or frees the memory by itself; both are left to this path.
void TfrmPadraoGrid::operator delete(TfrmPadraoGrid* form, std::destroying_delete_t)
{
    deleteForm(form, form->m_lifecycle);
}

// Creates the menu item and its button around one action, and hands the button back through the
// reference. Menu click, shortcut letter and button click all end in the action's triggered
// signal, so a single connection serves them.
QAction* TfrmPadraoGrid::makeCommand(const QString& text, const QIcon& picture, TButtonFlat*& button,
                                     void (TfrmPadraoGrid::*handler)())
{
    auto* action = mnuManutencao->addAction(text);
    QString plain = text;
    // Drops the menu's shortcut marker, so "&Incluir" becomes "Incluir" for the tooltip and the
    // accessible name.
    plain.remove(QLatin1Char('&'));
    action->setToolTip(plain);
    action->setIconText(plain);
    action->setIcon(picture);
    button = new TButtonFlat(panMenu);
    // The button copies icon, text and tooltip from the action, and does so again whenever the
    // action changes, for example in its enabled state. That is why the action gets the same
    // picture and plain caption first, and why showPicture() comes after.
    button->setDefaultAction(action);
    showPicture(button, picture, plain);
    panMenuLayout->addWidget(button);
    binder().connect(action, &QAction::triggered, [this, handler] { (this->*handler)(); });
    return action;
}

// Can return null: when nothing in the form has had the focus yet, or when the control that had it
// last is gone, since m_lastControl is a guarded pointer.
QWidget* TfrmPadraoGrid::ActiveControl() const
{
    QWidget* target = focusTarget();
    if (target && (target == this || isAncestorOf(target)))
        return target;
    QWidget* last = m_lastControl.data();
    // Climbs from the remembered control to the nearest grid, so an open cell editor yields its
    // grid. The climb does not stop at the form, so callers that need a grid of this form must
    // check that.
    for (QWidget* p = last; p; p = p->parentWidget()) {
        if (auto* grid = qobject_cast<DBGrid*>(p))
            return grid;
    }
    return last;
}

// --- Lifecycle ------------------------------------------------------------------------------

void TfrmPadraoGrid::runFormCreate()
{
    // Called as the last step of the derived constructor, when virtual calls already reach that
    // class; from the base constructor FormCreate() would run only the base version. The qualified
    // call below skips the virtual dispatch on purpose of the rule stated there.
    m_lifecycle.create([this] {
        FormCreate();
        // The first command state by the base's rules: a screen's own rules start with the
        // first change after its creation.
        TfrmPadraoGrid::dtsPadraoStateChange(dtsPadrao);
    });
}

void TfrmPadraoGrid::FormCreate() {}

void TfrmPadraoGrid::FormActivate() {}

void TfrmPadraoGrid::FormDestroy() {}

void TfrmPadraoGrid::FormClose(CloseAction& action) { action = CloseAction::caHide; }

// Asks FormClose() for an action and carries it out. For a child window the answer also decides
// the frame's fate, because an ignored event makes the frame stay.
void TfrmPadraoGrid::closeEvent(QCloseEvent* event)
{
    CloseAction action = CloseAction::caHide;
    // Becomes true only when FormClose() returns normally. If it throws, the action may be half
    // decided, so the close is refused just as with caNone.
    bool ok = false;
    fw::guarded([&] {
        FormClose(action);
        ok = true;
    });
    if (!ok || action == CloseAction::caNone) {
        event->ignore();
        return;
    }
    if (action == CloseAction::caMinimize) {
        // The close itself is refused; the frame, or the form when it has none, is minimised
        // instead.
        event->ignore();
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->showMinimized();
        else
            showMinimized();
        return;
    }
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (action == CloseAction::caFree) {
        // Deletion is deferred to the event loop because this handler is still running on the
        // object to be deleted.
        event->accept();
        if (sub)
            sub->deleteLater();  // the frame goes, and the screen with it
        else
            deleteLater();
        return;
    }
    if (sub) {
        // As a child window only the frame is hidden: the screen stays inside it, so showing
        // the frame again shows the screen, and the frame never deletes it on close.
        event->ignore();
        sub->hide();
        return;
    }
    // caHide on a form without a frame: accepting the event lets Qt hide the window.
    event->accept();
}

void TfrmPadraoGrid::showEvent(QShowEvent* event)
{
    // Catches a screen whose constructor did not call runFormCreate(). It comes before the base
    // call, so FormCreate() runs before the form handles its first showing.
    if (!m_lifecycle.created())
        fw::guarded([this] { runFormCreate(); });
    QWidget::showEvent(event);
    // The frame is looked up on showing because a form is usually put into one only after its
    // construction. While no frame with an area is found the flag stays false and the next showing
    // tries again.
    if (!m_mdiHooked) {
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
            if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) {
                if (QMdiArea* area = sub->mdiArea()) {
                    m_mdiHooked = true;
                    // The area also emits this signal with a null window when no child window is
                    // active any more, and for the other child windows; both are filtered out.
                    binder().connect(area, &QMdiArea::subWindowActivated, [this, sub](QMdiSubWindow* w) {
                        if (w && w == sub)
                            queueActivate();
                    });
                    // The frame may have become active before the connection existed, and that
                    // signal was missed. Should one still arrive, queueActivate() merges the two.
                    if (area->activeSubWindow() == sub)
                        queueActivate();
                }
                break;
            }
        }
    }
    // Later showings leave the focus alone, so a hidden screen that comes back does not jump to
    // its initial control.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Queued so that the focus is set after the showing is finished. The guarded pointer
        // covers a control deleted in the meantime, and the checks before setFocus() one that was
        // hidden or disabled.
        QPointer<QWidget> initial = m_initialControl;
        QMetaObject::invokeMethod(
            this,
            [initial] {
                if (initial && initial->isVisible() && initial->isEnabled())
                    initial->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
}

void TfrmPadraoGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // For top-level windows. The event comes both on gaining and on losing activation, and
    // isActiveWindow() keeps only the gain; hooked child windows are left to the area's signal.
    if (event->type() == QEvent::ActivationChange && !m_mdiHooked && isWindow() && isActiveWindow())
        queueActivate();
}

void TfrmPadraoGrid::queueActivate()
{
    // Several activations before the event loop runs lead to one FormActivate().
    if (m_activatePending)
        return;
    m_activatePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the hook runs, so an activation caused by FormActivate() itself is
            // queued again and not lost. live() is tested on delivery because the screen's state
            // may change between queueing and running.
            m_activatePending = false;
            if (binder().live())
                fw::guarded([this] { FormActivate(); });
        },
        Qt::QueuedConnection);
}

// --- Command state --------------------------------------------------------------------------

void TfrmPadraoGrid::dtsPadraoStateChange(ds::DataSource& sender)
{
    // With no record set, insert, edit and delete are switched off along with everything that
    // depends on the set.
    ds::RecordSet* set = sender.dataSet();
    const bool writable = set && !set->readOnly();
    // A closed set counts too, because sbtIncluirClick() opens it itself. During an entry this is
    // false, so Incluir is off until the row is saved or cancelled.
    const bool closedOrBrowsing = set && (!set->active() || set->state() == ds::RecordSet::State::Browse);
    const bool ready = sender.ready();
    const bool isEntering = sender.entering();
    mnuGravar->setEnabled(isEntering);
    mnuCancelar->setEnabled(isEntering);
    mnuIncluir->setEnabled(writable && closedOrBrowsing);
    mnuAlterar->setEnabled(writable && ready);
    mnuExcluir->setEnabled(writable && ready);
    mnuProcurar->setEnabled(ready);
    mnuVerificar->setEnabled(ready);
}

void TfrmPadraoGrid::dbgPadraoKeyDown(DBGrid&, int&, Qt::KeyboardModifiers) {}

void TfrmPadraoGrid::dbgPadraoKeyPress(DBGrid&, QChar&) {}

// --- Record commands ------------------------------------------------------------------------

QList<DBGrid*> TfrmPadraoGrid::gridsOf(const ds::RecordSet* set) const
{
    QList<DBGrid*> grids;
    if (!set)
        return grids;
    for (DBGrid* grid : findChildren<DBGrid*>()) {
        if (grid->dataSet() == set)
            grids << grid;
    }
    return grids;
}

void TfrmPadraoGrid::commitEditors(const ds::RecordSet* set)
{
    for (DBGrid* grid : gridsOf(set))
        grid->commitEdit();
}

void TfrmPadraoGrid::cancelEditors(const ds::RecordSet* set)
{
    for (DBGrid* grid : gridsOf(set))
        grid->cancelEdit();
}

// True for a set without grids, and so also for null; callers therefore test the set separately.
bool TfrmPadraoGrid::reachable(const ds::RecordSet* set) const
{
    const QList<DBGrid*> grids = gridsOf(set);
    if (grids.isEmpty())
        return true;
    for (const DBGrid* grid : grids) {
        // isVisibleTo(this) ignores whether the form itself is showing but sees a page that is not
        // in front. With one set on grids in two pages, the one on the front page is enough.
        if (grid->isVisibleTo(this) && grid->isEnabled())
            return true;
    }
    return false;
}

void TfrmPadraoGrid::sbtIncluirClick()
{
    ds::RecordSet* set = dtsPadrao.dataSet();
    if (!set || !reachable(set))
        return;
    // Must precede the tests below: text still in an open cell editor would otherwise not count as
    // a modification, and a row being typed in could pass for an untouched one.
    commitEditors(set);
    if (!set->active())
        set->open();
    if (set->state() == ds::RecordSet::State::Insert && !set->modified())
        return;  // already on an untouched new row
    // A row in entry is saved before the new one starts. If post() throws, insert() is not reached
    // and the user stays on the unsaved row.
    if (entering(set))
        set->post();
    set->insert();
}

void TfrmPadraoGrid::sbtAlterarClick()
{
    ds::RecordSet* set = dtsPadrao.dataSet();
    // Only from browsing: a row already in entry is left as it is, and an empty set has no row to
    // edit.
    if (set && set->active() && set->state() == ds::RecordSet::State::Browse && !set->isEmpty()
        && reachable(set))
        set->edit();
}

void TfrmPadraoGrid::sbtExcluirClick()
{
    ds::RecordSet* set = dtsPadrao.dataSet();
    if (!set || !set->active() || set->isEmpty() || !reachable(set))
        return;
    // A screen can word its own question by putting an "Excl" entry in msgPadrao; otherwise the
    // standard text is used.
    const QString text = msgPadrao.contains(QStringLiteral("Excl")) ? msgPadrao.Msg(QStringLiteral("Excl"))
                                                                    : QStringLiteral("Confirma exclusão?");
    // Asked before anything is touched, so a refusal leaves open editors and their text in place.
    if (!confirm(this, windowTitle(), text))
        return;
    // Text in open editors is dropped, not committed, since the row it belongs to is about to go.
    cancelEditors(set);
    set->remove();
}

void TfrmPadraoGrid::sbtGravarClick()
{
    ds::RecordSet* set = dtsPadrao.dataSet();
    if (!entering(set) || !reachable(set))
        return;
    // The order matters: post() saves what the record holds, so the open editors must hand over
    // their text first.
    commitEditors(set);
    set->post();
}

void TfrmPadraoGrid::sbtCancelarClick()
{
    ds::RecordSet* set = dtsPadrao.dataSet();
    if (!entering(set))
        return;
    // Editors first, so that no typed text outlives the row's restored values.
    cancelEditors(set);
    set->cancel();
}

void TfrmPadraoGrid::sbtProcurarClick()
{
    ds::RecordSet* set = dtsPadrao.dataSet();
    if (set && set->active())
        Procura(*set);
}

void TfrmPadraoGrid::sbtVerificarClick() {}

void TfrmPadraoGrid::sbtImprimirClick() {}

void TfrmPadraoGrid::mnuConfigImpressoraClick() {}

void TfrmPadraoGrid::mnuExportarClick()
{
    auto* grid = qobject_cast<DBGrid*>(ActiveControl());
    // The ancestor test is needed because ActiveControl() may climb above the form, and the
    // visibility test refuses a list on a page since left. The lines below use grid unchecked, so
    // they rely on MensErro() not returning.
    if (!grid || !isAncestorOf(grid) || !grid->isVisibleTo(this))
        MensErro(QStringLiteral("Selecione a lista a exportar."));
    grid->settleEntry();  // the list as stored: a row in entry is saved first, as a sort does
    // The screen code becomes the suggested file name; a blank label gives "lista.csv".
    const QString code = lblCodTela->text().trimmed();
    QString path;
    // False means the user cancelled, in the file dialog or during the writing, and ends without a
    // message. A failed write comes as an exception and also skips the message below.
    if (!ExportarLista(*grid, this,
                       (code.isEmpty() ? QStringLiteral("lista") : code) + QStringLiteral(".csv"), &path))
        return;
    const int rows = grid->recordSetModel()->rowCount();
    // Brazilian digit grouping: 1234 rows are reported as "1.234 linhas".
    const QString written = rows == 1
        ? tr("1 linha")
        : tr("%1 linhas").arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(rows));
    // Both values go into one arg() call, so a "%1" or "%2" inside the path is not taken for a
    // placeholder.
    QMessageBox::information(this, windowTitle(),
                             tr("Lista exportada: %1 em %2.").arg(written, QDir::toNativeSeparators(path)));
}

void TfrmPadraoGrid::sbtAjudaClick()
{
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    QStringLiteral("Não há ajuda disponível para esta tela."), QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

void TfrmPadraoGrid::sbtFecharClick()
{
    // As a child window the frame closes, which asks this form (closeEvent) first.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

}  // namespace fw
