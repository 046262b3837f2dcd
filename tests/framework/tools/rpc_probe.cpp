// rpc_probe: calls one method of a server object over and over through one fw::TNetConnection,
// the desktop's own connection, and tells how each call went. It shows from outside whether
// that one connection object gets through an outage of the server behind it by itself.
//
//   rpc_probe --url http://HOST:PORT --object NAME --method NAME [--args JSON-ARRAY]
//             [--interval-ms N] [--seconds S]
//
// Runs until SIGTERM or SIGINT (or for S seconds), then prints the summary and exits 0. Every
// call is one line on stdout, written as it ends:
//   START_MS TOOK_MS ok|fail OPENS [MESSAGE]
// START_MS: the call's start, milliseconds since the epoch (as `date +%s%3N` prints them);
// OPENS: how many times the connection had opened by the end of the call; MESSAGE: a failed
// call's text (a transport failure's or the server's error answer's). The last line:
//   summary calls N ok N failed N opens N longest_outage_ms N
// longest_outage_ms: from the start of the first failed call of the longest run of failures to
// the end of the successful call after it (or the last call, when none followed).
// Exit status 2 for a bad command line.

#include "dataset/errors.h"
#include "framework/net_connection.h"

#include <boost/json/parse.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

int usage(const char* why)
{
    std::fprintf(stderr,
                 "rpc_probe: %s\nusage: rpc_probe --url http://HOST:PORT --object NAME --method NAME "
                 "[--args JSON-ARRAY] [--interval-ms N] [--seconds S]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString url, object, method, args = QStringLiteral("[]");
    int intervalMs = 0, seconds = 0;
    const QStringList a = QCoreApplication::arguments();
    for (qsizetype i = 1; i < a.size(); ++i) {
        const QString& opt = a[i];
        if (i + 1 >= a.size())
            return usage("an option without its value");
        const QString value = a[++i];
        if (opt == QLatin1String("--url"))
            url = value;
        else if (opt == QLatin1String("--object"))
            object = value;
        else if (opt == QLatin1String("--method"))
            method = value;
        else if (opt == QLatin1String("--args"))
            args = value;
        else if (opt == QLatin1String("--interval-ms"))
            intervalMs = value.toInt();
        else if (opt == QLatin1String("--seconds"))
            seconds = value.toInt();
        else
            return usage("unknown option");
    }
    const QUrl target(url);
    if (target.scheme() != QLatin1String("http") || target.host().isEmpty() || target.port() <= 0)
        return usage("--url must be http://HOST:PORT");
    if (object.isEmpty() || method.isEmpty())
        return usage("--object and --method are required");
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(args.toStdString(), ec);
    if (ec || !parsed.is_array())
        return usage("--args must be a JSON array");
    const boost::json::array callArgs = parsed.as_array();

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    int opens = 0;
    fw::TNetConnection net(object);
    net.BeforeConnect = [&](fw::TNetConnection& c) {
        ++opens;
        c.Host = target.host();
        c.Port = target.port();
    };

    long long calls = 0, ok = 0, failed = 0;
    qint64 runStart = -1, longestOutage = 0, lastEnd = 0;
    const QDeadlineTimer until = seconds > 0 ? QDeadlineTimer(seconds * 1000LL) : QDeadlineTimer::Forever;
    while (!g_stop && !until.hasExpired()) {
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        std::string message;
        bool good = false;
        try {
            const wire::Reply reply = net.Call(method, callArgs);
            good = reply.ok;
            message = reply.message;
        } catch (const std::exception& e) {
            message = e.what();
        }
        lastEnd = QDateTime::currentMSecsSinceEpoch();
        std::replace(message.begin(), message.end(), '\n', ' ');  // one line per call
        ++calls;
        if (good) {
            ++ok;
            if (runStart >= 0)
                longestOutage = std::max(longestOutage, lastEnd - runStart);
            runStart = -1;
        } else {
            ++failed;
            if (runStart < 0)
                runStart = start;
        }
        std::printf("%lld %lld %s %d%s%s\n", static_cast<long long>(start),
                    static_cast<long long>(lastEnd - start), good ? "ok" : "fail", opens, good ? "" : " ",
                    good ? "" : message.c_str());
        std::fflush(stdout);
        if (intervalMs > 0)
            QThread::msleep(static_cast<unsigned long>(intervalMs));
    }
    if (runStart >= 0)
        longestOutage = std::max(longestOutage, lastEnd - runStart);
    std::printf("summary calls %lld ok %lld failed %lld opens %d longest_outage_ms %lld\n", calls, ok, failed,
                opens, static_cast<long long>(longestOutage));
    return 0;
}
