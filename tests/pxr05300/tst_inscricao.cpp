// The inscription display rule on its own: each row's number punctuated by the mask of that
// row's own type, in a record set and in the grid model over it, while editors get the stored
// digits.

#include "display/inscricao.h"

#include "framework/masks.h"
#include "framework/recordset_model.h"
#include "framework/settings.h"
#include "support/settings_host.h"

#include <QTest>

using pxr05300::display::attachInscricaoDisplay;
using pxr05300::display::FormatInscricao;

namespace {

// Clients of mixed inscription types, in the layout of the screen's client lists.
ds::Table mixedClients()
{
    // Four cases in a fixed order: a 14-digit number of type J, an 11-digit one of type F, a
    // number with no type, and a type with no number. The number is the first column and its type
    // the last.
    ds::Table t({{"NRINSJURCLIE", ds::FieldType::String, 20},
                 {"CDCLIENTE", ds::FieldType::String, 21},
                 {"IDTPIJURCLIE", ds::FieldType::String, 1}});
    t.appendRow({"11222333000181", "C1", "J"});
    t.appendRow({"12345678909", "C3", "F"});
    t.appendRow({"A-77", "C4", ""});
    t.appendRow({"", "C5", "J"});
    return t;
}

// Entry r belongs to row r of mixedClients(), as in kStored below. A row added or moved there
// needs the same change in both lists and in the loops that count to 4. The typeless A-77 reads
// the same in both.
const QStringList kShown{QStringLiteral("11.222.333/0001-81"), QStringLiteral("123.456.789-09"),
                         QStringLiteral("A-77"), QString()};
const QStringList kStored{QStringLiteral("11222333000181"), QStringLiteral("12345678909"),
                          QStringLiteral("A-77"), QString()};

}  // namespace

// The class has no members: each test builds its own set, so the tests can run alone or in any
// order.
class tst_Inscricao : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per data row,
    // so both must be renamed together.
    void numberTakesTheMaskOfItsType_data();
    void numberTakesTheMaskOfItsType();
    void eachRowShowsItsOwnTypeWhicheverRowIsCurrent_data();
    void eachRowShowsItsOwnTypeWhicheverRowIsCurrent();
    void editorGetsTheStoredDigits();
    void rowInEntryFollowsTheTypeSetIntoIt();
    void setWithoutTypeFieldReadsAsTheEmptyType();
};

void tst_Inscricao::numberTakesTheMaskOfItsType_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CNPJ") << "11222333000181"
                          << "J"
                          << "11.222.333/0001-81";
    QTest::newRow("CPF") << "12345678909"
                         << "F"
                         << "123.456.789-09";
    QTest::newRow("type in lower case") << "12345678909"
                                        << "f"
                                        << "123.456.789-09";
    QTest::newRow("empty type: as stored") << "11222333000181"
                                           << ""
                                           << "11222333000181";
    QTest::newRow("other type: as stored") << "EX-1234"
                                           << "E"
                                           << "EX-1234";
    // An empty number stays empty even with a masked type, unlike the short number below, whose
    // open places are filled with underscores.
    QTest::newRow("empty number") << ""
                                  << "J"
                                  << "";
    QTest::newRow("short CPF: blanks shown") << "123"
                                             << "F"
                                             << "123.___.___-__";
    // Twelve digits meet a mask with eleven places: the first eleven fill it as 123.456.789-09 and
    // the twelfth, 1, follows at the end.
    QTest::newRow("digits past the mask kept") << "123456789091"
                                               << "F"
                                               << "123.456.789-091";
}

void tst_Inscricao::numberTakesTheMaskOfItsType()
{
    QFETCH(QString, number);
    QFETCH(QString, type);
    QFETCH(QString, shown);
    QCOMPARE(FormatInscricao(number, type), shown);
}

void tst_Inscricao::eachRowShowsItsOwnTypeWhicheverRowIsCurrent_data()
{
    // With row 1 (type F) current, row 0 must still read 11.222.333/0001-81; a rule that took its
    // type from the current row would fail here.
    QTest::addColumn<int>("current");
    for (int r = 0; r < 4; ++r)
        QTest::addRow("current row %d", r) << r;
}

void tst_Inscricao::eachRowShowsItsOwnTypeWhicheverRowIsCurrent()
{
    QFETCH(int, current);
    ds::RecordSet set("cdsSeeClient");
    set.setData(mixedClients());
    attachInscricaoDisplay(set);
    set.moveTo(current);

    ds::DataSource source("dtsSeeClient");
    source.setDataSet(&set);
    fw::RecordSetModel model;
    model.setColumns({fw::GridColumn{QStringLiteral("NRINSJURCLIE")}});
    model.setDataSource(&source);
    QCOMPARE(model.rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        QCOMPARE(model.index(r, 0).data(Qt::DisplayRole).toString(), kShown.at(r));
        // Lives for one pass of the loop; meanwhile the field's text() answers for row r although
        // the set has not been moved there.
        ds::RecordSet::DisplayRow painted(set, r);
        QCOMPARE(QString::fromStdString(set.fieldByName("NRINSJURCLIE").text()), kShown.at(r));
    }
    // The current row itself, outside any painting.
    QCOMPARE(QString::fromStdString(set.fieldByName("NRINSJURCLIE").text()), kShown.at(current));
    // Reading every row, through the model and through DisplayRow, must leave the set's position
    // alone.
    QCOMPARE(set.recNo(), current);
}

void tst_Inscricao::editorGetsTheStoredDigits()
{
    ds::RecordSet set("cdsCliProduto");
    set.setData(mixedClients());
    attachInscricaoDisplay(set);
    ds::DataSource source("dtsCliProduto");
    source.setDataSet(&set);
    fw::RecordSetModel model;
    model.setColumns({fw::GridColumn{QStringLiteral("NRINSJURCLIE")}});
    model.setDataSource(&source);
    for (int r = 0; r < 4; ++r)
        QCOMPARE(model.index(r, 0).data(Qt::EditRole).toString(), kStored.at(r));

    // What an editor writes back unchanged leaves the row as it was: digits, not punctuation.
    set.edit();
    // Row 0 is the current row, so this writes to the record just put in edit. The 18 characters
    // of the punctuated form would differ from the 14 stored digits.
    model.setFieldText(model.index(0, 0), model.index(0, 0).data(Qt::EditRole).toString());
    QVERIFY(!set.modified());
    set.post();
    QCOMPARE(set.fieldByName("NRINSJURCLIE").asString(), std::string("11222333000181"));
}

void tst_Inscricao::rowInEntryFollowsTheTypeSetIntoIt()
{
    ds::RecordSet set("cdsCliProduto");
    set.setData(mixedClients());
    attachInscricaoDisplay(set);
    set.append();
    set.fieldByName("NRINSJURCLIE").setAsString("12345678909");
    QCOMPARE(set.fieldByName("NRINSJURCLIE").text(), std::string("12345678909"));  // no type yet
    // Only the type is written here, yet the number's text changes: the mask is chosen when the
    // text is read, not when the number is set.
    set.fieldByName("IDTPIJURCLIE").setAsString("F");
    QCOMPARE(set.fieldByName("NRINSJURCLIE").text(), std::string("123.456.789-09"));
}

void tst_Inscricao::setWithoutTypeFieldReadsAsTheEmptyType()
{
    // A host whose setting gives the empty type a mask: a set that has no type field reads as
    // the empty type too.
    fwtest::SettingsHost host;
    // With this mask 123 becomes 1.2.3, whereas without the setting an untyped number shows as
    // stored. The host is declared first and so outlives the set that is read under it.
    host.set(fw::settings::MaskOther, QStringLiteral("0.0.0;0;_"));
    ds::Table t({{"NRINSJURCLIE", ds::FieldType::String, 20}});
    t.appendRow({"123"});
    ds::RecordSet set("qryCliente");
    set.setData(t);
    attachInscricaoDisplay(set);
    QCOMPARE(set.fieldByName("NRINSJURCLIE").text(), std::string("1.2.3"));
    // Passing false gives the stored value, without the display rule.
    QCOMPARE(set.fieldByName("NRINSJURCLIE").text(false), std::string("123"));
}

QTEST_MAIN(tst_Inscricao)
#include "tst_inscricao.moc"
