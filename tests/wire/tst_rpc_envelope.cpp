// RPC envelope: answers of every shape decoded (with the packet inside streamed into a table),
// failure bodies, status codes and call arguments.

#include "wire/rpc.h"

#include <boost/json/parse.hpp>

#include <QFile>
#include <QString>
#include <QtTest>

namespace {

// The file is read as bytes, with no change of line ends. If it is missing the program ends at
// once, so that an empty string can't be mistaken for a malformed reply.
std::string readFixture(const QString& rel)
{
    QFile f(QStringLiteral(WIRE_FIXTURES_DIR "/") + rel);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture missing: %s", qPrintable(rel));
    return f.readAll().toStdString();
}

}  // namespace

// Covers both directions of a call: the reply, read by decodeReply from a view or from a string
// handed over, and the arguments, written by encodeArgs and read by decodeArgs. Refusals are
// checked by a part of their message, which the user sees in Portuguese.
class TestRpcEnvelope : public QObject {
    Q_OBJECT

private slots:
    // A body handed over (as RpcClient does) gives exactly what decoding a view of it gives,
    // rows read in place or not, and the same refusal; the table it fills stands on its own.
    void bodyTakenOverDecodesAsAView_data()
    {
        QTest::addColumn<QByteArray>("rowText");  // row 700 of 1,500; the others are plain
        QTest::addColumn<QByteArray>("tail");     // after the rows list
        QTest::addColumn<QByteArray>("error");    // part of the refusal, or empty
        QTest::newRow("plain") << QByteArray("[\"0700\",\"Cliente 700\"]") << QByteArray("]}}")
                               << QByteArray();
        QTest::newRow("spaces") << QByteArray("[ \"0700\" , \"Cliente 700\" ]") << QByteArray("]}}")
                                << QByteArray();
        // Escapes mean that the value differs from the bytes in the body, so this row cannot
        // simply point into the text as a plain one could.
        QTest::newRow("escape") << QByteArray("[\"0700\",\"Cliente \\\"700\\\" \\u00e9\"]")
                                << QByteArray("]}}") << QByteArray();
        QTest::newRow("too few values")
            << QByteArray("[\"0700\"]") << QByteArray("]}}") << QByteArray("valores");
        QTest::newRow("number") << QByteArray("[\"0700\",700]") << QByteArray("]}}")
                                << QByteArray("deve ser um texto");
        // The loop below puts its own comma before row 701, so the body has two commas in a row
        // here.
        QTest::newRow("comma before the end")
            << QByteArray("[\"0700\",\"Cliente 700\"],") << QByteArray("]}}") << QByteArray("JSON");
        // The tail closes the list and the packet but not the envelope, so the fault shows up only
        // after all 1,500 rows have been read.
        QTest::newRow("truncated") << QByteArray("[\"0700\",\"Cliente 700\"]") << QByteArray("]}")
                                   << QByteArray("truncados");
    }
    void bodyTakenOverDecodesAsAView()
    {
        QFETCH(QByteArray, rowText);
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, error);
        std::string body =
            "{\"ok\":true,\"data\":{\"fields\":[{\"name\":\"CDCLIENTE\",\"type\":\"string\",\"size\":21},"
            "{\"name\":\"NMFANTCLIE\",\"type\":\"string\",\"size\":50}],\"rows\":[";
        for (int i = 0; i < 1500; ++i) {
            if (i)
                body += ',';
            body += i == 700 ? rowText.toStdString()
                             : "[\"" + std::to_string(i) + "\",\"Cliente " + std::to_string(i) + "\"]";
        }
        body += tail.toStdString();

        std::string viewed, taken;
        wire::Reply fromView, fromBody;
        try {
            // The view leaves `body` untouched, so the second decoding starts from the same bytes.
            fromView = wire::decodeReply(std::string_view(body));
        } catch (const wire::DecodeError& e) {
            viewed = e.what();
        }
        try {
            // A temporary copy is handed over and ceases to exist with this statement. Whatever
            // the table still needs of the text must by then belong to the table.
            fromBody = wire::decodeReply(std::string(body));
        } catch (const wire::DecodeError& e) {
            taken = e.what();
        }
        // Both strings are empty when both calls succeed, so this also catches one way accepting a
        // body that the other refuses.
        QCOMPARE(QString::fromStdString(taken), QString::fromStdString(viewed));
        // If a body that should be refused was accepted by both, `taken` is empty and the check
        // inside fails.
        if (!error.isEmpty()) {
            QVERIFY2(QString::fromStdString(taken).contains(QString::fromUtf8(error)), taken.c_str());
            return;
        }
        QVERIFY(fromBody.ok && fromBody.data && fromView.data);
        QCOMPARE(fromBody.data->rowCount(), std::size_t(1500));
        QVERIFY(*fromBody.data == *fromView.data);
        QCOMPARE(fromBody.data->at(1499, 1), std::string_view("Cliente 1499"));
        // Copied and moved, the table keeps its values; rows append after those read in place.
        ds::Table copy = *fromBody.data;
        // From here on `fromBody.data` holds a moved-from table, so the checks below use `moved`,
        // `copy` and `fromView`.
        ds::Table moved = std::move(*fromBody.data);
        // Destroys the rest of the reply, so that `moved` has to stand without the object it came
        // from.
        fromBody = wire::Reply{};
        // The new row gets index 1500, right after those of the reply. The last check of this test
        // shows that appending it left `copy` unchanged, still equal to the 1,500 rows of the
        // other decoding.
        moved.appendRow({"X1", "Depois"});
        QCOMPARE(moved.at(3, 1), std::string_view("Cliente 3"));
        QCOMPARE(moved.at(1500, 1), std::string_view("Depois"));
        QVERIFY(copy == *fromView.data);
    }

    void okWithPacket()
    {
        ds::Table t({{"CDPRODUTO", ds::FieldType::String, 10}, {"DSPRODUTO", ds::FieldType::String, 60}});
        t.appendRow({"0001", "Feijão \"carioca\" 1 kg"});
        // Here okBody wraps a finished packet, where the packet codec test writes the prefix, the
        // rows and the suffix piece by piece.
        const wire::Reply r = wire::decodeReply(wire::okBody(wire::encodePacket(t)));
        QVERIFY(r.ok);
        QVERIFY(r.data.has_value());
        QVERIFY(*r.data == t);
        QVERIFY(r.code.empty());
    }

    void okShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<int>("methods");
        QTest::newRow("null") << QByteArray(wire::okNullBody().c_str()) << false << 0;
        QTest::newRow("sem data") << QByteArray(R"({"ok":true})") << false << 0;
        // The packet comes before "ok", so it has to be read before it is known whether the call
        // succeeded. A packet with no fields and no rows still counts as data, unlike null or a
        // missing key.
        QTest::newRow("ok depois de data")
            << QByteArray(R"({"data":{"fields":[],"rows":[]},"ok":true})") << true << 0;
        QTest::newRow("métodos") << QByteArray(R"({"ok":true,"methods":["GetProdutoClie","SetProdutoClie"]})")
                                 << false << 2;
    }
    void okShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hasData);
        QFETCH(int, methods);
        const wire::Reply r = wire::decodeReply(body.toStdString());
        QVERIFY(r.ok);
        QCOMPARE(r.data.has_value(), hasData);
        QCOMPARE(int(r.methods.size()), methods);
        // The count was compared just above, so the first element exists whenever this line reads
        // it.
        if (methods)
            QCOMPARE(r.methods[0], std::string("GetProdutoClie"));
    }

    void failureCarriesCodeAndMessage()
    {
        // Quotes, a line break and accents all need care in JSON, and the message has to come back
        // exactly the same.
        const std::string msg = "Associação já cadastrada para o cliente \"0001\".\nVerifique.";
        const std::string body = wire::errorBody("conflict", msg);
        // Boost.JSON parses the body on its own here, so an error made alike by the encoder and
        // decodeReply could not go unnoticed.
        QVERIFY(boost::json::parse(body).is_object());
        const wire::Reply r = wire::decodeReply(body);
        QVERIFY(!r.ok);
        QVERIFY(!r.data.has_value());
        QCOMPARE(r.code, std::string("conflict"));
        QCOMPARE(r.message, msg);
    }

    // A message with broken UTF-8 (say, from a database driver) still gives a valid answer.
    void failureBodyStaysValidWithBrokenText()
    {
        // 0xE3 is ã in Latin-1 but opens a three-byte character in UTF-8, and the "o" after it
        // does not continue one. The message is cut just before that byte, which leaves "Falha n",
        // and the code is kept whole.
        const wire::Reply r = wire::decodeReply(wire::errorBody("internal", "Falha n\xe3o prevista"));
        QVERIFY(!r.ok);
        QCOMPARE(r.code, std::string("internal"));
        QCOMPARE(r.message, std::string("Falha n"));
    }

    void malformedRepliesAreRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        // A bare packet is valid in itself, but its "fields" key has no place at the top level of
        // a reply.
        QTest::newRow("pacote sem envelope") << "reply/packet_without_envelope.json"
                                             << "chave desconhecida \"fields\"";
        QTest::newRow("sem ok") << "reply/ok_missing.json"
                                << "falta 'ok'";
        QTest::newRow("ok não booleano") << "reply/ok_not_boolean.json"
                                         << "'ok' deve ser true ou false";
        QTest::newRow("falha sem error") << "reply/failure_without_error.json"
                                         << "deve trazer 'error'";
        QTest::newRow("error sem message") << "reply/error_without_message.json"
                                           << "'code' e 'message'";
        QTest::newRow("sucesso com error") << "reply/success_with_error.json"
                                           << "não pode trazer 'error'";
        // The fault lies in the packet inside the reply, and the message still counts the row from
        // the start of that packet.
        QTest::newRow("linha errada no pacote") << "reply/data_with_bad_row.json"
                                                << "a linha 1 tem 2 valores, esperados 1.";
        QTest::newRow("data que não é pacote") << "reply/data_not_packet.json"
                                               << "'data' deve ser um pacote";
        QTest::newRow("truncada") << "reply/truncated.json"
                                  << "truncados";
    }
    void malformedRepliesAreRefused()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        try {
            wire::decodeReply(readFixture(file));
            QFAIL("malformed reply was accepted");
        } catch (const wire::DecodeError& e) {
            const QString msg = QString::fromUtf8(e.what());
            // The opening speaks of the server's reply even when the fault is in the packet it
            // carries, so the reader learns which side sent it.
            QVERIFY2(msg.startsWith(QStringLiteral("Resposta do servidor inválida: ")), e.what());
            QVERIFY2(msg.contains(expected), e.what());
        }
    }

    void statusForCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::newRow("bad_request") << "bad_request" << 400;
        QTest::newRow("unauthorized") << "unauthorized" << 401;
        QTest::newRow("not_found") << "not_found" << 404;
        QTest::newRow("conflict") << "conflict" << 409;
        QTest::newRow("payload_too_large") << "payload_too_large" << 413;
        QTest::newRow("internal") << "internal" << 500;
        QTest::newRow("unavailable") << "unavailable" << 503;
        // Codes outside the list, the empty one included, give 500, so a new code without a status
        // of its own is reported as a server error.
        QTest::newRow("desconhecido") << "teapot" << 500;
        QTest::newRow("vazio") << "" << 500;
    }
    void statusForCode()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        QCOMPARE(wire::httpStatusFor(code.toStdString()), status);
    }

    void argumentsRoundTrip()
    {
        // One argument of each kind: texts, one of them with quotes and a comma inside, a null, a
        // number and an object shaped like an empty delta. Nulls must keep their place, since
        // arguments are told apart by position.
        boost::json::array args{"0000123", "'1058','0639'", nullptr, 42,
                                boost::json::parse(R"({"fields":[],"changes":[]})")};
        const boost::json::array back = wire::decodeArgs(wire::encodeArgs(args));
        QVERIFY(back == args);
        QVERIFY(wire::decodeArgs("[]").empty());
    }

    void badArgumentsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("objeto") << QByteArray(R"({"a":1})") << "deve ser uma lista";
        QTest::newRow("texto") << QByteArray(R"("x")") << "deve ser uma lista";
        QTest::newRow("lixo") << QByteArray("[1,]") << "não é JSON válido";
        QTest::newRow("truncado") << QByteArray("[\"abc") << "truncados";
        // Empty text is reported as cut short, because the list never began. A call without
        // arguments has to send "[]", which the test above accepts.
        QTest::newRow("vazio") << QByteArray("") << "truncados";
        // The 40 brackets are balanced and would be valid JSON, so only the limit on nesting can
        // refuse them.
        QTest::newRow("aninhado demais") << QByteArray(40, '[') + QByteArray(40, ']') << "níveis";
    }
    void badArgumentsAreRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        try {
            wire::decodeArgs(body.toStdString());
            QFAIL("bad arguments were accepted");
        } catch (const wire::DecodeError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(expected), e.what());
        }
    }
};

// Makes this file a test program with its own main and no need for a display. The .moc include
// after it supplies the meta-object of the class defined above.
QTEST_GUILESS_MAIN(TestRpcEnvelope)
#include "tst_rpc_envelope.moc"
