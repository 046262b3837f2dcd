/*
 * Checks that a DataSource mirrors the state of the RecordSet it points at and reports a change
 * only when the state seen through it differs. The tests drive the sets directly and then list or
 * count the calls of onStateChange, while SetWatch counts changes of the set pointed at. The
 * lifetimes of source and set are also ended in either order.
 */
#include "dataset/datasource.h"

#include <QStringList>
#include <QTest>

#include <memory>

using ds::DataSource;
using ds::RecordSet;
using State = ds::RecordSet::State;

namespace {

ds::Table oneRow()
{
    ds::Table t({{"CDPRODUTO"}, {"NMPRODUTO"}});
    t.appendRow({"10", "Parafuso"});
    return t;
}

QString name(State s)
{
    switch (s) {
    case State::Inactive: return "Inactive";
    case State::Browse: return "Browse";
    case State::Insert: return "Insert";
    case State::Edit: return "Edit";
    }
    return {};
}

struct SetWatch : ds::DataSourceObserver {
    int changes = 0;
    void dataSetChanged() override { ++changes; }
};

}  // namespace

class TstDataSource : public QObject {
    Q_OBJECT
private slots:
    void reportsEveryStateChange();
    void pointingAtAnotherSet();
    void readyAndEntering();
    void severalSourcesOnOneSet();
    void setDestroyedFirst();
};

void TstDataSource::reportsEveryStateChange()
{
    RecordSet s;
    s.addField({"CDPRODUTO"});
    s.addField({"NMPRODUTO"});
    DataSource dts("dtsPadrao", &s);
    QStringList seen;
    dts.onStateChange = [&](DataSource& d) { seen << name(d.state()); };
    s.open();
    s.insert();
    s.post();
    s.edit();
    s.cancel();
    // The set is browsing here, so this load adds two entries, Inactive and Browse. The load after
    // the close starts from Inactive and adds only Browse.
    s.setData(oneRow());  // a reload passes through the closed state
    s.close();
    s.close();  // already closed: no change
    s.setData(oneRow());
    QCOMPARE(seen,
             (QStringList{"Browse", "Insert", "Browse", "Edit", "Browse", "Inactive", "Browse", "Inactive",
                          "Browse"}));
}

void TstDataSource::pointingAtAnotherSet()
{
    RecordSet a, b, c;
    a.setData(oneRow());
    b.setData(oneRow());
    DataSource dts;
    SetWatch watch;
    dts.addObserver(&watch);
    int fired = 0;
    dts.onStateChange = [&](DataSource&) { ++fired; };
    QCOMPARE(dts.state(), State::Inactive);
    dts.setDataSet(&a);
    QCOMPARE(fired, 1);  // Inactive -> Browse
    dts.setDataSet(&b);
    QCOMPARE(fired, 1);  // Browse -> Browse: the state seen did not change
    // The observer counts changes of the set pointed at, the handler changes of state: the move
    // from a to b raises the first count and not the second.
    QCOMPARE(watch.changes, 2);
    dts.setDataSet(&c);
    QCOMPARE(fired, 2);  // closed set
    QCOMPARE(dts.state(), State::Inactive);
    dts.setDataSet(&c);
    QCOMPARE(watch.changes, 3);  // same set again: nothing
    // Only the set pointed at is followed.
    a.edit();
    QCOMPARE(fired, 2);
    c.open();
    QCOMPARE(fired, 3);
    dts.setDataSet(nullptr);
    QCOMPARE(fired, 4);
    QCOMPARE(dts.dataSet(), nullptr);
}

void TstDataSource::readyAndEntering()
{
    RecordSet s;
    s.addField({"CDPRODUTO"});
    DataSource dts("dts", &s);
    QVERIFY(!dts.ready());
    QVERIFY(!dts.entering());
    s.open();
    QVERIFY(!dts.ready());  // browsing but empty
    s.insert();
    QVERIFY(dts.entering());
    QVERIFY(!dts.ready());
    // Posting leaves the set browsing with one row, which is what ready() asks for.
    s.post();
    QVERIFY(dts.ready());
    s.edit();
    QVERIFY(dts.entering());
    DataSource none;
    QVERIFY(!none.ready());
    QVERIFY(!none.entering());
}

void TstDataSource::severalSourcesOnOneSet()
{
    RecordSet s;
    // Held by pointer so that it can be destroyed while the set and the second source live on.
    auto first = std::make_unique<DataSource>("a", &s);
    DataSource second("b", &s);
    int a = 0, b = 0;
    first->onStateChange = [&](DataSource&) { ++a; };
    second.onStateChange = [&](DataSource&) { ++b; };
    s.setData(oneRow());
    QCOMPARE(a, 1);
    QCOMPARE(b, 1);
    first.reset();  // a destroyed source is no longer told
    s.edit();
    QCOMPARE(b, 2);
}

// The inner block ends the set's life before the source's. The source must then drop its pointer
// and read as Inactive, just as if it had been pointed at no set.
void TstDataSource::setDestroyedFirst()
{
    DataSource dts;
    {
        RecordSet s;
        s.setData(oneRow());
        dts.setDataSet(&s);
        QCOMPARE(dts.state(), State::Browse);
    }
    QCOMPARE(dts.dataSet(), nullptr);
    QCOMPARE(dts.state(), State::Inactive);
    RecordSet other;
    dts.setDataSet(&other);  // must not touch the destroyed set
    QCOMPARE(dts.dataSet(), &other);
}

QTEST_GUILESS_MAIN(TstDataSource)
#include "tst_datasource.moc"
