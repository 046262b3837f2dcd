// The client filter as a user meets it, on the large demo data set (1,000,000 clients): the real
// host loads the real module, the screen "Produto por Cliente" opens against a real appserver and
// its filter dialog is confirmed.
//   1. A filter of about 16,000 clients (two states and one qualification, the filter of
//      bench_filter): from the click on "Confirmar" until the rows are in the client grid and it
//      has painted. Goal: at most 1.5 times bench_filter's server call alone.
//   2. No restriction (every active client, about 950,000 rows): the growth of the process's
//      resident memory, at its peak during the confirm and after it, against the size of the
//      answer's packet (goal: under 2 times), and the time of each repaint while the grid
//      scrolls through the list (no pause: every repaint well under a frame's 16 ms).
//
//   bench_filter_dialog [iterations]
//   PC_BENCH_FILTER_DB  SQLite file (default /tmp/pc_bench_filter_large.sqlite), built by
//                       bench_filter ("appserver init --demo large") and reused
//
// Run it pinned for comparable figures, e.g. "taskset -c 2-5 bench_filter_dialog".

#include "client_filter_dialog/filtro.h"
#include "framework/dbgrid.h"
#include "framework/frm_padrao_grid.h"
#include "framework/host_services.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "support/appserver_process.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLibrary>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <vector>

namespace {

// Resident memory of this process in kB: now, and the peak since the last resetPeak().
long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
long rssKb() { return statusKb("VmRSS:"); }
long peakKb() { return statusKb("VmHWM:"); }
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class Bench {
public:
    bool start(const QString& db)
    {
        m_server.options().dbUrl = QStringLiteral("sqlite:") + db;
        m_server.options().threads = 2;
        m_server.options().initTimeoutMs = 600000;
        if (!m_server.start()) {
            std::fprintf(stderr, "appserver: %s\n", qPrintable(m_server.errorString()));
            return false;
        }
        const QString modules = QDir(testsupport::binDir()).filePath(QStringLiteral("modules"));
        const QString ini = QDir(m_server.tempPath()).filePath(QStringLiteral("hostclient.ini"));
        QFile(ini).open(QIODevice::WriteOnly);
        const host::HostSettings settings = host::HostSettings::load(
            {QStringLiteral("hostclient"), QStringLiteral("--settings"), ini, QStringLiteral("--modules"),
             modules, QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()),
             QStringLiteral("--db"), m_server.dbUrl()},
            QProcessEnvironment());
        m_window = std::make_unique<host::HostWindow>(settings);
        fw::setHostServices(m_window.get());
        m_window->setErrorDisplay(host::HostWindow::ErrorDisplay::Log);
        m_window->show();
        QTest::qWaitForWindowActive(m_window.get());
        m_window->loadModules();
        // The first activation offers the dialog: closed, the list stays empty.
        answer(
            [](QWidget* d) { QTest::mouseClick(d->findChild<QToolButton*>("sbtFechar"), Qt::LeftButton); });
        m_window->openModule(QStringLiteral("pxr05300"));
        QApplication::processEvents();
        QTest::qWait(200);
        return screen() && m_window->shownErrors().isEmpty();
    }
    ~Bench()
    {
        if (m_window)
            m_window->shutDownModules();
    }

    fw::TfrmPadraoGrid* screen() const
    {
        return qobject_cast<fw::TfrmPadraoGrid*>(*ref<QObject*>("frmProdutoCliente"));
    }
    pxr05300::TFILTRO& filtro() const { return *ref<pxr05300::TFILTRO>("Filtro"); }
    fw::DBGrid* clients() const { return screen()->findChild<fw::DBGrid*>(QStringLiteral("dbgPadrao")); }
    testsupport::AppServerProcess& server() { return m_server; }
    QStringList errors() const { return m_window->shownErrors(); }

    // Runs the filter command; `action` gets the dialog once it is open and restored.
    void runFilter(const std::function<void(QWidget*)>& action)
    {
        answer(action);
        auto* button = screen()->findChild<QToolButton*>(QStringLiteral("sbtFiltro"));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Runs the filter command and confirms the dialog as restored from Filtro: milliseconds from
    // the click on "Confirmar" until the client grid has painted its rows.
    double timedConfirm()
    {
        double ms = 0;
        runFilter([&](QWidget* d) {
            QElapsedTimer t;
            t.start();
            QTest::mouseClick(d->findChild<QToolButton*>("sbtConfirma"), Qt::LeftButton);
            clients()->viewport()->repaint();
            ms = t.nsecsElapsed() / 1e6;
        });
        return ms;
    }

private:
    template <class T>
    T* ref(const char* symbol) const
    {
        host::LoadedModule* m = m_window->modules().find(QStringLiteral("pxr05300"));
        return reinterpret_cast<T*>(m->library->resolve(symbol));
    }
    // Acts once on the filter dialog when it is the active modal window.
    void answer(const std::function<void(QWidget*)>& action)
    {
        auto* poll = new QTimer(m_window.get());
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != QLatin1String("frmFilProdClie")
                || modal != QApplication::activeWindow())
                return;
            poll->stop();
            poll->deleteLater();
            QCoreApplication::sendPostedEvents();
            action(modal);
        });
        poll->start();
    }

    testsupport::AppServerProcess m_server;
    std::unique_ptr<host::HostWindow> m_window;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const QByteArray env = qgetenv("PC_BENCH_FILTER_DB");
    const QString db =
        env.isEmpty() ? QStringLiteral("/tmp/pc_bench_filter_large.sqlite") : QString::fromLocal8Bit(env);
    if (!QFile::exists(db)) {
        std::fprintf(stderr, "%s is missing: run bench_filter first, which builds it\n", qPrintable(db));
        return 1;
    }
    Bench bench;
    if (!bench.start(db)) {
        std::fprintf(stderr, "the screen did not open: %s\n", qPrintable(bench.errors().join("; ")));
        return 1;
    }

    // 1. No restriction: memory against the packet, then scrolling.
    // Measured first, in a process that has loaded no list yet.
    bench.filtro() = pxr05300::TFILTRO{};
    QApplication::processEvents();
    malloc_trim(0);
    const long before = rssKb();
    resetPeak();
    const double allMs = bench.timedConfirm();
    const long peak = peakKb();
    const long after = rssKb();
    QJsonArray args;
    for (int i = 0; i < 9; ++i)
        args.append(QString());
    args.append(QJsonValue::Null);
    args.append(QJsonValue::Null);
    const qint64 packet =
        bench.server()
            .call(QStringLiteral("PXR05300.rdmProdutoCliente"), QStringLiteral("GetAplicaFiltro"), args)
            .raw.size();
    const double packetKb = packet / 1024.0;
    std::printf("no restriction: %d clients, packet %.1f MB, confirm to painted grid %.0f ms\n",
                bench.clients()->model()->rowCount(), packetKb / 1024, allMs);
    std::printf(
        "  resident memory growth: peak %.1f MB (%.2f x packet), after %.1f MB (%.2f x packet) (goal < 2)\n",
        (peak - before) / 1024.0, (peak - before) / packetKb, (after - before) / 1024.0,
        (after - before) / packetKb);

    QScrollBar* bar = bench.clients()->verticalScrollBar();
    std::vector<double> frames;
    QRandomGenerator rng(11);
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer t;
        t.start();
        if (i % 3 == 0)
            bar->setValue(static_cast<int>(rng.bounded(bar->maximum() + 1)));  // a jump
        else
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        bench.clients()->viewport()->repaint();
        frames.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    std::printf("  scrolling: 300 repaints, median %.2f ms, worst %.2f ms (goal: no pause, under 16 ms)\n",
                median(frames), frames.back());
    // 2. About 16,000 clients, confirm to painted grid.
    std::vector<double> ms;
    int rows = 0;
    for (int i = 0; i < iterations + 2; ++i) {
        pxr05300::TFILTRO f;
        f.Estado = {false, QStringLiteral("'1058PE','1058CE'")};
        f.Qualificacao = {false, QStringLiteral("'A'")};
        bench.filtro() = f;
        const double elapsed = bench.timedConfirm();
        rows = bench.clients()->model()->rowCount();
        if (i >= 2)
            ms.push_back(elapsed);  // the first two warm caches and connections
    }
    std::sort(ms.begin(), ms.end());
    std::printf("filter of %d clients: confirm to painted grid median %.2f ms (best %.2f, worst %.2f)\n",
                rows, median(ms), ms.front(), ms.back());

    if (!bench.errors().isEmpty())
        std::printf("  ERRORS: %s\n", qPrintable(bench.errors().join("; ")));
    return 0;
}
