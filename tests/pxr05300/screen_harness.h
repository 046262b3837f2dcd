#pragma once
// The test bench of the module's screens: a real appserver on a fresh SQLite file with a small
// fixture, the real host window (settings pointing at that server, errors logged instead of
// shown in message boxes) and the real module loaded from the build's modules folder.
//
// The filter dialog "Filtro de Produto por Cliente" opens by itself on the screen's first
// activation (and whenever the screen is activated with its filter command off). While the host
// runs, the harness answers it as a user would, by the answer set with setFilterAnswer: by
// default every criterion at Todos, no dates, "Confirmar", which loads every active client. A
// test that drives the dialog itself sets FilterAnswer::None.
//
// Fixture (active clients ordered by trade name; products by code):
//   C1 "Alfa Comércio"  J 11222333000181   products P1 "100 Parafuso", P2 "200 Porca"
//   C2 "Beta Serviços"  J 22333444000150   product  P3 "300 Arruela"
//   C3 "Gama Pessoa"    F 12345678909      no product
//   C9 "Inativo Ltda"   inactive (never listed)

#include "framework/frm_padrao_grid.h"
#include "framework/host_services.h"
#include "host/host_window.h"
#include "support/appserver_process.h"
#include "support/pg_scratch.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace testpxr {

QString fixtureSql();

// The values of `field` in every row of `set`, joined by commas ("<closed>" for a closed set).
QString column(ds::RecordSet* set, const char* field);

// Forwards to the host window but lets a test change settings while the host runs.
class SettingsOverride : public fw::HostServices {
public:
    explicit SettingsOverride(fw::HostServices* inner) : m_inner(inner) {}
    QWidget* mainWindow() const override { return m_inner->mainWindow(); }
    void showError(const QString& text) override { m_inner->showError(text); }
    QVariant setting(const QString& key) const override;
    void showChildWindow(QWidget* window) override { m_inner->showChildWindow(window); }
    void set(const QString& key, const QVariant& value) { m_values.insert(key, value); }
    // Makes every read of `key` throw ds::Error(`message`), as a host whose settings store
    // cannot be read does; unset() ends it.
    void failOn(const QString& key, const QString& message) { m_failures.insert(key, message); }
    void unset(const QString& key)
    {
        m_values.remove(key);
        m_failures.remove(key);
    }

    // What showed while the server's host was last read (just before a connection opens): the
    // application's cursor override (Qt::ArrowCursor for none) and the kind of a visible
    // progress animation over the main window (-1 for none).
    struct AtConnect {
        Qt::CursorShape cursor = Qt::ArrowCursor;
        int aviKind = -1;
    };
    AtConnect atConnect() const { return m_atConnect; }
    // The same for every read so far, in order.
    QList<AtConnect> connects() const { return m_connects; }

private:
    fw::HostServices* m_inner;
    QHash<QString, QVariant> m_values;
    QHash<QString, QString> m_failures;
    mutable AtConnect m_atConnect;
    mutable QList<AtConnect> m_connects;
};

// What the harness does when the filter dialog opens.
enum class FilterAnswer {
    ConfirmAll,  // every criterion at Todos, no dates, then "Confirmar"
    Cancel,      // "Fechar"
    None,        // nothing: the test drives the dialog
};

// Records every showing of the progress animation over the main window, as "kind:text" (a
// save's animation lasts a loopback call, far too short to be seen by polling), and counts the
// showings of the filter dialog (on a loaded machine it can close and open again between two
// polls of the harness, which must still tell the two showings apart).
class AviLog : public QObject {
public:
    AviLog();
    ~AviLog() override;
    QStringList shown;
    int filterShows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class Harness {
public:
    // Starts the server on `fixture` followed by `moreSql`, on a fresh SQLite file or (backend
    // "postgresql") a fresh PostgreSQL database; false with `error` set on failure ("skip:..."
    // when that database is not available here).
    bool startServer(QString* error, const QString& moreSql = {},
                     const QString& backend = QStringLiteral("sqlite"),
                     const QString& fixture = fixtureSql());
    // The URL the host's database module (dtmDBGeral, the screens' direct SQL) opens, given to
    // the host as --db; empty (the default): the server's own database. Set before startHost.
    void setDesktopDbUrl(const QString& url) { m_desktopDbUrl = url; }
    // Creates the host window for the running server and loads the modules (call once).
    bool startHost(QString* error);
    // startServer() on the fixture, startHost(), then openScreen() with the filter dialog
    // confirmed at Todos (every active client listed); afterwards the dialog is left to the test
    // (FilterAnswer::None). False with `error` set when a step failed.
    bool startWithScreen(QString* error);
    void stopHost();  // shuts the modules down and destroys the host window
    ~Harness();

    testsupport::AppServerProcess& server() { return m_server; }
    host::HostWindow* window() const { return m_window.get(); }
    SettingsOverride* settings() const { return m_override.get(); }
    host::LoadedModule* module() const;

    // Runs IniProc through the host, as the menu does, and waits until the screen has the focus
    // (the filter dialog, when it opens, answered as setFilterAnswer says).
    void openScreen();
    void setFilterAnswer(FilterAnswer answer) { m_filterAnswer = answer; }
    // How many times the harness answered the filter dialog.
    int filterAnswers() const { return m_filterAnswers; }
    fw::TfrmPadraoGrid* screen() const;  // the module's frmProdutoCliente (may be null)
    bool screenCreated() const;          // the module's boStCriado

    template <class T>
    T* child(const char* name) const
    {
        return screen() ? screen()->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    fw::DBGrid* grid(const char* name) const { return child<fw::DBGrid>(name); }
    ds::RecordSet* set(const char* gridName) const;

    // Loads the client list directly with the server's answer for no restriction, as confirming
    // the filter dialog at "Todos" does, or for the arguments of GetAplicaFiltro `filter` (the
    // nine lists, then the two dates) when given.
    bool fillClients(QString* error, const QJsonArray& filter = {});

    // Opens the screen with the client list loaded (fillClients), shows `page` (0 "Produto por
    // Cliente", 1 "Cliente por Produto"), clicks row `masterRow` of its master grid and then the
    // name column of the detail grid, and forgets the animations seen so far. False when a step
    // failed or an error was shown.
    bool openOn(int page, int masterRow);

    // Requests of the server so far: object opens (GET) or calls of `method` (POST).
    int opens() const;
    int calls(const QString& method) const;
    // The associations stored in the server's database, "client/product" in key order, read
    // directly from the database.
    QString storedPairs() const;
    // Runs `sql` on the server's database directly (as another user of it would).
    void execute(const QString& sql) const;
    // Showings of the progress animation since the host started.
    const QStringList& avis() const { return m_avis.shown; }
    void clearAvis() { m_avis.shown.clear(); }

    // Real user moves: a click on a cell (focus and current row) and on a page tab.
    void clickCell(fw::DBGrid* grid, int row, int col = 0) const;
    void clickTab(int index) const;

private:
    void answerFilterDialog();

    testsupport::ScratchPgDatabase m_pg;  // declared first: dropped after the server stopped
    testsupport::AppServerProcess m_server;
    AviLog m_avis;
    QTimer m_filterWatch;
    FilterAnswer m_filterAnswer = FilterAnswer::ConfirmAll;
    int m_filterAnswers = 0;
    int m_filterAnsweredShow = 0;  // the showing of the filter dialog (AviLog::filterShows) last answered
    QString m_desktopDbUrl;
    std::unique_ptr<host::HostWindow> m_window;
    std::unique_ptr<SettingsOverride> m_override;
};

}  // namespace testpxr
