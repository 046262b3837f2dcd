#pragma once
// TfrmFiltroPadrao: the base of the screens' filter dialogs. A modal dialog with the screen
// code (lblCodTela), a group box for the criteria (grbFiltroPadrao, without a layout: the
// derived dialog gives it one), the command panel panMenu (sbtConfirma, sbtOpcoes with the
// options menu ppmOpcoes, sbtFechar), the message table msgPadrao, and named option sets.
//
// Option sets: the option list (opcoes()) holds name and value pairs. btfSaveOpcClick asks for
// a set name (an editable list offering the user's existing sets) and stores the list as that
// set; btfLoadOpcClick offers the saved sets and replaces the list with the chosen one (its
// pairs also stand in cdsCarregaOpcoes, fields NMOPCAO and VLOPCAO); btfDeleteOpcClick deletes
// a set. Sets are kept by the application server (object "Framework.Opcoes") per screen code,
// user (setting "user") and set name; pair names come back padded with blanks to 12
// characters. The server is reached through netOpcoes, whose address is read from WebURL and
// WebPort before every connection. A command the user cancels stops silently (ds::Abort), so a
// derived handler's own steps after the base handler do not run.
//
// Lifecycle, the same as the maintenance screens' base (TfrmPadraoGrid), in this order. A derived
// dialog that overrides a hook calls the base one first.
//   construction   the base builds its controls; the derived dialog's constructor builds its
//                  own, binds its handlers through binder() and calls runFormCreate() as its last
//                  step. Handlers bound so far are held: an event fired meanwhile reaches none.
//   FormCreate     runs once, from runFormCreate() (or at the latest before the first showing);
//                  bound handlers are still held and run once it has returned. An exception from
//                  it detaches every handler and leaves runFormCreate(), and so the constructor.
//   FormActivate   runs (queued) once per showing (show() or exec()), when the dialog first
//                  becomes the active window after it was shown; the base activates it on
//                  showing. A pick list or message box that opens over the dialog and closes
//                  re-activates it without running FormActivate again, so what the user chose
//                  meanwhile stays.
//   FormClose      runs on every way the dialog closes (confirm, Esc, sbtFechar, the window's
//                  close command) with the action caHide by default: the dialog hides and stays
//                  for the next showing. caNone keeps it open, caFree closes and deletes it later,
//                  caMinimize keeps it open, minimised.
//   FormDestroy    runs once when the dialog is deleted, before any of its destructors, with
//                  every handler already detached. A dialog not on the heap, or whose constructor
//                  threw, runs only the base's part of it, from the base's destructor.
//  - sbtConfirmaClick: the base does nothing; the derived dialog applies its filter and closes
//    the dialog with accept().
// Every handler runs behind fw::guarded: an exception that leaves it is shown once by the
// general error display (nothing for ds::Abort).

#include "dataset/recordset.h"
#include "framework/close_action.h"
#include "framework/form_lifecycle.h"
#include "framework/messages.h"
#include "framework/net_connection.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <new>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QToolButton;

namespace fw {

// Ordered name and value pairs. Names compare without regard to letter case, and as padded
// with blanks to 12 characters: the store gives names back padded so, and a list loaded from it
// then written under a shorter key ("stPais     " after "stPais      ") must replace the loaded
// pair, not keep its stale value beside the new one. Beyond 12 characters trailing blanks count.
class OptionList {
public:
    // The value of `name`; empty when absent.
    QString value(const QString& name) const;
    bool contains(const QString& name) const { return indexOf(name) >= 0; }
    // Sets the value of `name` (a new name goes at the end; an existing pair takes the spelling
    // of `name`); an empty value removes the pair.
    void setValue(const QString& name, const QString& value);
    void remove(const QString& name);
    void clear() { m_pairs.clear(); }
    int count() const { return static_cast<int>(m_pairs.size()); }
    const QList<QPair<QString, QString>>& pairs() const { return m_pairs; }

    // The padded width under which names compare.
    static constexpr int PaddedNameLength = 12;

private:
    int indexOf(const QString& name) const;
    QList<QPair<QString, QString>> m_pairs;
};

class TfrmFiltroPadrao : public QDialog {
    Q_OBJECT

public:
    using CloseAction = fw::CloseAction;

    // `codTela`: the screen code shown in lblCodTela and under which option sets are stored.
    explicit TfrmFiltroPadrao(const QString& codTela, QWidget* parent = nullptr);
    ~TfrmFiltroPadrao() override;
    // Deleting a dialog runs FormDestroy (after detaching every handler) before its destructors.
    void operator delete(TfrmFiltroPadrao* form, std::destroying_delete_t);

    QString codTela() const { return m_codTela; }

    OptionList& opcoes() { return m_opcoes; }
    const OptionList& opcoes() const { return m_opcoes; }

    // The server object that keeps option sets.
    static QString optionsServerName();

    // Controls of the base dialog.
    QLabel* lblCodTela = nullptr;
    QGroupBox* grbFiltroPadrao = nullptr;
    QFrame* panMenu = nullptr;
    QToolButton* sbtConfirma = nullptr;
    QToolButton* sbtOpcoes = nullptr;
    QToolButton* sbtFechar = nullptr;
    QMenu* ppmOpcoes = nullptr;
    QAction* btfSaveOpc = nullptr;
    QAction* btfLoadOpc = nullptr;
    QAction* btfDeleteOpc = nullptr;
    TMessages msgPadrao;
    ds::RecordSet cdsCarregaOpcoes{"cdsCarregaOpcoes"};
    TNetConnection netOpcoes;

    // The handlers of this dialog and of the base (see the lifecycle above).
    EventBinder& binder() noexcept { return m_lifecycle.binder(); }

    // Handlers (see the header comment).
    virtual void FormCreate();
    virtual void FormActivate();
    virtual void FormClose(CloseAction& action);
    virtual void FormDestroy();
    virtual void sbtConfirmaClick(QObject* sender);
    virtual void btfSaveOpcClick(QObject* sender);
    virtual void btfLoadOpcClick(QObject* sender);
    virtual void btfDeleteOpcClick(QObject* sender);

    void done(int result) override;

protected:
    // Runs FormCreate once (see the lifecycle); rethrows what it throws.
    void runFormCreate();
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The user under which sets are stored; throws ds::Error when none is configured.
    QString optionsUser() const;
    // The user's saved set names for this screen, in the server's order.
    QStringList listOptionSets();

private:
    // Asks for a set name; `editable` lets the user type a new one. Throws ds::Abort when the
    // user cancels.
    QString askSetName(const QString& title, const QString& prompt, const QStringList& names, bool editable);
    // Queues FormActivate when this showing has not run it yet and the dialog is active.
    void queueFormActivate();

    QString m_codTela;
    OptionList m_opcoes;
    bool m_activatePending = false;  // shown, FormActivate not yet queued for this showing
    FormLifecycle m_lifecycle;       // last: it goes first, while what its binder watches is there
};

}  // namespace fw
