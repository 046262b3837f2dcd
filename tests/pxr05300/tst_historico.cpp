// The association journal seen from the screen, end to end: two desktop users (the host's
// setting "user", which the client claims to the server) add, remove and add again an
// association, and the "Histórico" dialog of the client and of the product lists what they did,
// newest first; changes another user made are marked in a detail list after its next reload.

#include "filter_support.h"

#include "contracts/associacoes.h"
#include "framework/dbgrid.h"
#include "framework/show_avi.h"
#include "product_client_screen/frm_produto_cliente.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

using testpxr::Harness;

class tst_Historico : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void historyOfALinkAddedRemovedAndAddedAgainByTwoUsers();
    void anotherUsersChangesAreMarkedAfterAReload();
    void anotherUsersChangesAreMarkedAfterTheReloadOfAnUndo();
    void anotherUsersChangeAfterALargeOneIsMarkedAtTheNextReload();
    void ownChangesAreNotMarkedWhateverTheUsersName();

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
    // Adds product `cdProduto` to client `cdCliente` as `user` on another desktop (a direct
    // call of the server); the answer's status.
    int addAs(const char* user, const char* cdCliente, const char* cdProduto)
    {
        const QJsonObject codes{
            {"fields", QJsonArray{QJsonObject{{"name", "CDPRODUTO"}, {"type", "string"}, {"size", 10}}}},
            {"rows", QJsonArray{QJsonArray{cdProduto}}}};
        return h->server()
            .call(QStringLiteral("PXR05300.rdmAssociacoes"), QStringLiteral("AdicionaProdutos"),
                  {cdCliente, codes}, {{"X-Usuario", user}})
            .status;
    }

    std::unique_ptr<Harness> h;
};

void tst_Historico::init()
{
    h = std::make_unique<Harness>();
    QString error;
    QVERIFY2(h->startWithScreen(&error), qPrintable(error));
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

// Another desktop (user beto) adds a product to the client shown and removes another, and this
// desktop (user maria) adds one itself: after the next reload only beto's addition is marked,
// and the status line counts his removal; the reload after that marks nothing.
void tst_Historico::anotherUsersChangesAreMarkedAfterAReload()
{
    as("maria");
    h->clickCell(screen()->dbgPadrao, 0, 1);  // Alfa Comércio: 100 Parafuso, 200 Porca
    h->clickCell(screen()->dbgProdutoClie, 0, 1);
    auto other = [&](const char* method, const QJsonArray& args, const char* user) {
        return h->server()
            .call(QStringLiteral("PXR05300.rdmAssociacoes"), QString::fromLatin1(method), args,
                  {{"X-Usuario", user}})
            .status;
    };
    const QJsonObject codes{
        {"fields", QJsonArray{QJsonObject{{"name", "CDPRODUTO"}, {"type", "string"}, {"size", 10}}}},
        {"rows", QJsonArray{QJsonArray{"P3"}}}};
    QCOMPARE(other("AdicionaProdutos", {"C1", codes}, "beto"), 200);
    const QJsonObject pair{{"fields",
                            QJsonArray{QJsonObject{{"name", "CDCLIENTE"}, {"type", "string"}, {"size", 21}},
                                       QJsonObject{{"name", "CDPRODUTO"}, {"type", "string"}, {"size", 10}}}},
                           {"rows", QJsonArray{QJsonArray{"C1", "P2"}}}};
    QCOMPARE(other("ExcluiAssociacoes", {pair}, "beto"), 200);
    h->execute(QStringLiteral(
        "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('P4', '400', 'Bucha')"));
    QCOMPARE(other("AdicionaProdutos",
                   {"C1", QJsonObject{{"fields", codes["fields"]}, {"rows", QJsonArray{QJsonArray{"P4"}}}}},
                   "maria"),
             200);

    fw::DBGrid* grid = screen()->dbgProdutoClie;
    QTest::mouseClick(screen()->sbtVerificar, Qt::LeftButton);  // the focused list, again
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    ds::RecordSet& set = screen()->cdsProdutoClie;
    QStringList rows;
    for (int r = 0; r < set.recordCount(); ++r) {
        const QModelIndex cell = grid->model()->index(r, 0);
        rows << QString::fromStdString(std::string(set.valueAt(r, set.fieldByName("CDARVPROD").index())))
                + " " + cell.data(Qt::ToolTipRole).toString();
    }
    QCOMPARE(rows,
             (QStringList{"100 ", "300 Adicionada por beto desde a última exibição desta lista.", "400 "}));
    QCOMPARE(grid->model()->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 236, 179));
    // As painted: the marked row's background, the others' the grid's base.
    const QImage shot = grid->viewport()->grab().toImage();
    auto background = [&](int row) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 1));
        return QColor(shot.pixel(cell.topRight() + QPoint(-2, 2)));
    };
    QCOMPARE(background(1), QColor(255, 236, 179));
    QCOMPARE(background(2), grid->palette().color(QPalette::Base));
    QLabel* status = screen()->lblAlteracoesClie;
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(),
             QString("Desde a última exibição: 1 adicionada (destacada) e 1 removida por outros usuários."));

    QTest::mouseClick(screen()->sbtVerificar, Qt::LeftButton);
    QVERIFY(!grid->model()->index(1, 0).data(Qt::ToolTipRole).isValid());
    QVERIFY(!status->isVisible());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

// The undo reloads the list: what another user added meanwhile is marked then, and the rows
// the undo itself removed are not told as removed by others.
void tst_Historico::anotherUsersChangesAreMarkedAfterTheReloadOfAnUndo()
{
    as("maria");
    h->execute(QStringLiteral(
        "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('P4', '400', 'Bucha')"));
    h->clickCell(screen()->dbgPadrao, 0, 1);  // Alfa Comércio: 100 Parafuso, 200 Porca
    addProduct(QStringLiteral("400"));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(addAs("beto", "C1", "P3"), 200);

    QVERIFY(screen()->btnDesfazer->isEnabled());
    QTest::mouseClick(screen()->btnDesfazer, Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    ds::RecordSet& set = screen()->cdsProdutoClie;
    QStringList rows;
    for (int r = 0; r < set.recordCount(); ++r)
        rows << QString::fromStdString(std::string(set.valueAt(r, set.fieldByName("CDARVPROD").index())))
                + " " + screen()->dbgProdutoClie->model()->index(r, 0).data(Qt::ToolTipRole).toString();
    QCOMPARE(rows,
             (QStringList{"100 ", "200 ", "300 Adicionada por beto desde a última exibição desta lista."}));
    QCOMPARE(screen()->lblAlteracoesClie->text(),
             QString("Desde a última exibição: 1 adicionada (destacada) por outros usuários."));
}

// More journal rows since the last showing than one answer of the server holds (a bulk change
// of this desktop's user): the change another user made after them is marked all the same.
void tst_Historico::anotherUsersChangeAfterALargeOneIsMarkedAtTheNextReload()
{
    as("maria");
    h->clickCell(screen()->dbgPadrao, 0, 1);  // Alfa Comércio: 100 Parafuso, 200 Porca
    h->clickCell(screen()->dbgProdutoClie, 0, 1);
    h->execute(
        QStringLiteral(
            "INSERT INTO ASSOCHIST (NRSEQHIST, CDALTERACAO, IDOPERACAO, CDCLIENTE, CDPRODUTO, NMUSUARIO, "
            "IDUSUVERIF, DTALTERACAO, IDORIGEM) WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 "
            "FROM N WHERE I < %1) SELECT 100000 + I, 900000, 'E', 'C1', 'X' || I, 'maria', 'N', "
            "'2026-12-18 10:00:00.000', 'L' FROM N")
            .arg(contracts::associacoes::HistoryRows + 10));
    QCOMPARE(addAs("beto", "C1", "P3"), 200);

    QTest::mouseClick(screen()->sbtVerificar, Qt::LeftButton);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    const QModelIndex arruela = screen()->dbgProdutoClie->model()->index(2, 0);
    QCOMPARE(QString::fromStdString(std::string(screen()->cdsProdutoClie.valueAt(
                 2, screen()->cdsProdutoClie.fieldByName("CDARVPROD").index()))),
             QString("300"));
    QCOMPARE(arruela.data(Qt::ToolTipRole).toString(),
             QString("Adicionada por beto desde a última exibição desta lista."));
    QCOMPARE(screen()->lblAlteracoesClie->text(),
             QString("Desde a última exibição: 1 adicionada (destacada) por outros usuários."));
}

// A change of this desktop's own is never told as another user's, also when the server
// journals it under another name than the desktop's setting (here none: a name too long to be
// sent).
void tst_Historico::ownChangesAreNotMarkedWhateverTheUsersName()
{
    h->settings()->set(QStringLiteral("user"), QString(61, QLatin1Char('a')));
    h->execute(QStringLiteral(
        "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('P4', '400', 'Bucha')"));
    h->clickCell(screen()->dbgPadrao, 0, 1);  // Alfa Comércio: 100 Parafuso, 200 Porca
    addProduct(QStringLiteral("400"));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->storedPairs(), QString("C1/P1 C1/P2 C1/P4 C2/P3"));
    QTest::mouseClick(screen()->sbtVerificar, Qt::LeftButton);
    ds::RecordSet& set = screen()->cdsProdutoClie;
    QCOMPARE(set.recordCount(), 3);
    for (int r = 0; r < set.recordCount(); ++r)
        QVERIFY2(!screen()->dbgProdutoClie->model()->index(r, 0).data(Qt::ToolTipRole).isValid(),
                 qPrintable(screen()->dbgProdutoClie->model()->index(r, 0).data(Qt::ToolTipRole).toString()));
    QVERIFY(!screen()->lblAlteracoesClie->isVisible());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

QTEST_MAIN(tst_Historico)
#include "tst_historico.moc"
