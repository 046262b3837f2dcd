// The client search dialog of the screen "Produto por Cliente" over the medium demo data set
// (100,000 clients), as a user meets it: the real host loads the real module against a real
// appserver (offscreen), the view "Cliente por Produto" starts a new row and its lookup button
// opens the search dialog over every active client.
//   open:      from the click on the lookup button until the dialog has painted its list (the
//              client query runs in between). Goal: under 100 ms.
//   keystroke: from one key typed into the dialog's search box until the narrowed list has
//              painted, for each key of a narrowing word and for Backspace. Goal: under 16 ms.
//
//   bench_lookup_dialog [iterations [pause]]
//   pause               milliseconds between the painted list and the first key (default 300, a
//                       user reading the list; 0 types at once)
//   PC_BENCH_LOOKUP_DB  SQLite file (default /tmp/pc_bench_lookup_medium.sqlite), built on the
//                       first run with "appserver init --demo medium" and reused

#include "framework/dbgrid.h"
#include "framework/frm_padrao_grid.h"
#include "framework/host_services.h"
#include "framework/page_control.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "support/appserver_process.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    return {v[v.size() / 2], v.front(), v.back()};
}

void print(const char* what, const std::vector<double>& v)
{
    const Spread s = spread(v);
    std::printf("%-40s median %7.2f ms   min %7.2f   max %7.2f   (n=%zu)\n", what, s.median, s.min, s.max,
                v.size());
}

// Runs `action` once on the next modal dialog, as soon as it is the active window.
void onNextModal(std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal != QApplication::activeWindow())
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start(1);
}

// Stops the clock at the first paint of the watched list after the click.
class FirstPaint : public QObject {
public:
    QElapsedTimer clock;
    double ms = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (ms < 0 && event->type() == QEvent::Paint
            && watched->objectName() == QLatin1String("qt_scrollarea_viewport") && watched->parent()
            && watched->parent()->objectName() == QLatin1String("list"))
            ms = clock.nsecsElapsed() / 1e6;
        return false;
    }
};

bool ensureDatabase(const QString& db)
{
    if (QFile::exists(db))
        return true;
    const QString appserver = QDir(testsupport::binDir()).filePath(QStringLiteral("appserver"));
    return QProcess::execute(appserver,
                             {QStringLiteral("init"), QStringLiteral("--db"), QStringLiteral("sqlite:") + db,
                              QStringLiteral("--demo"), QStringLiteral("medium")})
        == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // Milliseconds between the painted list and the first key (0: typed at once).
    const int pause = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    const QByteArray env = qgetenv("PC_BENCH_LOOKUP_DB");
    const QString db =
        env.isEmpty() ? QStringLiteral("/tmp/pc_bench_lookup_medium.sqlite") : QString::fromLocal8Bit(env);
    if (!ensureDatabase(db)) {
        std::fprintf(stderr, "cannot build %s\n", qPrintable(db));
        return 1;
    }

    testsupport::AppServerProcess server;
    server.options().dbUrl = QStringLiteral("sqlite:") + db;
    server.options().threads = 2;
    if (!server.start()) {
        std::fprintf(stderr, "appserver: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString ini = QDir(server.tempPath()).filePath(QStringLiteral("hostclient.ini"));
    QFile(ini).open(QIODevice::WriteOnly);
    host::HostWindow window(host::HostSettings::load(
        {QStringLiteral("hostclient"), QStringLiteral("--settings"), ini, QStringLiteral("--modules"),
         QDir(testsupport::binDir()).filePath(QStringLiteral("modules")), QStringLiteral("--server"),
         QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("--db"), server.dbUrl()},
        QProcessEnvironment()));
    fw::setHostServices(&window);
    window.setErrorDisplay(host::HostWindow::ErrorDisplay::Log);
    window.show();
    (void)QTest::qWaitForWindowActive(&window);
    window.loadModules();
    // The first activation offers the filter dialog: closed, the client list stays empty.
    onNextModal(
        [](QWidget* d) { QTest::mouseClick(d->findChild<QToolButton*>("sbtFechar"), Qt::LeftButton); });
    window.openModule(QStringLiteral("pxr05300"));
    QTest::qWait(300);
    auto* screen = window.findChild<fw::TfrmPadraoGrid*>(QStringLiteral("frmProdutoCliente"));
    if (!screen) {
        std::fprintf(stderr, "the screen did not open: %s\n", qPrintable(window.shownErrors().join("; ")));
        return 1;
    }
    QTabBar* tabs = screen->pgcPadrao->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    auto* clients = screen->findChild<fw::DBGrid*>(QStringLiteral("dbgCliProduto"));
    QTest::mouseClick(clients->viewport(), Qt::LeftButton, {}, QPoint(5, 5));

    // A word that narrows step by step: the first letters of a trade name in the middle of the
    // list, typed in lower case.
    const QString word = QStringLiteral("silva");
    std::vector<double> opens, firstKey, nextKeys, backspace;
    int listed = 0, narrowed = 0;
    FirstPaint paint;
    app.installEventFilter(&paint);
    for (int i = 0; i < iterations; ++i) {
        QTest::mouseClick(screen->sbtIncluir, Qt::LeftButton);
        onNextModal([&](QWidget* dialog) {
            auto* list = dialog->findChild<QTableView*>(QStringLiteral("list"));
            auto* search = dialog->findChild<QLineEdit*>(QStringLiteral("search"));
            QTest::qWaitFor([&] { return paint.ms >= 0; }, 2000);
            opens.push_back(paint.ms);
            listed = list->model()->rowCount();
            if (pause > 0)
                QTest::qWait(pause);  // the user reads the list before typing
            for (int k = 0; k < word.size(); ++k) {
                QElapsedTimer t;
                t.start();
                QTest::keyClick(search, word.at(k).toLatin1());
                list->viewport()->repaint();
                (k == 0 ? firstKey : nextKeys).push_back(t.nsecsElapsed() / 1e6);
            }
            narrowed = list->model()->rowCount();
            QElapsedTimer t;
            t.start();
            QTest::keyClick(search, Qt::Key_Backspace);
            list->viewport()->repaint();
            backspace.push_back(t.nsecsElapsed() / 1e6);
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
                if (b->text() == QLatin1String("Cancelar"))
                    b->click();
            }
        });
        paint.ms = -1;
        paint.clock.start();
        QTest::mouseClick(clients->editButton(), Qt::LeftButton);
        QTest::mouseClick(screen->sbtCancelar, Qt::LeftButton);
    }
    app.removeEventFilter(&paint);
    if (!window.shownErrors().isEmpty() || opens.empty()) {
        std::fprintf(stderr, "errors: %s\n", qPrintable(window.shownErrors().join("; ")));
        return 1;
    }
    std::printf(
        "client search dialog over %d active clients; \"%s\" leaves %d; first key %d ms after the paint\n",
        listed, qPrintable(word), narrowed, pause);
    print("open: click to painted list", opens);
    print("first key (whole list scanned)", firstKey);
    print("further keys (narrowing)", nextKeys);
    print("Backspace (widening)", backspace);
    window.shutDownModules();
    return 0;
}
