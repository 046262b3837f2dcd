// Associations entered, checked, saved and deleted on the screen "Produto por Cliente", in both
// views, end to end: the real host and module against a real appserver, each case once on a
// fresh SQLite file and once on a fresh PostgreSQL database (PC_PG_URL). The client check's
// SQL runs on the host's dtmDBGeral, on the server's own database.

#include "screen_harness.h"

#include "framework/grid_routines.h"
#include "framework/show_avi.h"
#include "support/gui_driver.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

using testpxr::column;
using testpxr::Harness;
using State = ds::RecordSet::State;

namespace {

// One view of the screen: its page, grids, key column and server methods.
struct View {
    int page;
    const char* master;
    const char* detail;
    const char* keyField;
    const char* nameField;
    const char* save;
    const char* reload;
};

const View kProdutoPorCliente{0,           "dbgPadrao",      "dbgProdutoClie", "CDARVPROD",
                              "NMPRODUTO", "SetProdutoClie", "GetProdutoClie"};
const View kClientePorProduto{
    1, "dbgSeeProduto", "dbgCliProduto", "NRINSJURCLIE", "NMFANTCLIE", "SetCliProduto", "GetCliProduto"};

const View& view(int page) { return page == 0 ? kProdutoPorCliente : kClientePorProduto; }

}  // namespace

class tst_Associacoes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void newAssociationIsCheckedSavedAndSeenEverywhere_data();
    void newAssociationIsCheckedSavedAndSeenEverywhere();
    void refusedKeyShowsItsMessageAndWritesNothing_data();
    void refusedKeyShowsItsMessageAndWritesNothing();
    void confirmedDeleteIsGoneOnTheServer_data();
    void confirmedDeleteIsGoneOnTheServer();
    void saveRejectedByTheServerIsRolledBack_data();
    void saveRejectedByTheServerIsRolledBack();
    void serverStoppedDuringASaveLosesNothing_data();
    void serverStoppedDuringASaveLosesNothing();

private:
    // Opens the screen with the client list loaded, shows `page`, clicks row `masterRow` of
    // its master grid and then the name column of the detail grid.
    bool openOn(int page, int masterRow);
    // The insert command, then `key` typed into the key column.
    void startRow(const QString& key);
    QStringList errors() const { return h->window()->shownErrors(); }

    std::unique_ptr<Harness> h;
    fw::TfrmPadraoGrid* s = nullptr;
};

void tst_Associacoes::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void tst_Associacoes::init()
{
    QFETCH_GLOBAL(QString, backend);
    h = std::make_unique<Harness>();
    QString error;
    if (!h->startServer(&error, {}, backend)) {
        if (error.startsWith(QLatin1String("skip:")))
            QSKIP(qPrintable(error.mid(5)));
        QFAIL(qPrintable(error));
    }
    QVERIFY2(h->startHost(&error), qPrintable(error));
}

void tst_Associacoes::cleanup()
{
    s = nullptr;
    h.reset();
    QCOMPARE(fw::showAviDepth(), 0);
    QVERIFY(!QApplication::overrideCursor());
}

bool tst_Associacoes::openOn(int page, int masterRow)
{
    const bool opened = h->openOn(page, masterRow);
    s = h->screen();
    return opened;
}

void tst_Associacoes::startRow(const QString& key)
{
    QTest::mouseClick(s->sbtIncluir, Qt::LeftButton);
    fwtest::typeIntoFocus(key);
}

// --- Entering and saving --------------------------------------------------------------------

void tst_Associacoes::newAssociationIsCheckedSavedAndSeenEverywhere_data()
{
    // post: how the row is posted after its key was typed and the key column left by Tab
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("post");
    QTest::addColumn<QString>("name");       // looked up by the check
    QTest::addColumn<QString>("listAfter");  // key column of the reloaded list
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("otherPage");
    QTest::addColumn<int>("otherMasterRow");
    QTest::addColumn<QString>("otherList");  // key column of the other view's detail list

    const QString pairs = QStringLiteral("C1/P1 C1/P2 C2/P3");
    QTest::newRow("product of a client, Gravar")
        << 0 << 2 << "300"
        << "gravar"
        << "Arruela"
        << "300" << pairs + " C3/P3" << 1 << 2 << "22333444000150,12345678909";
    QTest::newRow("product of a client, Enter")
        << 0 << 0 << "300"
        << "enter"
        << "Arruela"
        << "100,200,300"
        << "C1/P1 C1/P2 C1/P3 C2/P3" << 1 << 2 << "11222333000181,22333444000150";
    QTest::newRow("product of a client, moving to another row")
        << 0 << 0 << "300"
        << "click"
        << "Arruela"
        << "100,200,300"
        << "C1/P1 C1/P2 C1/P3 C2/P3" << 1 << 2 << "11222333000181,22333444000150";
    QTest::newRow("product of a client, Insert key")
        << 0 << 0 << "300"
        << "insert"
        << "Arruela"
        << "100,200,300"
        << "C1/P1 C1/P2 C1/P3 C2/P3" << 1 << 2 << "11222333000181,22333444000150";
    QTest::newRow("client of a product, Gravar") << 1 << 0 << "12345678909"
                                                 << "gravar"
                                                 << "Gama Pessoa"
                                                 << "11222333000181,12345678909"
                                                 << "C1/P1 C1/P2 C2/P3 C3/P1" << 0 << 2 << "100";
    QTest::newRow("client of a product, Enter") << 1 << 2 << "11222333000181"
                                                << "enter"
                                                << "Alfa Comércio"
                                                << "11222333000181,22333444000150"
                                                << "C1/P1 C1/P2 C1/P3 C2/P3" << 0 << 0 << "100,200,300";
}

void tst_Associacoes::newAssociationIsCheckedSavedAndSeenEverywhere()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(QString, key);
    QFETCH(QString, post);
    QFETCH(QString, name);
    QFETCH(QString, listAfter);
    QFETCH(QString, stored);
    QFETCH(int, otherPage);
    QFETCH(int, otherMasterRow);
    QFETCH(QString, otherList);
    const View& v = view(page);
    QVERIFY(openOn(page, masterRow));
    fw::DBGrid* g = h->grid(v.detail);
    ds::RecordSet* set = g->dataSet();
    const int reloads = h->calls(QString::fromLatin1(v.reload));

    startRow(key);
    fwtest::keyIntoFocus(Qt::Key_Tab);  // leaves the key column: the check completes the row
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(QString::fromStdString(set->fieldByName(v.nameField).asString()), name);
    QCOMPARE(h->calls(QString::fromLatin1(v.save)), 0);

    if (post == QLatin1String("gravar"))
        QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
    else if (post == QLatin1String("enter"))
        fwtest::keyIntoFocus(Qt::Key_Return);
    else if (post == QLatin1String("click"))
        h->clickCell(g, 1, 1);  // a stored row (the new one stands at row 0)
    else
        fwtest::keyIntoFocus(Qt::Key_Insert);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->calls(QString::fromLatin1(v.save)), 1);
    QCOMPARE(h->calls(QString::fromLatin1(v.reload)), reloads + 1);
    QCOMPARE(h->storedPairs(), stored);
    QCOMPARE(h->avis(), QStringList{"1:"});  // the saving animation once ("SetAtualiza" has no text)
    QCOMPARE(fw::showAviDepth(), 0);
    if (post == QLatin1String("insert")) {
        // The next row is started from the reloaded list's first row.
        QCOMPARE(set->state(), State::Insert);
        QCOMPARE(fw::focusTarget(), static_cast<QWidget*>(g));
        fwtest::keyIntoFocus(Qt::Key_Escape);
    }
    QCOMPARE(set->state(), State::Browse);
    QCOMPARE(set->changeCount(), 0);
    QCOMPARE(column(set, v.keyField), listAfter);
    // The reloaded list shows from its first row; a click on another row then moves there.
    QCOMPARE(set->recNo(), post == QLatin1String("click") ? 1 : 0);

    // The other view shows it, from the server.
    h->clickTab(otherPage);
    h->clickCell(h->grid(view(otherPage).master), otherMasterRow, 1);
    QCOMPARE(column(h->grid(view(otherPage).detail)->dataSet(), view(otherPage).keyField), otherList);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
}

void tst_Associacoes::refusedKeyShowsItsMessageAndWritesNothing_data()
{
    // end: how the key column is left ("tab") or the row posted ("enter", "gravar")
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name");  // the name column of the row still in entry
    QTest::newRow("no product code, Enter") << 0 << 0 << ""
                                            << "enter"
                                            << "Produto deve ser informado."
                                            << "";
    QTest::newRow("no product code, Gravar") << 0 << 0 << ""
                                             << "gravar"
                                             << "Produto deve ser informado."
                                             << "";
    QTest::newRow("unknown product code") << 0 << 0 << "999"
                                          << "tab"
                                          << "Produto não cadastrado."
                                          << "";
    QTest::newRow("product the client has") << 0 << 0 << "100"
                                            << "tab"
                                            << "Produto já cadastrado para o cliente informado."
                                            << "Parafuso";
    QTest::newRow("product the client has, at post") << 0 << 0 << "200"
                                                     << "enter"
                                                     << "Produto já cadastrado para o cliente informado."
                                                     << "Porca";
    QTest::newRow("no inscription, Enter") << 1 << 0 << ""
                                           << "enter"
                                           << "Inscrição deve ser informada."
                                           << "";
    QTest::newRow("inactive client") << 1 << 0 << "99888777000166"
                                     << "tab"
                                     << "Cliente não cadastrado para operador informado."
                                     << "";
    QTest::newRow("unknown inscription") << 1 << 0 << "55444333000122"
                                         << "tab"
                                         << "Cliente não cadastrado para operador informado."
                                         << "";
    QTest::newRow("client the product has") << 1 << 0 << "11222333000181"
                                            << "tab"
                                            << "Cliente já cadastrado para o produto informado."
                                            << "";
    QTest::newRow("client the product has, at post") << 1 << 2 << "22333444000150"
                                                     << "gravar"
                                                     << "Cliente já cadastrado para o produto informado."
                                                     << "";
}

void tst_Associacoes::refusedKeyShowsItsMessageAndWritesNothing()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(QString, key);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QFETCH(QString, name);
    const View& v = view(page);
    QVERIFY(openOn(page, masterRow));
    fw::DBGrid* g = h->grid(v.detail);
    ds::RecordSet* set = g->dataSet();
    const QString before = column(set, v.keyField);
    const QString stored = h->storedPairs();

    startRow(key);
    if (end == QLatin1String("tab"))
        fwtest::keyIntoFocus(Qt::Key_Tab);
    else if (end == QLatin1String("enter"))
        fwtest::keyIntoFocus(Qt::Key_Return);
    else
        QTest::mouseClick(s->sbtGravar, Qt::LeftButton);  // through the child window's frame
    QCOMPARE(errors(), QStringList{message});
    // The row stays in entry with the focus back on its key column.
    QCOMPARE(set->state(), State::Insert);
    QCOMPARE(fw::focusTarget(), static_cast<QWidget*>(g));
    QCOMPARE(g->selectedFieldName(), QString::fromLatin1(v.keyField));
    QCOMPARE(QString::fromStdString(set->fieldByName(v.nameField).asString()), name);
    QCOMPARE(h->calls(QString::fromLatin1(v.save)), 0);
    QCOMPARE(h->storedPairs(), stored);
    QVERIFY(h->avis().isEmpty());

    QTest::mouseClick(s->sbtCancelar, Qt::LeftButton);
    QCOMPARE(set->state(), State::Browse);
    QCOMPARE(column(set, v.keyField), before);
    QCOMPARE(errors().size(), 1);
}

void tst_Associacoes::confirmedDeleteIsGoneOnTheServer_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("listAfter");
    QTest::addColumn<QString>("stored");
    QTest::newRow("second product of a client") << 0 << 0 << 1 << "100"
                                                << "C1/P1 C2/P3";
    QTest::newRow("only product of a client") << 0 << 1 << 0 << ""
                                              << "C1/P1 C1/P2";
    QTest::newRow("client of a product") << 1 << 1 << 0 << ""
                                         << "C1/P1 C2/P3";
}

void tst_Associacoes::confirmedDeleteIsGoneOnTheServer()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(int, row);
    QFETCH(QString, listAfter);
    QFETCH(QString, stored);
    const View& v = view(page);
    QVERIFY(openOn(page, masterRow));
    fw::DBGrid* g = h->grid(v.detail);
    h->clickCell(g, row, 1);
    QString question;
    fwtest::ModalDriver yes([&](QWidget* box) {
        question = static_cast<QMessageBox*>(box)->text();
        fwtest::clickButton(box, QStringLiteral("Sim"));
    });
    QTest::mouseClick(s->sbtExcluir, Qt::LeftButton);
    QVERIFY(yes.ran());
    QCOMPARE(question, QStringLiteral("Confirma exclusão?"));
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    QCOMPARE(h->calls(QString::fromLatin1(v.save)), 1);
    QCOMPARE(h->storedPairs(), stored);
    QCOMPARE(column(g->dataSet(), v.keyField), listAfter);
    QCOMPARE(g->dataSet()->changeCount(), 0);
    QCOMPARE(h->avis(), QStringList{"1:"});  // the saving animation, without a text
}

void tst_Associacoes::saveRejectedByTheServerIsRolledBack_data()
{
    // meanwhile: SQL run by another user between the check and the post
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");
    // The client view posts from the name column without repeating its check: the server
    // refuses the pair stored meanwhile (409).
    QTest::newRow("pair stored meanwhile")
        << 1 << 0 << "12345678909"
        << "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('C3', 'P1')"
        << "Cliente já cadastrado para o produto informado."
        << "C1/P1 C1/P2 C2/P3 C3/P1";
    // The product view repeats its check at post; the client gone meanwhile passes it and the
    // server refuses the pair (400).
    QTest::newRow("client removed meanwhile") << 0 << 2 << "300"
                                              << "DELETE FROM CLIENTE WHERE CDCLIENTE = 'C3'"
                                              << "Cliente não cadastrado."
                                              << "C1/P1 C1/P2 C2/P3";
}

void tst_Associacoes::saveRejectedByTheServerIsRolledBack()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(QString, key);
    QFETCH(QString, meanwhile);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    const View& v = view(page);
    QVERIFY(openOn(page, masterRow));
    fw::DBGrid* g = h->grid(v.detail);
    ds::RecordSet* set = g->dataSet();
    const QString before = column(set, v.keyField);
    startRow(key);
    fwtest::keyIntoFocus(Qt::Key_Tab);
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    h->execute(meanwhile);
    const int reloads = h->calls(QString::fromLatin1(v.reload));

    QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
    QCOMPARE(errors(), QStringList{message});
    QCOMPARE(set->state(), State::Browse);
    QCOMPARE(set->changeCount(), 0);
    QCOMPARE(column(set, v.keyField), before);
    QCOMPARE(h->calls(QString::fromLatin1(v.reload)), reloads);  // no reload after a failed save
    QCOMPARE(h->storedPairs(), stored);
    QCOMPARE(h->avis(), QStringList{"1:"});
    QCOMPARE(fw::showAviDepth(), 0);
    QVERIFY(s->sbtIncluir->isEnabled());
}

void tst_Associacoes::serverStoppedDuringASaveLosesNothing_data()
{
    // what: "post" a new row (key typed, key column left) or "delete" the detail grid's row 0
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("masterRow");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("key");
    QTest::addColumn<State>("stateAfter");  // of the detail set after the failure
    QTest::addColumn<QString>("storedAfterRestart");
    // The product check repeats its lookups at post: the failing check keeps the row in entry.
    QTest::newRow("product of a client") << 0 << 2 << "post"
                                         << "300" << State::Insert << "C1/P1 C1/P2 C2/P3 C3/P3";
    // The client view posts from the name column straight to the save, which is undone.
    QTest::newRow("client of a product") << 1 << 0 << "post"
                                         << "12345678909" << State::Browse << "C1/P1 C1/P2 C2/P3 C3/P1";
    QTest::newRow("delete a product of a client") << 0 << 0 << "delete"
                                                  << "" << State::Browse << "C1/P2 C2/P3";
    QTest::newRow("delete a client of a product") << 1 << 2 << "delete"
                                                  << "" << State::Browse << "C1/P1 C1/P2";
}

void tst_Associacoes::serverStoppedDuringASaveLosesNothing()
{
    QFETCH(int, page);
    QFETCH(int, masterRow);
    QFETCH(QString, what);
    QFETCH(QString, key);
    QFETCH(State, stateAfter);
    QFETCH(QString, storedAfterRestart);
    const View& v = view(page);
    QVERIFY(openOn(page, masterRow));
    fw::DBGrid* g = h->grid(v.detail);
    ds::RecordSet* set = g->dataSet();
    const QString before = column(set, v.keyField);
    const bool post = what == QLatin1String("post");
    fwtest::ModalDriver yes([](QWidget* box) { fwtest::clickButton(box, QStringLiteral("Sim")); });
    auto act = [&] {
        if (post)
            QTest::mouseClick(s->sbtGravar, Qt::LeftButton);
        else
            QTest::mouseClick(s->sbtExcluir, Qt::LeftButton);
    };
    if (post) {
        startRow(key);
        fwtest::keyIntoFocus(Qt::Key_Tab);
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
    }
    QVERIFY(h->server().stop() >= 0);

    act();
    QCOMPARE(errors().size(), 1);
    QCOMPARE(set->state(), stateAfter);
    QCOMPARE(set->changeCount(), 0);
    if (stateAfter == State::Browse)
        QCOMPARE(column(set, v.keyField), before);
    QCOMPARE(fw::showAviDepth(), 0);

    // With the server back the same change goes through.
    QVERIFY2(h->server().restart(), qPrintable(h->server().errorString()));
    if (post && stateAfter == State::Browse) {
        startRow(key);
        fwtest::keyIntoFocus(Qt::Key_Tab);
    } else if (!post) {
        h->clickCell(g, 0, 1);
        fwtest::ModalDriver again([](QWidget* box) { fwtest::clickButton(box, QStringLiteral("Sim")); });
        act();
        QVERIFY(again.ran());
    }
    if (post)
        act();
    QCOMPARE(errors().size(), 1);
    QCOMPARE(set->state(), State::Browse);
    QCOMPARE(set->changeCount(), 0);
    QCOMPARE(h->storedPairs(), storedAfterRestart);
}

QTEST_MAIN(tst_Associacoes)
#include "tst_associacoes.moc"
