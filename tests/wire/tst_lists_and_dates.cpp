// Selection lists (the multi-pick lookup's text) and day numbers <-> ISO dates.

#include "wire/dates.h"
#include "wire/packet_codec.h"
#include "wire/selection_list.h"

#include <QString>
#include <QStringList>
#include <QtTest>

namespace {

// Converts to UTF-8 bytes, the form in which the wire functions take accented codes such as
// D'ÁVILA.
std::vector<std::string> toStd(const QStringList& l)
{
    std::vector<std::string> out;
    for (const QString& s : l)
        out.push_back(s.toStdString());
    return out;
}

}  // namespace

// Checks each conversion in both directions against fixed rows, then feeds the parsers input they
// must refuse with a DecodeError. The date rows count days from 1899-12-30, which would be day 0
// and is reserved for "no date".
class TestListsAndDates : public QObject {
    Q_OBJECT

private slots:
    void selectionListBuildAndParse_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("text");
        QTest::newRow("vazia") << QStringList{} << "";
        QTest::newRow("um código") << QStringList{"1058"} << "'1058'";
        QTest::newRow("vários") << QStringList{"1058", "0639", "77"} << "'1058','0639','77'";
        // A quote inside a code is written twice, so the code `'` alone becomes four quotes: the
        // opening one, the doubled pair and the closing one.
        QTest::newRow("aspa dobrada") << QStringList{"D'ÁVILA", "'"} << "'D''ÁVILA',''''";
        // One empty code gives `''`, which must stay distinct from the empty text of an empty list
        // in the first row.
        QTest::newRow("código vazio") << QStringList{""} << "''";
        // Commas and blanks within the quotes belong to the code; neither splits it nor gets
        // trimmed.
        QTest::newRow("vírgula e espaço dentro") << QStringList{"a, b", " c "} << "'a, b',' c '";
    }
    void selectionListBuildAndParse()
    {
        QFETCH(QStringList, codes);
        QFETCH(QString, text);
        const std::vector<std::string> v = toStd(codes);
        QCOMPARE(QString::fromStdString(wire::buildSelectionList(v)), text);
        // Parsing the expected text, not the built one, keeps a mistake shared by both functions
        // from cancelling itself out.
        QCOMPARE(wire::parseSelectionList(text.toStdString()), v);
    }

    void selectionListToleratesBlanksAroundItems()
    {
        // Spaces and tabs are skipped only outside the quotes, and a text of blanks alone counts
        // as an empty list.
        QCOMPARE(wire::parseSelectionList("  '1058' ,\t'0639'  "),
                 (std::vector<std::string>{"1058", "0639"}));
        QVERIFY(wire::parseSelectionList("   ").empty());
    }

    void malformedSelectionListIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sem aspas") << "1058"
                                   << "item 1 deveria começar com aspa";
        // Item 1 is well formed, so the message has to name item 2: items are counted from 1.
        QTest::newRow("aspa não fechada") << "'1058','0639"
                                          << "item 2 não tem a aspa de fechamento";
        // The undoubled quote closes the item after D, so the parser finds Á where only a comma or
        // the end may stand.
        QTest::newRow("aspa simples sozinha no meio") << "'D'ÁVILA'"
                                                      << "vírgula depois do item 1";
        // A comma promises another item, so a trailing one is an error rather than an ignored
        // empty item.
        QTest::newRow("vírgula no fim") << "'1058',"
                                        << "item 2 deveria começar";
        QTest::newRow("item vazio") << "'1058',,'0639'"
                                    << "item 2 deveria começar";
        QTest::newRow("aspas duplas") << "\"1058\""
                                      << "item 1 deveria começar";
        // The item ends after '1', and the parenthesis where a comma is due stops the parse.
        QTest::newRow("injeção") << "'1'); DROP TABLE CLIENTE; --"
                                 << "vírgula depois do item 1";
    }
    void malformedSelectionListIsRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        try {
            wire::parseSelectionList(text.toStdString());
            // QFAIL records the failure and returns instead of throwing, so the handler below sees
            // only what the parser threw.
            QFAIL("malformed list was accepted");
        } catch (const wire::DecodeError& e) {
            const QString msg = QString::fromUtf8(e.what());
            QVERIFY2(msg.startsWith(QStringLiteral("Lista de seleção inválida: ")), e.what());
            // `expected` holds just a part of the message, which leaves the remaining wording free
            // to change.
            QVERIFY2(msg.contains(expected), e.what());
        }
    }

    void validDates_data()
    {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<int>("day");
        QTest::newRow("dia 1") << "1899-12-31" << 1;
        QTest::newRow("antes da base") << "1899-12-29" << -1;
        // 1900-01-01 is day 2; the 31 days of January and 28 of February make it 2 + 59 = 61.
        // Counting a 29 February in 1900 would give 62.
        QTest::newRow("1900 não é bissexto") << "1900-03-01" << 61;
        QTest::newRow("2000 é bissexto") << "2000-02-29" << 36585;
        QTest::newRow("2024 bissexto") << "2024-02-29" << 45351;
        QTest::newRow("virada de ano") << "2024-01-01" << 45292;
        // This row and the next are the ends of the accepted range; a later test checks that one
        // day beyond either is refused.
        QTest::newRow("primeiro dia") << "0001-01-01" << -693593;
        QTest::newRow("último dia") << "9999-12-31" << 2958465;
        QTest::newRow("fim de 1999") << "1999-12-31" << 36525;
        QTest::newRow("início de 2000") << "2000-01-01" << 36526;
        QTest::newRow("fim de 2024") << "2024-12-31" << 45657;
        // Divisible by 400, hence a leap year, and far enough before the base to test negative day
        // numbers.
        QTest::newRow("1600 é bissexto") << "1600-02-29" << -109512;
        // Paired with the next row: 73110 and 73109 are neighbours, so no 29 February lies between
        // them.
        QTest::newRow("2100 não é bissexto") << "2100-03-01" << 73110;
        QTest::newRow("fevereiro de 2100 acaba no dia 28") << "2100-02-28" << 73109;
        QTest::newRow("ano 4 bissexto") << "0004-02-29" << -692439;
    }
    void validDates()
    {
        QFETCH(QString, iso);
        QFETCH(int, day);
        QCOMPARE(wire::isoToDay(iso.toStdString()), day);
        // dayToIso returns an empty optional for day 0, so no row may use that day: the
        // dereference would be undefined.
        QCOMPARE(QString::fromStdString(*wire::dayToIso(day)), iso);
        int y, m, d;
        wire::ymdFromDay(day, y, m, d);
        QCOMPARE(wire::dayFromYmd(y, m, d), day);
        // Year, month and day are padded to 4, 2 and 2 digits to match the ISO text, so year 4
        // becomes 0004.
        QCOMPARE(QStringLiteral("%1-%2-%3")
                     .arg(y, 4, 10, QChar('0'))
                     .arg(m, 2, 10, QChar('0'))
                     .arg(d, 2, 10, QChar('0')),
                 iso);
    }

    void dayZeroIsNoDate()
    {
        QVERIFY(!wire::dayToIso(0).has_value());
        // Starting at -1 shows that the outputs are really written: left untouched they would sum
        // to -3, not 0.
        int y = -1, m = -1, d = -1;
        wire::ymdFromDay(0, y, m, d);
        QCOMPARE(y + m + d, 0);
        // The day that day 0 would name cannot be given, or it would come back as "no date".
        QVERIFY_THROWS_EXCEPTION(wire::DecodeError, wire::isoToDay("1899-12-30"));
    }

    // Every day of four centuries goes to ISO and back unchanged.
    void everyDayRoundTrips()
    {
        // Covers 150000 days, from 1872 into 2283, and so crosses 1900, 2100 and 2200, which are
        // not leap years, as well as 2000, which is.
        for (int day = -10000; day <= 140000; ++day) {
            if (day == 0)
                continue;
            const int back = wire::isoToDay(*wire::dayToIso(day));
            // A plain comparison reports only a day that fails and names it, instead of running a
            // test macro for each day.
            if (back != day)
                QFAIL(qPrintable(QStringLiteral("day %1 came back as %2").arg(day).arg(back)));
        }
    }

    void invalidDatesAreRefused_data()
    {
        QTest::addColumn<QString>("iso");
        QTest::newRow("29 de fevereiro de 1900") << "1900-02-29";
        QTest::newRow("29 de fevereiro de 2023") << "2023-02-29";
        QTest::newRow("29 de fevereiro de 2100") << "2100-02-29";
        QTest::newRow("32 de janeiro") << "2024-01-32";
        QTest::newRow("31 de junho") << "2024-06-31";
        QTest::newRow("dia 99") << "2024-12-99";
        QTest::newRow("mês 99") << "2024-99-01";
        QTest::newRow("31 de abril") << "2024-04-31";
        QTest::newRow("mês 13") << "2024-13-01";
        QTest::newRow("mês 0") << "2024-00-10";
        QTest::newRow("dia 0") << "2024-01-00";
        QTest::newRow("ano 0") << "0000-01-01";
        // The last rows keep the format strict: exactly four, two and two digits joined by
        // hyphens, with nothing after the day.
        QTest::newRow("formato brasileiro") << "01/02/2024";
        QTest::newRow("sem zeros") << "2024-1-5";
        QTest::newRow("com hora") << "2024-01-05T10:00";
        QTest::newRow("vazio") << "";
        QTest::newRow("letras") << "2024-0a-05";
    }
    void invalidDatesAreRefused()
    {
        QFETCH(QString, iso);
        try {
            wire::isoToDay(iso.toStdString());
            QFAIL("invalid date accepted");
        } catch (const wire::DecodeError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Data inválida")), e.what());
        }
    }

    void invalidPartsAreRefused_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("d");
        QTest::newRow("mês negativo") << 2024 << -1 << 10;
        QTest::newRow("dia negativo") << 2024 << 1 << -1;
        // Guards against narrowing to a byte. 257 would become 1 there, turning the next row into
        // a valid 1 January, while 256 would become 0.
        QTest::newRow("mês 256") << 2024 << 256 << 1;
        QTest::newRow("dia 257") << 2024 << 1 << 257;
        QTest::newRow("ano 0") << 0 << 1 << 1;
        QTest::newRow("ano negativo") << -1 << 1 << 1;
        QTest::newRow("31 de novembro") << 2024 << 11 << 31;
        // A real calendar date, refused because its number would be 0 and so read back as no date.
        QTest::newRow("30 de dezembro de 1899, o dia 0") << 1899 << 12 << 30;
    }
    void invalidPartsAreRefused()
    {
        QFETCH(int, y);
        QFETCH(int, m);
        QFETCH(int, d);
        try {
            wire::dayFromYmd(y, m, d);
            QFAIL("invalid date accepted");
        } catch (const wire::DecodeError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Data inválida")), e.what());
        }
    }

    // Here the limits are passed by one: 2958466 follows 9999-12-31, -693594 precedes 0001-01-01,
    // and year 10000 no longer fits four digits.
    void invalidPartsAndDaysAreRefused()
    {
        QVERIFY_THROWS_EXCEPTION(wire::DecodeError, wire::dayFromYmd(2023, 2, 29));
        QVERIFY_THROWS_EXCEPTION(wire::DecodeError, wire::dayFromYmd(10000, 1, 1));
        QVERIFY_THROWS_EXCEPTION(wire::DecodeError, wire::dayToIso(2958466));
        QVERIFY_THROWS_EXCEPTION(wire::DecodeError, wire::dayToIso(-693594));
    }
};

QTEST_GUILESS_MAIN(TestListsAndDates)
#include "tst_lists_and_dates.moc"
