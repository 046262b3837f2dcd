#include "dataset/errors.h"
#include "dataset/table.h"

#include <QTest>

#include <string>
#include <vector>

using ds::FieldDesc;
using ds::Table;

namespace {

std::vector<FieldDesc> fiveFields()
{
    return {{"CDCLIENTE", ds::FieldType::String, 21},
            {"NMFANTCLIE", ds::FieldType::String, 40},
            {"DTCADASTRO", ds::FieldType::Date, 10},
            {"QTITENS", ds::FieldType::Integer, 10},
            {"SGESTADO", ds::FieldType::String, 2}};
}

// A value whose length and content depend on (row, col), some long enough to cross chunks.
std::string valueFor(std::size_t row, std::size_t col)
{
    std::string v = std::to_string(row) + "/" + std::to_string(col) + " ção";
    if ((row * 7 + col) % 97 == 0)
        v.append(5000 + row % 300, char('a' + col));
    if (row % 11 == 3)
        v.clear();
    return v;
}

}  // namespace

class TstTable : public QObject {
    Q_OBJECT
private slots:
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void manyRowsAcrossChunks();
    void rowOfOneHugeValue();
    void wrongValueCountRefused_data();
    void wrongValueCountRefused();
    void fieldsFixedOnceRowsExist();
    void indexOfIgnoresCase();
    void copyIsIndependentAndEqual();
    void memoryBytesAccountsForStorage();
    void rowsInPlaceOfAnAdoptedText();
};

void TstTable::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("accents") << QString::fromUtf8("José Ávila") << QString::fromUtf8("São João — ç ã õ ü");
    QTest::newRow("empty values") << QString() << QString();
    QTest::newRow("embedded nul and quotes") << QString::fromUtf8("a\0b", 3) << QString("\"x\",'y'");
    QTest::newRow("non-BMP") << QString::fromUtf8("😀 emoji") << QString::fromUtf8("日本語");
}

void TstTable::valuesRoundTrip()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    const std::string sa = a.toStdString(), sb = b.toStdString();
    Table t({{"A"}, {"B"}});
    t.appendRow({sa, sb});
    t.appendRow({sb, sa});
    QCOMPARE(t.rowCount(), std::size_t(2));
    QCOMPARE(std::string(t.at(0, 0)), sa);
    QCOMPARE(std::string(t.at(0, 1)), sb);
    QCOMPARE(std::string(t.at(1, 0)), sb);
    QCOMPARE(QString::fromStdString(std::string(t.at(1, 1))), a);
}

void TstTable::manyRowsAcrossChunks()
{
    // Rows built both ways; values are checked after the whole table is built, so a row moved
    // into a new chunk with wrong offsets shows up.
    Table t(fiveFields());
    const std::size_t rows = 30000;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % 2) {
            std::vector<std::string> vs;
            for (std::size_t c = 0; c < 5; ++c)
                vs.push_back(valueFor(r, c));
            std::vector<std::string_view> views(vs.begin(), vs.end());
            t.appendRow(views);
        } else {
            t.beginRow();
            for (std::size_t c = 0; c < 5; ++c)
                t.pushValue(valueFor(r, c));
            t.endRow();
        }
    }
    QCOMPARE(t.rowCount(), rows);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < 5; ++c) {
            if (t.at(r, c) != valueFor(r, c))
                QFAIL(qPrintable(QString("row %1 col %2 differs").arg(r).arg(c)));
        }
    }
    QVERIFY_THROWS_EXCEPTION(ds::Error, t.at(rows, 0));
    QVERIFY_THROWS_EXCEPTION(ds::Error, t.at(0, 5));
}

void TstTable::rowOfOneHugeValue()
{
    Table t({{"A"}, {"B"}});
    t.appendRow({"antes", "x"});
    const std::string huge(3 * 1024 * 1024 + 17, 'z');
    t.appendRow({"grande", huge});
    t.appendRow({"depois", "y"});
    QCOMPARE(t.at(0, 0), std::string_view("antes"));
    QCOMPARE(t.at(1, 1).size(), huge.size());
    QVERIFY(t.at(1, 1) == huge);
    QCOMPARE(t.at(2, 0), std::string_view("depois"));
}

void TstTable::wrongValueCountRefused_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("lowLevel");
    QTest::newRow("too few") << 2 << false;
    QTest::newRow("too many") << 4 << false;
    QTest::newRow("none") << 0 << false;
    QTest::newRow("too few, built") << 2 << true;
    QTest::newRow("too many, built") << 4 << true;
}

void TstTable::wrongValueCountRefused()
{
    QFETCH(int, count);
    QFETCH(bool, lowLevel);
    Table t({{"A"}, {"B"}, {"C"}});
    t.appendRow({"1", "2", "3"});
    const Table before = t;
    std::vector<std::string_view> values(std::size_t(count), "v");
    try {
        if (lowLevel) {
            t.beginRow();
            for (auto v : values)
                t.pushValue(v);
            t.endRow();
        } else {
            t.appendRow(values);
        }
        QFAIL("a row with the wrong number of values was accepted");
    } catch (const ds::Error& e) {
        QVERIFY(std::string(e.what()).find("valores") != std::string::npos);
    }
    QVERIFY(t == before);
    // The table is still usable after the refusal.
    t.appendRow({"4", "5", "6"});
    QCOMPARE(t.rowCount(), std::size_t(2));
    QCOMPARE(t.at(1, 2), std::string_view("6"));
}

void TstTable::fieldsFixedOnceRowsExist()
{
    Table t({{"A"}});
    t.setFields({{"A"}, {"B"}});
    t.appendRow({"1", "2"});
    QVERIFY_THROWS_EXCEPTION(ds::Error, t.setFields({{"X"}}));
    t.clear();
    QCOMPARE(t.rowCount(), std::size_t(0));
    QCOMPARE(t.fieldCount(), std::size_t(2));
    t.setFields({{"X"}});
    QCOMPARE(t.fieldCount(), std::size_t(1));
}

void TstTable::indexOfIgnoresCase()
{
    Table t(fiveFields());
    QCOMPARE(t.indexOf("nmfantclie"), 1);
    QCOMPARE(t.indexOf("SgEstado"), 4);
    QCOMPARE(t.indexOf("NMFANT"), -1);
    ds::Delta d{fiveFields(), {}};
    QCOMPARE(d.indexOf("qtitens"), 3);
    QVERIFY(ds::sameName("Ação", "Ação"));
    QVERIFY(!ds::sameName("ab", "abc"));
}

void TstTable::copyIsIndependentAndEqual()
{
    Table a({{"A"}, {"B"}});
    for (int i = 0; i < 100; ++i)
        a.appendRow({std::to_string(i), "Conceição"});
    Table b = a;
    QVERIFY(a == b);
    b.appendRow({"x", "y"});
    QVERIFY(!(a == b));
    QCOMPARE(a.rowCount(), std::size_t(100));
    Table c = a;
    c.clear();
    c.appendRow({std::to_string(0), "Conceicao"});
    Table d({{"A"}, {"B"}});
    d.appendRow({"0", "Conceição"});
    QVERIFY(!(c == d));  // one byte apart
    Table e({{"A"}, {"C"}});
    e.appendRow({"0", "Conceição"});
    QVERIFY(!(d == e));  // same values, other fields
}

void TstTable::memoryBytesAccountsForStorage()
{
    Table t(fiveFields());
    const std::size_t rows = 100000;
    std::size_t valueBytes = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string a = std::to_string(1000000 + r), b = "CLIENTE " + std::to_string(r);
        t.appendRow({a, b, "2024-01-31", "42", "SP"});
        valueBytes += a.size() + b.size() + 10 + 2 + 2;
    }
    const std::size_t cells = rows * 5 * 8;
    // Honest: it counts at least what must be held; compact: no more than twice that.
    QVERIFY(t.memoryBytes() >= cells + valueBytes);
    QVERIFY2(t.memoryBytes() <= 2 * (cells + valueBytes), qPrintable(QString::number(t.memoryBytes())));
}

// Rows that point into a text the table took over read back their values, mix with rows
// appended the ordinary way, survive copies and moves, and never change the text's bytes.
void TstTable::rowsInPlaceOfAnAdoptedText()
{
    const std::string source = R"(["1","Conceição",""],["22","","B"],["","x","ç"])";
    Table t({{"A"}, {"B"}, {"C"}});
    t.appendRow({"antes", "de", "adotar"});
    const std::size_t chunk = t.adoptText(source, 3);
    const std::string& text = t.chunkText(chunk);
    QCOMPARE(text, source);
    auto row = [&](std::size_t at, std::initializer_list<std::size_t> lengths) {
        std::vector<std::string_view> values;
        std::size_t pos = at;
        for (const std::size_t n : lengths) {
            values.emplace_back(text.data() + pos, n);
            pos += n + 3;
        }
        return values;
    };
    const std::size_t second = source.find("22"), third = source.find("\"\",\"x") + 1;
    t.appendRowInPlace(chunk, row(2, {1, 11, 0}));
    t.appendRowInPlace(chunk, row(second, {2, 0, 1}));
    t.appendRow({"depois", "", "fim"});
    t.appendRowInPlace(chunk, row(third, {0, 1, 2}));

    Table expected({{"A"}, {"B"}, {"C"}});
    for (const auto& r : std::vector<std::vector<std::string_view>>{{"antes", "de", "adotar"},
                                                                    {"1", "Conceição", ""},
                                                                    {"22", "", "B"},
                                                                    {"depois", "", "fim"},
                                                                    {"", "x", "ç"}})
        expected.appendRow(r);
    QVERIFY(t == expected);
    QCOMPARE(t.at(1, 1), std::string_view("Conceição"));
    QCOMPARE(t.at(4, 2), std::string_view("ç"));
    QCOMPARE(t.chunkText(chunk), source);

    // Values not `gap` apart, outside the text or of the wrong count are refused.
    std::vector<std::string_view> apart = row(2, {1, 11, 0});
    apart[1] = std::string_view(apart[1].data() + 1, 10);
    QVERIFY_THROWS_EXCEPTION(ds::Error, t.appendRowInPlace(chunk, apart));
    QVERIFY_THROWS_EXCEPTION(ds::Error,
                             t.appendRowInPlace(chunk, std::vector<std::string_view>{"1", "2", "3"}));
    QVERIFY_THROWS_EXCEPTION(ds::Error, t.appendRowInPlace(chunk, row(2, {1, 11})));
    QCOMPARE(t.rowCount(), std::size_t(5));

    const Table copy = t;
    Table moved = std::move(t);
    QVERIFY(copy == expected);
    QVERIFY(moved == expected);
    QCOMPARE(moved.releaseText(chunk), source);
    QCOMPARE(moved.rowCount(), std::size_t(0));
    QCOMPARE(moved.fieldCount(), std::size_t(3));
}

QTEST_GUILESS_MAIN(TstTable)
#include "tst_table.moc"
