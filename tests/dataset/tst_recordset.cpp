/*
 * Tests RecordSet, a cursor over a ds::Table that enters rows, keeps a change log, fires events
 * and tells observers. Many tests load the same three clients, bring the set into a state with
 * direct calls or a small script, and compare the outcome as plain texts, so that a failure prints
 * readably. Callbacks are recorded in sequence, which checks their order as well as their
 * presence. For refused operations a snapshot taken before is compared with one taken after,
 * pending entry and change log included.
 */
#include "dataset/recordset.h"

#include <QStringList>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>

using ds::RecordSet;
using State = ds::RecordSet::State;

// Lets State travel in a QVariant, which is how addColumn and QFETCH carry the stateAfter column.
Q_DECLARE_METATYPE(State)

namespace {

// The row number is one less than CODIGO, so row 1 is 2|Bruno; the scripts and expected texts
// below count on that. The accented name takes non-ASCII text through the set as well.
ds::Table threeClients()
{
    ds::Table t({{"CODIGO", ds::FieldType::String, 5}, {"NOME", ds::FieldType::String, 30}});
    t.appendRow({"1", "Ana"});
    t.appendRow({"2", "Bruno"});
    t.appendRow({"3", "Célia"});
    return t;
}

// Rows as "v1|v2" texts, for comparisons that print well.
QStringList rowsOf(const ds::Table& t)
{
    QStringList out;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        QStringList cells;
        for (std::size_t c = 0; c < t.fieldCount(); ++c)
            cells << QString::fromStdString(std::string(t.at(r, c)));
        out << cells.join('|');
    }
    return out;
}

// Uses the same separator as rowsOf, so a row reads alike in a delta text and in a data text.
QString joined(const std::vector<std::string>& v)
{
    QStringList cells;
    for (const auto& s : v)
        cells << QString::fromStdString(s);
    return cells.join('|');
}

// A delta as "I:row", "D:row", "M:row<old" texts.
QStringList changesOf(const ds::Delta& d)
{
    QStringList out;
    // Only a modification shows two versions, the new one before the old: M:3|Cecília<3|Célia.
    for (const ds::Change& c : d.changes) {
        switch (c.op) {
        case ds::Change::Op::Insert: out << "I:" + joined(c.row); break;
        case ds::Change::Op::Delete: out << "D:" + joined(c.row); break;
        case ds::Change::Op::Modify: out << "M:" + joined(c.row) + "<" + joined(c.old); break;
        }
    }
    return out;
}

// Records every event of a set, in order.
struct EventLog {
    QStringList events;
    explicit EventLog(RecordSet& s)
    {
        // rec builds one handler per event. The handlers hold a pointer to this log, so it must
        // not be moved or destroyed while the set can still fire. They also replace whatever
        // handlers the set had, so a test that needs its own must install it afterwards.
        auto rec = [this](const char* name) { return [this, name](RecordSet&) { events << name; }; };
        s.beforeInsert = rec("beforeInsert");
        s.afterInsert = rec("afterInsert");
        s.beforeEdit = rec("beforeEdit");
        s.afterEdit = rec("afterEdit");
        s.beforePost = rec("beforePost");
        s.afterPost = rec("afterPost");
        s.beforeCancel = rec("beforeCancel");
        s.afterCancel = rec("afterCancel");
        s.beforeDelete = rec("beforeDelete");
        s.afterDelete = rec("afterDelete");
        s.beforeScroll = rec("beforeScroll");
        s.afterScroll = rec("afterScroll");
        s.onNewRecord = rec("onNewRecord");
    }
};

// Records every observer notification, in order.
struct Notes : ds::RecordSetObserver {
    QStringList notes;
    void recordSetReset() override { notes << "reset"; }
    void rowInserted(int r) override { notes << QString("inserted %1").arg(r); }
    void rowRemoved(int r) override { notes << QString("removed %1").arg(r); }
    void rowChanged(int r) override { notes << QString("changed %1").arg(r); }
    // Old row first, then new: a move from row 1 to row 3 reads "current 1>3".
    void currentChanged(int o, int n) override { notes << QString("current %1>%2").arg(o).arg(n); }
    void stateChanged() override { notes << "state"; }
};

// Gives the text of the ds::Error that f raises, or an empty string when f returns normally, so a
// test for "some error" checks that the result is not empty. Only ds::Error is caught; anything
// else reaches the test function.
template <typename F>
QString errorOf(F f)
{
    try {
        f();
    } catch (const ds::Error& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

// Runs a small script of operations on a set: steps separated by ';'.
//   ins V1,V2 / app V1,V2   insert/append a row with these values and post it
//   edit N NOME=X           edit row N, set field, post
//   del N                   delete row N
//   merge / undo            mergeChangeLog / cancelUpdates
void run(RecordSet& s, const QString& script)
{
    // Skipping empty parts lets callers join scripts without care: an empty script followed by ";
    // merge" runs just the merge, and ";" alone runs nothing.
    for (const QString& stepText : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList parts = stepText.trimmed().split(' ');
        const QString& op = parts[0];
        if (op == "ins" || op == "app") {
            // An inserted row goes before the current one, so where "ins" lands depends on the row
            // the previous step left current. "app" goes to the end from anywhere.
            op == "ins" ? s.insert() : s.append();
            // Steps are split at blanks and values at commas, so a value in a script can hold
            // neither.
            const QStringList vs = parts[1].split(',');
            for (int c = 0; c < vs.size(); ++c)
                s.setValue(c, vs[c].toStdString());
            s.post();
        } else if (op == "edit") {
            s.moveTo(parts[1].toInt());
            s.edit();
            const QStringList kv = parts[2].split('=');
            s.fieldByName(kv[0].toStdString()).setAsString(kv[1].toStdString());
            s.post();
        } else if (op == "del") {
            s.moveTo(parts[1].toInt());
            s.remove();
        } else if (op == "merge") {
            s.mergeChangeLog();
        } else if (op == "undo") {
            s.cancelUpdates();
        } else {
            // Stops the whole program, so a misspelt step cannot pass for a script that does
            // nothing.
            qFatal("unknown step %s", qPrintable(op));
        }
    }
}

// What must not change when an operation is refused.
struct Snapshot {
    State state;
    int recNo;
    int count;
    int changes;
    QStringList rows;
    QStringList delta;
    QString current;
    bool modified;

    static Snapshot of(const RecordSet& s)
    {
        // data() and delta() leave out what is not yet posted. A row in entry therefore shows only
        // in the state, the count, the modified flag and the current values taken below.
        Snapshot p{
            s.state(), s.recNo(),   s.recordCount(), s.changeCount(), rowsOf(s.data()), changesOf(s.delta()),
            {},        s.modified()};
        // Reads the current row with its pending values. The set needs at least two columns, since
        // a column out of range raises an error; without a current row the text stays empty.
        if (s.recNo() >= 0)
            p.current = QString::fromStdString(s.value(0) + "|" + s.value(1));
        return p;
    }
    // The default compares every member, so a member added later takes part in the refusal tests
    // without further work.
    bool operator==(const Snapshot&) const = default;
};

}  // namespace

class TstRecordSet : public QObject {
    Q_OBJECT
private slots:
    void eventOrder_data();
    void eventOrder();
    void throwingBeforeEventChangesNothing_data();
    void throwingBeforeEventChangesNothing();
    void failingNewRecordUndoesInsert();
    void changeLog_data();
    void changeLog();
    void cancelUpdatesKeepsCurrentRowValid();
    void mergeAfterManyEditsKeepsValues();
    void refreshedValueIsAsLoaded();
    void loadingReplacesEverything();
    void loadKeepsFieldObjects();
    void packetNotMatchingDeclaredFields_data();
    void packetNotMatchingDeclaredFields();
    void insertPlacesNewRow();
    void movesAndEndFlags();
    void readOnlyRefusals();
    void valuesOnlyWhileEntering();
    void displayTextAndDisplayRow();
    void observerNotifications_data();
    void observerNotifications();
    void afterPostReloadAndFailedSave();
    void dataRoundTrip();
    void sortKeepsChangeLogAndCurrentRow_data();
    void sortKeepsChangeLogAndCurrentRow();
    void sortPostsPendingRowFirst();
};

// Each row runs setup, clears the log and then runs op, so expected holds the events of op alone.
// The set starts on row 0 of three, in Browse.
void TstRecordSet::eventOrder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<State>("stateAfter");
    // A new row also counts as a move: beforeScroll comes while it can still be refused,
    // onNewRecord once the row exists and can take default values, and afterScroll last. Insert
    // and append share this order.
    const QStringList newRow{"beforeInsert", "beforeScroll", "onNewRecord", "afterInsert", "afterScroll"};
    QTest::newRow("insert") << ""
                            << "insert" << newRow << State::Insert;
    QTest::newRow("append") << ""
                            << "append" << newRow << State::Insert;
    QTest::newRow("edit") << ""
                          << "edit" << QStringList{"beforeEdit", "afterEdit"} << State::Edit;
    QTest::newRow("post new row") << "insert"
                                  << "post" << QStringList{"beforePost", "afterPost"} << State::Browse;
    QTest::newRow("post edit") << "edit"
                               << "post" << QStringList{"beforePost", "afterPost"} << State::Browse;
    QTest::newRow("cancel new row") << "insert"
                                    << "cancel" << QStringList{"beforeCancel", "afterCancel"}
                                    << State::Browse;
    QTest::newRow("cancel edit") << "edit"
                                 << "cancel" << QStringList{"beforeCancel", "afterCancel"} << State::Browse;
    // With nothing in entry, cancel and post do nothing: no event and no error. Callers may use
    // them without asking for the state first.
    QTest::newRow("cancel while browsing") << ""
                                           << "cancel" << QStringList{} << State::Browse;
    QTest::newRow("post while browsing") << ""
                                         << "post" << QStringList{} << State::Browse;
    QTest::newRow("remove") << ""
                            << "remove"
                            << QStringList{"beforeDelete", "beforeScroll", "afterDelete", "afterScroll"}
                            << State::Browse;
    // A row that was never posted is not deleted but cancelled, so a delete handler does not hear
    // of it and no scroll event fires.
    QTest::newRow("remove new row cancels it")
        << "insert"
        << "remove" << QStringList{"beforeCancel", "afterCancel"} << State::Browse;
    QTest::newRow("next") << ""
                          << "next" << QStringList{"beforeScroll", "afterScroll"} << State::Browse;
    // A move that cannot change the row, such as first on row 0 or next on the last row, fires no
    // scroll events.
    QTest::newRow("first on first row") << ""
                                        << "first" << QStringList{} << State::Browse;
    QTest::newRow("next on last row") << "last"
                                      << "next" << QStringList{} << State::Browse;
    // The pending row is posted before the move begins. A beforePost that throws therefore stops
    // the move before beforeScroll is reached.
    QTest::newRow("next while editing posts")
        << "edit"
        << "next" << QStringList{"beforePost", "afterPost", "beforeScroll", "afterScroll"} << State::Browse;
    // The first new row is posted in full before the second begins, so its two post events precede
    // the five of the new row.
    QTest::newRow("insert while inserting posts")
        << "insert"
        << "insert" << (QStringList{"beforePost", "afterPost"} + newRow) << State::Insert;
    // A load has no before event that could refuse it. It fires only afterScroll, and not even
    // that when the packet has no rows, because then there is no current row to arrive on.
    QTest::newRow("load rows") << ""
                               << "load" << QStringList{"afterScroll"} << State::Browse;
    QTest::newRow("load no rows") << ""
                                  << "load empty" << QStringList{} << State::Browse;
    // Loading or closing during entry drops the pending row silently: neither the post nor the
    // cancel events fire.
    QTest::newRow("load while inserting") << "insert"
                                          << "load" << QStringList{"afterScroll"} << State::Browse;
    QTest::newRow("close while editing") << "edit"
                                         << "close" << QStringList{} << State::Inactive;
}

void TstRecordSet::eventOrder()
{
    QFETCH(QString, setup);
    QFETCH(QString, op);
    QFETCH(QStringList, expected);
    QFETCH(State, stateAfter);
    RecordSet s("cdsTeste");
    s.setData(threeClients());
    EventLog log(s);
    // An empty text calls nothing, which the rows without a setup need.
    auto apply = [&](const QString& what) {
        if (what == "insert")
            s.insert();
        else if (what == "append")
            s.append();
        else if (what == "edit")
            s.edit();
        else if (what == "post")
            s.post();
        else if (what == "cancel")
            s.cancel();
        else if (what == "remove")
            s.remove();
        else if (what == "next")
            s.next();
        else if (what == "first")
            s.first();
        else if (what == "last")
            s.last();
        else if (what == "close")
            s.close();
        else if (what == "load")
            s.setData(threeClients());
        else if (what == "load empty")
            s.setData(ds::Table(threeClients().fields()));
        else
            QVERIFY(what.isEmpty());
    };
    apply(setup);
    log.events.clear();
    apply(op);
    QCOMPARE(log.events, expected);
    QCOMPARE(s.state(), stateAfter);
}

// withMessage picks what the handler throws: a ds::Error with a text, or a ds::Abort, which
// carries none. Both must reach the caller and leave the set as it was.
void TstRecordSet::throwingBeforeEventChangesNothing_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("withMessage");
    QTest::newRow("beforeInsert") << "beforeInsert"
                                  << ""
                                  << "insert" << false;
    QTest::newRow("beforeInsert, append") << "beforeInsert"
                                          << ""
                                          << "append" << true;
    // beforeScroll fires after beforeInsert has already agreed. The new row may not have been
    // added by then, or this refusal would leave it behind.
    QTest::newRow("beforeScroll on insert") << "beforeScroll"
                                            << ""
                                            << "insert" << false;
    QTest::newRow("beforeEdit") << "beforeEdit"
                                << ""
                                << "edit" << false;
    QTest::newRow("beforePost, new row") << "beforePost"
                                         << "insert"
                                         << "post" << true;
    QTest::newRow("beforePost, edit") << "beforePost"
                                      << "edit"
                                      << "post" << false;
    // The refusal comes from the post inside next(): the cursor has to stay on row 0 with the edit
    // still open.
    QTest::newRow("beforePost on a move") << "beforePost"
                                          << "edit"
                                          << "next" << false;
    QTest::newRow("beforeCancel, new row") << "beforeCancel"
                                           << "insert"
                                           << "cancel" << false;
    QTest::newRow("beforeCancel, edit") << "beforeCancel"
                                        << "edit"
                                        << "cancel" << true;
    QTest::newRow("beforeDelete") << "beforeDelete"
                                  << ""
                                  << "remove" << false;
    // The edit must still be pending after the refusal, so remove() may not give it up before
    // beforeDelete has agreed.
    QTest::newRow("beforeDelete while editing") << "beforeDelete"
                                                << "edit"
                                                << "remove" << false;
    QTest::newRow("beforeScroll on remove") << "beforeScroll"
                                            << ""
                                            << "remove" << true;
    QTest::newRow("beforeScroll on next") << "beforeScroll"
                                          << ""
                                          << "next" << false;
    QTest::newRow("beforeScroll on last") << "beforeScroll"
                                          << ""
                                          << "last" << true;
}

void TstRecordSet::throwingBeforeEventChangesNothing()
{
    QFETCH(QString, event);
    QFETCH(QString, setup);
    QFETCH(QString, op);
    QFETCH(bool, withMessage);
    RecordSet s;
    s.setData(threeClients());
    // Leaves the rows 1|Ada and 2|Bruno, with two entries in the log: the deleted 3|Célia and the
    // change of Ana to Ada.
    run(s, "del 2; edit 0 NOME=Ada");  // a non-empty change log that must survive
    s.moveTo(0);
    if (setup == "insert") {
        s.insert();
        s.setValue(0, "9");
        s.setValue(1, "Novo");
    } else if (setup == "edit") {
        s.edit();
        s.setValue(1, "Bruna");
    }
    const Snapshot before = Snapshot::of(s);

    // Installed only after the preparation above, because a beforePost that throws would already
    // refuse the posts made by run().
    RecordSet::Event refuse = [withMessage](RecordSet&) {
        if (withMessage)
            throw ds::Error("Recusado.");
        throw ds::Abort();
    };
    RecordSet::Event* slot = nullptr;
    if (event == "beforeInsert")
        slot = &s.beforeInsert;
    else if (event == "beforeEdit")
        slot = &s.beforeEdit;
    else if (event == "beforePost")
        slot = &s.beforePost;
    else if (event == "beforeCancel")
        slot = &s.beforeCancel;
    else if (event == "beforeDelete")
        slot = &s.beforeDelete;
    else if (event == "beforeScroll")
        slot = &s.beforeScroll;
    // Catches an event name that matches none of the branches before the pointer is used.
    QVERIFY(slot);
    *slot = refuse;
    bool afterFired = false;
    // Every after event shares one handler. An operation refused by its before event must not
    // reach any of them.
    s.afterInsert = s.afterEdit = s.afterPost = s.afterCancel = s.afterDelete =
        s.afterScroll = [&](RecordSet&) { afterFired = true; };

    bool thrown = false;
    try {
        if (op == "insert")
            s.insert();
        else if (op == "append")
            s.append();
        else if (op == "edit")
            s.edit();
        else if (op == "post")
            s.post();
        else if (op == "cancel")
            s.cancel();
        else if (op == "remove")
            s.remove();
        else if (op == "next")
            s.next();
        else if (op == "last")
            s.last();
    } catch (const ds::Error& e) {
        // The flag is set only when the kind of exception and, for ds::Error, the text are those
        // the handler threw. A different error from the set itself fails the test.
        thrown = withMessage && QString(e.what()) == "Recusado.";
    } catch (const ds::Abort&) {
        thrown = !withMessage;
    }
    QVERIFY(thrown);
    QVERIFY(!afterFired);
    QCOMPARE(Snapshot::of(s), before);
}

// Unlike the before events, onNewRecord runs when the row is already in the set, so a failure here
// has to be undone. The set must return to Browse on row 1, with three rows and an empty change
// log, while the handler's error still reaches the caller.
void TstRecordSet::failingNewRecordUndoesInsert()
{
    Notes notes;  // outlives the set it observes
    RecordSet s;
    s.setData(threeClients());
    s.moveTo(1);
    s.addObserver(&notes);
    s.onNewRecord = [](RecordSet& rs) {
        // A value is written before the throw, so the undo also has to discard entered data.
        rs.setValue(0, "padrão");
        throw ds::Error("Sem valor padrão.");
    };
    QCOMPARE(errorOf([&] { s.insert(); }), QString("Sem valor padrão."));
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(s.recNo(), 1);
    QCOMPARE(s.recordCount(), 3);
    QCOMPARE(s.value(1), std::string("Bruno"));
    QCOMPARE(s.changeCount(), 0);
    // Observers saw the row come and go.
    QVERIFY(notes.notes.contains("inserted 1"));
    QVERIFY(notes.notes.contains("removed 1"));
    // The state is told last, after the row's removal, so an observer that reacts to it already
    // finds the rows as they were.
    QCOMPARE(notes.notes.last(), QString("state"));
}

// Each script is checked in three ways: the delta and rows it gives, the rows after an undo, and
// the rows after a merge. The delta holds the net difference from the base data, not the list of
// steps taken.
void TstRecordSet::changeLog_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("delta");
    QTest::addColumn<QStringList>("rows");  // after the script; also what a merge keeps
    const QStringList original{"1|Ana", "2|Bruno", "3|Célia"};
    QTest::newRow("nothing") << "" << QStringList{} << original;
    QTest::newRow("insert") << "ins 9,Zé" << QStringList{"I:9|Zé"}
                            << QStringList{"9|Zé", "1|Ana", "2|Bruno", "3|Célia"};
    QTest::newRow("append") << "app 9,Zé" << QStringList{"I:9|Zé"} << (original + QStringList{"9|Zé"});
    QTest::newRow("delete") << "del 1" << QStringList{"D:2|Bruno"} << QStringList{"1|Ana", "3|Célia"};
    QTest::newRow("edit") << "edit 2 NOME=Cecília" << QStringList{"M:3|Cecília<3|Célia"}
                          << QStringList{"1|Ana", "2|Bruno", "3|Cecília"};
    // Two edits make one entry, and its old side is the loaded row 1|Ana, not the Ada in between.
    QTest::newRow("edit twice keeps first original")
        << "edit 0 NOME=Ada; edit 0 NOME=Aída" << QStringList{"M:1|Aída<1|Ana"}
        << QStringList{"1|Aída", "2|Bruno", "3|Célia"};
    // Once the values equal the loaded ones again there is nothing to save, so the entry
    // disappears and changeCount returns to 0.
    QTest::newRow("edit back to original") << "edit 0 NOME=Ada; edit 0 NOME=Ana" << QStringList{} << original;
    // The row exists only since the load, so deleting it leaves neither an insertion nor a
    // deletion.
    QTest::newRow("inserted then deleted") << "app 9,Zé; del 3" << QStringList{} << original;
    // Editing a row that is itself new changes the values of its insertion; no separate
    // modification is logged.
    QTest::newRow("inserted then edited")
        << "app 9,Zé; edit 3 NOME=José" << QStringList{"I:9|José"} << (original + QStringList{"9|José"});
    // A deletion reports the row as loaded, 2|Bruno; the edit to Beto made before it leaves no
    // trace.
    QTest::newRow("edited then deleted")
        << "edit 1 NOME=Beto; del 1" << QStringList{"D:2|Bruno"} << QStringList{"1|Ana", "3|Célia"};
    // After each deletion the next row moves up to 0, so the same step run three times empties the
    // set.
    QTest::newRow("delete all") << "del 0; del 0; del 0" << QStringList{"D:1|Ana", "D:2|Bruno", "D:3|Célia"}
                                << QStringList{};
    // The merge makes 2|Bruno, 3|Célia and 9|Zé the base data. The deletion and the insertion are
    // then no longer changes, and row 0 is Bruno.
    QTest::newRow("after merge only new changes")
        << "del 0; app 9,Zé; merge; edit 0 NOME=Beto" << QStringList{"M:2|Beto<2|Bruno"}
        << QStringList{"2|Beto", "3|Célia", "9|Zé"};
    // After row 1 is deleted Célia takes its place as the current row, so Olga is inserted before
    // her. The delta lists the deletion first although the edit was made earlier, so its order is
    // not that of the steps.
    QTest::newRow("mixed") << "edit 0 NOME=Ada; del 1; ins 8,Olga"
                           << QStringList{"D:2|Bruno", "M:1|Ada<1|Ana", "I:8|Olga"}
                           << QStringList{"1|Ada", "8|Olga", "3|Célia"};
}

void TstRecordSet::changeLog()
{
    QFETCH(QString, script);
    QFETCH(QStringList, delta);
    QFETCH(QStringList, rows);
    RecordSet s;
    s.setData(threeClients());
    run(s, script);
    QCOMPARE(changesOf(s.delta()), delta);
    QCOMPARE(s.changeCount(), int(delta.size()));
    QCOMPARE(rowsOf(s.data()), rows);
    QCOMPARE(s.delta().fields, threeClients().fields());

    // Undo brings back the data as loaded (or as last merged).
    RecordSet u;
    u.setData(threeClients());
    // An undo goes back no further than the last merge, so the expected rows come from a second
    // set that runs the script only that far. The 5 is the length of "merge"; a script without one
    // is cut to nothing and the base is the loaded data.
    const int mergeAt = script.lastIndexOf("merge");
    const QString merged = mergeAt >= 0 ? script.left(mergeAt + 5) : QString();
    run(u, merged);
    const QStringList base = rowsOf(u.data());
    run(s, "undo");
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(rowsOf(s.data()), base);

    // Merge makes the changes the base data.
    RecordSet m;
    m.setData(threeClients());
    // The undo that follows must change nothing, because the merge has moved the base data to the
    // present rows.
    run(m, script + "; merge");
    QCOMPARE(m.changeCount(), 0);
    QVERIFY(m.delta().changes.empty());
    QCOMPARE(rowsOf(m.data()), rows);
    run(m, "undo");
    QCOMPARE(rowsOf(m.data()), rows);
}

void TstRecordSet::cancelUpdatesKeepsCurrentRowValid()
{
    RecordSet s;
    s.setData(threeClients());
    // The appended rows are 3 and 4, so last() stands on a row that the undo takes away. The
    // cursor must end on one of the three rows left.
    run(s, "app 9,Zé; app 8,Olga");
    s.last();
    QCOMPARE(s.recNo(), 4);
    s.cancelUpdates();  // the current row was inserted and goes away
    QCOMPARE(s.recordCount(), 3);
    QVERIFY(s.recNo() >= 0 && s.recNo() < 3);
    QVERIFY(!s.value(0).empty());

    // Both deletions hit row 0, which leaves 3|Célia alone as row 0. When Ana and Bruno come back
    // before it, the same row becomes row 2: the cursor follows the row, not its number.
    run(s, "del 0; del 0");
    QCOMPARE(s.recNo(), 0);
    QCOMPARE(s.value(0), std::string("3"));
    s.cancelUpdates();  // deleted rows come back before the current one, which stays current
    QCOMPARE(s.value(0), std::string("3"));
    QCOMPARE(s.recNo(), 2);

    // A row being inserted is dropped as well.
    s.insert();
    s.setValue(0, "7");
    s.cancelUpdates();
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Ana", "2|Bruno", "3|Célia"}));
    // The new row was inserted before Célia, so dropping it gives her back as the current row.
    QCOMPARE(s.value(0), std::string("3"));
}

// A value read again from the source: no change-log entry, no event, the current row kept; a
// later cancelUpdates keeps it. A row with changes of its own, or in entry, is refused.
void TstRecordSet::refreshedValueIsAsLoaded()
{
    RecordSet s;
    s.setData(threeClients());
    EventLog log(s);
    Notes notes;
    s.addObserver(&notes);
    s.moveTo(2);
    // moveTo has notified the observer and fired scroll events; both lists are cleared so that
    // only the refresh is compared.
    notes.notes.clear();
    log.events.clear();
    // Row 1 is refreshed while row 2 is current. The observer hears of one changed row, with no
    // move and no change of state.
    s.refreshValue(1, 1, "Beto");
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Ana", "2|Beto", "3|Célia"}));
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(s.recNo(), 2);
    QCOMPARE(notes.notes, QStringList{"changed 1"});
    QCOMPARE(log.events, QStringList());

    run(s, "edit 0 NOME=Alice; del 2");
    // Ana and Célia return from the change log, but Beto stays: the refreshed value has become the
    // loaded one, and Bruno is no longer known to the set.
    s.cancelUpdates();
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Ana", "2|Beto", "3|Célia"}));

    run(s, "edit 0 NOME=Alice");
    // Row 0 has an unsaved change, so the refresh is refused and Alice stays.
    QVERIFY(!errorOf([&] { s.refreshValue(0, 1, "Ana"); }).isEmpty());
    QCOMPARE(s.valueAt(0, 1), std::string_view("Alice"));
    s.append();
    QVERIFY(!errorOf([&] { s.refreshValue(s.recNo(), 1, "X"); }).isEmpty());
    // The set has four rows at this point, the appended one included, so row 9 does not exist and
    // raises an error too.
    QVERIFY(!errorOf([&] { s.refreshValue(9, 1, "X"); }).isEmpty());
    s.cancel();
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Alice", "2|Beto", "3|Célia"}));
    // The one change left is the edit of row 0. Neither the refused refreshes nor the cancelled
    // row added to the log.
    QCOMPARE(s.changeCount(), 1);
    s.removeObserver(&notes);
}

void TstRecordSet::mergeAfterManyEditsKeepsValues()
{
    // Enough superseded versions that the merge rewrites the storage.
    ds::Table t({{"CODIGO"}, {"NOME"}});
    // Two passes over 600 rows post 1200 edits, and each makes the previous version of its row
    // obsolete.
    for (int i = 0; i < 600; ++i)
        t.appendRow({std::to_string(i), "n" + std::to_string(i)});
    RecordSet s;
    s.setData(t);
    for (int pass = 0; pass < 2; ++pass) {
        // Posting leaves the cursor on the edited row, so next() goes on to the following one and
        // each pass visits every row once.
        for (s.first(); !s.eof(); s.next()) {
            s.edit();
            s.setValue(1, "v" + std::to_string(pass) + "-" + s.value(0));
            s.post();
        }
    }
    s.moveTo(10);
    s.edit();
    s.setValue(1, "pendente");  // an edit in progress across the merge
    // The merge must neither post nor drop the open edit: the log is empty afterwards and the
    // pending value can still be read.
    s.mergeChangeLog();
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(s.value(1), std::string("pendente"));
    s.post();
    // The old side is v1-10, the value made base by the merge, and not the n10 that was loaded.
    QCOMPARE(changesOf(s.delta()), QStringList{"M:10|pendente<10|v1-10"});
    // The undo takes back the edit posted after the merge, so row 10 reads v1-10 again like its
    // neighbours.
    s.cancelUpdates();
    for (int i = 0; i < 600; ++i)
        QCOMPARE(s.valueAt(i, 1), std::string_view("v1-" + std::to_string(i)));
}

void TstRecordSet::loadingReplacesEverything()
{
    RecordSet s;
    int scrolls = 0;
    auto load = [&](const ds::Table& t) {
        // The checks run inside the event: when afterScroll fires, the set must already be in
        // Browse on row 0, because a handler may read the new row at once. The handler is taken
        // off after the load, so moves made by the test itself are not counted.
        s.afterScroll = [&](RecordSet& rs) {
            ++scrolls;
            QCOMPARE(rs.recNo(), 0);
            QCOMPARE(rs.state(), State::Browse);
        };
        s.setData(t);
        s.afterScroll = nullptr;
    };
    load(threeClients());
    QCOMPARE(scrolls, 1);
    run(s, "del 0; app 9,Zé");
    s.moveTo(1);
    s.edit();
    s.setValue(1, "pendente");

    ds::Table two(threeClients().fields());
    two.appendRow({"5", "Eva"});
    two.appendRow({"6", "Ivo"});
    // The set holds two logged changes and an open edit here. Loading discards them all without
    // asking, so a caller that wants them must save first.
    load(two);
    QCOMPARE(scrolls, 2);
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(s.recNo(), 0);
    QCOMPARE(s.changeCount(), 0);
    QVERIFY(!s.modified());
    QCOMPARE(rowsOf(s.data()), (QStringList{"5|Eva", "6|Ivo"}));
    QVERIFY(s.bof());
    QVERIFY(!s.eof());

    load(ds::Table(threeClients().fields()));
    QCOMPARE(scrolls, 2);  // no row: no after-scroll
    // An empty set is open but has no current row: the number is -1, both end flags are true, and
    // reading a field gives an empty text instead of an error.
    QCOMPARE(s.recNo(), -1);
    QVERIFY(s.isEmpty());
    QVERIFY(s.bof() && s.eof());
    QCOMPARE(s.value(1), std::string());
    QCOMPARE(s.fieldByName("nome").asString(), std::string());
}

void TstRecordSet::loadKeepsFieldObjects()
{
    RecordSet s;
    // The reference is kept through the later addField and every load below. Code may hold on to a
    // field object, so a load has to reuse it, label included, and not build a new one.
    ds::Field& nome = s.addField({"NOME", ds::FieldType::String, 30});
    s.addField({"CODIGO", ds::FieldType::String, 5});
    nome.setDisplayLabel("Nome do cliente");
    QVERIFY_THROWS_EXCEPTION(ds::Error, s.addField({"nome"}));  // duplicate, any case

    // The packet's fields come in another order and with one more: values follow their names.
    ds::Table t({{"CODIGO"}, {"UF"}, {"NOME"}});
    t.appendRow({"1", "SP", "Ana"});
    // The set declares NOME before CODIGO, while the packet brings CODIGO, UF, NOME. Matching by
    // position would put "1" into NOME.
    s.setData(t);
    QCOMPARE(&s.fieldByName("nome"), &nome);
    QCOMPARE(nome.displayLabel(), std::string("Nome do cliente"));
    QCOMPARE(nome.asString(), std::string("Ana"));
    QCOMPARE(s.fieldByName("CODIGO").asString(), std::string("1"));
    QCOMPARE(s.fieldByName("uf").asString(), std::string("SP"));
    // The undeclared UF has been taken on as a third field.
    QCOMPARE(s.fieldCount(), 3);
    QCOMPARE(s.findField("XX"), nullptr);
    QVERIFY(errorOf([&] { s.fieldByName("XX"); }).contains("XX"));
    QVERIFY(!errorOf([&] { s.addField({"OUTRO"}); }).isEmpty());  // open: definition is fixed

    // A packet without a declared field is refused (packetNotMatchingDeclaredFields); one
    // without a field taken from an earlier packet leaves that field empty.
    ds::Table noName({{"CODIGO"}});
    noName.appendRow({"2"});
    QVERIFY(errorOf([&] { s.setData(noName); }).contains("\"NOME\""));
    // A refused packet leaves the earlier rows loaded, so the field still reads its old value.
    QCOMPARE(nome.asString(), std::string("Ana"));
    ds::Table noUf({{"CODIGO"}, {"NOME"}});
    noUf.appendRow({"2", "Bia"});
    s.setData(noUf);
    QCOMPARE(&s.fieldByName("NOME"), &nome);
    QCOMPARE(nome.asString(), std::string("Bia"));
    // UF stays a field of the set though this packet lacks it, and must read as empty instead of
    // keeping SP from the load before.
    QCOMPARE(s.fieldByName("UF").asString(), std::string());
    QCOMPARE(s.fieldByName("CODIGO").asString(), std::string("2"));
}

namespace {

// "CODIGO:S5,NOME:S30" -> fields (S text, D date, I integer).
std::vector<ds::FieldDesc> fieldsOf(const QString& spec)
{
    std::vector<ds::FieldDesc> out;
    for (const QString& f : spec.split(',')) {
        const QStringList nt = f.split(':');
        const QChar t = nt[1].at(0);
        out.push_back({nt[0].toStdString(),
                       t == 'D'       ? ds::FieldType::Date
                           : t == 'I' ? ds::FieldType::Integer
                                      : ds::FieldType::String,
                       nt[1].mid(1).toInt()});
    }
    return out;
}

// One row of a packet with these fields: each value is "<field name>-1" (dates 2024-01-0N).
ds::Table packetOf(const QString& spec)
{
    ds::Table t(fieldsOf(spec));
    std::vector<std::string> values;
    // The value repeats the field's name as spelt in the spec, so a spec in lower case gives
    // "nome-1".
    for (const ds::FieldDesc& f : t.fields())
        values.push_back(f.type == ds::FieldType::Date ? "2024-01-01" : f.name + "-1");
    // The views are made only once the vector is complete; growing it could move the strings and
    // leave earlier views dangling.
    t.appendRow(std::vector<std::string_view>(values.begin(), values.end()));
    return t;
}

}  // namespace

// A packet is refused when a declared field is missing or comes with another type. Order, letter
// case, sizes and additional fields do not matter.
void TstRecordSet::packetNotMatchingDeclaredFields_data()
{
    QTest::addColumn<QString>("packet");
    QTest::addColumn<QString>("refusal");  // text the error must hold; empty: accepted

    QTest::newRow("declared field missing")
        << "CODIGO:S5,NASC:D10"
        << "O pacote de dados não tem o campo \"NOME\" do conjunto de registros \"cdsClientes\".";
    // CODIGO, NOME and NASC are all missing here, and the message names the first one declared.
    QTest::newRow("no field at all") << "UF:S2"
                                     << "não tem o campo \"CODIGO\"";
    QTest::newRow("text as integer") << "CODIGO:S5,NOME:I30,NASC:D10"
                                     << "O campo \"NOME\" do conjunto de registros \"cdsClientes\" é texto, "
                                        "mas o pacote de dados o traz como número inteiro.";
    QTest::newRow("date as text") << "CODIGO:S5,NOME:S30,NASC:S10"
                                  << "O campo \"NASC\"";
    QTest::newRow("same fields") << "CODIGO:S5,NOME:S30,NASC:D10"
                                 << "";
    QTest::newRow("names in another case") << "codigo:S5,nome:S30,nasc:D10"
                                           << "";
    QTest::newRow("another order") << "NASC:D10,NOME:S30,CODIGO:S5"
                                   << "";
    QTest::newRow("one more field") << "CODIGO:S5,UF:S2,NOME:S30,NASC:D10"
                                    << "";
    QTest::newRow("other sizes") << "CODIGO:S9,NOME:S60,NASC:D12"
                                 << "";
}

void TstRecordSet::packetNotMatchingDeclaredFields()
{
    QFETCH(QString, packet);
    QFETCH(QString, refusal);

    RecordSet s("cdsClientes");
    s.addField({"CODIGO", ds::FieldType::String, 5});
    ds::Field& nome = s.addField({"NOME", ds::FieldType::String, 30});
    s.addField({"NASC", ds::FieldType::Date, 10});
    ds::Table loaded(s.fieldDescs());
    loaded.appendRow({"1", "Ana", "1990-05-01"});
    loaded.appendRow({"2", "Bruno", ""});
    loaded.appendRow({"3", "Célia", "2001-12-31"});
    s.setData(loaded);
    // Leaves Bruno, Célia and Davi with two logged changes; Davi has no NASC, since the script
    // gives only two values. Together with the edit opened below on row 1, a refused packet has
    // rows, log and entry to preserve.
    run(s, "del 0; app 4,Davi");
    s.moveTo(1);
    s.edit();
    nome.setAsString("Bruna");  // an edit in progress
    const Snapshot before = Snapshot::of(s);
    Notes notes;
    s.addObserver(&notes);
    QString error;
    std::string detail;
    try {
        s.setData(packetOf(packet));
    } catch (const ds::Error& e) {
        error = QString::fromStdString(e.what());
        detail = e.detail();
    }
    s.removeObserver(&notes);

    if (!refusal.isEmpty()) {
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QVERIFY(!detail.empty());
        // Refusal must come before anything is touched. If the set were closed first and the
        // packet checked afterwards, the log, the open edit and the observer's empty list would
        // all give it away.
        QVERIFY(Snapshot::of(s) == before);
        QCOMPARE(nome.asString(), std::string("Bruna"));
        QCOMPARE(s.fieldCount(), 3);
        QCOMPARE(notes.notes, QStringList());  // nobody was told of a change
        return;
    }
    QCOMPARE(error, QString());
    // Taken: values follow their names; the declared fields stay first, in their order.
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(s.recordCount(), 1);
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(&s.fieldByName("NOME"), &nome);
    QCOMPARE(s.field(0).name(), std::string("CODIGO"));
    QCOMPARE(s.field(1).name(), std::string("NOME"));
    QCOMPARE(s.field(2).name(), std::string("NASC"));
    // Compared in upper case because the packet with names in lower case also brings its values in
    // lower case.
    QCOMPARE(QString::fromStdString(s.fieldByName("codigo").asString()).toUpper(), QString("CODIGO-1"));
    QCOMPARE(QString::fromStdString(nome.asString()).toUpper(), QString("NOME-1"));
    QCOMPARE(s.fieldByName("NASC").asString(), std::string("2024-01-01"));
    if (packet.contains("UF"))
        QCOMPARE(s.fieldByName("UF").asString(), std::string("UF-1"));
    else
        QCOMPARE(s.fieldCount(), 3);
}

void TstRecordSet::insertPlacesNewRow()
{
    RecordSet s;
    s.addField({"CODIGO"});
    s.addField({"NOME"});
    s.open();
    QCOMPARE(s.state(), State::Browse);
    QVERIFY(s.isEmpty());
    // An open set without rows has nothing to edit or remove, so both raise an error instead of
    // doing nothing.
    QVERIFY(!errorOf([&] { s.edit(); }).isEmpty());
    QVERIFY(!errorOf([&] { s.remove(); }).isEmpty());
    s.insert();  // empty set: the row goes at the end
    QCOMPARE(s.recordCount(), 1);
    QCOMPARE(s.recNo(), 0);
    s.setValue(0, "1");
    // There is no other row to go to, yet the call still posts the pending one.
    s.next();  // a move posts the row
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(s.changeCount(), 1);
    run(s, "app 3,C");
    s.moveTo(1);
    // With 1 and 3 in the set and 3 current, the new row takes number 1 and pushes 3 to number 2.
    // The cancel below reverses this and makes 3 current again.
    s.insert();  // before the current row
    s.setValue(0, "2");
    QCOMPARE(s.recNo(), 1);
    QCOMPARE(s.valueAt(2, 0), std::string_view("3"));
    s.cancel();  // back on the row that was current
    QCOMPARE(s.recNo(), 1);
    QCOMPARE(s.value(0), std::string("3"));
    s.first();
    // The new row goes to the end although row 0 is current. Cancelling returns to row 0, not to
    // the last row left.
    s.append();
    s.cancel();
    QCOMPARE(s.recNo(), 0);
    QCOMPARE(s.recordCount(), 2);
}

void TstRecordSet::movesAndEndFlags()
{
    RecordSet s;
    QVERIFY(!errorOf([&] { s.next(); }).isEmpty());  // closed
    s.setData(threeClients());
    QStringList seen;
    // Standing on the last row is not yet the end: eof() turns true only when next() finds no
    // further row. Otherwise this loop would miss row 3. The backward loop relies on the same rule
    // for bof().
    for (s.first(); !s.eof(); s.next())
        seen << QString::fromStdString(s.value(0));
    QCOMPARE(seen, (QStringList{"1", "2", "3"}));
    seen.clear();
    for (s.last(); !s.bof(); s.prior())
        seen << QString::fromStdString(s.value(0));
    QCOMPARE(seen, (QStringList{"3", "2", "1"}));
    // A number out of range is clamped to the nearest row, 99 to 2 and -5 to 0, and raises no
    // error.
    s.moveTo(99);
    QCOMPARE(s.recNo(), 2);
    s.moveTo(-5);
    QCOMPARE(s.recNo(), 0);
    s.close();
    QCOMPARE(s.state(), State::Inactive);
    QCOMPARE(s.recordCount(), 0);
    QCOMPARE(s.recNo(), -1);
    QCOMPARE(s.changeCount(), 0);
}

// Read-only stops changes made through the set, not loading or moving. The refusal comes ahead of
// the before events, so their handlers are not asked about an operation that cannot happen.
void TstRecordSet::readOnlyRefusals()
{
    RecordSet s;
    s.setReadOnly(true);
    s.setData(threeClients());
    int before = 0;
    s.beforeInsert = s.beforeEdit = s.beforeDelete = [&](RecordSet&) { ++before; };
    const std::vector<std::function<void()>> ops{[&] { s.insert(); }, [&] { s.append(); }, [&] { s.edit(); },
                                                 [&] { s.remove(); }};
    for (const auto& op : ops)
        QVERIFY(errorOf(op).contains("somente leitura"));
    QCOMPARE(before, 0);
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(rowsOf(s.data()), rowsOf(threeClients()));
    s.next();  // moving is fine
    QCOMPARE(s.recNo(), 1);
}

void TstRecordSet::valuesOnlyWhileEntering()
{
    RecordSet s;
    s.setData(threeClients());
    // The message names the field and speaks of entry, so both parts are looked for. Setting
    // through the field object is refused in the same way.
    const QString browsing = errorOf([&] { s.setValue(1, "X"); });
    QVERIFY(browsing.contains("NOME"));
    QVERIFY(browsing.contains("edição"));
    QVERIFY(!errorOf([&] { s.fieldByName("NOME").setAsString("X"); }).isEmpty());
    QCOMPARE(s.value(1), std::string("Ana"));
    s.fieldByName("CODIGO").setReadOnly(true);
    s.edit();
    QVERIFY(errorOf([&] { s.fieldByName("CODIGO").setAsString("X"); }).contains("somente leitura"));
    // A refused assignment must not mark the row as modified.
    QVERIFY(!s.modified());
    s.fieldByName("NOME").setAsString("Ada");
    QVERIFY(s.modified());
    QCOMPARE(s.fieldByName("NOME").asString(), std::string("Ada"));
    s.cancel();
    QCOMPARE(s.value(1), std::string("Ana"));
    QCOMPARE(s.changeCount(), 0);
    // With a row loaded, a column or row number out of range is an error, unlike reading a valid
    // column of an empty set, which gives an empty text.
    QVERIFY(!errorOf([&] { s.value(7); }).isEmpty());
    QVERIFY(!errorOf([&] { s.valueAt(3, 0); }).isEmpty());
    s.close();
    QVERIFY(!errorOf([&] { s.setValue(0, "X"); }).isEmpty());
}

void TstRecordSet::displayTextAndDisplayRow()
{
    RecordSet s;
    s.setData(threeClients());
    ds::Field& nome = s.fieldByName("NOME");
    // The brackets show which kind of text was asked for: square for display, round for the other.
    // The handler reads asString(), because text() would call the handler again.
    nome.setOnGetText([](ds::Field& f, std::string& text, bool display) {
        text = (display ? "[" : "(") + f.asString() + (display ? "]" : ")");
    });
    QCOMPARE(nome.text(), std::string("[Ana]"));
    QCOMPARE(nome.text(false), std::string("(Ana)"));
    QCOMPARE(s.fieldByName("CODIGO").text(), std::string("1"));  // no handler: the value

    int scrolls = 0;
    s.beforeScroll = s.afterScroll = [&](RecordSet&) { ++scrolls; };
    {
        // While a DisplayRow lives, every field of the set reads the given row. A nested one takes
        // over and its end restores the outer row, 1 and then 2 again, so they must end in reverse
        // order, as scopes do. The cursor stays on row 0 and no scroll event fires.
        RecordSet::DisplayRow paint(s, 2);
        QCOMPARE(nome.text(), std::string("[Célia]"));
        {
            RecordSet::DisplayRow inner(s, 1);
            QCOMPARE(nome.asString(), std::string("Bruno"));
        }
        QCOMPARE(nome.asString(), std::string("Célia"));
        QCOMPARE(s.recNo(), 0);
    }
    QCOMPARE(nome.asString(), std::string("Ana"));
    QCOMPARE(scrolls, 0);

    // The row being edited shows its pending values to a painter, other rows their stored ones.
    s.edit();
    nome.setAsString("Ada");
    {
        RecordSet::DisplayRow paint(s, 0);
        QCOMPARE(nome.text(), std::string("[Ada]"));
    }
    {
        RecordSet::DisplayRow paint(s, 1);
        QCOMPARE(nome.text(), std::string("[Bruno]"));
    }
    {
        // Row 9 reads as empty and raises no error, where valueAt would refuse it.
        RecordSet::DisplayRow paint(s, 9);  // no such row: nothing to show
        QCOMPARE(nome.asString(), std::string());
    }
}

// The steps in op are separated by commas, and expected holds the notifications of the last one
// only. The cursor starts on row 1 of three.
void TstRecordSet::observerNotifications_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("expected");
    // "current 1>1" is sent although the number stays the same, because a different row now has
    // it. An observer that compared only the numbers would miss the change.
    QTest::newRow("insert") << "insert" << QStringList{"inserted 1", "current 1>1", "state"};
    QTest::newRow("set value in new row") << "insert,set" << QStringList{"changed 1"};
    QTest::newRow("post new row") << "insert,post" << QStringList{"changed 1", "state"};
    QTest::newRow("cancel new row") << "insert,cancel" << QStringList{"removed 1", "current 1>1", "state"};
    QTest::newRow("append") << "append" << QStringList{"inserted 3", "current 1>3", "state"};
    // The appended row was number 3; cancelling it returns to row 1, where the append began.
    QTest::newRow("cancel appended row")
        << "append,cancel" << QStringList{"removed 3", "current 3>1", "state"};
    QTest::newRow("edit") << "edit" << QStringList{"state"};
    QTest::newRow("cancel edit") << "edit,cancel" << QStringList{"changed 1", "state"};
    QTest::newRow("remove") << "remove" << QStringList{"removed 1", "current 1>1"};
    QTest::newRow("next") << "next" << QStringList{"current 1>2"};
    // A load on an open set closes it first and then opens it with the new rows, so the pair of
    // reset and state comes twice.
    QTest::newRow("load") << "load" << QStringList{"reset", "state", "reset", "state"};
    QTest::newRow("close") << "close" << QStringList{"reset", "state"};
    // The undo may change many rows at once, so observers get one reset and no notice per row. The
    // set stays in Browse, hence no state.
    QTest::newRow("cancel updates") << "cancelUpdates" << QStringList{"reset"};
}

void TstRecordSet::observerNotifications()
{
    QFETCH(QString, op);
    QFETCH(QStringList, expected);
    RecordSet s;
    s.setData(threeClients());
    s.moveTo(1);
    Notes n;
    s.addObserver(&n);
    const QStringList steps = op.split(',');
    for (int i = 0; i < steps.size(); ++i) {
        if (i == steps.size() - 1)
            n.notes.clear();  // only the last step's notifications are compared
        const QString& st = steps[i];
        if (st == "insert")
            s.insert();
        else if (st == "append")
            s.append();
        else if (st == "set")
            s.setValue(1, "X");
        else if (st == "post")
            s.post();
        else if (st == "cancel")
            s.cancel();
        else if (st == "edit")
            s.edit();
        else if (st == "remove")
            s.remove();
        else if (st == "next")
            s.next();
        else if (st == "load")
            s.setData(threeClients());
        else if (st == "close")
            s.close();
        else if (st == "cancelUpdates")
            s.cancelUpdates();
    }
    QCOMPARE(n.notes, expected);
    // The observer was declared after the set and is destroyed before it, so it has to be taken
    // off. The load that follows shows that it is no longer told.
    s.removeObserver(&n);
    n.notes.clear();
    s.setData(threeClients());
    QVERIFY(n.notes.isEmpty());
}

void TstRecordSet::afterPostReloadAndFailedSave()
{
    // The screens save in after-post/after-delete and then reload or undo the set from there.
    RecordSet s;
    s.setData(threeClients());
    ds::Table server = threeClients();
    bool refuse = false;
    // Works as an after-post and after-delete handler: it takes the pending changes, merges them
    // and reloads the set while the operation that fired it is still running. With an empty log it
    // does nothing.
    auto save = [&](RecordSet& rs) {
        if (rs.changeCount() <= 0)
            return;
        if (refuse) {
            // The undo comes before the throw, so when the error reaches the caller of post() or
            // remove() the set already shows the rows as last loaded.
            rs.cancelUpdates();
            throw ds::Error("Associação já cadastrada.", "conflict");
        }
        // The delta has to be taken before the merge, which empties the log.
        const ds::Delta d = rs.delta();
        rs.mergeChangeLog();
        for (const ds::Change& c : d.changes) {
            // Only insertions are copied, as the one save that succeeds in this test is an
            // insertion.
            if (c.op == ds::Change::Op::Insert)
                server.appendRow({c.row[0], c.row[1]});
        }
        rs.setData(server);
    };
    s.afterPost = save;
    s.afterDelete = save;

    s.last();
    s.insert();
    s.setValue(0, "4");
    s.setValue(1, "Davi");
    // Davi was inserted before Célia as row 2, but the reload brings him last and makes row 0
    // current. The move then counts from the reloaded set and ends on row 1.
    s.next();  // posts, saves, reloads; then moves on the reloaded set
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Ana", "2|Bruno", "3|Célia", "4|Davi"}));
    QCOMPARE(s.recNo(), 1);

    refuse = true;
    s.append();
    s.setValue(0, "5");
    // The row is posted and logged before the handler refuses it, so it is the undo inside save
    // that removes it again.
    QCOMPARE(errorOf([&] { s.post(); }), QString("Associação já cadastrada."));
    QCOMPARE(s.recordCount(), 4);  // the refused row is gone
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(s.state(), State::Browse);

    s.moveTo(2);
    // The same path for a deletion: the row is already gone when afterDelete fires, and the undo
    // brings Célia back to her place.
    QCOMPARE(errorOf([&] { s.remove(); }), QString("Associação já cadastrada."));
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Ana", "2|Bruno", "3|Célia", "4|Davi"}));  // back
    QVERIFY(s.recNo() >= 0);
}

void TstRecordSet::dataRoundTrip()
{
    RecordSet s;
    const ds::Table t = threeClients();
    s.setData(t);
    QVERIFY(s.data() == t);
    QCOMPARE(s.fieldDescs(), t.fields());
    s.append();
    s.setValue(0, "4");
    // recordCount() counts a row in entry, but data() gives posted rows only, so the table still
    // equals the loaded one.
    QVERIFY(s.data() == t);  // the row not yet posted is not data
    s.post();
    QCOMPARE(s.data().rowCount(), std::size_t(4));
    RecordSet copy;
    // data() carries rows and no change log: the fourth row is an insertion in s but plain loaded
    // data in the copy.
    copy.setData(s.data());
    QVERIFY(copy.data() == s.data());
    QCOMPARE(copy.changeCount(), 0);
}

// Rows sorted by NOME descending: the changes, the current row's values and what cancelUpdates
// brings back are those of the unsorted set; no scroll event fires.
void TstRecordSet::sortKeepsChangeLogAndCurrentRow_data()
{
    QTest::addColumn<QString>("merged");   // applied and merged: the rows as loaded
    QTest::addColumn<QString>("pending");  // the change log at the sort
    QTest::newRow("no changes") << ""
                                << "";
    // Ends as Abel, Beatriz, Célia, Davi, with all three kinds of change in the log. The row
    // current at the sort is number 1, the edited Beatriz.
    QTest::newRow("inserted, modified, deleted") << ""
                                                 << "app 4,Davi;edit 1 NOME=Beatriz;del 0;ins 5,Abel";
    // The base data here has four rows. The undo must bring back Célia and turn Zeca into Ana
    // again, but keep the merged Davi.
    QTest::newRow("after a merge") << "app 4,Davi;merge"
                                   << "del 2;edit 0 NOME=Zeca";
}

void TstRecordSet::sortKeepsChangeLogAndCurrentRow()
{
    QFETCH(QString, merged);
    QFETCH(QString, pending);
    RecordSet s;
    s.setData(threeClients());
    run(s, merged + ";" + pending);
    s.moveTo(1);
    const Snapshot before = Snapshot::of(s);
    const QString current = before.current;
    const int nome = s.fieldByName("NOME").index();
    EventLog log(s);
    Notes notes;
    s.addObserver(&notes);

    // The comparison gets two row numbers and says whether the first belongs before the second.
    // Swapping a and b gives descending order and keeps the comparison strict, so equal names
    // compare false both ways.
    s.sortRows([&](int a, int b) { return s.valueAt(b, nome) < s.valueAt(a, nome); });

    QVERIFY2(log.events.isEmpty(), qPrintable(log.events.join(',')));
    // The same values must be current after the sort; the row number may differ, so it is not
    // compared.
    QCOMPARE(QString::fromStdString(s.value(0) + "|" + s.value(1)), current);
    QVERIFY(notes.notes.startsWith("reset"));
    QStringList names;
    for (int r = 0; r < s.recordCount(); ++r)
        names << QString::fromStdString(std::string(s.valueAt(r, nome)));
    QStringList descending = names;
    std::sort(descending.begin(), descending.end(), std::greater<>());
    QCOMPARE(names, descending);
    QCOMPARE(s.changeCount(), before.changes);
    // The sort may change the order in which the delta lists its entries, so both lists are sorted
    // as texts and only their content is compared. The same goes for the rows below.
    QStringList changes = changesOf(s.delta()), expected = before.delta;
    changes.sort();
    expected.sort();
    QCOMPARE(changes, expected);
    QStringList rows = rowsOf(s.data()), expectedRows = before.rows;
    rows.sort();
    expectedRows.sort();
    QCOMPARE(rows, expectedRows);

    // A revert gives the loaded rows back in their loaded order.
    RecordSet loaded;
    loaded.setData(threeClients());
    // Repeats only the merged part, which gives the rows and the order that the undo has to
    // restore after the sort.
    run(loaded, merged);
    s.removeObserver(&notes);
    s.cancelUpdates();
    QCOMPARE(rowsOf(s.data()), rowsOf(loaded.data()));
    QCOMPARE(s.changeCount(), 0);
}

// A row in entry is posted before the order changes; a refused post leaves order and entry.
void TstRecordSet::sortPostsPendingRowFirst()
{
    RecordSet s;
    s.setData(threeClients());
    s.last();
    s.edit();
    s.fieldByName("NOME").setAsString("Aarão");
    bool refuse = true;
    s.beforePost = [&](RecordSet&) {
        if (refuse)
            throw ds::Error("recusado");
    };
    const int nome = s.fieldByName("NOME").index();
    auto byName = [&](int a, int b) { return s.valueAt(a, nome) < s.valueAt(b, nome); };
    // sortRows() posts first, so the refusal reaches the caller before any row has moved. The data
    // still reads Célia, since the pending Aarão was not posted.
    QCOMPARE(errorOf([&] { s.sortRows(byName); }), QString("recusado"));
    QCOMPARE(s.state(), State::Edit);
    QCOMPARE(rowsOf(s.data()), (QStringList{"1|Ana", "2|Bruno", "3|Célia"}));

    refuse = false;
    // Now the post succeeds before the comparison runs, so the row sorts by its new name. Sorted
    // by the stored Célia it would have stayed last; as Aarão it comes first, and the cursor
    // follows it to row 0.
    s.sortRows(byName);
    QCOMPARE(s.state(), State::Browse);
    QCOMPARE(rowsOf(s.data()), (QStringList{"3|Aarão", "1|Ana", "2|Bruno"}));
    QCOMPARE(s.recNo(), 0);
    // The logged old values are still those loaded, whatever the row's new place.
    QCOMPARE(changesOf(s.delta()), QStringList{"M:3|Aarão<3|Célia"});
}

// Creates a main() without a GUI application, so the test runs without a display. The .moc include
// after it is needed because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TstRecordSet)
#include "tst_recordset.moc"
