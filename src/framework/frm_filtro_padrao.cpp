/*
 * A modal filter dialog that builds its controls, drives the form hooks and stores named option
 * sets on a server. The lifecycle object runs FormCreate and FormDestroy once each, while
 * showEvent and changeEvent together decide when FormActivate is queued. The three option commands
 * share one path: get the user, list the saved sets, ask for a name, then call the server. They
 * stop by throwing, so each step relies on the ones before it having succeeded. The option list in
 * m_opcoes is what saving sends and what loading replaces.
 */
#include "framework/frm_filtro_padrao.h"

#include "contracts/opcoes.h"
#include "dataset/errors.h"
#include "framework/guard.h"
#include "framework/routines.h"
#include "framework/settings.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace fw {

namespace {

// The limit is also written out as 60 in the error text of btfSaveOpcClick, so the two change
// together.
constexpr int kSetNameMax = 60;

}  // namespace

// --- OptionList

int OptionList::indexOf(const QString& name) const
{
    // Padding never cuts: "stPais" gains six blanks and equals a stored "stPais      ", while a
    // 14-character name is compared as it stands.
    const QString key = name.leftJustified(PaddedNameLength, QLatin1Char(' '));
    for (int i = 0; i < m_pairs.size(); ++i) {
        if (m_pairs.at(i)
                .first.leftJustified(PaddedNameLength, QLatin1Char(' '))
                .compare(key, Qt::CaseInsensitive)
            == 0)
            return i;
    }
    return -1;
}

QString OptionList::value(const QString& name) const
{
    const int i = indexOf(name);
    return i < 0 ? QString() : m_pairs.at(i).second;
}

void OptionList::setValue(const QString& name, const QString& value)
{
    const int i = indexOf(name);
    // An empty value is never stored, so value() returning empty means the same as an absent name.
    if (value.isEmpty()) {
        if (i >= 0)
            m_pairs.removeAt(i);
        return;
    }
    if (i >= 0)
        m_pairs[i] = {name, value};
    else
        m_pairs.append({name, value});
}

void OptionList::remove(const QString& name)
{
    const int i = indexOf(name);
    if (i >= 0)
        m_pairs.removeAt(i);
}

// --- TfrmFiltroPadrao

QString TfrmFiltroPadrao::optionsServerName() { return QString::fromLatin1(contracts::opcoes::ObjectName); }

TfrmFiltroPadrao::TfrmFiltroPadrao(const QString& codTela, QWidget* parent)
    : QDialog(parent), m_codTela(codTela)
{
    setObjectName(QStringLiteral("frmFiltroPadrao"));
    setModal(true);

    lblCodTela = new QLabel(codTela, this);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    grbFiltroPadrao = new QGroupBox(this);
    grbFiltroPadrao->setObjectName(QStringLiteral("grbFiltroPadrao"));

    panMenu = new QFrame(this);
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panMenu->setFrameShape(QFrame::StyledPanel);
    auto* menuLayout = new QHBoxLayout(panMenu);
    menuLayout->setContentsMargins(4, 4, 4, 4);

    auto makeButton = [this](const char* name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(panMenu);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    sbtConfirma =
        makeButton("sbtConfirma", QStringLiteral("&Confirmar"), QStringLiteral("Confirma o filtro"));
    sbtOpcoes =
        makeButton("sbtOpcoes", QStringLiteral("&Opções"), QStringLiteral("Conjuntos de opções salvos"));
    sbtFechar =
        makeButton("sbtFechar", QStringLiteral("&Fechar"), QStringLiteral("Fecha sem aplicar o filtro"));

    ppmOpcoes = new QMenu(this);
    ppmOpcoes->setObjectName(QStringLiteral("ppmOpcoes"));
    btfSaveOpc = ppmOpcoes->addAction(QStringLiteral("&Salvar opções..."));
    btfSaveOpc->setObjectName(QStringLiteral("btfSaveOpc"));
    btfLoadOpc = ppmOpcoes->addAction(QStringLiteral("&Carregar opções..."));
    btfLoadOpc->setObjectName(QStringLiteral("btfLoadOpc"));
    btfDeleteOpc = ppmOpcoes->addAction(QStringLiteral("&Excluir opções..."));
    btfDeleteOpc->setObjectName(QStringLiteral("btfDeleteOpc"));
    sbtOpcoes->setMenu(ppmOpcoes);
    // The button has no click handler of its own; pressing it opens the menu at once.
    sbtOpcoes->setPopupMode(QToolButton::InstantPopup);

    menuLayout->addWidget(sbtConfirma);
    menuLayout->addWidget(sbtOpcoes);
    menuLayout->addStretch(1);
    menuLayout->addWidget(sbtFechar);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCodTela);
    // The stretch of 1 gives the criteria box all the spare height; the code label and command
    // panel keep theirs.
    layout->addWidget(grbFiltroPadrao, 1);
    layout->addWidget(panMenu);

    // The fields are defined here, before any load, because btfSaveOpcClick takes the columns of
    // its table from this record set.
    for (const ds::FieldDesc& f : contracts::layout(contracts::opcoes::PairsLayout))
        cdsCarregaOpcoes.addField(f);

    // The lambdas call virtual handlers, so a derived override runs although the connection is
    // made in the base constructor. Nothing runs until the binder is enabled after FormCreate.
    binder().connect(sbtConfirma, &QToolButton::clicked, [this] { sbtConfirmaClick(sbtConfirma); });
    binder().connect(sbtFechar, &QToolButton::clicked, [this] { reject(); });
    binder().connect(btfSaveOpc, &QAction::triggered, [this] { btfSaveOpcClick(btfSaveOpc); });
    binder().connect(btfLoadOpc, &QAction::triggered, [this] { btfLoadOpcClick(btfLoadOpc); });
    binder().connect(btfDeleteOpc, &QAction::triggered, [this] { btfDeleteOpcClick(btfDeleteOpc); });
}

// After a deletion through operator delete the lifecycle is already marked destroyed and this does
// nothing more. The call below names the base's FormDestroy because the derived part no longer
// exists here.
TfrmFiltroPadrao::~TfrmFiltroPadrao()
{
    // A dialog not deleted through operator delete, or whose constructor threw: the base's part.
    m_lifecycle.destroy([this] {
        try {
            TfrmFiltroPadrao::FormDestroy();
        } catch (...) {
            // Nothing to report to at this point; the connection is gone with the object.
        }
    });
}

void TfrmFiltroPadrao::operator delete(TfrmFiltroPadrao* form, std::destroying_delete_t)
{
    // Runs before any destructor, so the virtual FormDestroy still reaches the derived dialog with
    // its members intact.
    deleteForm(form, form->m_lifecycle);
}

void TfrmFiltroPadrao::runFormCreate()
{
    m_lifecycle.create([this] { FormCreate(); });
}

void TfrmFiltroPadrao::showEvent(QShowEvent* event)
{
    // Catches a derived dialog that did not call runFormCreate(). The lifecycle counts as created
    // even when FormCreate throws, so a failed one is not retried; its binder is detached and the
    // activation steps below are skipped.
    if (!m_lifecycle.created())
        guarded([this] { runFormCreate(); });
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, such as a restore after minimising,
    // and does not count as a new showing.
    if (!event->spontaneous() && binder().live()) {
        m_activatePending = true;
        // Without a window manager (a bare X server) a shown window is not activated by itself.
        activateWindow();
        // Tried here as well as in changeEvent, in case the window is already active and no
        // activation change follows.
        queueFormActivate();
    }
}

void TfrmFiltroPadrao::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        queueFormActivate();
}

void TfrmFiltroPadrao::queueFormActivate()
{
    if (!m_activatePending || !isVisible() || !isActiveWindow())
        return;
    // Cleared before queueing, so activation changes that arrive before the queued call runs do
    // not queue a second one.
    m_activatePending = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the dialog may have been hidden or detached between queueing
            // and running. If it was deleted, Qt drops the call, since the dialog is its context
            // object.
            if (binder().live() && isVisible())
                guarded([this] { FormActivate(); });
        },
        Qt::QueuedConnection);
}

void TfrmFiltroPadrao::FormCreate()
{
    lblCodTela->setText(m_codTela);
    netOpcoes.ServerName = optionsServerName();
    netOpcoes.ThrowException = true;
    netOpcoes.BeforeConnect = [](TNetConnection& c) {
        c.Host = WebURL();
        c.Port = WebPort();
    };
}

void TfrmFiltroPadrao::FormActivate() {}

void TfrmFiltroPadrao::FormDestroy()
{
    netOpcoes.Close();
    cdsCarregaOpcoes.close();
}

void TfrmFiltroPadrao::FormClose(CloseAction&) {}

void TfrmFiltroPadrao::sbtConfirmaClick(QObject*) {}

// accept() and reject() both end here, so FormClose can veto either one. It runs before
// QDialog::done, which means that a refused close sets no result and leaves a running exec()
// waiting.
void TfrmFiltroPadrao::done(int result)
{
    CloseAction action = CloseAction::caHide;
    try {
        FormClose(action);
    } catch (...) {
        // A close handler that fails keeps the dialog open and says why, once.
        reportException(std::current_exception());
        return;
    }
    if (action == CloseAction::caNone)
        return;
    if (action == CloseAction::caMinimize) {
        showMinimized();
        return;
    }
    QDialog::done(result);
    // Deletion waits for the event loop because this can be running inside one of the dialog's own
    // handlers.
    if (action == CloseAction::caFree)
        deleteLater();
}

QString TfrmFiltroPadrao::optionsUser() const
{
    const QString user = settings::user();
    if (user.isEmpty())
        throw ds::Error("Usuário não configurado: não é possível guardar conjuntos de opções.");
    return user;
}

QStringList TfrmFiltroPadrao::listOptionSets()
{
    const QString user = optionsUser();
    const ds::Table t = CheckResultServ(netOpcoes.Call<contracts::opcoes::ListSets>(m_codTela, user));
    QStringList names;
    // The column is found by name, so its position in the reply does not matter. A reply with the
    // field but no rows gives an empty list, not an error.
    const int col = t.indexOf("NMCONJUNTO");
    if (col < 0)
        throw ds::Error("Resposta inválida do servidor de aplicação: falta o campo NMCONJUNTO.");
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        const std::string_view v = t.at(r, static_cast<std::size_t>(col));
        // The size is passed along because a string_view need not end in a null character.
        names << QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    }
    return names;
}

QString TfrmFiltroPadrao::askSetName(const QString& title, const QString& prompt, const QStringList& names,
                                     bool editable)
{
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("frmConjuntoOpcoes"));
    dlg.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dlg);
    auto* label = new QLabel(prompt, &dlg);
    auto* combo = new QComboBox(&dlg);
    combo->setObjectName(QStringLiteral("cbxConjunto"));
    combo->setEditable(editable);
    combo->addItems(names);
    if (editable) {
        // Adding items selects the first one; clearing the selection starts the field blank, so
        // that OK does not silently propose an existing set.
        combo->setCurrentIndex(-1);
        combo->lineEdit()->setMaxLength(kSetNameMax);
        // Pressing Enter must not add the typed text to the list of saved sets.
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
    label->setBuddy(combo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(combo);
    layout->addWidget(buttons);
    combo->setFocus();
    // Cancel leaves by exception, so callers need no test for it; an empty return value means that
    // OK was pressed without a usable name.
    if (dlg.exec() != QDialog::Accepted)
        throw ds::Abort();
    // Trimming turns a name made only of blanks into an empty one, which the callers test for.
    return combo->currentText().trimmed();
}

void TfrmFiltroPadrao::btfSaveOpcClick(QObject*)
{
    // Asked for first, so a missing user stops the command before any server call or dialog.
    const QString user = optionsUser();
    const QStringList names = listOptionSets();
    const QString name = askSetName(QStringLiteral("Salvar opções"),
                                    QStringLiteral("Nome do conjunto de opções:"), names, true);
    if (name.isEmpty())
        throw ds::Error("Informe o nome do conjunto de opções.");
    if (name.size() > kSetNameMax)
        throw ds::Error("O nome do conjunto de opções deve ter no máximo 60 caracteres.");
    // The list fetched before the question is used twice: to offer names and to detect that the
    // chosen one would be overwritten. Declining ends the command with nothing sent.
    if (names.contains(name)
        && !confirm(this, windowTitle(),
                    QStringLiteral("O conjunto de opções \"%1\" já existe. Deseja substituí-lo?").arg(name)))
        throw ds::Abort();

    ds::Table pairs(cdsCarregaOpcoes.fieldDescs());
    for (const auto& [n, v] : m_opcoes.pairs()) {
        // The strings are named locals because the views passed to appendRow do not own their text
        // and need it alive during the call. Values go in the order name, value, which the
        // layout's columns must match.
        const std::string ns = n.toStdString();
        const std::string vs = v.toStdString();
        pairs.appendRow({std::string_view(ns), std::string_view(vs)});
    }
    CheckResultServ(netOpcoes.Call<contracts::opcoes::SaveSet>(m_codTela, user, name, pairs));
}

void TfrmFiltroPadrao::btfLoadOpcClick(QObject*)
{
    const QString user = optionsUser();
    const QStringList names = listOptionSets();
    if (names.isEmpty())
        throw ds::Error("Não há conjuntos de opções salvos para esta tela.");
    const QString name =
        askSetName(QStringLiteral("Carregar opções"), QStringLiteral("Conjunto de opções:"), names, false);
    if (name.isEmpty())
        throw ds::Abort();

    ds::Table loaded = CheckResultServ(netOpcoes.Call<contracts::opcoes::LoadSet>(m_codTela, user, name));
    // Both fields are checked before setData, so a malformed reply leaves cdsCarregaOpcoes and the
    // option list as they were.
    if (loaded.indexOf("NMOPCAO") < 0 || loaded.indexOf("VLOPCAO") < 0)
        throw ds::Error("Resposta inválida do servidor de aplicação: faltam os campos NMOPCAO e VLOPCAO.");
    cdsCarregaOpcoes.setData(std::move(loaded));
    const int nameCol = cdsCarregaOpcoes.fieldByName("NMOPCAO").index();
    const int valueCol = cdsCarregaOpcoes.fieldByName("VLOPCAO").index();
    // The pairs are gathered in a local list and assigned at the end, so an exception on the way
    // keeps the current options.
    OptionList list;
    for (int r = 0; r < cdsCarregaOpcoes.recordCount(); ++r) {
        const std::string_view n = cdsCarregaOpcoes.valueAt(r, nameCol);
        const std::string_view v = cdsCarregaOpcoes.valueAt(r, valueCol);
        // setValue applies its own rules to the rows: "stPais      " with "BR" followed by
        // "STPAIS" with "PT" leaves one pair, STPAIS and PT. A row with an empty value adds
        // nothing, and removes an earlier pair of that name.
        list.setValue(QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size())),
                      QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())));
    }
    m_opcoes = list;
}

void TfrmFiltroPadrao::btfDeleteOpcClick(QObject*)
{
    const QString user = optionsUser();
    const QStringList names = listOptionSets();
    if (names.isEmpty())
        throw ds::Error("Não há conjuntos de opções salvos para esta tela.");
    const QString name = askSetName(QStringLiteral("Excluir opções"),
                                    QStringLiteral("Conjunto de opções a excluir:"), names, false);
    if (name.isEmpty())
        throw ds::Abort();
    // Asked after the set is chosen so the question can name it. Deleting touches only the stored
    // set; the options now in m_opcoes stay.
    if (!confirm(this, windowTitle(), QStringLiteral("Excluir o conjunto de opções \"%1\"?").arg(name)))
        throw ds::Abort();
    CheckResultServ(netOpcoes.Call<contracts::opcoes::DeleteSet>(m_codTela, user, name));
}

}  // namespace fw
