// Lookups, keyboard handling and the inscription display on the screen "Produto por Cliente",
// end to end: the real host and module against a real appserver on SQLite, driven by real key
// events sent to the focused widget (the grid, or its open cell editor) and by the real modal
// search dialogs.

#include "screen_harness.h"

#include "framework/grid_routines.h"
#include "support/gui_driver.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

using testpxr::Harness;
using State = ds::RecordSet::State;

namespace {

// What a grid's model shows in column `field` of every row, joined by commas.
QString shown(fw::DBGrid* grid, const char* field, int role = Qt::DisplayRole)
{
    const int col = fw::IndiceCol(*grid, QString::fromLatin1(field));
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, col).data(role).toString();
    return out.join(QLatin1Char(','));
}

}  // namespace

class tst_Lookups : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent_data();
    void inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent();

private:
    // Starts the server (fixture plus `moreSql`) and the host, opens the screen with every
    // active client listed.
    bool open(const QString& moreSql = {});
    QStringList errors() const { return h->window()->shownErrors(); }

    std::unique_ptr<Harness> h;
    fw::TfrmPadraoGrid* s = nullptr;
};

void tst_Lookups::init() { h = std::make_unique<Harness>(); }

void tst_Lookups::cleanup()
{
    s = nullptr;
    h.reset();
    QVERIFY(!QApplication::activeModalWidget());
}

bool tst_Lookups::open(const QString& moreSql)
{
    QString error;
    if (!h->startServer(&error, moreSql) || !h->startHost(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    h->openScreen();
    s = h->screen();
    return s && errors().isEmpty() && h->set("dbgPadrao")->recordCount() == 3;
}

// --- Inscription display --------------------------------------------------------------------

void tst_Lookups::inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<QString>("shownList");
    const QString clients = QStringLiteral("11.222.333/0001-81,22.333.444/0001-50,123.456.789-09");
    const QString clientsOfP1 = QStringLiteral("11.222.333/0001-81,123.456.789-09");
    QTest::newRow("client list, CNPJ current") << 0 << 0 << clients;
    QTest::newRow("client list, CPF current") << 0 << 2 << clients;
    QTest::newRow("clients of a product, CNPJ current") << 1 << 0 << clientsOfP1;
    QTest::newRow("clients of a product, CPF current") << 1 << 1 << clientsOfP1;
}

void tst_Lookups::inscriptionsShowTheirOwnTypeWhicheverRowIsCurrent()
{
    QFETCH(int, page);
    QFETCH(int, currentRow);
    QFETCH(QString, shownList);
    QVERIFY(open(QStringLiteral("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1');")));
    if (page == 1)
        h->clickTab(1);
    fw::DBGrid* grid = h->grid(page == 0 ? "dbgPadrao" : "dbgCliProduto");
    h->clickCell(grid, currentRow, 1);
    QCOMPARE(grid->dataSet()->recNo(), currentRow);
    QCOMPARE(shown(grid, "NRINSJURCLIE"), shownList);
    // What an editor would get is what is stored: the digits.
    QCOMPARE(shown(grid, "NRINSJURCLIE", Qt::EditRole),
             QString(shownList).remove(QRegularExpression("[./-]")));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

QTEST_MAIN(tst_Lookups)
#include "tst_lookups.moc"
