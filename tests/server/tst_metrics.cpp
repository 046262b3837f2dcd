// GET /metrics: the exposition writer against the rules of the Prometheus text format 0.0.4
// (names, HELP/TYPE lines, label escaping, cumulative histograms), and a real appserver's
// counters moved by the calls it answers and by the database failures they meet (a PostgreSQL
// session terminated under the server, needing PC_PG_URL; SQLite's write lock held elsewhere).

#include "dataset/table.h"
#include "db/database.h"
#include "server/metrics.h"
#include "support/appserver_process.h"
#include "support/pg_scratch.h"
#include "wire/packet_codec.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cmath>

using server::Exposition;
using testsupport::AppServerProcess;

namespace {

// The tests drive metrics output from two sides. Text built in memory with Exposition is compared
// literally, and the /metrics body of a started appserver is read over HTTP; both go through
// checkExposition, which turns text into Sample values or reports the first breach. Server tests
// take one scrape before and one after a few calls and compare differences, looking series up with
// valueOf. Labels are compared as ordered lists, so the expected label sets must follow the order
// the server writes.
const QString kObject = QStringLiteral("PXR05300.rdmProdutoCliente");

// One sample line: name, labels in order, value.
struct Sample {
    QString name;
    QList<QPair<QString, QString>> labels;
    double value = 0;
    // Leaves `le` out, so that the buckets of one series and its _sum and _count give the same
    // text: {route="a",le="0.25"} and {route="a"} both give "route=a". The histogram check groups
    // by this.
    QString labelText() const
    {
        QStringList out;
        for (const auto& [n, v] : labels)
            if (n != "le")
                out << n + "=" + v;
        return out.join(',');
    }
    // Gives an empty string when the label is absent; the bucket check counts on that to refuse a
    // bucket without `le`.
    QString label(const QString& n) const
    {
        for (const auto& [k, v] : labels)
            if (k == n)
                return v;
        return {};
    }
};

// Parses `{a="x",b="y"} ` from `pos`; the unescaped values. False on a breach of the format.
bool parseLabels(const QString& line, qsizetype& pos, QList<QPair<QString, QString>>& labels, QString* why)
{
    // \G together with the anchored match option ties the match to `pos`, so a name must begin
    // exactly there and cannot be found further along the line.
    static const QRegularExpression labelName(QStringLiteral("\\G[a-zA-Z_][a-zA-Z0-9_]*"));
    ++pos;  // '{'
    while (pos < line.size() && line[pos] != '}') {
        const auto m = labelName.match(line, pos, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
        // capturedEnd() counts from the start of the line, not from `pos`. Near the end of the
        // line mid() returns fewer than two characters, so a cut-off label fails here too.
        if (!m.hasMatch() || line.mid(m.capturedEnd(), 2) != "=\"")
            return (*why = "bad label name: " + line), false;
        pos = m.capturedEnd() + 2;
        QString value;
        while (pos < line.size() && line[pos] != '"') {
            if (line[pos] == '\\') {
                // A backslash as the last character yields a null QChar, which matches none of the
                // three escapes and ends in the error branch instead of reading past the line.
                const QChar next = pos + 1 < line.size() ? line[pos + 1] : QChar();
                if (next == 'n')
                    value += '\n';
                else if (next == '\\' || next == '"')
                    value += next;
                else
                    return (*why = "bad escape in label value: " + line), false;
                // Steps over the backslash and the escaped character together, so an escaped quote
                // does not end the value.
                pos += 2;
            } else {
                value += line[pos++];
            }
        }
        // The inner loop also stops at the end of the line; only a stop at a closing quote may go
        // on.
        if (pos >= line.size())
            return (*why = "unterminated label value: " + line), false;
        labels.append({m.captured(), value});
        ++pos;
        // The comma is consumed here, so the next round starts at a label name or at the closing
        // brace; a set ending in `,}` is therefore accepted.
        if (pos < line.size() && line[pos] == ',')
            ++pos;
    }
    if (pos >= line.size())
        return (*why = "unterminated label set: " + line), false;
    // Leaves `pos` just behind the closing brace, where the caller expects the space before the
    // value.
    ++pos;
    return true;
}

// Checks `text` against the text format's rules; the samples, or an empty list and *why.
// Rules: lines end with \n; a family's HELP and TYPE come once, before its samples, and its
// samples are contiguous; metric names match [a-zA-Z_:][a-zA-Z0-9_:]*; label values use only
// the escapes \\ \" \n; a histogram's series of one label set have ascending le bounds ending in
// +Inf with cumulative counts, and _count equal to the +Inf bucket, and a _sum.
QList<Sample> checkExposition(const QString& text, QString* why)
{
    // Has no end anchor on purpose of its two uses: a sample line needs the matched prefix, whose
    // end is where labels or value begin, while a HELP or TYPE line compares the matched length
    // with the whole name.
    static const QRegularExpression metricName(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*"));
    static const QRegularExpression value(
        QStringLiteral("^([-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?|[+-]Inf|NaN)$"));
    QList<Sample> samples;
    // Refuses an empty text as well. The final newline must be there before chopped(1) below may
    // drop it.
    if (!text.endsWith('\n'))
        return (*why = "no final newline"), QList<Sample>{};
    // `types` grows line by line, and familyOf reads it by reference, so a name is judged by the
    // TYPE lines seen so far.
    QMap<QString, QString> types;
    // `closed` holds the families whose block has ended because another family's HELP or TYPE
    // followed; a sample of such a family is refused even if its name is announced again.
    QSet<QString> helped, closed;
    QString current;
    // Strips a suffix only if the rest is a declared histogram: t_latency_seconds_bucket belongs
    // to t_latency_seconds, while a counter whose own name ends in _count keeps it.
    auto familyOf = [&](const QString& name) {
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (name.endsWith(suffix) && types.value(name.chopped(qstrlen(suffix))) == "histogram")
                return name.chopped(qstrlen(suffix));
        return name;
    };
    // Without chopped(1) the split would produce an empty last piece, which the blank-line check
    // below refuses.
    for (const QString& line : text.chopped(1).split('\n')) {
        if (line.startsWith("# HELP ") || line.startsWith("# TYPE ")) {
            // Both prefixes are 7 characters long, so one offset serves HELP and TYPE, and the
            // first word is the family name.
            const QStringList parts = line.mid(7).split(' ');
            if (!metricName.match(parts.value(0)).hasMatch()
                || metricName.match(parts.value(0)).capturedLength() != parts.value(0).size())
                return (*why = "bad name in " + line), QList<Sample>{};
            const QString name = parts.value(0);
            if (line.startsWith("# TYPE ")) {
                static const QStringList kinds{"counter", "gauge", "histogram", "summary", "untyped"};
                // A TYPE line is exactly a name and a kind. The repeated-name test also keeps a
                // family from changing its kind halfway.
                if (parts.size() != 2 || !kinds.contains(parts[1]) || types.contains(name))
                    return (*why = "bad or repeated TYPE: " + line), QList<Sample>{};
                types[name] = parts[1];
            } else if (helped.contains(name)) {
                return (*why = "repeated HELP: " + line), QList<Sample>{};
            } else {
                helped.insert(name);
                // The ++i inside the condition moves onto the escaped character, and the loop's
                // own ++i then passes it. So the second half of an escaped backslash is not taken
                // for the start of another escape.
                for (qsizetype i = 7; i < line.size(); ++i)
                    if (line[i] == '\\' && (++i >= line.size() || (line[i] != '\\' && line[i] != 'n')))
                        return (*why = "bad escape in HELP: " + line), QList<Sample>{};
            }
            // HELP followed by TYPE of the same name keeps the block open; only a different name
            // closes it.
            if (name != current && !current.isEmpty())
                closed.insert(current);
            current = name;
            continue;
        }
        // Stricter than the format, which allows blank lines and free comments: here either one
        // counts as a breach.
        if (line.isEmpty() || line.startsWith('#'))
            return (*why = "unexpected line: " + line), QList<Sample>{};
        Sample s;
        const auto m = metricName.match(line);
        if (!m.hasMatch())
            return (*why = "bad metric name: " + line), QList<Sample>{};
        s.name = m.captured();
        qsizetype pos = m.capturedEnd();
        // parseLabels moves `pos` behind the label set; for a sample without labels `pos` still
        // stands right behind the name. The space is checked at the same place in both cases.
        if (pos < line.size() && line[pos] == '{' && !parseLabels(line, pos, s.labels, why))
            return {};
        if (pos >= line.size() || line[pos] != ' ')
            return (*why = "no space before the value: " + line), QList<Sample>{};
        // The whole rest of the line must be the value, so a sample with a trailing timestamp is
        // refused.
        const QString v = line.mid(pos + 1);
        if (!value.match(v).hasMatch())
            return (*why = "bad value: " + line), QList<Sample>{};
        s.value = v == "+Inf" ? INFINITY : v == "-Inf" ? -INFINITY : v == "NaN" ? NAN : v.toDouble();
        const QString family = familyOf(s.name);
        // The family needs a TYPE, must be the block now open, and must not have been closed
        // before. For TYPE x, TYPE y, `x 1` the open block is y, so the sample of x fails.
        if (!types.contains(family) || family != current || closed.contains(family))
            return (*why = "sample outside its family's block: " + line), QList<Sample>{};
        samples << s;
    }
    // Histograms: per family and label set, ascending bounds, cumulative counts, +Inf = _count.
    QMap<QString, QList<Sample>> buckets;
    QMap<QString, double> counts, sums;
    for (const Sample& s : samples) {
        const QString family = familyOf(s.name);
        if (types.value(family) != "histogram")
            continue;
        // Example: the sample t_latency_seconds_bucket{route="a",le="1"} gets the key
        // t_latency_seconds{route=a}, the same as its _sum and _count.
        const QString key = family + "{" + s.labelText() + "}";
        if (s.name.endsWith("_bucket"))
            buckets[key] << s;
        else if (s.name.endsWith("_count"))
            counts[key] = s.value;
        else if (s.name.endsWith("_sum"))
            sums[key] = s.value;
        else
            return (*why = "plain sample in a histogram: " + s.name), QList<Sample>{};
    }
    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it) {
        // Starting from minus infinity and 0 lets the first bucket pass the same comparison as the
        // later ones.
        double bound = -INFINITY, cumulative = 0;
        for (const Sample& b : it.value()) {
            const QString le = b.label("le");
            const double at = le == "+Inf" ? INFINITY : le.toDouble();
            // Written as !(at > bound) so that a repeated bound fails, and a NaN too, since
            // comparisons with NaN are false.
            if (le.isEmpty() || !(at > bound) || b.value < cumulative)
                return (*why = "buckets not ascending or not cumulative: " + it.key()), QList<Sample>{};
            bound = at;
            cumulative = b.value;
        }
        // After the loop `bound` is the last bucket's, so this demands that the series ends in
        // +Inf. With buckets 2, 2, 5, 6 the _count must be 6. contains() is asked before
        // counts[...], because the index operator of a non-const QMap would insert a 0 for a
        // missing key.
        if (!std::isinf(bound) || !counts.contains(it.key()) || counts[it.key()] != cumulative
            || !sums.contains(it.key()))
            return (*why = "no +Inf bucket, or _count or _sum missing or off: " + it.key()), QList<Sample>{};
    }
    return samples;
}

// GET /metrics of `server`, checked against the format; an empty list and *why on failure.
QList<Sample> scrapeOf(const AppServerProcess& server, QString* why)
{
    // Sends no token. The answer must be 200 before its body is parsed, otherwise *why carries the
    // status and transport error.
    const auto r = server.request("GET", "/metrics");
    if (r.status != 200)
        return (*why = QStringLiteral("GET /metrics: %1 %2").arg(r.status).arg(r.error)), QList<Sample>{};
    const QList<Sample> samples = checkExposition(QString::fromUtf8(r.body), why);
    // The body is added to the reason, so a failing test shows the text that broke the rule. `why`
    // must not be null.
    if (samples.isEmpty())
        *why += "\n" + QString::fromUtf8(r.body);
    return samples;
}

// The value of the sample `name` with exactly `labels`; -1 when absent.
double valueOf(const QList<Sample>& samples, const QString& name,
               const QList<QPair<QString, QString>>& labels)
{
    // The label lists must agree in order as well as content. Since counters are not negative, -1
    // clearly means that the series is missing, and callers use that to test for presence.
    for (const Sample& s : samples)
        if (s.name == name && s.labels == labels)
            return s.value;
    return -1;
}

}  // namespace

// Each server test holds its AppServerProcess as a local variable, so counters moved by one test
// do not carry over into the next.
class TestMetrics : public QObject {
    Q_OBJECT

private slots:
    void writerFollowsTheFormat();
    void writerRefusesInvalidNames_data();
    void writerRefusesInvalidNames();
    void callsMoveTheirCounters();
    void databaseFailuresMoveTheirCounters_data();
    void databaseFailuresMoveTheirCounters();
    void countingSwitchedOffLeavesTheCountersStill();
};

void TestMetrics::writerFollowsTheFormat()
{
    // Covers the escaping, both value types (integer and floating point), a sample without labels,
    // and two series in one histogram family.
    Exposition e;
    e.family("t_requests_total", "counter", "Requests\nby \\ path.");
    e.sample("t_requests_total", {{"path", "C:\\dir \"x\"\nnext"}, {"code", "200"}}, std::uint64_t{7});
    e.sample("t_requests_total", {{"path", "plain"}, {"code", "404"}}, std::uint64_t{0});
    e.family("t_temperature", "gauge", "A gauge.");
    e.sample("t_temperature", {}, -2.5);
    e.family("t_latency_seconds", "histogram", "A histogram.");
    const double bounds[] = {0.001, 0.25, 1};
    // Counts per bucket, not cumulative, and one more than there are bounds: the last one is for
    // values above 1. The writer adds them up, so 2, 0, 3, 1 comes out as 2, 2, 5, 6, and _count
    // is 6.
    const std::uint64_t counts[] = {2, 0, 3, 1};
    e.histogram("t_latency_seconds", {{"route", "a"}}, bounds, counts, 4.75);
    // A histogram with nothing observed must still write its buckets, sum and count, all as 0.
    const std::uint64_t none[] = {0, 0, 0, 0};
    e.histogram("t_latency_seconds", {{"route", "b"}}, bounds, none, 0);

    // Compared literally, so the order of families, samples and labels counts, with `le` last.
    // HELP escapes backslash and newline; label values escape the double quote too.
    QCOMPARE(QString::fromStdString(e.text()),
             QStringLiteral("# HELP t_requests_total Requests\\nby \\\\ path.\n"
                            "# TYPE t_requests_total counter\n"
                            "t_requests_total{path=\"C:\\\\dir \\\"x\\\"\\nnext\",code=\"200\"} 7\n"
                            "t_requests_total{path=\"plain\",code=\"404\"} 0\n"
                            "# HELP t_temperature A gauge.\n"
                            "# TYPE t_temperature gauge\n"
                            "t_temperature -2.5\n"
                            "# HELP t_latency_seconds A histogram.\n"
                            "# TYPE t_latency_seconds histogram\n"
                            "t_latency_seconds_bucket{route=\"a\",le=\"0.001\"} 2\n"
                            "t_latency_seconds_bucket{route=\"a\",le=\"0.25\"} 2\n"
                            "t_latency_seconds_bucket{route=\"a\",le=\"1\"} 5\n"
                            "t_latency_seconds_bucket{route=\"a\",le=\"+Inf\"} 6\n"
                            "t_latency_seconds_sum{route=\"a\"} 4.75\n"
                            "t_latency_seconds_count{route=\"a\"} 6\n"
                            "t_latency_seconds_bucket{route=\"b\",le=\"0.001\"} 0\n"
                            "t_latency_seconds_bucket{route=\"b\",le=\"0.25\"} 0\n"
                            "t_latency_seconds_bucket{route=\"b\",le=\"1\"} 0\n"
                            "t_latency_seconds_bucket{route=\"b\",le=\"+Inf\"} 0\n"
                            "t_latency_seconds_sum{route=\"b\"} 0\n"
                            "t_latency_seconds_count{route=\"b\"} 0\n"));
    QString why;
    const QList<Sample> samples = checkExposition(QString::fromStdString(e.text()), &why);
    QVERIFY2(!samples.isEmpty(), qPrintable(why));
    // The way back: parsing the escaped label must give the very string handed to the writer.
    QCOMPARE(samples.first().label("path"), QStringLiteral("C:\\dir \"x\"\nnext"));

    // The checker itself catches each breach it is there for.
    for (const char* bad : {"x 1\n",                                 // no TYPE
                            "# TYPE x counter\nx{a=\"\\t\"} 1\n",    // bad escape
                            "# TYPE x counter\nx{a=\"1\"} one\n",    // bad value
                            "# TYPE x counter\n# TYPE x counter\n",  // TYPE twice
                            "# HELP x a \\t b\n# TYPE x counter\n",  // bad escape in HELP
                            "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\n"
                            "h_sum 0\nh_count 1\n",  // not cumulative
                            "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_sum 0\nh_count 2\n",  // no +Inf
                            "# TYPE x counter\n# TYPE y gauge\nx 1\n"}) {  // out of its block
        // A fresh string for each text, so a reason left from the previous one cannot satisfy the
        // check below.
        QString reason;
        QVERIFY2(checkExposition(QString::fromUtf8(bad), &reason).isEmpty(), bad);
        // Needed besides the empty list: texts such as the repeated TYPE hold no samples at all,
        // so an empty list alone would not prove that the breach was noticed.
        QVERIFY(!reason.isEmpty());
    }
}

// Each row breaks one name only; the other is valid ("a" or "ok").
void TestMetrics::writerRefusesInvalidNames_data()
{
    QTest::addColumn<QString>("metric");
    QTest::addColumn<QString>("label");
    QTest::newRow("metric starting with a digit") << "1x"
                                                  << "a";
    QTest::newRow("metric with a dash") << "a-b"
                                        << "a";
    QTest::newRow("empty metric") << ""
                                  << "a";
    QTest::newRow("label with a colon") << "ok"
                                        << "a:b";
    // Prometheus reserves label names that begin with two underscores for its own use.
    QTest::newRow("reserved label") << "ok"
                                    << "__name";
}

void TestMetrics::writerRefusesInvalidNames()
{
    QFETCH(QString, metric);
    QFETCH(QString, label);
    const std::string m = metric.toStdString(), l = label.toStdString();
    Exposition e;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, e.sample(m, {{l, "v"}}, 1.0));
    // The counterpart to the refused label "a:b": a colon is allowed in metric names, though not
    // in label names.
    QVERIFY(Exposition::validMetricName("appserver:requests_total"));
}

// Takes scrapes around a known set of calls and compares differences, so the test does not depend
// on what was counted before its first scrape.
void TestMetrics::callsMoveTheirCounters()
{
    AppServerProcess server;
    // Options are set before start(), which launches the server.
    server.options().demo = "small";
    server.options().token = "segredo";
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // Returns its samples through `out` because QCOMPARE and QVERIFY2 leave with a plain `return`,
    // which needs a void function.
    auto scrape = [&](QList<Sample>& out) {
        // Not behind the token, like /health.
        const auto r = server.request("GET", "/metrics");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
        QString why;
        out = checkExposition(QString::fromUtf8(r.body), &why);
        QVERIFY2(!out.isEmpty(), qPrintable(why + "\n" + QString::fromUtf8(r.body)));
    };
    // The labels stand in the order the server writes them, as valueOf compares lists position by
    // position.
    const QList<QPair<QString, QString>> getProduto{
        {"object", kObject}, {"method", "GetProduto"}, {"status", "200"}};
    // A path that leads to no method is counted under empty object and method labels, not under
    // the path asked for.
    const QList<QPair<QString, QString>> unknown{{"object", ""}, {"method", ""}, {"status", "404"}};
    const QList<QPair<QString, QString>> badArgs{
        {"object", kObject}, {"method", "GetProduto"}, {"status", "400"}};
    const QList<QPair<QString, QString>> route{{"object", kObject}, {"method", "GetProduto"}};
    auto count = [](const QList<Sample>& s, const QList<QPair<QString, QString>>& labels) {
        // Turns the -1 of a missing series into 0. A series that first appears between two scrapes
        // then gives 2 - 0 = 2 and not 2 - (-1) = 3.
        return std::max(0.0, valueOf(s, "appserver_requests_total", labels));
    };

    QList<Sample> before;
    scrape(before);
    // The scrape itself is the one request in flight.
    QCOMPARE(valueOf(before, "appserver_requests_in_flight", {}), 1.0);
    // An exact 0, not -1: the error series is written before any error has occurred.
    QCOMPARE(valueOf(before, "appserver_db_errors_total", {{"kind", "connection"}}), 0.0);

    QCOMPARE(server.call(kObject, "GetProduto", {""}).status, 200);
    QCOMPARE(server.call(kObject, "GetProduto", {""}).status, 200);
    // Three arguments do not fit the method, so the call is refused with 400, yet still counted
    // under its object and method.
    QCOMPARE(server.call(kObject, "GetProduto", {1, 2, 3}).status, 400);
    QCOMPARE(server.request("GET", "/nada").status, 404);

    QList<Sample> after;
    scrape(after);
    QCOMPARE(count(after, getProduto) - count(before, getProduto), 2.0);
    QCOMPARE(count(after, badArgs) - count(before, badArgs), 1.0);
    QCOMPARE(count(after, unknown) - count(before, unknown), 1.0);
    // The method's latency histogram saw its three calls, each within the call timeout.
    QCOMPARE(valueOf(after, "appserver_request_duration_seconds_count", route)
                 - std::max(0.0, valueOf(before, "appserver_request_duration_seconds_count", route)),
             3.0);
    // `le` goes last, behind the route's own labels, as in the exposition.
    QList<QPair<QString, QString>> slowest = route;
    slowest.append(qMakePair(QStringLiteral("le"), QStringLiteral("30")));
    // Buckets are cumulative, so the one for 30 equals _count exactly when no call took longer
    // than 30 seconds.
    QCOMPARE(valueOf(after, "appserver_request_duration_seconds_bucket", slowest),
             valueOf(after, "appserver_request_duration_seconds_count", route));
    QVERIFY(valueOf(after, "appserver_request_duration_seconds_sum", route) > 0);
    // Gauges must be back at 0 once the calls are answered. valueOf is used without the clamp, so
    // a missing gauge, read as -1, fails.
    QCOMPARE(valueOf(after, "appserver_db_sessions_busy", {}), 0.0);
    QCOMPARE(valueOf(after, "appserver_request_body_bytes_in_flight", {}), 0.0);
    // A call without the token is answered 401 and counted as one that called no method.
    const auto denied = server.request("POST", "/rpc/" + kObject.toUtf8() + "/GetProduto", "[\"\"]",
                                       {{"Content-Type", "application/json"}});
    QCOMPARE(denied.status, 401);
    QList<Sample> last;
    scrape(last);
    const QList<QPair<QString, QString>> unauthorized{{"object", ""}, {"method", ""}, {"status", "401"}};
    // Measured against `after`, so the earlier calls do not enter into the difference.
    QCOMPARE(count(last, unauthorized) - count(after, unauthorized), 1.0);
}

// The two rows differ in what is lost: a terminated session has to be opened again, while a held
// lock leaves the session usable, so nothing is reopened.
void TestMetrics::databaseFailuresMoveTheirCounters_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("kind");  // the one kind of appserver_db_errors_total that moves
    QTest::addColumn<int>("reopened");  // how far appserver_db_sessions_reopened_total moves
    QTest::newRow("PostgreSQL session terminated under the server") << "postgresql"
                                                                    << "connection" << 1;
    QTest::newRow("SQLite write lock held by another connection") << "sqlite"
                                                                  << "busy" << 0;
}

void TestMetrics::databaseFailuresMoveTheirCounters()
{
    QFETCH(QString, backend);
    QFETCH(QString, kind);
    QFETCH(int, reopened);
    testsupport::ScratchPgDatabase pg;  // declared first: dropped after the server stopped
    AppServerProcess server;
    server.options().demo = "small";
    server.options().threads = 1;  // one worker, so the failure meets the session that was used
    if (backend == "postgresql") {
        QString why;
        // A reason starting with "skip:" means that the test cannot run here; any other reason is
        // a failure.
        if (!pg.create("metrics", &why)) {
            if (why.startsWith("skip:"))
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        server.options().dbUrl = pg.url();
    } else {
        // The test releases its lock only after the call has returned, so the server's wait for
        // the lock has to end by itself; this option sets that wait.
        server.options().extraServeArgs = {"--db-busy-timeout", "1"};
    }
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.call(kObject, "GetProduto", {""}).status, 200);  // the worker's session is open

    QString why;
    // Taken after the first successful call, so that only the failing call and the one after it
    // lie between the two scrapes.
    const QList<Sample> before = scrapeOf(server, &why);
    QVERIFY2(!before.isEmpty(), qPrintable(why));

    // A connection of the test process itself, outside the server, used to cause the failure.
    auto other = db::Session::open(server.dbUrl().toStdString());
    testsupport::CallResult failed;
    if (backend == "postgresql") {
        // Every other session of the database ends (the worker's and the health probe's).
        const std::string others = "FROM pg_stat_activity WHERE datname = current_database() "
                                   "AND pid <> pg_backend_pid()";
        // Counts the sessions that were asked to end; with none, the test would prove nothing.
        QVERIFY(std::stoi(other->queryValue("SELECT count(pg_terminate_backend(pid)) " + others).value())
                > 0);
        QElapsedTimer gone;
        gone.start();
        // pg_terminate_backend only sends a signal, so the sessions may live on for a moment.
        // Polls every 20 ms, for at most 10 seconds, until no other session is left; calling
        // sooner could still meet a live one.
        while (other->queryValue("SELECT count(*) " + others).value() != "0" && gone.elapsed() < 10000)
            QThread::msleep(20);
        failed = server.call(kObject, "GetProduto", {""});
    } else {
        other->execute("BEGIN IMMEDIATE");  // the write lock, held past the server's busy timeout
        // A write is needed here, because SQLite lets readers go on while another connection holds
        // this lock. The delta is one inserted row with two text fields.
        ds::Delta d;
        d.fields = {{"CDPRODUTO", ds::FieldType::String, 10}, {"CDCLIENTE", ds::FieldType::String, 21}};
        d.changes.push_back({ds::Change::Op::Insert, {"NOVO", "NOVO"}, {}});
        // encodeDelta gives JSON text while call() takes JSON values, so the text is parsed back
        // into an object.
        failed =
            server.call(kObject, "SetProdutoClie",
                        {QJsonDocument::fromJson(QByteArray::fromStdString(wire::encodeDelta(d))).object()});
        // Frees the lock before the next call; the transaction itself changed nothing.
        other->execute("ROLLBACK");
    }
    // Both failures must look the same to a client: 503 with the code "unavailable".
    QCOMPARE(failed.status, 503);
    QCOMPARE(failed.errorCode(), QStringLiteral("unavailable"));
    // The server goes on: the next call is answered.
    QCOMPARE(server.call(kObject, "GetProduto", {""}).status, 200);

    const QList<Sample> after = scrapeOf(server, &why);
    QVERIFY2(!after.isEmpty(), qPrintable(why));
    for (const char* k :
         {"statement", "connection", "busy", "read_only", "disk_full", "io", "timeout", "cancelled"}) {
        const QList<QPair<QString, QString>> labels{{"kind", k}};
        // Presence is checked first: a kind missing from both scrapes would give -1 - (-1) = 0 and
        // pass as unmoved.
        QVERIFY2(valueOf(after, "appserver_db_errors_total", labels) >= 0, k);
        // The row's own kind must move by exactly 1 and the others by 0, so a failure filed under
        // two kinds is caught.
        QCOMPARE(valueOf(after, "appserver_db_errors_total", labels)
                     - valueOf(before, "appserver_db_errors_total", labels),
                 kind == k ? 1.0 : 0.0);
    }
    QCOMPARE(valueOf(after, "appserver_db_sessions_reopened_total", {})
                 - valueOf(before, "appserver_db_sessions_reopened_total", {}),
             double(reopened));
    // The failed call must have given its session back too, or this gauge would stay above 0.
    QCOMPARE(valueOf(after, "appserver_db_sessions_busy", {}), 0.0);
}

// APPSERVER_METRICS_COUNTING=0 (for measuring what counting costs): the calls are answered as
// always, /metrics still answers the whole exposition, and no request moves a counter or gauge.
void TestMetrics::countingSwitchedOffLeavesTheCountersStill()
{
    AppServerProcess server;
    server.options().demo = "small";
    // The server process takes the variable from this process's environment, so it has to be set
    // before start().
    qputenv("APPSERVER_METRICS_COUNTING", "0");
    const bool started = server.start();
    // Removed before start()'s result is checked: a failing QVERIFY2 returns at once and would
    // leave the variable set for whatever runs later in this process.
    qunsetenv("APPSERVER_METRICS_COUNTING");
    QVERIFY2(started, qPrintable(server.errorString()));

    // Successful calls and an unknown path, the same kinds of request that move counters in
    // callsMoveTheirCounters.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(server.call(kObject, "GetProduto", {""}).status, 200);
    QCOMPARE(server.request("GET", "/nada").status, 404);
    const auto r = server.request("GET", "/metrics");
    QCOMPARE(r.status, 200);
    QString why;
    const QList<Sample> samples = checkExposition(QString::fromUtf8(r.body), &why);
    QVERIFY2(!samples.isEmpty(), qPrintable(why));
    // A series that was never counted is left out of the exposition.
    auto counted = [&](const QString& name, const QList<QPair<QString, QString>>& labels) {
        return std::max(0.0, valueOf(samples, name, labels));
    };
    QCOMPARE(counted("appserver_requests_total",
                     {{"object", kObject}, {"method", "GetProduto"}, {"status", "200"}}),
             0.0);
    QCOMPARE(counted("appserver_requests_total", {{"object", ""}, {"method", ""}, {"status", "404"}}), 0.0);
    QCOMPARE(
        counted("appserver_request_duration_seconds_count", {{"object", kObject}, {"method", "GetProduto"}}),
        0.0);
    // With counting on, the scrape sees itself here as 1. The value is not clamped, so the gauge
    // must be present and 0.
    QCOMPARE(valueOf(samples, "appserver_requests_in_flight", {}), 0.0);
    QCOMPARE(valueOf(samples, "appserver_db_sessions_busy", {}), 0.0);
}

// Runs the slots under a QCoreApplication, without a GUI. The .moc include after it is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
