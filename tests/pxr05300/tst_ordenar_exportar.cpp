// Sorting the screen's four lists by a click on a column's title and exporting the focused list
// from the Operação menu, end to end: the real host loads the real module, the lists come from a
// real appserver, and the exported file is read back by Python's csv module.

#include "filter_support.h"

#include "framework/dbgrid.h"
#include "framework/grid_routines.h"
#include "framework/show_avi.h"
#include "product_client_screen/frm_produto_cliente.h"

#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>

using testpxr::Harness;

namespace {

// Values of `field` in the visible rows of `set`, joined by ",".
QString column(const ds::RecordSet& set, const char* field)
{
    QStringList out;
    const int f = set.fieldByName(field).index();
    for (int r = 0; r < set.recordCount(); ++r)
        out << QString::fromStdString(std::string(set.valueAt(r, f)));
    return out.join(',');
}

void clickTitle(fw::DBGrid* grid, int column)
{
    QHeaderView* header = grid->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

// A step for a ModalSequence: the information box that tells an export was written; keeps its
// text in `text` and closes it.
std::function<void(QWidget*)> written(QString* text)
{
    return [text](QWidget* box) {
        *text = static_cast<QMessageBox*>(box)->text();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    };
}

const char* const kReads[] = {"GetProdutoClie", "GetCliProduto", "GetProduto", "GetAplicaFiltro"};

}  // namespace

class tst_OrdenarExportar : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void titleClicksSortEveryListWithoutAServerCall_data();
    void titleClicksSortEveryListWithoutAServerCall();
    void sortWithANewAssociationInEntrySavesItOnce();
    void exportFromTheOperacaoMenuWritesTheFocusedList();
    void exportWithANewAssociationInEntryWritesItAsSaved();

private:
    pxr05300::TfrmProdutoCliente* screen() const
    {
        return static_cast<pxr05300::TfrmProdutoCliente*>(h->screen());
    }
    int reads() const
    {
        int n = 0;
        for (const char* method : kReads)
            n += h->calls(QString::fromLatin1(method));
        return n;
    }
    QStringList errors() const { return h->window()->shownErrors(); }
    // The first field of every row of the screen's lists but `except`.
    QString otherLists(const ds::RecordSet* except) const
    {
        QStringList out;
        for (const ds::RecordSet* set : {&screen()->cdsSeeClient, &screen()->cdsProdutoClie,
                                         &screen()->cdsSeeProduto, &screen()->cdsCliProduto}) {
            if (set != except && set->active())
                out << column(*set, set->field(0).name().c_str());
        }
        return out.join('|');
    }

    std::unique_ptr<Harness> h;
};

void tst_OrdenarExportar::init()
{
    h = std::make_unique<Harness>();
    QString error;
    QVERIFY2(h->startWithScreen(&error), qPrintable(error));
    QCOMPARE(testpxr::clientNamesOf(*h), (QStringList{"Alfa Comércio", "Beta Serviços", "Gama Pessoa"}));
}

void tst_OrdenarExportar::cleanup()
{
    h.reset();
    QCOMPARE(fw::showAviDepth(), 0);
}

void tst_OrdenarExportar::titleClicksSortEveryListWithoutAServerCall_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("field");  // the column clicked
    QTest::addColumn<int>("clicks");     // 1 ascending, 2 descending
    QTest::addColumn<QString>("shown");  // field shown, then its values after the clicks
    QTest::addColumn<QString>("expected");

    QTest::newRow("clients by inscription: CPF before CNPJ") << 0 << "dbgPadrao"
                                                             << "NRINSJURCLIE" << 1 << "NMFANTCLIE"
                                                             << "Gama Pessoa,Alfa Comércio,Beta Serviços";
    QTest::newRow("clients by inscription, descending") << 0 << "dbgPadrao"
                                                        << "NRINSJURCLIE" << 2 << "NRINSJURCLIE"
                                                        << "22333444000150,11222333000181,12345678909";
    QTest::newRow("clients by name, descending") << 0 << "dbgPadrao"
                                                 << "NMFANTCLIE" << 2 << "NMFANTCLIE"
                                                 << "Gama Pessoa,Beta Serviços,Alfa Comércio";
    QTest::newRow("clients by the ownership mark: without products first")
        << 0 << "dbgPadrao"
        << "IDPOSSUI" << 1 << "NMFANTCLIE"
        << "Gama Pessoa,Alfa Comércio,Beta Serviços";
    QTest::newRow("products of the client by name, descending") << 0 << "dbgProdutoClie"
                                                                << "NMPRODUTO" << 2 << "CDARVPROD"
                                                                << "200,100";
    QTest::newRow("products of the client by code, descending") << 0 << "dbgProdutoClie"
                                                                << "CDARVPROD" << 2 << "CDARVPROD"
                                                                << "200,100";
    QTest::newRow("product list by name") << 1 << "dbgSeeProduto"
                                          << "NMPRODUTO" << 1 << "CDARVPROD"
                                          << "300,100,200";
    QTest::newRow("product list by code, descending") << 1 << "dbgSeeProduto"
                                                      << "CDARVPROD" << 2 << "CDARVPROD"
                                                      << "300,200,100";
    QTest::newRow("clients of the product by inscription") << 1 << "dbgCliProduto"
                                                           << "NRINSJURCLIE" << 1 << "NMFANTCLIE"
                                                           << "Gama Pessoa,Alfa Comércio";
    QTest::newRow("clients of the product by name, descending") << 1 << "dbgCliProduto"
                                                                << "NMFANTCLIE" << 2 << "NMFANTCLIE"
                                                                << "Gama Pessoa,Alfa Comércio";
}

// The current row and the other lists stay as they were; the title shows the sort.
void tst_OrdenarExportar::titleClicksSortEveryListWithoutAServerCall()
{
    QFETCH(int, page);
    QFETCH(QString, grid);
    QFETCH(QString, field);
    QFETCH(int, clicks);
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    if (page == 1) {
        h->execute(QStringLiteral("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1')"));
        h->clickTab(1);  // the product list and the first product's clients, fetched now
    }
    fw::DBGrid* g = h->grid(grid.toLatin1());
    QVERIFY(g);
    ds::RecordSet* set = g->dataSet();
    h->clickCell(g, 0, 1);
    const std::string current = set->fieldByName(set->field(0).name()).asString();
    const QString others = otherLists(set);
    const int before = reads();

    const int col = fw::IndiceCol(*g, field);
    QVERIFY(col >= 0);
    for (int i = 0; i < clicks; ++i)
        clickTitle(g, col);

    QCOMPARE(column(*set, shown.toLatin1()), expected);
    QCOMPARE(g->horizontalHeader()->sortIndicatorSection(), col);
    QCOMPARE(g->horizontalHeader()->sortIndicatorOrder(),
             clicks == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    QCOMPARE(set->fieldByName(set->field(0).name()).asString(), current);
    QCOMPARE(g->currentIndex().row(), set->recNo());
    QCOMPARE(otherLists(set), others);
    QCOMPARE(reads(), before);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

// A title click over a new association in entry posts it as moving off it would: checked, saved
// once, the list fetched again, then sorted.
void tst_OrdenarExportar::sortWithANewAssociationInEntrySavesItOnce()
{
    fw::DBGrid* products = screen()->dbgProdutoClie;
    h->clickCell(screen()->dbgPadrao, 0, 1);  // Alfa Comércio
    h->clickCell(products, 0, 1);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(QStringLiteral("300"));
    QCOMPARE(screen()->cdsProdutoClie.state(), ds::RecordSet::State::Insert);

    clickTitle(products, fw::IndiceCol(*products, QStringLiteral("NMPRODUTO")));

    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->calls(QStringLiteral("SetProdutoClie")), 1);
    QCOMPARE(h->storedPairs(), QString("C1/P1 C1/P2 C1/P3 C2/P3"));
    QCOMPARE(screen()->cdsProdutoClie.state(), ds::RecordSet::State::Browse);
    QCOMPARE(screen()->cdsProdutoClie.changeCount(), 0);
    QCOMPARE(column(screen()->cdsProdutoClie, "NMPRODUTO"), QString("Arruela,Parafuso,Porca"));

    // The next client's list comes sorted the same way.
    const int reloads = h->calls(QStringLiteral("GetProdutoClie"));
    h->clickCell(screen()->dbgPadrao, 1, 1);  // Beta Serviços
    QCOMPARE(h->calls(QStringLiteral("GetProdutoClie")), reloads + 1);
    h->clickCell(screen()->dbgPadrao, 0, 1);
    QCOMPARE(column(screen()->cdsProdutoClie, "NMPRODUTO"), QString("Arruela,Parafuso,Porca"));
    QCOMPARE(products->horizontalHeader()->sortIndicatorSection(),
             fw::IndiceCol(*products, QStringLiteral("NMPRODUTO")));
}

// "Exportar…" writes the list that has the focus, in its sorted order, through the save dialog;
// inscriptions as the screen shows them (punctuated, so text in any spreadsheet), codes made of
// digits only as ="...".
void tst_OrdenarExportar::exportFromTheOperacaoMenuWritesTheFocusedList()
{
    fw::DBGrid* clients = screen()->dbgPadrao;
    h->clickCell(clients, 0, 1);
    clickTitle(clients, fw::IndiceCol(*clients, QStringLiteral("NRINSJURCLIE")));
    QVERIFY(screen()->mnuOperacao->actions().contains(screen()->mnuExportar));
    QCOMPARE(screen()->mnuExportar->text(), QString("&Exportar…"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clientes.csv"));
    QString told;
    {
        fwtest::ModalSequence dialogs({fwtest::saveAs(path), written(&told)});
        screen()->mnuExportar->trigger();
        QVERIFY(dialogs.finished());
        QCOMPARE(dialogs.windows.value(1), QStringLiteral("QMessageBox"));
    }
    QCOMPARE(told, QStringLiteral("Lista exportada: 3 linhas em %1.").arg(QDir::toNativeSeparators(path)));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    const QList<QStringList> clientRows = fwtest::csvRowsByPython(path);
    QCOMPARE(clientRows.value(0), (QStringList{"Inscrição", "Nome Fanstasia", "Possui produto"}));
    QCOMPARE(clientRows.mid(1),
             (QList<QStringList>{{"123.456.789-09", "Gama Pessoa", "Não"},
                                 {"11.222.333/0001-81", "Alfa Comércio", "Sim"},
                                 {"22.333.444/0001-50", "Beta Serviços", "Sim"}}));

    // The client's products, with the focus there.
    h->window()->activateWindow();  // as the window manager does when the dialog goes
    QVERIFY(QTest::qWaitForWindowActive(h->window()));
    h->clickCell(screen()->dbgProdutoClie, 0, 1);
    QCOMPARE(screen()->ActiveControl(), static_cast<QWidget*>(screen()->dbgProdutoClie));
    const QString productsPath = dir.filePath(QStringLiteral("produtos"));  // the suffix is added
    {
        fwtest::ModalSequence dialogs({fwtest::saveAs(productsPath), written(&told)});
        screen()->mnuExportar->trigger();
        QVERIFY(dialogs.finished());
    }
    QCOMPARE(told,
             QStringLiteral("Lista exportada: 2 linhas em %1.")
                 .arg(QDir::toNativeSeparators(productsPath + ".csv")));
    QCOMPARE(fwtest::csvRowsByPython(productsPath + ".csv"),
             (QList<QStringList>{{"Codigo", "Nome"}, {"=\"100\"", "Parafuso"}, {"=\"200\"", "Porca"}}));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

// An export over a new association in entry posts it first, as a sort does: the file holds the
// list as stored, the new row checked, saved once and fetched again with its name.
void tst_OrdenarExportar::exportWithANewAssociationInEntryWritesItAsSaved()
{
    h->clickCell(screen()->dbgPadrao, 0, 1);  // Alfa Comércio
    h->clickCell(screen()->dbgProdutoClie, 0, 1);
    QTest::mouseClick(screen()->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(QStringLiteral("300"));
    QCOMPARE(screen()->cdsProdutoClie.state(), ds::RecordSet::State::Insert);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("produtos.csv"));
    QString told;
    {
        fwtest::ModalSequence dialogs({fwtest::saveAs(path), written(&told)});
        screen()->mnuExportar->trigger();
        QVERIFY(dialogs.finished());
    }
    QCOMPARE(told, QStringLiteral("Lista exportada: 3 linhas em %1.").arg(QDir::toNativeSeparators(path)));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->calls(QStringLiteral("SetProdutoClie")), 1);
    QCOMPARE(h->storedPairs(), QString("C1/P1 C1/P2 C1/P3 C2/P3"));
    QCOMPARE(
        fwtest::csvRowsByPython(path),
        (QList<QStringList>{
            {"Codigo", "Nome"}, {"=\"100\"", "Parafuso"}, {"=\"200\"", "Porca"}, {"=\"300\"", "Arruela"}}));
}

QTEST_MAIN(tst_OrdenarExportar)
#include "tst_ordenar_exportar.moc"
