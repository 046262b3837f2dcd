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
// Handlers: FormCreate, FormDestroy, FormClose, sbtConfirmaClick, btfSaveOpcClick,
// btfLoadOpcClick are virtual; a derived dialog extends them and calls the base handler.
//  - FormCreate runs once, when the most derived constructor calls runFormCreate() at its end
//    (or, if it did not, on the first showing).
//  - FormDestroy runs once, when the most derived destructor calls runFormDestroy() at its
//    start (or, for the base's own part only, in the base destructor).
//  - FormClose runs on every way the dialog closes (confirm, Esc, sbtFechar, the window's close
//    command) with the close action, Hide by default; None keeps the dialog open, Free deletes
//    it later.
//  - sbtConfirmaClick: the base does nothing; the derived dialog applies its filter and closes
//    the dialog with accept().
// Every handler runs behind fw::guarded: an exception that leaves it is shown once by the
// general error display (nothing for ds::Abort).

#include "dataset/recordset.h"
#include "framework/messages.h"
#include "framework/net_connection.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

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
    enum class CloseAction { None, Hide, Free };

    // `codTela`: the screen code shown in lblCodTela and under which option sets are stored.
    explicit TfrmFiltroPadrao(const QString& codTela, QWidget* parent = nullptr);
    ~TfrmFiltroPadrao() override;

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

    // Handlers (see the header comment).
    virtual void FormCreate(QObject* sender);
    virtual void FormDestroy(QObject* sender);
    virtual void FormClose(QObject* sender, CloseAction& action);
    virtual void sbtConfirmaClick(QObject* sender);
    virtual void btfSaveOpcClick(QObject* sender);
    virtual void btfLoadOpcClick(QObject* sender);
    virtual void btfDeleteOpcClick(QObject* sender);

    void done(int result) override;

protected:
    void runFormCreate();
    void runFormDestroy();
    void showEvent(QShowEvent* event) override;

    // The user under which sets are stored; throws ds::Error when none is configured.
    QString optionsUser() const;
    // The user's saved set names for this screen, in the server's order.
    QStringList listOptionSets();

private:
    // Asks for a set name; `editable` lets the user type a new one. Throws ds::Abort when the
    // user cancels.
    QString askSetName(const QString& title, const QString& prompt, const QStringList& names, bool editable);

    QString m_codTela;
    OptionList m_opcoes;
    bool m_created = false;
    bool m_destroyed = false;
};

} // namespace fw
