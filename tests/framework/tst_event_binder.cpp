// The event binder inside the base maintenance form: handlers held until the form is created,
// nothing of a form running once its constructor threw or while it is destroyed, whatever the
// order in which its record sets go. Each handler writes into a log outside the form, so that a
// call into a dead form shows as an entry (and, in a sanitizer build, as a use after free).

#include "framework/frm_padrao_grid.h"

#include <QAction>
#include <QPointer>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

ds::Table rows()
{
    ds::Table t({{"CODIGO", ds::FieldType::String, 5}});
    t.appendRow({"001"});
    t.appendRow({"002"});
    return t;
}

// What lives outside the form and outlives it: a record set, its data source, a Qt action.
struct Outside {
    ds::RecordSet set{"cdsFora"};
    ds::DataSource source{"dtsFora", &set};
    QAction action;
    QStringList log;

    // Fires every kind of event the forms bind.
    void fire()
    {
        set.setData(rows());  // state changes (data source) and afterScroll
        set.next();
        set.insert();  // beforeInsert
        set.cancel();
        action.trigger();
    }
};

enum class Throw { Nowhere, InConstructor, InFormCreate };

// A screen with record sets declared before and after its data source, bound in both
// directions to what is outside; `FormDestroy` loads its own sets again (firing their events).
class TfrmLigado : public fw::TfrmPadraoGrid {
public:
    ds::RecordSet cdsAntes{"cdsAntes"};
    ds::DataSource dtsLigado{"dtsLigado"};
    ds::RecordSet cdsDepois{"cdsDepois"};

    TfrmLigado(Outside& out, Throw where) : m_out(out), m_throw(where)
    {
        cdsAntes.addField({"CODIGO", ds::FieldType::String, 5});
        cdsDepois.addField({"CODIGO", ds::FieldType::String, 5});
        dtsLigado.setDataSet(&cdsDepois);
        dtsPadrao.setDataSet(&cdsAntes);
        fw::EventBinder& b = binder();
        b.bind(out.set, &ds::RecordSet::afterScroll, [this] { note("fora:afterScroll"); });
        b.bind(out.set, &ds::RecordSet::beforeInsert, [this] { note("fora:beforeInsert"); });
        b.bind(out.source, [this] { note("fora:state"); });
        b.connect(&out.action, &QAction::triggered, [this] { note("fora:action"); });
        b.bind(cdsAntes, &ds::RecordSet::afterScroll, [this] { note("antes:afterScroll"); });
        b.bind(cdsDepois, &ds::RecordSet::afterScroll, [this] { note("depois:afterScroll"); });
        b.bind(dtsLigado, [this] { note("dtsLigado:state"); });
        if (m_throw == Throw::InConstructor)
            throw std::runtime_error("falha ao criar");
        runFormCreate();
    }

    void FormCreate() override
    {
        TfrmPadraoGrid::FormCreate();
        m_out.set.setData(rows());  // held: reaches no handler yet
        if (m_throw == Throw::InFormCreate)
            throw std::runtime_error("falha ao criar");
    }
    void FormDestroy() override
    {
        TfrmPadraoGrid::FormDestroy();
        m_out.log << QStringLiteral("FormDestroy");
        cdsAntes.setData(rows());
        cdsDepois.setData(rows());
        m_out.set.setData(rows());
    }
    void dtsPadraoStateChange(ds::DataSource& sender) override
    {
        TfrmPadraoGrid::dtsPadraoStateChange(sender);
        note("dtsPadrao:state");
    }

private:
    void note(const char* what) { m_out.log << QString::fromLatin1(what) + QStringLiteral("@") + m_name; }

    Outside& m_out;
    Throw m_throw;
    QString m_name = QStringLiteral("form");  // freed with the form: a late call reads freed memory
};

}  // namespace

class TstEventBinder : public QObject {
    Q_OBJECT
private slots:
    void handlersRunOnlyOnceTheFormIsCreated();
    void failedCreationLeavesNothingAttached_data();
    void failedCreationLeavesNothingAttached();
    void destroyedFormGetsNoEvent_data();
    void destroyedFormGetsNoEvent();
};

void TstEventBinder::handlersRunOnlyOnceTheFormIsCreated()
{
    Outside out;
    auto form = std::make_unique<TfrmLigado>(out, Throw::Nowhere);
    QVERIFY(!out.log.join(u' ').contains(QStringLiteral("fora:")));  // FormCreate's load reached nothing
    out.log.clear();
    out.fire();
    QVERIFY(out.log.contains(QStringLiteral("fora:afterScroll@form")));
    QVERIFY(out.log.contains(QStringLiteral("fora:beforeInsert@form")));
    QVERIFY(out.log.contains(QStringLiteral("fora:state@form")));
    QVERIFY(out.log.contains(QStringLiteral("fora:action@form")));
    out.log.clear();
    form->cdsDepois.setData(rows());
    form->cdsAntes.setData(rows());
    for (const char* expected : {"dtsLigado:state@form", "depois:afterScroll@form", "dtsPadrao:state@form",
                                 "antes:afterScroll@form"})
        QVERIFY2(out.log.contains(QString::fromLatin1(expected)), expected);
}

void TstEventBinder::failedCreationLeavesNothingAttached_data()
{
    QTest::addColumn<Throw>("where");
    QTest::newRow("constructor throws after binding") << Throw::InConstructor;
    QTest::newRow("FormCreate throws") << Throw::InFormCreate;
}

void TstEventBinder::failedCreationLeavesNothingAttached()
{
    QFETCH(Throw, where);
    Outside out;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::make_unique<TfrmLigado>(out, where));
    QVERIFY(!out.set.afterScroll);
    QVERIFY(!out.set.beforeInsert);
    QVERIFY(!out.source.onStateChange);
    out.fire();
    QCOMPARE(out.log, QStringList());
}

void TstEventBinder::destroyedFormGetsNoEvent_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("delete") << "delete";
    QTest::newRow("deleteLater") << "later";
    QTest::newRow("parent deleted") << "parent";
}

void TstEventBinder::destroyedFormGetsNoEvent()
{
    QFETCH(QString, how);
    Outside out;
    auto parent = std::make_unique<QWidget>();
    QPointer<TfrmLigado> form = new TfrmLigado(out, Throw::Nowhere);
    form->setParent(parent.get());
    out.log.clear();
    if (how == QLatin1String("delete")) {
        delete form.data();
    } else if (how == QLatin1String("later")) {
        form->deleteLater();
        QTRY_VERIFY(!form);
    } else {
        parent.reset();
    }
    QVERIFY(!form);
    // FormDestroy ran once, every member still there, and its loads reached no handler.
    QCOMPARE(out.log, QStringList{QStringLiteral("FormDestroy")});
    QVERIFY(!out.set.afterScroll);
    QVERIFY(!out.source.onStateChange);
    out.fire();
    QCOMPARE(out.log, QStringList{QStringLiteral("FormDestroy")});
}

QTEST_MAIN(TstEventBinder)
#include "tst_event_binder.moc"
