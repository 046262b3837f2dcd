// The client's HTTP answer reader: every answer form gives the same status, body and keep-alive
// decision whether its bytes come at once or one by one; broken, oversized and truncated
// answers are refused with the fault and the text the client shows.

#include "wire/http_answer.h"

#include <QByteArray>
#include <QtTest>

#include <cstdint>
#include <string>

using wire::HttpAnswerReader;
using Step = HttpAnswerReader::Step;
using Fault = HttpAnswerReader::Fault;

// Lets a Fault be stored in a column of the test table and fetched back. The macro has to stand
// outside any namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(HttpAnswerReader::Fault)

namespace {

// Feeds all of `bytes` in pieces of `piece` bytes (0: all at once), then the end of the stream
// when `close` and the answer still needs more.
Step readAll(HttpAnswerReader& r, const QByteArray& bytes, qsizetype piece, bool close)
{
    Step step = Step::NeedMore;
    const qsizetype n = piece > 0 ? piece : qMax<qsizetype>(1, bytes.size());
    // Feeding goes on after Done or Failed, and the step of the last piece is the one returned.
    // The reader must therefore hold its verdict while the remaining pieces arrive. Empty input
    // skips the loop and leaves NeedMore.
    for (qsizetype at = 0; at < bytes.size(); at += n)
        step = r.feed(std::string_view(bytes.constData() + at, std::size_t(qMin(n, bytes.size() - at))));
    // The end of the stream is reported only to a reader still waiting, so an answer that its
    // framing completes must reach Done without this call.
    if (step == Step::NeedMore && close)
        step = r.ended();
    return step;
}

const QByteArray kEnvelope = R"({"ok":true,"data":null})";

QByteArray withLength(const QByteArray& head, const QByteArray& body)
{
    // `head` must end with the line end of its last header, since the length header is appended
    // straight to it. The length is counted from the body, so the two cannot disagree.
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Two table-driven tests cover accepted and refused answers, each row being replayed on new
// readers with different piece sizes; a third test steps by hand through a body that only the
// close ends. The class is defined in a .cpp file, so its moc output is included at the bottom.
class TestHttpAnswer : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("close");  // the stream ends after the bytes
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepAlive");

        QTest::newRow("content-length")
            << withLength("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", kEnvelope) << false << 200
            << kEnvelope << true;
        // Chunk sizes are hexadecimal: 7 covers `{"ok":t` and 10 means 16 bytes,
        // `rue,"data":null}`, which together make the 23 bytes of kEnvelope. The extension and the
        // trailer must not leak into the body.
        QTest::newRow("chunked, with extensions and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "7;ext=1\r\n{\"ok\":t\r\n10\r\nrue,\"data\":null}\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << 200 << kEnvelope << true;
        // Without a length or chunks only the close ends the body, so `close` is true here and the
        // connection cannot be used again.
        QTest::newRow("delimited by the close") << "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kEnvelope
                                                << true << 200 << kEnvelope << false;
        QTest::newRow("Connection: close with a length")
            << withLength("HTTP/1.1 200 OK\r\nConnection: close\r\n", kEnvelope) << false << 200 << kEnvelope
            << false;
        // HTTP/1.0 closes by default, so keep-alive is false unless the answer asks for it, as the
        // next row does.
        QTest::newRow("HTTP/1.0") << withLength("HTTP/1.0 200 OK\r\n", kEnvelope) << false << 200 << kEnvelope
                                  << false;
        QTest::newRow("HTTP/1.0 keep-alive")
            << withLength("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n", kEnvelope) << false << 200
            << kEnvelope << true;
        const QByteArray notFound =
            R"({"ok":false,"error":{"code":"not_found","message":"Objeto desconhecido."}})";
        // An error status is still a complete answer: the step is Done, the fault None, and the
        // body is kept for the caller.
        QTest::newRow("error envelope")
            << withLength("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n", notFound) << false
            << 404 << notFound << true;
        // A 204 ends at the blank line. With no length given, a reader that missed this would wait
        // for the close and return NeedMore.
        QTest::newRow("204 has no body")
            << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204 << QByteArray() << true;
        // The interim head is dropped whole; the status reported is the 200 that follows it.
        QTest::newRow("interim 100 before the answer")
            << "HTTP/1.1 100 Continue\r\n\r\n" + withLength("HTTP/1.1 200 OK\r\n", kEnvelope) << false << 200
            << kEnvelope << true;
        // Within the client's limits, past the parser's own defaults (8 KiB head, 8 MB body).
        const QByteArray big(9 << 20, 'x');
        // 61440 filler bytes plus the other header lines stay under the 65536 of a 64 KiB head.
        QTest::newRow("head of 60 KiB")
            << withLength("HTTP/1.1 200 OK\r\nX-Filler: " + QByteArray(60 * 1024, 'a') + "\r\n", kEnvelope)
            << false << 200 << kEnvelope << true;
        QTest::newRow("body of 9 MiB")
            << withLength("HTTP/1.1 200 OK\r\n", big) << false << 200 << big << true;
        // The 17 extra bytes stay out of the body, but they make the connection unfit for another
        // request, so keepAlive turns false although the answer itself would allow it.
        QTest::newRow("bytes after the answer")
            << withLength("HTTP/1.1 200 OK\r\n", kEnvelope) + "HTTP/1.1 200 OK\r\n"
            << false << 200 << kEnvelope << false;
    }
    void answers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, close);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepAlive);
        // 0 sends everything in one call, 1 splits every token and every CR from its LF, and 5
        // makes cuts that fall at varying places within the lines.
        for (qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(5)}) {
            HttpAnswerReader r;
            QCOMPARE(readAll(r, bytes, piece, close), Step::Done);
            QCOMPARE(r.status(), status);
            QCOMPARE(QByteArray::fromStdString(r.body()), body);
            QCOMPARE(r.keepAlive(), keepAlive);
            QCOMPARE(r.fault(), Fault::None);
        }
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("maxBody");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("started");

        // Rows that are not about body size use the default cap, so that the size limit cannot be
        // what refuses them.
        const quint64 cap = wire::HttpAnswerLimits{}.maxBodyBytes;
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
        // The filler alone is 65536 bytes, so the status line and the header name push the head
        // over the limit.
        QTest::newRow("head past 64 KiB")
            << ok + "X-Filler: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n"
            << cap << Fault::HeaderTooLarge << "cabeçalho grande demais" << true;
        // No body byte follows. The refusal has to come from the declared length, or the close
        // would turn the fault into ClosedEarly.
        QTest::newRow("declared body past 512 MiB")
            << ok + "Content-Length: " + QByteArray::number(cap + 1) + "\r\n\r\n"
            << cap << Fault::BodyTooLarge << "resposta grande demais" << true;
        QTest::newRow("chunk past 512 MiB") << chunked + QByteArray::number(cap + 1, 16) + "\r\n"
                                            << cap << Fault::BodyTooLarge << "resposta grande demais" << true;
        // Each chunk of 8 fits the limit of 12, but 8 + 8 = 16 does not, so the check must add up
        // the chunks rather than look at them singly.
        QTest::newRow("chunks past the limit together")
            << chunked + "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n"
            << quint64(12) << Fault::BodyTooLarge << "resposta grande demais" << true;
        // Nothing declares this length, so the reader has to count as bytes arrive; the 13th
        // passes the limit of 12.
        QTest::newRow("body to the close past the limit")
            << ok + "Connection: close\r\n\r\n" + QByteArray(13, 'x') << quint64(12) << Fault::BodyTooLarge
            << "resposta grande demais" << true;
        // The size stays zero however many zeros arrive, so only the length of the line, 65537
        // bytes with no line end, can cause the refusal.
        QTest::newRow("chunk-size line past 64 KiB") << chunked + QByteArray(64 * 1024 + 1, '0') << cap
                                                     << Fault::LineTooLarge << "linha grande demais" << true;
        QTest::newRow("body cut by the close")
            << ok + "Content-Length: 100\r\n\r\n" + kEnvelope << cap << Fault::ClosedEarly
            << "conexão encerrada antes da resposta completa" << true;
        // The 7-byte chunk is whole, but the closing chunk of size 0 never comes.
        QTest::newRow("chunked body cut by the close")
            << chunked + "7\r\n{\"ok\":t\r\n"
            << cap << Fault::ClosedEarly << "conexão encerrada antes da resposta completa" << true;
        QTest::newRow("head cut by the close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << cap << Fault::ClosedEarly
            << "conexão encerrada antes da resposta completa" << true;
        // The only row with `started` false: it separates a connection closed in silence from an
        // answer cut short.
        QTest::newRow("closed before any byte") << QByteArray() << cap << Fault::ClosedEarly
                                                << "conexão encerrada antes da resposta completa" << false;
        QTest::newRow("status not a number") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << cap
                                             << Fault::Malformed << "linha de status inválida" << true;
        // Three digits are not enough: 020 parses as a number but lies below the lowest status,
        // 100.
        QTest::newRow("status below 100") << QByteArray("HTTP/1.1 020 OK\r\nContent-Length: 0\r\n\r\n") << cap
                                          << Fault::Malformed << "linha de status inválida" << true;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << cap << Fault::Malformed
                                  << "linha de status inválida" << true;
        // The leading 12 must not be taken as the length with the rest ignored.
        QTest::newRow("Content-Length not a number")
            << ok + "Content-Length: 12a\r\n\r\n"
            << cap << Fault::Malformed << "Content-Length inválido" << true;
        QTest::newRow("chunk size not hexadecimal")
            << chunked + "zz\r\nabc\r\n0\r\n\r\n"
            << cap << Fault::Malformed << "bloco do corpo mal formado" << true;
        // Size 3 takes `abc`, and then X stands where the CR LF is due.
        QTest::newRow("chunk without its line end")
            << chunked + "3\r\nabcX\r\n0\r\n\r\n"
            << cap << Fault::Malformed << "bloco do corpo mal formado" << true;
    }
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, maxBody);
        QFETCH(Fault, fault);
        QFETCH(QString, detail);
        QFETCH(bool, started);
        wire::HttpAnswerLimits limits;
        limits.maxBodyBytes = maxBody;
        for (qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(5)}) {
            HttpAnswerReader r(limits);
            // The stream is always closed here, so a reader that missed the defect would mostly
            // end in ClosedEarly, which the fault comparison below tells apart.
            QCOMPARE(readAll(r, bytes, piece, true), Step::Failed);
            QCOMPARE(r.fault(), fault);
            QCOMPARE(QString::fromStdString(r.faultDetail()), detail);
            QCOMPARE(r.started(), started);
            // A refused answer stays refused.
            QCOMPARE(r.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), Step::Failed);
        }
    }

    // The body is complete only at the end of the stream when nothing frames it.
    void closeDelimitedBodyWaitsForTheClose()
    {
        HttpAnswerReader r;
        // The JSON is already complete at this point, yet the reader must go on waiting: it judges
        // by framing, not by content. The line feed sent next therefore joins the body.
        QCOMPARE(r.feed("HTTP/1.1 200 OK\r\n\r\n" + kEnvelope.toStdString()), Step::NeedMore);
        QCOMPARE(r.feed("\n"), Step::NeedMore);
        QCOMPARE(r.ended(), Step::Done);
        QCOMPARE(r.body(), kEnvelope.toStdString() + "\n");
        QVERIFY(!r.keepAlive());
    }
};

QTEST_GUILESS_MAIN(TestHttpAnswer)
#include "tst_http_answer.moc"
