// The base filter dialog with a derived test dialog, in the real host, storing option sets
// through a real appserver: save (asking a name), list, load (names padded to 12, so the
// derived dialog's loading keys find what its saving keys stored), delete, cancelling, the
// ways of closing, and a server that cannot be reached.

#include "dataset/errors.h"
#include "framework/frm_filtro_padrao.h"
#include "host/host_window.h"
#include "support/appserver_process.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <deque>
#include <functional>

using fw::TfrmFiltroPadrao;
using testsupport::AppServerProcess;

namespace {

// Answers the modal dialogs that open, in order: each step gets the active modal widget and
// returns true once it has handled it. Steps left over when it goes are reported by pending().
class ModalScript : public QObject {
public:
    using Step = std::function<bool(QWidget*)>;
    explicit ModalScript(std::initializer_list<Step> steps) : m_steps(steps)
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w->objectName() == QLatin1String("frmFiltroPadrao"))
                return;
            if (!m_steps.empty() && m_steps.front()(w)) {
                m_steps.pop_front();
                m_waited = 0;
                return;
            }
            // A dialog no step expects: after two seconds note what it said and close it, so a
            // broken run fails instead of hanging.
            if (++m_waited > 200) {
                auto* box = qobject_cast<QMessageBox*>(w);
                unexpected << (box ? box->text() : w->objectName());
                if (auto* dlg = qobject_cast<QDialog*>(w))
                    dlg->reject();
                else
                    w->close();
                m_waited = 0;
            }
        });
        m_timer.start();
    }
    std::size_t pending() const { return m_steps.size(); }
    QStringList unexpected;

private:
    std::deque<Step> m_steps;
    int m_waited = 0;
    QTimer m_timer;
};

// The set-name dialog: types or picks `name` and presses OK (or Cancelar when `cancel`).
ModalScript::Step chooseSet(const QString& name, bool cancel = false, QStringList* offered = nullptr)
{
    return [=](QWidget* w) {
        if (w->objectName() != QLatin1String("frmConjuntoOpcoes"))
            return false;
        auto* combo = w->findChild<QComboBox*>(QStringLiteral("cbxConjunto"));
        if (offered) {
            offered->clear();
            for (int i = 0; i < combo->count(); ++i)
                *offered << combo->itemText(i);
        }
        auto* buttons = w->findChild<QDialogButtonBox*>();
        if (cancel) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return true;
        }
        if (combo->isEditable()) {
            combo->lineEdit()->clear();
            combo->lineEdit()->insert(name);  // as typed (QTest::keyClicks takes ASCII only)
        } else {
            combo->setCurrentIndex(combo->findText(name));
        }
        buttons->button(QDialogButtonBox::Ok)->click();
        return true;
    };
}

// A message box: records its text and presses `button`.
ModalScript::Step answerBox(QMessageBox::StandardButton button, QString* text = nullptr)
{
    return [=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        if (text)
            *text = box->text();
        box->button(button) ? box->button(button)->click() : box->accept();
        return true;
    };
}

// A filter dialog of two criteria lists, contributing them to the option list the way the
// screens do: keys padded to 11 when saving, read under 12 when loading.
class TfrmTesteFiltro : public TfrmFiltroPadrao {
public:
    TfrmTesteFiltro() : TfrmFiltroPadrao(QStringLiteral("PXR05399"))
    {
        setWindowTitle(QStringLiteral("Filtro de teste"));
        auto* layout = new QVBoxLayout(grbFiltroPadrao);
        edtPais = new QLineEdit(grbFiltroPadrao);
        edtEstado = new QLineEdit(grbFiltroPadrao);
        layout->addWidget(edtPais);
        layout->addWidget(edtEstado);
        runFormCreate();
    }

    void FormCreate() override
    {
        TfrmFiltroPadrao::FormCreate();
        events << QStringLiteral("create");
    }
    void FormDestroy() override
    {
        TfrmFiltroPadrao::FormDestroy();
        if (destroyLog)
            *destroyLog << QStringLiteral("destroy");
    }
    void FormActivate() override
    {
        TfrmFiltroPadrao::FormActivate();
        ++activations;
        if (!restoredPais.isEmpty())
            edtPais->setText(restoredPais);  // as a screen restores its last criteria
    }
    void FormClose(CloseAction& action) override
    {
        TfrmFiltroPadrao::FormClose(action);
        events << QStringLiteral("close");
        action = keepOpen ? CloseAction::caNone : CloseAction::caHide;
    }
    void sbtConfirmaClick(QObject* sender) override
    {
        TfrmFiltroPadrao::sbtConfirmaClick(sender);
        events << QStringLiteral("confirm");
        accept();
    }
    void btfSaveOpcClick(QObject* sender) override
    {
        opcoes().setValue(QStringLiteral("stPais     "), edtPais->text());
        opcoes().setValue(QStringLiteral("stEstado   "), edtEstado->text());
        TfrmFiltroPadrao::btfSaveOpcClick(sender);
    }
    void btfLoadOpcClick(QObject* sender) override
    {
        TfrmFiltroPadrao::btfLoadOpcClick(sender);
        edtPais->setText(opcoes().value(QStringLiteral("stPais      ")));
        edtEstado->setText(opcoes().value(QStringLiteral("stEstado    ")));
    }

    QLineEdit* edtPais = nullptr;
    QLineEdit* edtEstado = nullptr;
    QStringList events;
    QStringList* destroyLog = nullptr;
    bool keepOpen = false;
    int activations = 0;
    QString restoredPais;  // what FormActivate puts in edtPais; nothing when empty
};

}  // namespace

class TestFrmFiltroPadrao : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionSetsSavedLoadedAndDeletedThroughTheServer();
    void cancelledCommandsChangeNothing();
    void everyWayOfClosingRunsFormClose_data();
    void everyWayOfClosingRunsFormClose();
    void optionListNamesCompareAsStored();
    void unreachableServerShownOnce();
    void formActivateRunsOncePerShowing_data();
    void formActivateRunsOncePerShowing();

private:
    QStringList serverSets(const QString& user = QStringLiteral("ana"));
    AppServerProcess m_server;
    std::unique_ptr<host::HostWindow> m_host;
    std::unique_ptr<TfrmTesteFiltro> m_dlg;
    QStringList m_errors;
};

void TestFrmFiltroPadrao::initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

void TestFrmFiltroPadrao::init()
{
    m_host = std::make_unique<host::HostWindow>(host::HostSettings::load(
        {QStringLiteral("hostclient"), QStringLiteral("--server"),
         QStringLiteral("127.0.0.1:%1").arg(m_server.port()), QStringLiteral("--user"), QStringLiteral("ana"),
         QStringLiteral("--modules"), QStringLiteral("/nonexistent")},
        QProcessEnvironment()));
    fw::setHostServices(m_host.get());
    m_host->show();
    m_dlg = std::make_unique<TfrmTesteFiltro>();
    m_dlg->show();
}

void TestFrmFiltroPadrao::cleanup()
{
    m_dlg.reset();
    fw::setHostServices(nullptr);
    m_host.reset();
}

QStringList TestFrmFiltroPadrao::serverSets(const QString& user)
{
    QStringList names;
    const auto r =
        m_server.call(QStringLiteral("Framework.Opcoes"), QStringLiteral("ListSets"), {"PXR05399", user});
    for (const auto& row : r.body.value("data").toObject().value("rows").toArray())
        names << row.toArray().at(0).toString();
    return names;
}

void TestFrmFiltroPadrao::optionSetsSavedLoadedAndDeletedThroughTheServer()
{
    TfrmTesteFiltro& d = *m_dlg;
    QCOMPARE(d.events, QStringList{QStringLiteral("create")});
    QCOMPARE(d.lblCodTela->text(), QStringLiteral("PXR05399"));

    // Loading with nothing saved says so, once.
    {
        QString text;
        ModalScript script{answerBox(QMessageBox::Ok, &text)};
        d.btfLoadOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
        QCOMPARE(text, QStringLiteral("Não há conjuntos de opções salvos para esta tela."));
    }

    d.edtPais->setText(QStringLiteral("'1058','0639'"));
    d.edtEstado->setText(QStringLiteral("'RS','SC'"));
    {
        ModalScript script{chooseSet(QStringLiteral("  Região Sul "))};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    d.edtPais->setText(QStringLiteral("'0639'"));
    d.edtEstado->clear();  // an empty list leaves no pair
    {
        QStringList offered;
        ModalScript script{chooseSet(QStringLiteral("Argentina"), false, &offered)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
        QCOMPARE(offered, QStringList{QStringLiteral("Região Sul")});
    }
    QCOMPARE(serverSets(), (QStringList{QStringLiteral("Argentina"), QStringLiteral("Região Sul")}));
    QCOMPARE(m_host->shownErrors().size(), 1);  // only the first load's

    // Loading finds the lists under the 12-character keys.
    d.edtPais->setText(QStringLiteral("outro"));
    d.edtEstado->setText(QStringLiteral("outro"));
    {
        QStringList offered;
        ModalScript script{chooseSet(QStringLiteral("Região Sul"), false, &offered)};
        d.btfLoadOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
        QCOMPARE(offered, (QStringList{QStringLiteral("Argentina"), QStringLiteral("Região Sul")}));
    }
    QCOMPARE(d.edtPais->text(), QStringLiteral("'1058','0639'"));
    QCOMPARE(d.edtEstado->text(), QStringLiteral("'RS','SC'"));
    QCOMPARE(d.cdsCarregaOpcoes.recordCount(), 2);
    for (const auto& pair : d.opcoes().pairs())
        QCOMPARE(pair.first.size(), 12);
    {
        ModalScript script{chooseSet(QStringLiteral("Argentina"))};
        d.btfLoadOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    QCOMPARE(d.edtPais->text(), QStringLiteral("'0639'"));
    QCOMPARE(d.edtEstado->text(), QString());
    QCOMPARE(d.cdsCarregaOpcoes.recordCount(), 1);

    // Saving under an existing name asks first; "Não" keeps the stored set.
    d.edtPais->setText(QStringLiteral("'0999'"));
    {
        QString question;
        ModalScript script{chooseSet(QStringLiteral("Argentina")), answerBox(QMessageBox::No, &question)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
        QVERIFY(question.contains(QStringLiteral("já existe")));
    }
    auto stored = [this](const QString& set) {
        const auto r = m_server.call(QStringLiteral("Framework.Opcoes"), QStringLiteral("LoadSet"),
                                     {"PXR05399", "ana", set});
        return r.body.value("data").toObject().value("rows").toArray().at(0).toArray().at(1).toString();
    };
    QCOMPARE(stored(QStringLiteral("Argentina")), QStringLiteral("'0639'"));
    {
        ModalScript script{chooseSet(QStringLiteral("Argentina")), answerBox(QMessageBox::Yes)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    QCOMPARE(stored(QStringLiteral("Argentina")), QStringLiteral("'0999'"));

    // Load a set, empty one of its lists and save it again: the emptied list is gone from the
    // stored set, not kept with its loaded value.
    {
        ModalScript script{chooseSet(QStringLiteral("Região Sul"))};
        d.btfLoadOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    d.edtEstado->clear();
    {
        ModalScript script{chooseSet(QStringLiteral("Região Sul")), answerBox(QMessageBox::Yes)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    {
        const auto r = m_server.call(QStringLiteral("Framework.Opcoes"), QStringLiteral("LoadSet"),
                                     {"PXR05399", "ana", "Região Sul"});
        const QJsonArray rows = r.body.value("data").toObject().value("rows").toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("stPais      "));
        QCOMPARE(rows.at(0).toArray().at(1).toString(), QStringLiteral("'1058','0639'"));
    }

    // Deleting asks, then the set is gone; another user's sets are untouched.
    QCOMPARE(m_server
                 .call(QStringLiteral("Framework.Opcoes"), QStringLiteral("SaveSet"),
                       {"PXR05399", "bia", "Argentina",
                        QJsonObject{
                            {"fields",
                             QJsonArray{QJsonObject{{"name", "NMOPCAO"}, {"type", "string"}, {"size", 60}},
                                        QJsonObject{{"name", "VLOPCAO"}, {"type", "string"}, {"size", 60}}}},
                            {"rows", QJsonArray{}}}})
                 .status,
             200);
    {
        ModalScript script{chooseSet(QStringLiteral("Argentina")), answerBox(QMessageBox::Yes)};
        d.btfDeleteOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    QCOMPARE(serverSets(), QStringList{QStringLiteral("Região Sul")});
    QCOMPARE(serverSets(QStringLiteral("bia")), QStringList{QStringLiteral("Argentina")});
    QCOMPARE(m_host->shownErrors(),
             QStringList{QStringLiteral("Não há conjuntos de opções salvos para esta tela.")});
}

void TestFrmFiltroPadrao::cancelledCommandsChangeNothing()
{
    TfrmTesteFiltro& d = *m_dlg;
    d.edtPais->setText(QStringLiteral("'1058'"));
    {
        ModalScript script{chooseSet(QStringLiteral("Cancelado"))};
        d.btfSaveOpc->trigger();
    }
    d.edtPais->setText(QStringLiteral("atual"));
    const QStringList before = serverSets();
    // A cancelled load leaves the lists as they are: the derived steps after the base do not run.
    {
        ModalScript script{chooseSet(QString(), true)};
        d.btfLoadOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    QCOMPARE(d.edtPais->text(), QStringLiteral("atual"));
    {
        ModalScript script{chooseSet(QString(), true)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    {
        ModalScript script{chooseSet(QStringLiteral("Cancelado")), answerBox(QMessageBox::No)};
        d.btfDeleteOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    QCOMPARE(serverSets(), before);
    QVERIFY(before.contains(QStringLiteral("Cancelado")));
    // An empty name is refused with a message and stores nothing.
    {
        QString text;
        ModalScript script{chooseSet(QStringLiteral("   ")), answerBox(QMessageBox::Ok, &text)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
        QCOMPARE(text, QStringLiteral("Informe o nome do conjunto de opções."));
    }
    QCOMPARE(serverSets(), before);
    QCOMPARE(m_host->shownErrors().size(), 1);
}

void TestFrmFiltroPadrao::everyWayOfClosingRunsFormClose_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("sbtFechar") << "fechar";
    QTest::newRow("window close") << "close";
    QTest::newRow("sbtConfirma") << "confirma";
}

void TestFrmFiltroPadrao::everyWayOfClosingRunsFormClose()
{
    QFETCH(QString, how);
    TfrmTesteFiltro& d = *m_dlg;
    auto closeIt = [&] {
        if (how == QLatin1String("esc"))
            QTest::keyClick(&d, Qt::Key_Escape);
        else if (how == QLatin1String("fechar"))
            d.sbtFechar->click();
        else if (how == QLatin1String("close"))
            d.close();
        else
            d.sbtConfirma->click();
    };
    d.keepOpen = true;
    closeIt();
    QVERIFY(d.isVisible());
    d.keepOpen = false;
    closeIt();
    QVERIFY(!d.isVisible());
    QCOMPARE(d.events.count(QStringLiteral("close")), 2);
    QCOMPARE(d.result(), how == QLatin1String("confirma") ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(d.events.count(QStringLiteral("create")), 1);

    // The dialog stays for the next opening; FormDestroy runs once, when it is destroyed.
    d.show();
    QVERIFY(d.isVisible());
    QStringList destroyed;
    d.destroyLog = &destroyed;
    m_dlg.reset();
    QCOMPARE(destroyed, QStringList{QStringLiteral("destroy")});
}

void TestFrmFiltroPadrao::optionListNamesCompareAsStored()
{
    fw::OptionList l;
    l.setValue(QStringLiteral("stPais      "), QStringLiteral("loaded"));  // as the store gives it back
    l.setValue(QStringLiteral("STPAIS     "), QStringLiteral("typed"));    // the saving key replaces it
    QCOMPARE(l.count(), 1);
    QCOMPARE(l.pairs().at(0).first, QStringLiteral("STPAIS     "));
    QCOMPARE(l.value(QStringLiteral("stpais      ")), QStringLiteral("typed"));
    l.setValue(QStringLiteral("stMunicipioXY"), QStringLiteral("a"));
    l.setValue(QStringLiteral("stMunicipioXY "), QStringLiteral("b"));  // past 12, blanks count
    QCOMPARE(l.count(), 3);
    // An emptied list removes the loaded pair too, so the next save does not keep a stale value.
    l.setValue(QStringLiteral("stPais     "), QString());
    QCOMPARE(l.count(), 2);
    QVERIFY(!l.contains(QStringLiteral("stPais      ")));
}

void TestFrmFiltroPadrao::unreachableServerShownOnce()
{
    // A host pointed at a port where nothing listens.
    const testsupport::ClosedTcpPort closed;
    const quint16 dead = closed.port();
    QVERIFY(dead != 0);
    m_dlg.reset();
    fw::setHostServices(nullptr);
    m_host = std::make_unique<host::HostWindow>(host::HostSettings::load(
        {QStringLiteral("hostclient"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(dead),
         QStringLiteral("--user"), QStringLiteral("ana")},
        QProcessEnvironment()));
    fw::setHostServices(m_host.get());
    m_dlg = std::make_unique<TfrmTesteFiltro>();
    m_dlg->show();
    m_dlg->edtPais->setText(QStringLiteral("'1058'"));
    QString text;
    ModalScript script{answerBox(QMessageBox::Ok, &text)};
    m_dlg->btfSaveOpc->trigger();
    QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(), qPrintable(script.unexpected.join(u'|')));
    QCOMPARE(m_host->shownErrors().size(), 1);
    QVERIFY2(text.contains(QStringLiteral("%1").arg(dead)), qPrintable(text));
    QCOMPARE(m_dlg->edtPais->text(), QStringLiteral("'1058'"));
}

void TestFrmFiltroPadrao::formActivateRunsOncePerShowing_data()
{
    // A modal window of the dialog's own commands opens over it and closes; then the dialog is
    // active again, as a window manager makes it (a bare X server has none, so the test does).
    QTest::addColumn<QString>("nested");
    QTest::newRow("set-name dialog") << "pick";
    QTest::newRow("message box over the set-name dialog") << "box";
}

void TestFrmFiltroPadrao::formActivateRunsOncePerShowing()
{
    QFETCH(QString, nested);
    m_dlg.reset();
    m_dlg = std::make_unique<TfrmTesteFiltro>();
    TfrmTesteFiltro& d = *m_dlg;
    d.restoredPais = QStringLiteral("'1058'");
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTRY_COMPARE(d.activations, 1);
    QCOMPARE(d.edtPais->text(), QStringLiteral("'1058'"));

    const QString setName = QStringLiteral("Ativação");
    if (nested == QLatin1String("box")) {
        ModalScript script{chooseSet(setName)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));

    d.edtPais->setText(QStringLiteral("'0639'"));  // the user's pick
    {
        // The set-name dialog cancelled, or (the name being taken) over it the question whether
        // to replace the set, answered "Não".
        ModalScript script = nested == QLatin1String("pick")
            ? ModalScript{chooseSet(QString(), true)}
            : ModalScript{chooseSet(setName), answerBox(QMessageBox::No)};
        d.btfSaveOpc->trigger();
        QVERIFY2(script.pending() == 0 && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(u'|')));
    }
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTest::qWait(50);  // a queued FormActivate would have run by now
    QCOMPARE(d.activations, 1);
    QCOMPARE(d.edtPais->text(), QStringLiteral("'0639'"));

    // The next showing runs it again, once.
    d.sbtFechar->click();
    QVERIFY(!d.isVisible());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTRY_COMPARE(d.activations, 2);
    QTest::qWait(50);
    QCOMPARE(d.activations, 2);
    QCOMPARE(d.edtPais->text(), QStringLiteral("'1058'"));
}

QTEST_MAIN(TestFrmFiltroPadrao)
#include "tst_frm_filtro_padrao.moc"
