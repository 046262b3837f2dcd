// The real host client loading real modules: settings precedence, the module lifecycle
// (load entry, language file, entry routine, unload order), broken modules, the general error
// display, and the hostclient executable with --open and --screenshot.

#include "dataset/errors.h"
#include "framework/dtm_db_geral.h"
#include "framework/guard.h"
#include "framework/settings.h"
#include "host/host_settings.h"
#include "host/host_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <functional>
#include <memory>

using host::HostSettings;
using host::HostWindow;
namespace fs = fw::settings;

namespace {

// Accepts every message box that shows while it lives, recording title and text.
class BoxDriver : public QObject {
public:
    struct Box {
        QString title;
        QString text;
    };
    BoxDriver()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.push_back({box->windowTitle(), box->text()});
            box->accept();
        });
        m_timer.start();
    }
    std::vector<Box> boxes;

private:
    QTimer m_timer;
};

QStringList takeLog()
{
    QStringList log = qApp->property("testmodule.log").toStringList();
    qApp->setProperty("testmodule.log", QVariant());
    return log;
}

bool libraryMapped(const QString& path)
{
    void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

// A modules folder holding copies of the named files of the built test modules.
std::unique_ptr<QTemporaryDir> modulesFolder(const QStringList& files)
{
    auto dir = std::make_unique<QTemporaryDir>();
    for (const QString& f : files) {
        const QString from = QDir(QStringLiteral(TESTMODULE_DIR)).filePath(f);
        if (!QFile::copy(from, dir->filePath(f)))
            qFatal("cannot copy %s", qPrintable(from));
    }
    return dir;
}

HostSettings settingsFor(const QStringList& args)
{
    return HostSettings::load(QStringList{QStringLiteral("hostclient")} + args, QProcessEnvironment());
}

// Loads the host's settings from `args` (after the program name), the environment entries
// "NAME=value" of `env` and a settings file in `dir` holding `file`.
HostSettings loadSettings(const QTemporaryDir& dir, const QStringList& args, const QStringList& env,
                          const QString& file)
{
    const QString ini = dir.filePath(QStringLiteral("host.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(ini));
    f.write(file.toUtf8());
    f.close();
    QProcessEnvironment e;
    for (const QString& kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    return HostSettings::load(
        QStringList{QStringLiteral("hostclient"), QStringLiteral("--settings"), ini} + args, e);
}

}  // namespace

class TestHost : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        takeLog();
        qApp->setProperty("testmodule.failIniProc", QVariant());
    }

    void settingsPrecedence_data();
    void settingsPrecedence();
    void malformedSettingsRefused_data();
    void malformedSettingsRefused();
    void databaseUrlRedacted_data();
    void databaseUrlRedacted();

    void modulesLoadTranslateOpenAndUnloadInReverseOrder();
    void brokenModulesReportedOnceAndHostGoesOn();
    void errorDisplayShowsOneBoxPerFailureAndNoneForAbort();
    void databaseOpenedFromSettingOrReportedOnce();
    void executableOpensModuleAndSavesScreenshot();
    void executableReportsUnknownModule();
};

void TestHost::settingsPrecedence_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");  // NAME=VALUE
    QTest::addColumn<QString>("file");     // INI text
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    const QString fileAll =
        QStringLiteral("[server]\nhost=file-host\nport=7001\n[db]\nurl=sqlite:/tmp/"
                       "file.db\n[General]\nfiliproc=F-FILE\nuser=ana\n"
                       "[net]\nreadTimeoutMs=1500\n[mask]\ncnpj=\"00.000.000/0000-00;0;_\"\n");
    const QStringList envAll = {QStringLiteral("PC_SERVER=env-host:7002"),
                                QStringLiteral("PC_DB_URL=sqlite:/tmp/env.db"),
                                QStringLiteral("PC_FILIPROC=F-ENV"), QStringLiteral("PC_USER=bia"),
                                QStringLiteral("PC_READ_TIMEOUT_MS=2500")};
    const QStringList argsAll = {QStringLiteral("--server"),
                                 QStringLiteral("cmd-host:7003"),
                                 QStringLiteral("--db=sqlite:/tmp/cmd.db"),
                                 QStringLiteral("--filiproc"),
                                 QStringLiteral("F-CMD"),
                                 QStringLiteral("--user"),
                                 QStringLiteral("caio")};

    QTest::newRow("file only: host") << QStringList{} << QStringList{} << fileAll << fs::ServerHost
                                     << QVariant(QStringLiteral("file-host"));
    QTest::newRow("file only: port is a number")
        << QStringList{} << QStringList{} << fileAll << fs::ServerPort << QVariant(7001);
    QTest::newRow("file only: mask") << QStringList{} << QStringList{} << fileAll << fs::MaskCnpj
                                     << QVariant(QStringLiteral("00.000.000/0000-00;0;_"));
    QTest::newRow("env over file: host")
        << QStringList{} << envAll << fileAll << fs::ServerHost << QVariant(QStringLiteral("env-host"));
    QTest::newRow("env over file: port")
        << QStringList{} << envAll << fileAll << fs::ServerPort << QVariant(7002);
    QTest::newRow("env over file: db") << QStringList{} << envAll << fileAll << fs::DatabaseUrl
                                       << QVariant(QStringLiteral("sqlite:/tmp/env.db"));
    QTest::newRow("env over file: timeout")
        << QStringList{} << envAll << fileAll << fs::ReadTimeoutMs << QVariant(2500);
    QTest::newRow("cmd over env: host")
        << argsAll << envAll << fileAll << fs::ServerHost << QVariant(QStringLiteral("cmd-host"));
    QTest::newRow("cmd over env: port") << argsAll << envAll << fileAll << fs::ServerPort << QVariant(7003);
    QTest::newRow("cmd over env: db (--opt=value)")
        << argsAll << envAll << fileAll << fs::DatabaseUrl << QVariant(QStringLiteral("sqlite:/tmp/cmd.db"));
    QTest::newRow("cmd over env: filiproc")
        << argsAll << envAll << fileAll << fs::FiliProc << QVariant(QStringLiteral("F-CMD"));
    QTest::newRow("cmd over env: user")
        << argsAll << envAll << fileAll << fs::User << QVariant(QStringLiteral("caio"));
    QTest::newRow("cmd leaves other keys to env")
        << argsAll << envAll << fileAll << fs::ReadTimeoutMs << QVariant(2500);
    QTest::newRow("env leaves other keys to file") << QStringList{} << envAll << fileAll << fs::MaskCnpj
                                                   << QVariant(QStringLiteral("00.000.000/0000-00;0;_"));
    QTest::newRow("unset everywhere")
        << QStringList{} << QStringList{} << QString() << fs::FiliProc << QVariant();
    QTest::newRow("user defaults to the login name")
        << QStringList{} << QStringList{QStringLiteral("USER=dora")} << QString() << fs::User
        << QVariant(QStringLiteral("dora"));
    QTest::newRow("empty filiproc on the command line wins") << QStringList{
        QStringLiteral("--filiproc="),
    } << envAll << fileAll << fs::FiliProc << QVariant(QString(""));
}

void TestHost::settingsPrecedence()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    QTemporaryDir dir;
    const HostSettings s = loadSettings(dir, args, env, file);
    const QVariant got = s.value(key);
    QCOMPARE(got.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(got.toString(), expected.toString());
        QCOMPARE(got.typeId(), expected.typeId());
    }
}

void TestHost::malformedSettingsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("messagePart");

    QTest::newRow("server without port")
        << QStringList{QStringLiteral("--server"), QStringLiteral("localhost")} << QStringList{} << QString()
        << "Endereço do servidor inválido";
    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("--server=h:abc")} << QStringList{} << QString() << "Valor inválido";
    QTest::newRow("port out of range")
        << QStringList{QStringLiteral("--server=h:70000")} << QStringList{} << QString() << "de 1 a 65535";
    QTest::newRow("env server with a path")
        << QStringList{} << QStringList{QStringLiteral("PC_SERVER=h/x:80")} << QString() << "PC_SERVER";
    QTest::newRow("file port not a number")
        << QStringList{} << QStringList{} << QStringLiteral("[server]\nport=oito\n") << "server/port";
    QTest::newRow("env timeout negative")
        << QStringList{} << QStringList{QStringLiteral("PC_CONNECT_TIMEOUT_MS=-5")} << QString()
        << "PC_CONNECT_TIMEOUT_MS";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--senha=x")} << QStringList{} << QString()
                                    << "Opção desconhecida: --senha";
    QTest::newRow("option without value")
        << QStringList{QStringLiteral("--db")} << QStringList{} << QString() << "precisa de um valor";
    QTest::newRow("stray argument") << QStringList{QStringLiteral("pxr05300")} << QStringList{} << QString()
                                    << "Argumento inesperado";
}

void TestHost::malformedSettingsRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(QString, file);
    QFETCH(QString, messagePart);

    QTemporaryDir dir;
    try {
        loadSettings(dir, args, env, file);
        QFAIL("malformed setting accepted");
    } catch (const host::SettingsError& err) {
        QVERIFY2(QString::fromUtf8(err.what()).contains(messagePart), err.what());
    }
}

void TestHost::databaseUrlRedacted_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sqlite unchanged") << "sqlite:/var/db/pc.sqlite"
                                      << "sqlite:/var/db/pc.sqlite";
    QTest::newRow("user and password") << "postgresql://pc:s3gr3do@db.local:5432/pc"
                                       << "postgresql://pc:***@db.local:5432/pc";
    QTest::newRow("user only") << "postgresql://pc@db.local/pc"
                               << "postgresql://pc@db.local/pc";
    QTest::newRow("password in the query") << "postgresql://db/pc?user=pc&password=s3gr3do&sslmode=require"
                                           << "postgresql://db/pc?user=pc&password=***&sslmode=require";
    QTest::newRow("key-value form") << "host=db password='a b' dbname=pc"
                                    << "host=db password=*** dbname=pc";
}

void TestHost::databaseUrlRedacted()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(host::redactDatabaseUrl(url), expected);
}

void TestHost::modulesLoadTranslateOpenAndUnloadInReverseOrder()
{
    auto dir = modulesFolder({QStringLiteral("libtestmodule_a.so"), QStringLiteral("testmodule_a.qm"),
                              QStringLiteral("libtestmodule_b.so")});
    const QString libA = dir->filePath(QStringLiteral("libtestmodule_a.so"));
    const QString libB = dir->filePath(QStringLiteral("libtestmodule_b.so"));
    BoxDriver boxes;
    {
        HostWindow w(settingsFor({QStringLiteral("--modules"), dir->path(), QStringLiteral("--db"),
                                  QStringLiteral("postgresql://pc:s3gr3do@db/pc")}));
        fw::setHostServices(&w);
        w.show();
        w.loadModules();

        QCOMPARE(w.shownErrors(), QStringList());
        QCOMPARE(takeLog(),
                 (QStringList{QStringLiteral("testmodule_a:load:translated"),
                              QStringLiteral("testmodule_b:load:untranslated")}));
        const QList<QAction*> actions = w.modulesMenu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Módulo de teste testmodule_a"));
        QVERIFY(libraryMapped(libA));

        // The entry routine runs on each pick; the screen opens once, as a child window,
        // with the texts of the module's language file.
        actions.at(0)->trigger();
        QVERIFY(w.openModule(QStringLiteral("TESTMODULE_A")));
        QCOMPARE(w.mdiArea()->subWindowList().size(), 1);
        QMdiSubWindow* sub = w.mdiArea()->subWindowList().at(0);
        QCOMPARE(sub->windowTitle(), QStringLiteral("Tela de teste"));
        QVERIFY(sub->widget()->isVisible());
        QCOMPARE(qobject_cast<QLabel*>(sub->widget())->text(), QStringLiteral("Olá"));

        // Closing the screen's frame hides it; picking the module again brings it back.
        sub->close();
        QVERIFY(!sub->isVisible());
        QVERIFY(w.openModule(QStringLiteral("testmodule_a")));
        QCOMPARE(w.mdiArea()->subWindowList().size(), 1);
        QVERIFY(sub->isVisible());
        QCOMPARE(w.mdiArea()->activeSubWindow(), sub);

        // The module without a language file keeps its own texts.
        QVERIFY(w.openModule(QStringLiteral("testmodule_b")));
        QCOMPARE(w.mdiArea()->subWindowList().size(), 2);
        QCOMPARE(w.mdiArea()->activeSubWindow()->windowTitle(), QStringLiteral("Test screen"));
        QCOMPARE(takeLog(),
                 (QStringList{QStringLiteral("testmodule_a:iniproc:Tela de teste"),
                              QStringLiteral("testmodule_a:iniproc:Tela de teste"),
                              QStringLiteral("testmodule_a:iniproc:Tela de teste"),
                              QStringLiteral("testmodule_b:iniproc:Test screen")}));

        // The window menu lists both screens; the status bar names the database without its password.
        emit w.windowMenu()->aboutToShow();
        QStringList texts;
        for (QAction* a : w.windowMenu()->actions())
            texts << a->text();
        QVERIFY2(texts.filter(QStringLiteral("Tela de teste")).size() == 1,
                 qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(texts.filter(QStringLiteral("Test screen")).size() == 1);
        auto* status = w.findChild<QLabel*>(QStringLiteral("lblStatus"));
        QVERIFY(status);
        QVERIFY(status->text().contains(QStringLiteral("postgresql://pc:***@db/pc")));
        QVERIFY(!status->text().contains(QStringLiteral("s3gr3do")));

        QVERIFY(!w.openModule(QStringLiteral("pxr99999")));
        w.shutDownModules();
        // Windows go first, while the code is loaded; then the unload entries, last loaded first.
        // The windows a module left without a parent go after its unload entry, before its library.
        QStringList log = takeLog();
        QCOMPARE(log.mid(0, 2),
                 (QStringList{QStringLiteral("testmodule_b:unload:screen-gone"),
                              QStringLiteral("testmodule_a:unload:screen-gone")}));
        log = log.mid(2);
        log.sort();
        QCOMPARE(log,
                 (QStringList{QStringLiteral("testmodule_a:leftover-destroyed"),
                              QStringLiteral("testmodule_b:leftover-destroyed")}));
        QVERIFY(w.mdiArea()->subWindowList().isEmpty());
        QVERIFY(!libraryMapped(libA));
        QVERIFY(!libraryMapped(libB));
        fw::setHostServices(nullptr);
    }
    QVERIFY(boxes.boxes.empty());
    // The language file went with its module.
    QCOMPARE(QCoreApplication::translate("testmodule_a", "Test screen"), QStringLiteral("Test screen"));
}

void TestHost::brokenModulesReportedOnceAndHostGoesOn()
{
    auto dir =
        modulesFolder({QStringLiteral("libtestmodule_a.so"), QStringLiteral("libtestmodule_failload.so"),
                       QStringLiteral("libtestmodule_noentry.so")});
    QFile junk(dir->filePath(QStringLiteral("libjunk.so")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("isto não é uma biblioteca\n");
    junk.close();
    QFile notes(dir->filePath(QStringLiteral("LEIAME.txt")));  // not named like a library: not a module
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    BoxDriver boxes;
    HostWindow w(settingsFor({QStringLiteral("--modules"), dir->path()}));
    fw::setHostServices(&w);
    w.show();
    w.loadModules();
    w.loadModules();  // a second call loads and reports nothing again

    QCOMPARE(boxes.boxes.size(), size_t(3));
    QCOMPARE(w.shownErrors().size(), 3);
    const QStringList errors = w.shownErrors();
    QCOMPARE(errors.filter(QStringLiteral("libjunk.so")).size(), 1);
    QCOMPARE(errors.filter(QStringLiteral("libtestmodule_noentry.so")).size(), 1);
    QCOMPARE(errors.filter(QStringLiteral("libtestmodule_failload.so")).size(), 1);
    QVERIFY(
        errors.filter(QStringLiteral("libtestmodule_noentry.so")).at(0).contains(QStringLiteral("IniProc")));
    QVERIFY(errors.filter(QStringLiteral("libtestmodule_failload.so"))
                .at(0)
                .contains(QStringLiteral("recurso obrigatório ausente")));
    for (const auto& b : boxes.boxes)
        QCOMPARE(b.title, HostWindow::hostCaption());

    // The good module is there and works; the refused ones are listed, disabled, and unloaded.
    QCOMPARE(w.modules().modules().size(), size_t(1));
    int disabled = 0;
    for (QAction* a : w.modulesMenu()->actions())
        disabled += (!a->isSeparator() && !a->isEnabled()) ? 1 : 0;
    QCOMPARE(disabled, 3);
    QVERIFY(!libraryMapped(dir->filePath(QStringLiteral("libtestmodule_noentry.so"))));
    QVERIFY(!libraryMapped(dir->filePath(QStringLiteral("libtestmodule_failload.so"))));
    QVERIFY(w.openModule(QStringLiteral("testmodule_a")));
    QCOMPARE(w.mdiArea()->subWindowList().size(), 1);
    w.shutDownModules();
    // The refused module's unload entry never runs.
    QCOMPARE(takeLog().filter(QStringLiteral("unload")),
             QStringList{QStringLiteral("testmodule_a:unload:screen-gone")});
    fw::setHostServices(nullptr);
}

void TestHost::errorDisplayShowsOneBoxPerFailureAndNoneForAbort()
{
    auto dir = modulesFolder({QStringLiteral("libtestmodule_b.so")});
    BoxDriver boxes;
    HostWindow w(settingsFor({QStringLiteral("--modules"), dir->path()}));
    fw::setHostServices(&w);
    w.show();
    w.loadModules();
    QSignalSpy spy(&w, &HostWindow::errorShown);

    fw::guarded([] { throw ds::Error("O cliente informado não está cadastrado."); });
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes.at(0).title, QStringLiteral("Cliente de Aplicação"));
    QCOMPARE(boxes.boxes.at(0).text, QStringLiteral("O cliente informado não está cadastrado."));

    fw::guarded([] { throw ds::Abort(); });
    QCOMPARE(boxes.boxes.size(), size_t(1));

    // A failing entry routine: one box, no screen, no busy cursor left behind.
    qApp->setProperty("testmodule.failIniProc", true);
    QVERIFY(w.openModule(QStringLiteral("testmodule_b")));
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(boxes.boxes.size(), size_t(2));
    QCOMPARE(boxes.boxes.at(1).text, QStringLiteral("Falha ao abrir a tela de teste."));
    QVERIFY(w.mdiArea()->subWindowList().isEmpty());
    QCOMPARE(spy.size(), 2);

    // The next pick tries again and opens the screen.
    qApp->setProperty("testmodule.failIniProc", false);
    QVERIFY(w.openModule(QStringLiteral("testmodule_b")));
    QCOMPARE(w.mdiArea()->subWindowList().size(), 1);
    QCOMPARE(boxes.boxes.size(), size_t(2));

    // In the unattended mode a failure is logged and shows no box.
    w.setErrorDisplay(HostWindow::ErrorDisplay::Log);
    fw::guarded([] { throw ds::Error("falha registrada"); });
    QCOMPARE(boxes.boxes.size(), size_t(2));
    QCOMPARE(w.shownErrors().last(), QStringLiteral("falha registrada"));
    w.shutDownModules();
    fw::setHostServices(nullptr);
}

void TestHost::databaseOpenedFromSettingOrReportedOnce()
{
    QTemporaryDir dir;
    {
        BoxDriver boxes;
        HostWindow w(settingsFor({QStringLiteral("--modules"), dir.path(), QStringLiteral("--db"),
                                  QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("geral.sqlite"))}));
        fw::setHostServices(&w);
        w.openDatabase();
        QVERIFY(boxes.boxes.empty());
        QVERIFY(fw::dtmDBGeral().connected());
        QCOMPARE(fw::dtmDBGeral().session().queryValue("SELECT 40 + 2").value_or(""), std::string("42"));
        w.shutDownModules();
        QVERIFY(!fw::dtmDBGeral().connected());
        fw::setHostServices(nullptr);
    }
    {
        BoxDriver boxes;
        HostWindow w(
            settingsFor({QStringLiteral("--modules"), dir.path(), QStringLiteral("--db"),
                         QStringLiteral("postgresql://pc:s3gr3do@127.0.0.1:1/pc?connect_timeout=2")}));
        fw::setHostServices(&w);
        w.openDatabase();
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY(!boxes.boxes.at(0).text.isEmpty());
        QVERIFY2(!boxes.boxes.at(0).text.contains(QStringLiteral("s3gr3do")),
                 qPrintable(boxes.boxes.at(0).text));
        QVERIFY(!fw::dtmDBGeral().connected());
        fw::setHostServices(nullptr);
    }
}

void TestHost::executableOpensModuleAndSavesScreenshot()
{
    auto dir = modulesFolder({QStringLiteral("libtestmodule_a.so"), QStringLiteral("testmodule_a.qm")});
    const QString png = dir->filePath(QStringLiteral("tela.png"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PC_SETTINGS"), dir->filePath(QStringLiteral("none.ini")));
    QFile(dir->filePath(QStringLiteral("none.ini"))).open(QIODevice::WriteOnly);
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("PC_BIN_DIR") + QStringLiteral("/hostclient"),
            {QStringLiteral("--modules"), dir->path(), QStringLiteral("--open"),
             QStringLiteral("testmodule_a"), QStringLiteral("--screenshot"), png, QStringLiteral("--server"),
             QStringLiteral("127.0.0.1:1")});
    QVERIFY(p.waitForFinished(20000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             p.readAllStandardError().constData());
    const QImage img(png);
    QVERIFY(!img.isNull());
    QVERIFY(img.width() >= 400 && img.height() >= 300);
}

void TestHost::executableReportsUnknownModule()
{
    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("none.ini"))).open(QIODevice::WriteOnly);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("PC_BIN_DIR") + QStringLiteral("/hostclient"),
            {QStringLiteral("--settings"), dir.filePath(QStringLiteral("none.ini")),
             QStringLiteral("--modules"), dir.path(), QStringLiteral("--open"), QStringLiteral("pxr99999"),
             QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("x.png"))});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(p.readAllStandardError())
                .contains(QStringLiteral("Módulo não encontrado: pxr99999")));

    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(qEnvironmentVariable("PC_BIN_DIR") + QStringLiteral("/hostclient"),
              {QStringLiteral("--server"), QStringLiteral("semporta")});
    QVERIFY(bad.waitForFinished(20000));
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(bad.readAllStandardError())
                .contains(QStringLiteral("Endereço do servidor inválido")));
}

QTEST_MAIN(TestHost)
#include "tst_host.moc"
