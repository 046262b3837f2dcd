// Posting a new association on the screen "Produto por Cliente" until the reloaded list is shown:
// the real host and module offscreen, against a real appserver on the medium demo database
// (SQLite, WAL, full synchronous commits). One measured step is the save command on a new product
// row whose code was typed: the entry check (GetPesqProduto, GetVCdCliProduto), the save
// (SetProdutoClie), the reload (GetProdutoClie) and the grid's repaint. Each association is
// deleted again through the screen (not measured), so every step starts from the same list.
// Floor, measured in the same run: four raw keep-alive round trips of GetVCdCliProduto (the calls
// the step makes, without the store's commit). Goal: median under 5 ms.
//
//   bench_assoc_post [iterations]     (default 300)
//   PC_BENCH_RPC_DB  SQLite file of the medium demo data (default /tmp/pc_bench_rpc_medium.sqlite),
//                    built once and copied for this run (the run writes)
//
// Run it pinned for comparable figures, e.g. "taskset -c 2-5 bench_assoc_post".

#include "../server/rpc_latency_common.h"

#include "dataset/recordset.h"
#include "framework/dbgrid.h"
#include "framework/frm_padrao_grid.h"
#include "framework/host_services.h"
#include "framework/routines.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/module_loader.h"
#include "wire/rpc.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QTimer>
#include <QToolButton>

namespace {

using rpcbench::Clock;

const std::string kObject = "PXR05300.rdmProdutoCliente";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v)
{
    std::printf("%-34s median %7.3f ms   p10 %7.3f   p90 %7.3f   min %7.3f   max %7.3f   (n=%zu)\n", what,
                rpcbench::percentile(v, 0.5), rpcbench::percentile(v, 0.1), rpcbench::percentile(v, 0.9),
                rpcbench::percentile(v, 0.0), rpcbench::percentile(v, 1.0), v.size());
}

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "bench_assoc_post: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // A copy of the medium demo database of its own.
    const std::string source = rpcbench::mediumDatabase().substr(7);
    const std::string file = "/tmp/pc_bench_assoc_" + std::to_string(getpid()) + ".sqlite";
    std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
    const std::string dbUrl = "sqlite:" + file;

    // An active client and a product it does not have.
    std::string cdCliente, cdArvProd;
    {
        auto db = db::Session::open(dbUrl);
        cdCliente = db->queryValue("SELECT MIN(CDCLIENTE) FROM CLIENTE WHERE IDCLIEATIV <> 'N'").value_or("");
        cdArvProd = db->queryValue("SELECT MIN(P.CDARVPROD) FROM PRODUTO P WHERE NOT EXISTS (SELECT 1 FROM "
                                   "PRODUTOCLIENTE A WHERE A.CDPRODUTO = P.CDPRODUTO AND A.CDCLIENTE = :c)",
                                   {{"c", cdCliente}})
                        .value_or("");
        if (cdCliente.empty() || cdArvProd.empty())
            fail("no client and free product in the demo data");
    }

    {
        rpcbench::Server server(dbUrl, 2, {});
        const QString modules = QString::fromStdString(rpcbench::binDir() + "/modules");
        const QString settingsFile = QString::fromStdString(file + ".ini");
        std::fclose(std::fopen((file + ".ini").c_str(), "w"));  // an empty settings file of its own
        const host::HostSettings settings = host::HostSettings::load(
            {QStringLiteral("hostclient"), QStringLiteral("--settings"), settingsFile,
             QStringLiteral("--modules"), modules, QStringLiteral("--server"),
             QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("--db"),
             QString::fromStdString(dbUrl)},
            QProcessEnvironment());
        host::HostWindow window(settings);
        fw::setHostServices(&window);
        fw::setHostServices(&window);
        window.setErrorDisplay(host::HostWindow::ErrorDisplay::Log);
        window.show();
        window.activateWindow();
        window.loadModules();
        // The screen's first activation offers the filter dialog: closed, the client list stays
        // empty (the step below fills it).
        QTimer filterWatch;
        filterWatch.setInterval(5);
        bool closing = false;
        QObject::connect(&filterWatch, &QTimer::timeout, [&filterWatch, &closing] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == QLatin1String("frmFilProdClie")
                && modal == QApplication::activeWindow()) {
                if (auto* close = modal->findChild<QToolButton*>(QStringLiteral("sbtFechar"))) {
                    closing = true;
                    close->click();
                }
            } else if (closing && !modal) {
                filterWatch.stop();
            }
        });
        filterWatch.start();
        if (!window.openModule(QStringLiteral("pxr05300")))
            fail("the module did not open its screen");
        host::LoadedModule* module = window.modules().find(QStringLiteral("pxr05300"));
        auto* ref = reinterpret_cast<QObject* const*>(module->library->resolve("frmProdutoCliente"));
        auto* screen = ref ? qobject_cast<fw::TfrmPadraoGrid*>(*ref) : nullptr;
        if (!screen)
            fail("no screen");
        // Until the filter dialog has come and gone, then what the screen queued after it.
        QElapsedTimer wait;
        wait.start();
        while (filterWatch.isActive() && wait.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();

        // The client list: that one client, as the filter gives it.
        rpcbench::Client rpc(server.port());
        std::string body;
        const std::string filtro =
            "[\"'" + cdCliente + "'\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",null,null]";
        if (rpc.roundTrip(rpcbench::postRequest(kObject, "GetAplicaFiltro", filtro), &body) != 200)
            fail("GetAplicaFiltro failed: " + body);
        auto* clients = screen->findChild<fw::DBGrid*>(QStringLiteral("dbgPadrao"));
        clients->dataSet()->setData(fw::CheckResultServ(wire::decodeReply(body), true, 0));
        auto* grid = screen->findChild<fw::DBGrid*>(QStringLiteral("dbgProdutoClie"));
        ds::RecordSet* set = grid->dataSet();
        grid->setFocus(Qt::OtherFocusReason);
        wait.restart();
        do
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        while (!grid->hasFocus() && wait.elapsed() < 30000);
        const int listed = set->recordCount();

        std::vector<double> post;
        post.reserve(static_cast<std::size_t>(iterations));
        for (int i = 0; i < iterations + iterations / 10; ++i) {
            screen->mnuIncluir->trigger();
            if (set->state() != ds::RecordSet::State::Insert || !grid->startEdit())
                fail("the insert command did not start a row");
            grid->cellEditor()->setText(QString::fromStdString(cdArvProd));
            const auto t0 = Clock::now();
            screen->mnuGravar->trigger();
            grid->viewport()->repaint();
            const auto t1 = Clock::now();
            if (!window.shownErrors().isEmpty())
                fail(window.shownErrors().join(QLatin1Char('\n')).toStdString());
            if (set->state() != ds::RecordSet::State::Browse || set->recordCount() != listed + 1
                || set->changeCount() != 0)
                fail("the post did not leave the reloaded list");
            if (i >= iterations / 10)
                post.push_back(ms(t1 - t0));
            // Back to the list as it was: the new association deleted through the screen.
            const int col = set->fieldByName("CDARVPROD").index();
            for (int r = 0; r < set->recordCount(); ++r) {
                if (set->valueAt(r, col) == cdArvProd) {
                    set->moveTo(r);
                    set->remove();
                    break;
                }
            }
            if (set->recordCount() != listed || !window.shownErrors().isEmpty())
                fail("the delete did not restore the list");
        }

        // Floor: four raw round trips of a point query, as many calls as the step makes.
        const std::string cdProduto =
            db::Session::open(dbUrl)
                ->queryValue("SELECT CDPRODUTO FROM PRODUTO WHERE CDARVPROD = :a", {{"a", cdArvProd}})
                .value_or("");
        const std::string request = rpcbench::postRequest(kObject, "GetVCdCliProduto",
                                                          "[\"" + cdCliente + "\",\"" + cdProduto + "\"]");
        std::vector<double> floor;
        for (int i = 0; i < iterations + iterations / 10; ++i) {
            const auto t0 = Clock::now();
            for (int k = 0; k < 4; ++k)
                rpc.roundTrip(request);
            if (i >= iterations / 10)
                floor.push_back(ms(Clock::now() - t0));
        }

        std::printf("client %s, product %s, %d products listed\n", cdCliente.c_str(), cdArvProd.c_str(),
                    listed);
        report("post until the list is shown", post);
        report("floor: 4 raw point round trips", floor);
        std::printf("ratio of medians %.2f; goal: median under 5 ms: %s\n",
                    rpcbench::percentile(post, 0.5) / rpcbench::percentile(floor, 0.5),
                    rpcbench::percentile(post, 0.5) < 5.0 ? "met" : "NOT met");
        window.shutDownModules();
        fw::setHostServices(nullptr);
    }
    for (const char* suffix : {"", "-wal", "-shm", ".ini"})
        std::filesystem::remove(file + suffix);
    return 0;
}
