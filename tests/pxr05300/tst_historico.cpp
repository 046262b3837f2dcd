// The "Histórico" command end to end: two desktop users (the host's setting "user", which the
// client claims to the server) add, remove and add again an association in the real screen, and
// the history dialog of the client and of the product lists what they did, newest first.

#include "filter_support.h"

#include "framework/dbgrid.h"
#include "framework/show_avi.h"
#include "product_client_screen/frm_produto_cliente.h"

#include <QDateTime>
#include <QListWidget>
#include <QMessageBox>

using testpxr::FilterAnswer;
using testpxr::Harness;

class tst_Historico : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void historyOfALinkAddedRemovedAndAddedAgainByTwoUsers();

private:
    pxr05300::TfrmProdutoCliente* screen() const
    {
        return static_cast<pxr05300::TfrmProdutoCliente*>(h->screen());
    }
    QStringList errors() const { return h->window()->shownErrors(); }
    void as(const char* user) { h->settings()->set(QStringLiteral("user"), QString::fromLatin1(user)); }
    // Gives the command by its key (Ctrl+H) and returns the dialog's title and lines, after
    // closing it with "Fechar".
    QStringList history();
    // Enters product `code` for the current client and saves it.
    void addProduct(const QString& code);

    std::unique_ptr<Harness> h;
};

void tst_Historico::init()
{
    h = std::make_unique<Harness>();
    QString error;
    QVERIFY2(h->startServer(&error), qPrintable(error));
    QVERIFY2(h->startHost(&error), qPrintable(error));
    h->setFilterAnswer(FilterAnswer::ConfirmAll);
    h->openScreen();
    h->setFilterAnswer(FilterAnswer::None);
    QCOMPARE(testpxr::clientNamesOf(*h), (QStringList{"Alfa Comércio", "Beta Serviços", "Gama Pessoa"}));
}

void tst_Historico::cleanup()
{
    h.reset();
    QCOMPARE(fw::showAviDepth(), 0);
}

QStringList tst_Historico::history()
{
    QStringList out;
    fwtest::ModalDriver driver([&](QWidget* dialog) {
        out << dialog->windowTitle();
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstHistorico"));
        for (int i = 0; list && i < list->count(); ++i)
            out << list->item(i)->text();
        fwtest::clickButton(dialog, QStringLiteral("Fechar"));
    });
    fwtest::keyIntoFocus(Qt::Key_H, Qt::ControlModifier);
    if (!driver.ran())
        out << "no dialog";
    h->window()->activateWindow();  // as the window manager does when the dialog goes
    QTest::qWaitForWindowActive(h->window());
    return out;
}

void tst_Historico::addProduct(const QString& code)
{
    h->clickCell(screen()->dbgProdutoClie, 0, 1);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(code);
    QTest::mouseClick(screen()->sbtGravar, Qt::LeftButton);
}

// Each line names the product (in a client's history) or the client (in a product's), the
// change, its user as unverified (no token names the desktop) and its local time.
void tst_Historico::historyOfALinkAddedRemovedAndAddedAgainByTwoUsers()
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
    h->clickCell(screen()->dbgPadrao, 2, 1);  // Gama Pessoa, no product
    as("maria");
    addProduct(QStringLiteral("300"));
    QCOMPARE(h->storedPairs(), QString("C1/P1 C1/P2 C2/P3 C3/P3"));

    as("beto");
    h->clickCell(screen()->dbgProdutoClie, 0, 1);
    fwtest::ModalDriver yes([](QWidget* box) { fwtest::clickButton(box, QStringLiteral("Sim")); });
    QTest::mouseClick(screen()->sbtExcluir, Qt::LeftButton);
    QVERIFY(yes.ran());
    QCOMPARE(h->storedPairs(), QString("C1/P1 C1/P2 C2/P3"));
    h->window()->activateWindow();  // as the window manager does when the box goes
    QVERIFY(QTest::qWaitForWindowActive(h->window()));

    as("maria");
    addProduct(QStringLiteral("300"));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QString("C1/P1 C1/P2 C2/P3 C3/P3"));

    h->clickCell(screen()->dbgPadrao, 2, 1);
    QStringList lines = history();
    QCOMPARE(lines.value(0), QString("Histórico - Gama Pessoa"));
    // "... em dd/MM/yyyy HH:mm", a local time of this test's run.
    for (int i = 1; i < lines.size(); ++i) {
        const QDateTime at =
            QDateTime::fromString(lines[i].section(QStringLiteral(" em "), -1), "dd/MM/yyyy HH:mm");
        QVERIFY2(at >= start && at <= QDateTime::currentDateTime().addSecs(60), qPrintable(lines[i]));
        lines[i] = lines[i].section(QStringLiteral(" em "), 0, -2);
    }
    QCOMPARE(lines.mid(1),
             (QStringList{"300 Arruela: adicionado por maria (não verificado)",
                          "300 Arruela: removido por beto (não verificado)",
                          "300 Arruela: adicionado por maria (não verificado)"}));

    // The product's history names the clients; Alfa's link, older than the journal, has none.
    h->clickTab(1);
    h->clickCell(screen()->dbgSeeProduto, 2, 1);  // 300 Arruela
    lines = history();
    QCOMPARE(lines.value(0), QString("Histórico - 300 Arruela"));
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[1].startsWith("123.456.789-09 Gama Pessoa: adicionado por maria (não verificado) em "),
             qPrintable(lines[1]));
    h->clickCell(screen()->dbgSeeProduto, 0, 1);  // 100 Parafuso: nothing since the journal began
    QCOMPARE(history(), (QStringList{"Histórico - 100 Parafuso", "Nenhuma alteração registrada."}));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

QTEST_MAIN(tst_Historico)
#include "tst_historico.moc"
