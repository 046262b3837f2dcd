// Packet and delta codec: round trips of real content, exact escaping, streaming output, and
// refusal of every kind of malformed input with a Portuguese message.

#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <QFile>
#include <QString>
#include <QtTest>

#include <boost/json/parse.hpp>

#include <string>

// Lets wire::Limits be a column type in the data tables below, because addColumn and QFETCH pass
// cells through Qt's meta-type system. The macro has to stand at global scope, before the first
// table that uses the type.
Q_DECLARE_METATYPE(wire::Limits)

namespace {

// Six rows that put the hard cases of text, date and integer side by side.
// packetRoundTripKeepsEveryValue relies on the row count, on the order of the fields and on the
// first cell, so a change here has to be followed there.
ds::Table mixedTable()
{
    // The third column spans signed and unsigned 64-bit integers: the rows go down to
    // -9223372036854775808 (-2^63) and up to 18446744073709551615 (2^64 - 1), so one signed 64-bit
    // type could not hold them all. An empty date or integer stands for null.
    ds::Table t({{"NMFANTCLIE", ds::FieldType::String, 50},
                 {"DTCADASTRO", ds::FieldType::Date, 10},
                 {"QTCOMPRAS", ds::FieldType::Integer, 10}});
    t.appendRow({"Padaria São João & Filhos", "2024-02-29", "7"});
    t.appendRow({"Açougue \"Boi Bravo\"", "", "-42"});
    t.appendRow({"C:\\dados\\loja\tcentral\nlinha 2", "1900-01-01", ""});
    // The space after \x1f is needed: a hex escape takes as many hex digits as follow it, so the
    // "f" of "fim" would otherwise become part of the byte.
    t.appendRow({std::string_view("ctrl \x01\x1f fim"), "9999-12-31", "9223372036854775807"});
    // The emoji takes four bytes in UTF-8, and U+2028 is a line separator that JSON allows
    // unescaped inside a string.
    t.appendRow({"emoji 😀 e separador \u2028 e ñ", "0001-01-01", "18446744073709551615"});
    // An empty text has to come back as an empty text. Unlike an empty date or integer it is not
    // sent as null, which the decoder refuses in a text field.
    t.appendRow({"", "2000-02-29", "-9223372036854775808"});
    return t;
}

// Returns the bytes of a fixture unchanged. The file is opened without text mode and copied by
// size, so line ends, zero bytes and broken UTF-8 reach the decoder as they are on disk. A file
// that cannot be opened ends the whole program, so it can't pass for an input that was refused.
std::string readFixture(const QString& rel)
{
    QFile f(QStringLiteral(WIRE_FIXTURES_DIR "/") + rel);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture missing: %s", qPrintable(rel));
    const QByteArray bytes = f.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A packet of 400 plain rows ["0000NNN", "Comércio NNN"] (well past the size from which plain
// rows are read directly), with row `at` (1-based) replaced by `row` when given.
std::string plainPacket(int at = 0, const std::string& row = {})
{
    // Both fields are text, so a number or null put into a row is a type fault.
    std::string json = R"({"fields":[{"name":"CDCLIENTE","type":"string","size":21},)"
                       R"({"name":"NMFANTCLIE","type":"string","size":50}],"rows":[)";
    // Counting from 1 matches the row numbers in the decoder's messages. Row 250 here is "linha
    // 250" in a message and index 249 in the decoded table; its plain code would be "1000250". The
    // default `at` of 0 matches no row.
    for (int i = 1; i <= 400; ++i) {
        if (i > 1)
            json += ',';
        // The text goes in as given, with only the separating comma before it. A test can
        // therefore leave a string open, add a comma or put in two rows at once.
        if (i == at)
            json += row;
        else
            json += "[\"" + std::to_string(1000000 + i) + "\",\"Comércio " + std::to_string(i) + "\"]";
    }
    // largePacketRefusesWhatFollowsTheRows cuts exactly these two closing characters off, so the
    // packet must end in them with nothing behind.
    return json + "]}";
}

// Decodes and encodes again, then compares bytes. QString puts U+FFFD in place of bytes it cannot
// decode, so broken input comes back different: the four bytes "caf\xe9" return as six, since
// U+FFFD takes three.
bool isValidUtf8(const std::string& s)
{
    const QString decoded = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return decoded.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Each private slot is a test; where a slot named X_data exists, QtTest runs it first and then
// runs X once for each row it added. The decoder reports faults by throwing wire::DecodeError and
// the encoder by throwing ds::Error, so the refusal tests call inside a try block, where reaching
// QFAIL means the input was accepted.
class TestPacketCodec : public QObject {
    Q_OBJECT

private slots:
    void packetRoundTripKeepsEveryValue()
    {
        const ds::Table original = mixedTable();
        const std::string json = wire::encodePacket(original);
        const ds::Table decoded = wire::decodePacket(json);
        QVERIFY(decoded == original);
        // These checks do not go through the table's own ==, so they would still fail if that
        // operator overlooked a value, a field type or a size.
        QCOMPARE(decoded.rowCount(), std::size_t(6));
        QCOMPARE(std::string(decoded.at(0, 0)), std::string("Padaria São João & Filhos"));
        QCOMPARE(decoded.fields()[1].type, ds::FieldType::Date);
        QCOMPARE(decoded.fields()[0].size, 50);
        // Encoding again gives the same text: nothing is lost or normalised on the way.
        QCOMPARE(wire::encodePacket(decoded), json);
    }

    void encoderEscapesOnlyWhatJsonRequires()
    {
        ds::Table t({{"A", ds::FieldType::String, 10},
                     {"D", ds::FieldType::Date, 10},
                     {"N", ds::FieldType::Integer, 5}});
        // The length is given by hand: é takes two bytes and the other six characters one each,
        // which makes 8. It has to be changed together with the text.
        t.appendRow({std::string_view("é\"\\/\n\x01\x7f", 8), "", ""});
        QCOMPARE(wire::encodePacket(t),
                 std::string(R"({"fields":[{"name":"A","type":"string","size":10},)"
                             R"({"name":"D","type":"date","size":10},)"
                             R"({"name":"N","type":"integer","size":5}],)"
                             "\"rows\":[[\"é\\\"\\\\/\\n\\u0001\x7f\",null,null]]}"));
    }

    void decoderUnescapesAndAcceptsWhitespace()
    {
        const std::string json =
            " {\n \"fields\" : [ {\"size\":3, \"type\":\"string\", \"name\":\"X\"} ] ,\n"
            " \"rows\" : [ [ \"a\\u00e7\\u00E3o \\ud83d\\ude00 \\/ \\b\\f\\r\" ] , [\"\"] ] } \n";
        const ds::Table t = wire::decodePacket(json);
        QCOMPARE(t.rowCount(), std::size_t(2));
        QCOMPARE(std::string(t.at(0, 0)), std::string("ação 😀 / \b\f\r"));
        QCOMPARE(std::string(t.at(1, 0)), std::string());
    }

    // Long escaped values reach the decoder in several pieces; they must come out whole.
    void longEscapedValuesSurviveInPieces()
    {
        std::string big;
        // Both pieces are five bytes long, so the value is exactly 100,000 bytes. Every seventh
        // piece holds a quote, a backslash and a newline, which spreads escapes and two-byte
        // characters over its whole length.
        for (int i = 0; i < 20000; ++i)
            big += (i % 7 == 0) ? "\"ç\\\n" : "abcé";
        // The declared sizes of 100 and 5 are far below the length of the value. The codec carries
        // a field's size along but neither cuts nor refuses a value by it.
        ds::Table t({{"TXT", ds::FieldType::String, 100}, {"COD", ds::FieldType::String, 5}});
        // The long value stands once in the first column and once in the last, so its end is
        // followed by a comma in one row and by the closing bracket in the other.
        t.appendRow({big, "1"});
        t.appendRow({"curto", big});
        const ds::Table back = wire::decodePacket(wire::encodePacket(t));
        QVERIFY(back == t);
    }

    // Many rows cross the table's storage chunks and the row-count estimate.
    void largePacketRoundTrip()
    {
        ds::Table t({{"CDCLIENTE", ds::FieldType::String, 21},
                     {"NMFANTCLIE", ds::FieldType::String, 50},
                     {"DTCADASTRO", ds::FieldType::Date, 10}});
        for (int i = 0; i < 30000; ++i) {
            const std::string code = std::to_string(1000000 + i);
            // The brackets inside the name are text, not structure: anything that looks for "[" to
            // find rows meets two in each of these.
            const std::string name = "Comércio [" + std::to_string(i) + "] Ltda";
            // Every third row, starting with the first, has an empty date, so null and quoted
            // dates alternate through the packet.
            t.appendRow({code, name, i % 3 ? "2023-05-17" : ""});
        }
        const std::string json = wire::encodePacket(t);
        // Guards the test itself: if the rows were made shorter or fewer, the packet might no
        // longer count as large and the check below would prove less.
        QVERIFY(json.size() > 1'000'000);
        QVERIFY(wire::decodePacket(json) == t);
    }

    // The row count is estimated from samples of a large input: rows of very uneven sizes, where
    // the samples miss most of them or see mostly brackets, still decode whole.
    void largePacketWithUnevenRowsDecodesWhole_data()
    {
        // The two long columns give the size in bytes of an extra row before and after the short
        // ones. Zero means no such row, and a negative size asks for a value made of brackets.
        QTest::addColumn<int>("longFirst");
        QTest::addColumn<int>("shortRows");
        QTest::addColumn<int>("longLast");
        QTest::newRow("um valor longo e depois muitas linhas") << 1'500'000 << 40'000 << 0;
        QTest::newRow("muitas linhas e depois um valor longo") << 0 << 40'000 << 1'500'000;
        // Only 1,001 real rows, but 1,500,000 brackets inside the first value: an estimate that
        // trusts them is far too high, and the decoded table must still hold just the real rows.
        QTest::newRow("colchetes num valor longo") << -1'500'000 << 1'000 << 0;
    }
    void largePacketWithUnevenRowsDecodesWhole()
    {
        QFETCH(int, longFirst);
        QFETCH(int, shortRows);
        QFETCH(int, longLast);
        ds::Table t({{"CDCLIENTE", ds::FieldType::String, 21}, {"NMFANTCLIE", ds::FieldType::String, 50}});
        auto longRow = [&](int size) {
            // A negative size: a value made of brackets, each one counted as a row start.
            t.appendRow({"0", std::string(std::size_t(std::abs(size)), size < 0 ? '[' : 'x')});
        };
        if (longFirst)
            longRow(longFirst);
        for (int i = 0; i < shortRows; ++i)
            t.appendRow({std::to_string(i), "a"});
        if (longLast)
            longRow(longLast);
        // 2u << 20 is 2,097,152 bytes, which leaves room for the value of 1,500,000 bytes whatever
        // the default limit is.
        wire::Limits limits;
        limits.maxValueBytes = 2u << 20;
        QVERIFY(wire::decodePacket(wire::encodePacket(t), limits) == t);
    }

    // Rows that are not plain (escapes, spacing, values in pieces) in the middle of a large
    // packet, alone and inside a reply, decode to the same values as everywhere else.
    void largePacketWithUnusualRowsDecodesWhole_data()
    {
        // `row` is raw JSON put in as row 250, and `name` is the value its second column must
        // decode to. Both are byte arrays, so that the comparison is made on exact bytes.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("escapes") << QByteArray("[\"1\",\"a\\\"b\\\\c\\u00e7\\n\"]")
                                 << QByteArray("a\"b\\cç\n");
        // There are blanks outside the brackets too, so the row does not begin right after the
        // comma that separates it from row 249, nor end right before the next one.
        QTest::newRow("espaços") << QByteArray(" [ \"1\" ,\r\n\t\"x y\" ] ") << QByteArray("x y");
        QTest::newRow("UTF-8 de 2 a 4 bytes") << QByteArray("[\"1\",\"ção € 😀\"]") << QByteArray("ção € 😀");
        // JSON requires escapes only for control characters below 0x20, so 0x7f may stand raw in a
        // string.
        QTest::newRow("DEL") << QByteArray("[\"1\",\"\x7f\"]") << QByteArray("\x7f");
    }
    void largePacketWithUnusualRowsDecodesWhole()
    {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, name);
        const std::string json = plainPacket(250, row.toStdString());
        const ds::Table t = wire::decodePacket(json);
        QCOMPARE(t.rowCount(), std::size_t(400));
        // The first row, the row just before the unusual one and the last row are checked as well,
        // since a change in the way of reading must not lose, repeat or shift its neighbours.
        QCOMPARE(std::string(t.at(0, 1)), std::string("Comércio 1"));
        QCOMPARE(std::string(t.at(248, 0)), std::string("1000249"));
        QCOMPARE(std::string(t.at(249, 0)), std::string("1"));
        QCOMPARE(std::string(t.at(249, 1)), name.toStdString());
        QCOMPARE(std::string(t.at(399, 1)), std::string("Comércio 400"));
        const wire::Reply reply = wire::decodeReply("{\"ok\":true,\"data\":" + json + "}");
        // Stops the test before the next line would read an optional that holds no table.
        QVERIFY(reply.ok && reply.data);
        QVERIFY(*reply.data == t);
    }

    // A fault deep inside a large packet is refused with the message that names its place.
    void largePacketRefusesTheFaultyRow_data()
    {
        // `row` replaces row 250 of 400, and `expected` is a part of the message that has to
        // appear both for the packet alone and for the packet inside a reply.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<wire::Limits>("limits");
        QTest::addColumn<QString>("expected");
        const wire::Limits def;
        QTest::newRow("número em campo texto")
            << QByteArray("[\"1\",2]") << def
            << QString("o campo NMFANTCLIE da linha 250 deve ser um texto.");
        QTest::newRow("linha curta") << QByteArray("[\"1\"]") << def
                                     << QString("a linha 250 tem 1 valores, esperados 2.");
        QTest::newRow("linha longa") << QByteArray("[\"1\",\"2\",\"3\"]") << def
                                     << QString("a linha 250 tem 3 valores, esperados 2.");
        // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte character, and here the closing
        // quote follows instead of a continuation byte.
        QTest::newRow("UTF-8 inválido")
            << QByteArray("[\"1\",\"caf\xe9\"]") << def << QString("não é JSON válido em UTF-8");
        // C0 AF spells "/" (0x2F) in two bytes. UTF-8 allows only the shortest form of a
        // character, so a check of lead and continuation bytes alone would let this through.
        QTest::newRow("forma longa") << QByteArray("[\"1\",\"\xc0\xaf\"]") << def
                                     << QString("não é JSON válido em UTF-8");
        // ED A0 80 has the shape of a three-byte character but stands for U+D800, half of a
        // surrogate pair, which UTF-8 does not allow.
        QTest::newRow("surrogate codificado")
            << QByteArray("[\"1\",\"\xed\xa0\x80\"]") << def << QString("não é JSON válido em UTF-8");
        QTest::newRow("controle cru")
            << QByteArray("[\"1\",\"a\tb\"]") << def << QString("não é JSON válido em UTF-8");
        // The open string does not run to the end of the packet. It swallows the comma and bracket
        // after it and closes at the first quote of row 251, so its value is "abc,[" and the
        // digits 1000251 then stand where a comma or bracket must come.
        QTest::newRow("texto sem fim")
            << QByteArray("[\"1\",\"abc") << def << QString("não é JSON válido em UTF-8");
        QTest::newRow("vírgula sobrando")
            << QByteArray("[\"1\",\"2\",]") << def << QString("não é JSON válido");
        QTest::newRow("linhas sem vírgula")
            << QByteArray("[\"1\",\"2\"] [\"3\",\"4\"]") << def << QString("não é JSON válido");
        QTest::newRow("linha que não é lista")
            << QByteArray("\"1\"") << def << QString("a linha 250 deve ser uma lista");
        wire::Limits rows;
        // Row 250 is well formed and is the first one past the limit, so the refusal has to come
        // from the count alone.
        rows.maxRows = 249;
        QTest::newRow("linhas demais")
            << QByteArray("[\"1\",\"2\"]") << rows << QString("mais linhas que o limite de 249.");
        wire::Limits value;
        // The value has 17 bytes, one more than allowed. The plain rows stay below the limit,
        // "Comércio 249" being 13 bytes, so row 250 is the first to break it.
        value.maxValueBytes = 16;
        QTest::newRow("valor grande demais")
            << QByteArray("[\"1\",\"12345678901234567\"]") << value
            << QString("o campo NMFANTCLIE da linha 250 passa do limite de 16 bytes.");
        wire::Limits depth;
        // A packet nests three levels: the object, a list, and a field or row inside it. Even a
        // faultless packet is therefore refused with a limit of 2, whatever stands in row 250.
        depth.maxDepth = 2;
        QTest::newRow("limite de níveis")
            << QByteArray("[\"1\",\"2\"]") << depth << QString("mais de 2 níveis");
    }
    void largePacketRefusesTheFaultyRow()
    {
        QFETCH(QByteArray, row);
        QFETCH(wire::Limits, limits);
        QFETCH(QString, expected);
        const std::string json = plainPacket(250, row.toStdString());
        try {
            wire::decodePacket(json, limits);
            QFAIL("faulty packet was accepted");
        } catch (const wire::DecodeError& e) {
            const QString msg = QString::fromStdString(e.what());
            QVERIFY2(msg.startsWith(QStringLiteral("Pacote de dados inválido: ")), e.what());
            QVERIFY2(msg.contains(expected), e.what());
        }
        // The same fault inside a reply must give the same detail, with the row still counted from
        // the start of the packet. Only the opening of the message changes, to name the reply
        // instead of the packet.
        try {
            wire::decodeReply("{\"ok\":true,\"data\":" + json + "}", limits);
            QFAIL("faulty reply was accepted");
        } catch (const wire::DecodeError& e) {
            const QString msg = QString::fromStdString(e.what());
            QVERIFY2(msg.startsWith(QStringLiteral("Resposta do servidor inválida: ")), e.what());
            QVERIFY2(msg.contains(expected), e.what());
        }
    }

    // What follows the rows is checked as strictly as in a small packet.
    void largePacketRefusesWhatFollowsTheRows_data()
    {
        // `tail` takes the place of the final "]}", so each case has to close the rows list and
        // the object itself, or leave them open on purpose.
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lixo depois do fim") << QByteArray("]} x") << QString("depois do fim");
        QTest::newRow("rows repetida")
            << QByteArray("],\"rows\":[]}") << QString("\"rows\" aparece duas vezes");
        QTest::newRow("chave desconhecida")
            << QByteArray("],\"extra\":1}") << QString("chave desconhecida \"extra\"");
        QTest::newRow("sem fechar") << QByteArray("]") << QString("truncados");
        QTest::newRow("vírgula no fim da lista") << QByteArray(",]}") << QString("não é JSON válido");
    }
    void largePacketRefusesWhatFollowsTheRows()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QString, expected);
        std::string json = plainPacket();
        // Drops the "]}" that plainPacket ends with. The text now stops right after row 400, so
        // the tail ",]}" leaves a comma with no row behind it.
        json.resize(json.size() - 2);
        json += tail.toStdString();
        try {
            wire::decodePacket(json);
            QFAIL("faulty packet was accepted");
        } catch (const wire::DecodeError& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(expected), e.what());
        }
    }

    void emptyPackets_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("fields");
        // A packet without fields is accepted only because it has no rows either; the fixture
        // rows_without_fields.json covers the refusal.
        QTest::newRow("sem campos") << QByteArray(R"({"fields":[],"rows":[]})") << 0;
        QTest::newRow("sem linhas") << QByteArray(
            R"({"fields":[{"name":"A","type":"string","size":1}],"rows":[]})")
                                    << 1;
        QTest::newRow("tamanho omitido")
            << QByteArray(R"({"fields":[{"name":"A","type":"string"}],"rows":[]})") << 1;
    }
    void emptyPackets()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, fields);
        const ds::Table t = wire::decodePacket(json.toStdString());
        QCOMPARE(t.rowCount(), std::size_t(0));
        QCOMPARE(int(t.fieldCount()), fields);
        // For the field that came without a size, this also checks that whatever size the decoder
        // gave it survives being written and read again.
        QVERIFY(wire::decodePacket(wire::encodePacket(t)) == t);
    }

    // The order of calls matters: envelope prefix, fields, rows, finish() and then the suffix. The
    // writer adds to the same string that holds the envelope, and finish() has to close the packet
    // before the suffix closes what surrounds it.
    void writerStreamsRowsIntoAnEnvelope()
    {
        std::string body = wire::okPrefix();
        wire::PacketWriter w(body);
        // The rows go in through the ds::RowSink interface, so code that produces rows needs to
        // know nothing of the JSON behind it.
        ds::RowSink& sink = w;
        sink.fields({{"CDCLIENTE", ds::FieldType::String, 21}, {"NMFANTCLIE", ds::FieldType::String, 50}});
        const std::string_view r1[] = {"0000123", "Mercearia Irmãos Peçanha"};
        const std::string_view r2[] = {"0000124", "Loja \"Ñandu\""};
        sink.row(r1);
        sink.row(r2);
        // The packet is already in `body`, so there is no text left to hand back. The writer
        // without a target, at the end of this test, returns its text here instead.
        QCOMPARE(w.finish(), std::string());
        body += wire::okSuffix();
        const wire::Reply reply = wire::decodeReply(body);
        QVERIFY(reply.ok);
        QVERIFY(reply.data.has_value());
        QCOMPARE(reply.data->rowCount(), std::size_t(2));
        QCOMPARE(std::string(reply.data->at(1, 1)), std::string("Loja \"Ñandu\""));

        // With neither fields nor rows given, finish() must still produce a complete packet that
        // the decoder accepts.
        wire::PacketWriter own;
        QCOMPARE(wire::decodePacket(own.finish()).fieldCount(), std::size_t(0));
    }

    // Values the wire cannot carry are refused at encoding time, never sent as broken JSON.
    void encoderRefusesValuesItCannotCarry_data()
    {
        // The field type travels as an int and is cast back in the test, so the enum needs no
        // meta-type declaration of its own.
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("UTF-8 inválido") << int(ds::FieldType::String) << QByteArray("caf\xe9");
        // 0xC3 opens a two-byte character and the value ends there, so the check has to notice a
        // missing byte and not just a wrong one.
        QTest::newRow("UTF-8 cortado") << int(ds::FieldType::String) << QByteArray("a\xc3");
        QTest::newRow("surrogate codificado") << int(ds::FieldType::String) << QByteArray("\xed\xa0\x80");
        QTest::newRow("inteiro com letras") << int(ds::FieldType::Integer) << QByteArray("12a");
        // Integers are written without quotes, so this text, copied as it stands, would close the
        // row and open another one with a value of its own.
        QTest::newRow("inteiro que injeta") << int(ds::FieldType::Integer) << QByteArray("1],[\"x\"");
        QTest::newRow("inteiro com zero à esquerda") << int(ds::FieldType::Integer) << QByteArray("007");
        // Twenty digits, as many as the largest accepted value, 18446744073709551615, has.
        // Counting digits is not enough to refuse it.
        QTest::newRow("inteiro grande demais")
            << int(ds::FieldType::Integer) << QByteArray("99999999999999999999");
        QTest::newRow("data impossível") << int(ds::FieldType::Date) << QByteArray("2023-02-29");
        // The value has ten characters, like a real date, so only a look at each position finds
        // the quote that would end the JSON string early.
        QTest::newRow("data com aspas") << int(ds::FieldType::Date) << QByteArray("2023\"01-01");
    }
    void encoderRefusesValuesItCannotCarry()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, value);
        ds::Table t({{"V", static_cast<ds::FieldType>(type), 10}});
        // The table takes the value unchecked; the refusal belongs to the encoder. This line
        // stands outside the try block, so an exception from here would fail the test.
        t.appendRow({std::string_view(value.constData(), std::size_t(value.size()))});
        try {
            wire::encodePacket(t);
            QFAIL("encoded a value the wire cannot carry");
        } catch (const ds::Error& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("campo V")));
        }
    }

    // A row's values are checked together: a character cut between two values is refused, and
    // a byte to escape or refuse is seen wherever it stands in a long row.
    void encoderChecksEveryValueOfARow_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("valid");
        // Twenty plain bytes move the byte under test away from the start of its value, or put a
        // long run of ordinary text after it.
        const QByteArray pad(20, 'x');
        // C3 and A7 together make ç, so the bytes of the two values laid end to end are valid
        // UTF-8 while each value alone is not. The next case does the same with the three bytes of
        // €, cut after the second.
        QTest::newRow("caractere cortado entre dois valores")
            << QByteArray("a\xc3") << QByteArray("\xa7") << false;
        QTest::newRow("cortado numa linha longa") << pad + "\xe2\x82" << QByteArray("\xac") + pad << false;
        QTest::newRow("UTF-8 inválido no último byte") << pad << pad + "\xff" << false;
        QTest::newRow("início de caractere no último byte") << pad << pad + "\xc3" << false;
        QTest::newRow("aspas no último byte") << pad << pad + "\"" << true;
        QTest::newRow("barra no penúltimo byte") << pad + pad << QByteArray("\\y") << true;
        QTest::newRow("controle no meio") << pad + "\n" + pad << QByteArray("y") << true;
        QTest::newRow("acentos nos dois")
            << QByteArray("Açougue São João ") + pad << QByteArray("Pão ção") << true;
        QTest::newRow("valor vazio entre acentos") << QByteArray("ção") << QByteArray() << true;
    }
    void encoderChecksEveryValueOfARow()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, valid);
        const std::string_view a(first.constData(), std::size_t(first.size()));
        const std::string_view b(second.constData(), std::size_t(second.size()));
        ds::Table t({{"A", ds::FieldType::String, 60},
                     {"B", ds::FieldType::String, 60},
                     {"C", ds::FieldType::String, 5}});
        // The plain "z" at the end shows whether the bounds between values held: a byte too many
        // or too few in the first two would show up there or in its neighbour.
        t.appendRow({a, b, "z"});
        std::string json;
        try {
            json = wire::encodePacket(t);
        } catch (const ds::Error& e) {
            // Works in both directions: an exception is a failure for a valid row, and reaching
            // the line after the try block is a failure for an invalid one.
            QVERIFY2(!valid, e.what());
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("UTF-8")));
            return;
        }
        QVERIFY2(valid, json.c_str());
        const ds::Table back = wire::decodePacket(json);
        QCOMPARE(back.rowCount(), std::size_t(1));
        QCOMPARE(back.at(0, 0), a);
        QCOMPARE(back.at(0, 1), b);
        QCOMPARE(back.at(0, 2), std::string_view("z"));
    }

    void deltaRoundTrip()
    {
        ds::Delta d;
        d.fields = {{"CDCLIENTE", ds::FieldType::String, 21},
                    {"CDPRODUTO", ds::FieldType::String, 10},
                    {"DTINCLUSAO", ds::FieldType::Date, 10}};
        // The members of a change are the operation, the row and the old row. Insert and delete
        // leave the old row empty, and modify has to give both, each with one value per field.
        d.changes.push_back({ds::Change::Op::Insert, {"0000123", "PÃO\"1\\", "2024-03-01"}, {}});
        d.changes.push_back({ds::Change::Op::Delete, {"0000124", "LEITE\n", ""}, {}});
        d.changes.push_back(
            {ds::Change::Op::Modify, {"0000125", "CAFÉ", "2024-03-02"}, {"0000125", "CHÁ", ""}});
        const std::string json = wire::encodeDelta(d);
        QVERIFY(wire::decodeDelta(json) == d);
        // The same delta also goes through a Boost.JSON value instead of text, which is the way it
        // travels as a call argument.
        QVERIFY(wire::deltaFromJson(wire::deltaToJson(d)) == d);

        // A delta with fields but no changes is valid and must come back with its fields intact.
        ds::Delta empty;
        empty.fields = d.fields;
        QVERIFY(wire::decodeDelta(wire::encodeDelta(empty)) == empty);
    }

    void deltaAcceptsAnyKeyOrderInsideAChange()
    {
        // In the first change "op" comes last, after "old" and "row", so whether "old" is required
        // or forbidden can be settled only when the change ends. The values become text: the
        // number 1 is held as "1" and null as an empty string.
        const ds::Delta d = wire::decodeDelta(
            R"({"fields":[{"name":"A","type":"integer","size":5}],)"
            R"("changes":[{"old":[1],"row":[2],"op":"modify"},{"row":[null],"op":"delete"}]})");
        QCOMPARE(d.changes.size(), std::size_t(2));
        QCOMPARE(d.changes[0].op, ds::Change::Op::Modify);
        QCOMPARE(d.changes[0].old, std::vector<std::string>{"1"});
        QCOMPARE(d.changes[0].row, std::vector<std::string>{"2"});
        QCOMPARE(d.changes[1].row, std::vector<std::string>{""});
    }

    // A delta arriving as a parsed RPC argument may have "changes" before "fields" (a JSON
    // writer that sorts keys does that); the text form must still say "fields" first.
    void parsedDeltaTakesItsMembersInAnyOrder()
    {
        const char* changesFirst = R"({"changes":[{"op":"insert","row":["0000123"]}],)"
                                   R"("fields":[{"name":"CDCLIENTE","type":"string","size":21}]})";
        const ds::Delta d = wire::deltaFromJson(boost::json::parse(changesFirst));
        QCOMPARE(d.fields.size(), std::size_t(1));
        QCOMPARE(d.changes.size(), std::size_t(1));
        QCOMPARE(d.changes[0].row, std::vector<std::string>{"0000123"});
        QVERIFY_THROWS_EXCEPTION(wire::DecodeError, wire::decodeDelta(changesFirst));
    }

    void encoderRefusesAChangeOfTheWrongWidth()
    {
        ds::Delta d;
        d.fields = {{"A", ds::FieldType::String, 1}, {"B", ds::FieldType::String, 1}};
        // One value for two fields. The struct accepts it, so the width is checked when the delta
        // is encoded.
        d.changes.push_back({ds::Change::Op::Insert, {"só um"}, {}});
        QVERIFY_THROWS_EXCEPTION(ds::Error, wire::encodeDelta(d));
    }

    void malformedInputIsRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<wire::Limits>("limits");
        QTest::addColumn<QString>("expected");

        const wire::Limits def;
        // The limits are copied into the table when a row is added, so `small` can be changed
        // afterwards for the next case without touching earlier ones.
        auto row = [&](const char* name, const char* file, const char* expected, wire::Limits limits) {
            QTest::newRow(name) << QString::fromUtf8(file) << limits << QString::fromUtf8(expected);
        };
        row("não é JSON", "packet/not_json.json", "não é JSON válido", def);
        row("vazio", "packet/blank.json", "está vazio", def);
        row("truncado", "packet/truncated.json", "truncados", def);
        row("lixo depois do fim", "packet/trailing_garbage.json", "depois do fim", def);
        row("vírgula sobrando", "packet/trailing_comma.json", "não é JSON válido", def);
        row("lista no topo", "packet/top_level_array.json", "deve ser um objeto JSON", def);
        row("texto no topo", "packet/top_level_string.json", "deve ser um objeto JSON", def);
        row("número em campo texto", "packet/number_in_string_field.json",
            "o campo CDCLIENTE da linha 1 deve ser um texto", def);
        row("null em campo texto", "packet/null_in_string_field.json",
            "o campo CDCLIENTE da linha 1 deve ser um texto", def);
        row("texto em campo inteiro", "packet/text_in_integer_field.json",
            "o campo QTCOMPRAS da linha 1 deve ser um número inteiro", def);
        row("decimal em campo inteiro", "packet/decimal_in_integer_field.json", "sem casas decimais", def);
        row("data impossível", "packet/impossible_date.json",
            "o campo DTCADASTRO da linha 1 tem uma data inválida \"2023-02-29\"", def);
        row("data fora do formato", "packet/date_not_iso.json", "AAAA-MM-DD", def);
        row("data como número", "packet/date_as_number.json",
            "o campo DTCADASTRO da linha 1 deve ser uma data", def);
        row("linha curta", "packet/row_too_short.json", "a linha 3 tem 4 valores, esperados 5.", def);
        row("linha longa", "packet/row_too_long.json", "a linha 1 tem 6 valores, esperados 5.", def);
        row("sem fields", "packet/missing_fields.json", "'fields' deve vir antes de 'rows'", def);
        row("rows antes de fields", "packet/rows_before_fields.json", "'fields' deve vir antes de 'rows'",
            def);
        row("sem rows", "packet/missing_rows.json", "falta a lista 'rows'", def);
        row("chave desconhecida", "packet/unknown_top_level_key.json", "chave desconhecida \"extra\"", def);
        row("chave de campo desconhecida", "packet/unknown_field_key.json", "chave desconhecida \"label\"",
            def);
        row("tipo desconhecido", "packet/unknown_field_type.json", "\"string\", \"date\" ou \"integer\"",
            def);
        row("campo sem nome", "packet/field_without_name.json", "o campo 1 não tem 'name'", def);
        row("tamanho negativo", "packet/negative_field_size.json", "o tamanho do campo 1", def);
        row("campo repetido", "packet/duplicate_field_name.json", "o campo cdcliente aparece duas vezes",
            def);
        row("chave repetida", "packet/duplicate_key.json", "\"fields\" aparece duas vezes", def);
        row("linhas sem campos", "packet/rows_without_fields.json", "não tem campos", def);
        row("UTF-8 inválido", "packet/invalid_utf8.json", "não é JSON válido em UTF-8", def);
        row("surrogate codificado", "packet/encoded_surrogate.json", "UTF-8", def);
        row("surrogate sozinho", "packet/lone_surrogate_escape.json", "não é JSON válido", def);
        // The message expected is the one for a value of the wrong type, not the one for too many
        // levels.
        row("aninhamento", "packet/deep_nesting.json", "deve ser um texto", def);

        wire::Limits small;
        small.maxValueBytes = 8;
        row("valor grande demais", "packet/oversized_value.json", "limite de 8 bytes", small);
        // Back to the defaults before each case, so that just one limit is lowered and no other
        // can cause the refusal.
        small = {};
        small.maxRows = 2;
        row("linhas demais", "packet/too_many_rows.json", "limite de 2", small);
        small = {};
        small.maxFields = 2;
        row("campos demais", "packet/too_many_fields.json", "limite de 2", small);
        small = {};
        small.maxBytes = 64;
        row("pacote grande demais", "packet/too_large.json", "acima do limite de 64", small);
        small = {};
        // The same file as the case before, but with the default size limit: it now gets past the
        // length check and has to be stopped by its nesting.
        small.maxDepth = 2;
        row("limite de níveis", "packet/too_large.json", "mais de 2 níveis", small);

        row("op desconhecida", "delta/unknown_op.json", "\"insert\", \"delete\" ou \"modify\"", def);
        row("modify sem old", "delta/modify_without_old.json", "não tem 'old'", def);
        row("insert com old", "delta/insert_with_old.json", "só pode ter 'old'", def);
        row("alteração sem op", "delta/change_without_op.json", "não tem 'op'", def);
        row("alteração sem row", "delta/change_without_row.json", "não tem 'row'", def);
        row("row de largura errada", "delta/change_wrong_width.json",
            "a alteração 1 tem 2 valores em 'row', esperados 1", def);
        row("old de largura errada", "delta/old_wrong_width.json", "tem 0 valores em 'old', esperados 1",
            def);
        row("pacote no lugar de alterações", "delta/packet_instead_of_delta.json",
            "chave desconhecida \"rows\"", def);
        row("alteração que não é objeto", "delta/change_not_object.json", "a alteração 1 deve ser um objeto",
            def);
    }
    void malformedInputIsRefused()
    {
        QFETCH(QString, file);
        QFETCH(wire::Limits, limits);
        QFETCH(QString, expected);
        const std::string input = readFixture(file);
        // The folder of the fixture chooses the decoder and the opening of the message, so a new
        // delta case has to live under "delta/".
        const bool delta = file.startsWith(QLatin1String("delta/"));
        try {
            if (delta)
                wire::decodeDelta(input, limits);
            else
                wire::decodePacket(input, limits);
            QFAIL("malformed input was accepted");
        } catch (const wire::DecodeError& e) {
            const std::string what = e.what();
            // Checked on the raw bytes before the message becomes a QString, because that
            // conversion would replace broken bytes and hide them. A message may quote part of the
            // input, which can itself be broken.
            QVERIFY2(isValidUtf8(what), what.c_str());
            const QString msg = QString::fromStdString(what);
            QVERIFY2(msg.startsWith(delta ? QStringLiteral("Pacote de alterações inválido: ")
                                          : QStringLiteral("Pacote de dados inválido: ")),
                     what.c_str());
            QVERIFY2(msg.contains(expected), what.c_str());
            // This code is the one that wire::httpStatusFor turns into status 400, so bad input is
            // answered as the caller's mistake.
            QCOMPARE(e.code(), std::string("bad_request"));
        }
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include below has to
// stay because a class with Q_OBJECT is defined in this .cpp; without it the meta-object code
// would be missing when linking.
QTEST_GUILESS_MAIN(TestPacketCodec)
#include "tst_packet_codec.moc"
