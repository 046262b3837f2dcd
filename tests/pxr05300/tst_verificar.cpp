// The client grid's ownership marks and the verify command end to end: the real host loads the
// real module, the screen lists the fixture's clients through a real appserver, the marks are
// read off the painted grid pixel by pixel, and the verify command is given from the toolbar
// with the focus on each grid in turn.

#include "filter_support.h"

#include "client_filter_dialog/frm_fil_prod_clie.h"
#include "framework/dbgrid.h"
#include "framework/grid_routines.h"
#include "framework/show_avi.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>

using pxr05300::TCRITERIO;
using testpxr::click;
using testpxr::FilterAnswer;
using testpxr::Harness;
using testpxr::in;

namespace {

const QColor kOlive(128, 128, 0);

bool yellow(QRgb p) { return qRed(p) > 200 && qGreen(p) > 180 && qBlue(p) < 90; }
bool green(QRgb p) { return qGreen(p) > 120 && qRed(p) < 110 && qBlue(p) < 110; }

// What one painted mark cell holds: its yellow and green pixels, and the pixels where the
// mark's picture is transparent that do not show the cell's background (a value painted under
// the mark, or a fringe of the key colour); -1 when the cell's corner is not a background.
struct MarkCell {
    int yellow = 0;
    int green = 0;
    int stray = 0;
};

}  // namespace

class tst_Verificar : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void marksShowWhichClientsHaveProducts_data();
    void marksShowWhichClientsHaveProducts();
    void markTurnsGreenAfterAProductIsAddedAndVerified();
    void verifyReloadsTheFocusedList_data();
    void verifyReloadsTheFocusedList();
    void verifyAfterAnAbandonedDialogRerunsTheAppliedFilter();
    void verifyWithoutDialogCreatesItHidden();
    void verifyFindingNoClientEmptiesTheProducts();
    void serverFailureDuringVerifyLeavesEveryList_data();
    void serverFailureDuringVerifyLeavesEveryList();

private:
    pxr05300::TfrmProdutoCliente* screen() const
    {
        return static_cast<pxr05300::TfrmProdutoCliente*>(h->screen());
    }
    // The mark cell of client `row` as the grid paints it now.
    MarkCell markCell(int row) const;
    // Puts the focus on `grid` (its current row kept) and gives the verify command.
    void verifyOn(fw::DBGrid* grid);
    // Every list's rows, as "set: first field of each row".
    QStringList lists() const;

    std::unique_ptr<Harness> h;
};

void tst_Verificar::init()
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

void tst_Verificar::cleanup()
{
    h.reset();
    QCOMPARE(fw::showAviDepth(), 0);
}

MarkCell tst_Verificar::markCell(int row) const
{
    fw::DBGrid* grid = screen()->dbgPadrao;
    const QImage shot = grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    const int col = fw::IndiceCol(*grid, QStringLiteral("IDPOSSUI"));
    const QRect cell = grid->visualRect(grid->model()->index(row, col));
    // The cell's background, as the grid set it (normal or selected): its corner, which neither
    // the mark nor a value's text reaches.
    const QRgb background = shot.pixel(cell.topLeft() * dpr);
    const ds::RecordSet& clients = screen()->cdsSeeClient;
    const bool possui = !clients.valueAt(row, clients.fieldByName("IDPOSSUI").index()).empty();
    const QImage mark = screen()->findChild<QLabel*>(possui ? "imgNone" : "imgAlerta")->pixmap().toImage();
    const QPoint at(cell.left() + (cell.width() - mark.width()) / 2,
                    cell.top() + (cell.height() - mark.height()) / 2);
    MarkCell out;
    const QPalette& pal = grid->palette();
    if (background != pal.color(QPalette::Base).rgb() && background != pal.color(QPalette::Highlight).rgb())
        out.stray = -1;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QRgb p = shot.pixel(QPoint(x, y) * dpr);
            out.yellow += yellow(p);
            out.green += green(p);
            const QPoint m(x - at.x(), y - at.y());
            const bool picture = mark.rect().contains(m) && QColor(mark.pixel(m)) != kOlive;
            if (!picture && p != background)
                ++out.stray;
        }
    }
    return out;
}

void tst_Verificar::verifyOn(fw::DBGrid* grid)
{
    grid->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    click(screen()->sbtVerificar);
    QApplication::processEvents();
}

QStringList tst_Verificar::lists() const
{
    QStringList out;
    for (ds::RecordSet* set : {&screen()->cdsSeeClient, &screen()->cdsProdutoClie, &screen()->cdsSeeProduto,
                               &screen()->cdsCliProduto}) {
        QStringList rows;
        for (int r = 0; set->active() && r < set->recordCount(); ++r) {
            QStringList values;
            for (int c = 0; c < set->fieldCount(); ++c)
                values << QString::fromStdString(std::string(set->valueAt(r, c)));
            rows << values.join(QLatin1Char('/'));
        }
        out << QString::fromStdString(set->name()) + QStringLiteral(": ") + rows.join(QLatin1Char(' '));
    }
    return out;
}

// --- Marks ------------------------------------------------------------------------------------

void tst_Verificar::marksShowWhichClientsHaveProducts_data()
{
    QTest::addColumn<int>("selected");
    QTest::newRow("first client selected") << 0;
    QTest::newRow("second client selected") << 1;
    QTest::newRow("client without products selected") << 2;
}

void tst_Verificar::marksShowWhichClientsHaveProducts()
{
    // Alfa and Beta have products (green light), Gama has none (yellow triangle), whichever row
    // is selected; nothing of the value under the mark shows, nor any fringe of the key colour.
    QFETCH(int, selected);
    // The mark column widened (as a person may drag it), so that a value painted under the mark
    // would show beside it.
    fw::DBGrid* grid = screen()->dbgPadrao;
    grid->horizontalHeader()->resizeSection(fw::IndiceCol(*grid, QStringLiteral("NMFANTCLIE")), 100);
    grid->horizontalHeader()->resizeSection(fw::IndiceCol(*grid, QStringLiteral("IDPOSSUI")), 48);
    h->clickCell(grid, selected, 1);
    for (int row = 0; row < 3; ++row) {
        const MarkCell m = markCell(row);
        const bool possui = row < 2;
        QVERIFY2(
            possui ? m.green > 30 && m.yellow == 0 : m.yellow > 30 && m.green == 0,
            qPrintable(QStringLiteral("row %1: %2 green, %3 yellow").arg(row).arg(m.green).arg(m.yellow)));
        QVERIFY2(m.stray == 0, qPrintable(QStringLiteral("row %1: %2 stray pixels").arg(row).arg(m.stray)));
    }
    // The pictures meet the key without a blend of the two: no pixel next to a transparent one
    // is nearly the key colour.
    for (const char* name : {"imgAlerta", "imgNone"}) {
        const QImage img = screen()->findChild<QLabel*>(name)->pixmap().toImage();
        auto key = [&](int x, int y) {
            return img.rect().contains(x, y) && QColor(img.pixel(x, y)) == kOlive;
        };
        int fringe = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c(img.pixel(x, y));
                const int d = std::abs(c.red() - 128) + std::abs(c.green() - 128) + std::abs(c.blue());
                const bool edge = key(x - 1, y) || key(x + 1, y) || key(x, y - 1) || key(x, y + 1);
                fringe += edge && d > 0 && d < 60;
            }
        }
        QCOMPARE(fringe, 0);
    }
    QVERIFY(h->window()->shownErrors().isEmpty());
}

void tst_Verificar::markTurnsGreenAfterAProductIsAddedAndVerified()
{
    h->execute(QStringLiteral("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1');"));
    screen()->dbgPadrao->viewport()->update();
    QApplication::processEvents();
    QVERIFY(markCell(2).yellow > 30);  // a mark changes only when the list is read again
    verifyOn(screen()->dbgPadrao);
    QVERIFY(h->window()->shownErrors().isEmpty());
    const MarkCell m = markCell(2);
    QVERIFY(m.green > 30 && m.yellow == 0);
}

// --- Verify by focus ---------------------------------------------------------------------------

void tst_Verificar::verifyReloadsTheFocusedList_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QStringList>("calls");    // one per call: GetProdutoClie, GetAplicaFiltro, ...
    QTest::addColumn<QStringList>("changed");  // the lists that show the server's change
    QTest::newRow("client's products")
        << "dbgProdutoClie" << QStringList{"GetProdutoClie"} << QStringList{"cdsProdutoClie"};
    QTest::newRow("clients") << "dbgPadrao" << QStringList{"GetAplicaFiltro", "GetProdutoClie"}
                             << QStringList{"cdsSeeClient", "cdsProdutoClie"};
    QTest::newRow("products") << "dbgSeeProduto" << QStringList{"GetProduto", "GetCliProduto"}
                              << QStringList{"cdsSeeProduto", "cdsCliProduto"};
    QTest::newRow("product's clients")
        << "dbgCliProduto" << QStringList{"GetCliProduto"} << QStringList{"cdsCliProduto"};
}

void tst_Verificar::verifyReloadsTheFocusedList()
{
    QFETCH(QString, grid);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, changed);
    const bool second = grid == QLatin1String("dbgSeeProduto") || grid == QLatin1String("dbgCliProduto");
    if (second)
        h->clickTab(1);
    QApplication::processEvents();
    const QStringList methods{"GetProdutoClie", "GetAplicaFiltro", "GetProduto", "GetCliProduto"};
    QMap<QString, int> before;
    for (const QString& m : methods)
        before[m] = h->calls(m);
    const QStringList was = lists();
    // Another user changes every list: a new product, and Alfa and Gama get Porca and Parafuso.
    h->execute(QStringLiteral(
        "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('P0', '050', 'Bucha');"
        "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C1', 'P3'), ('C3', 'P1');"));
    verifyOn(h->grid(grid.toLatin1().constData()));
    QVERIFY2(h->window()->shownErrors().isEmpty(), qPrintable(h->window()->shownErrors().join("; ")));
    QStringList made;
    for (const QString& m : methods) {
        for (int i = before[m]; i < h->calls(m); ++i)
            made << m;
    }
    QStringList expected;
    for (const QString& m : methods)
        expected << QStringList(calls.count(m), m);
    QCOMPARE(made, expected);
    const QStringList now = lists();
    QStringList differ;
    for (int i = 0; i < now.size(); ++i) {
        if (now.at(i) != was.at(i))
            differ << now.at(i).section(QLatin1Char(':'), 0, 0);
    }
    QCOMPARE(differ, changed);
    QVERIFY(!testpxr::filterDialogOf(*h)->isVisible());
}

void tst_Verificar::verifyAfterAnAbandonedDialogRerunsTheAppliedFilter()
{
    testpxr::filtroOf(*h).Cliente = TCRITERIO{false, QStringLiteral("'C1','C3'")};
    QVERIFY(testpxr::runFilterCommand(*h, [](QWidget* d) { testpxr::confirm(d); }));
    QCOMPARE(testpxr::clientNamesOf(*h), (QStringList{"Alfa Comércio", "Gama Pessoa"}));
    // Changed in the dialog, then abandoned.
    QVERIFY(testpxr::runFilterCommand(*h, [](QWidget* d) {
        click(in<QRadioButton>(d, "rbtTCliente"));
        click(in<QToolButton>(d, "sbtFechar"));
    }));
    h->execute(QStringLiteral("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1');"));
    const int applies = h->calls(QStringLiteral("GetAplicaFiltro"));
    verifyOn(screen()->dbgPadrao);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(h->calls(QStringLiteral("GetAplicaFiltro")), applies + 1);
    QCOMPARE(testpxr::clientNamesOf(*h), (QStringList{"Alfa Comércio", "Gama Pessoa"}));
    QCOMPARE(testpxr::filtroOf(*h).Cliente.boTodos, false);
    QCOMPARE(testpxr::filtroOf(*h).Cliente.stLista, QStringLiteral("'C1','C3'"));
    QVERIFY(markCell(1).green > 30);
}

void tst_Verificar::verifyWithoutDialogCreatesItHidden()
{
    // The dialog gone (as the host may delete it): verify creates one, which starts at Todos.
    testpxr::filtroOf(*h).Cliente = TCRITERIO{false, QStringLiteral("'C2'")};
    delete testpxr::filterDialogOf(*h);
    QVERIFY(!testpxr::filterDialogOf(*h));
    verifyOn(screen()->dbgPadrao);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QWidget* d = testpxr::filterDialogOf(*h);
    QVERIFY(d);
    QVERIFY(!d->isVisible());
    QVERIFY(static_cast<pxr05300::TfrmFilProdClie*>(d)->netFiltro.Connected());
    QCOMPARE(testpxr::filtroOf(*h).Cliente.boTodos, true);
    QCOMPARE(testpxr::clientNamesOf(*h).size(), 3);
}

void tst_Verificar::verifyFindingNoClientEmptiesTheProducts()
{
    QCOMPARE(screen()->cdsProdutoClie.recordCount(), 2);  // Alfa's
    h->execute(QStringLiteral("UPDATE CLIENTE SET IDCLIEATIV = 'N';"));
    verifyOn(screen()->dbgPadrao);
    QVERIFY(h->window()->shownErrors().isEmpty());
    QCOMPARE(screen()->cdsSeeClient.recordCount(), 0);
    QVERIFY(screen()->cdsProdutoClie.isEmpty());
    QVERIFY(!screen()->dbgProdutoClie->isEnabled());
}

void tst_Verificar::serverFailureDuringVerifyLeavesEveryList_data()
{
    QTest::addColumn<QString>("grid");
    QTest::newRow("client's products") << "dbgProdutoClie";
    QTest::newRow("clients") << "dbgPadrao";
    QTest::newRow("products") << "dbgSeeProduto";
    QTest::newRow("product's clients") << "dbgCliProduto";
}

void tst_Verificar::serverFailureDuringVerifyLeavesEveryList()
{
    QFETCH(QString, grid);
    if (grid == QLatin1String("dbgSeeProduto") || grid == QLatin1String("dbgCliProduto"))
        h->clickTab(1);
    QApplication::processEvents();
    const QStringList was = lists();
    const pxr05300::TFILTRO applied = testpxr::filtroOf(*h);
    h->server().stop();
    verifyOn(h->grid(grid.toLatin1().constData()));
    QCOMPARE(h->window()->shownErrors().size(), 1);
    QVERIFY2(h->window()->shownErrors().first().contains(QStringLiteral("servidor")),
             qPrintable(h->window()->shownErrors().first()));
    QCOMPARE(lists(), was);
    QCOMPARE(testpxr::filtroOf(*h).Cliente.boTodos, applied.Cliente.boTodos);
    QVERIFY(!testpxr::filterDialogOf(*h)->isVisible());
}

QTEST_MAIN(tst_Verificar)
#include "tst_verificar.moc"
