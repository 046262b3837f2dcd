#pragma once
// Shared fixture of the storage tests: one real appserver per database kind, started on first
// use, and a direct session on the same database to reload the fixture data and look at the
// tables. SQLite uses a fresh file; PostgreSQL a database of its own, created through the server
// named by PC_PG_URL and dropped at the end. Without PC_PG_URL the PostgreSQL rows are skipped,
// except under CI=true, where they fail.

#include "db/database.h"
#include "support/appserver_process.h"
#include "support/pg_scratch.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

// Packets the storage tests send, laid out as the desktop's record sets write them.
namespace storagetest {

inline QJsonObject field(const char* name, int size)
{
    return QJsonObject{{"name", name}, {"type", "string"}, {"size", size}};
}

// A packet of one column `name` holding `values`.
inline QJsonObject column(const char* name, const QStringList& values)
{
    QJsonArray rows;
    for (const auto& v : values)
        rows.append(QJsonArray{v});
    return QJsonObject{{"fields", QJsonArray{field(name, 30)}}, {"rows", rows}};
}

// A change log of cdsProdutoClie (CDARVPROD, NMPRODUTO, CDPRODUTO, CDCLIENTE): op, client,
// product each.
inline QJsonObject produtoClieDelta(const QList<QStringList>& changes)
{
    QJsonArray list;
    for (const auto& c : changes)
        list.append(QJsonObject{{"op", c.value(0)}, {"row", QJsonArray{"", "", c.value(2), c.value(1)}}});
    return QJsonObject{{"fields",
                        QJsonArray{field("CDARVPROD", 20), field("NMPRODUTO", 50), field("CDPRODUTO", 10),
                                   field("CDCLIENTE", 21)}},
                       {"changes", list}};
}

// The status of POST `path` (a method's route) with the call's arguments `args` on `conn`.
inline int postArgs(testsupport::HttpConnection& conn, const QByteArray& path, const QJsonArray& args)
{
    return conn
        .request("POST", path, QJsonDocument(args).toJson(QJsonDocument::Compact),
                 {{"Content-Type", "application/json"}})
        .status;
}

// Runs work(i, connection) for each i below n on a thread of its own, each with a keep-alive
// connection of its own to `port`, all starting together once every connection is made;
// returns when all are done.
template <class Work>
void onConnectionsAtOnce(quint16 port, int n, Work work)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            testsupport::HttpConnection conn("127.0.0.1", port, 30000);
            ++ready;
            while (ready.load() < n)
                std::this_thread::yield();
            work(i, conn);
        });
    }
    for (auto& t : threads)
        t.join();
}

}  // namespace storagetest

struct StorageBackend {
    QString kind;
    QString pgDatabase;  // PostgreSQL: the database created for this process
    std::unique_ptr<testsupport::AppServerProcess> server;
    std::unique_ptr<db::Session> session;

    // First column of the first row, as text.
    QString scalar(const char* sql)
    {
        return QString::fromStdString(session->queryValue(sql).value_or("<none>"));
    }
    // Clients whose kept number of products (QTPRODUTOS, kept on SQLite only) differs from their
    // stored associations, "client:kept/stored" each in code order; empty when every count holds
    // and on PostgreSQL.
    QString wrongCounts()
    {
        if (session->kind() != db::Kind::SQLite)
            return {};
        auto t = session->queryTable(
            "SELECT C.CDCLIENTE, C.QTPRODUTOS, (SELECT COUNT(*) FROM PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = "
            "C.CDCLIENTE) FROM CLIENTE C WHERE C.QTPRODUTOS <> (SELECT COUNT(*) FROM PRODUTOCLIENTE PC WHERE "
            "PC.CDCLIENTE = C.CDCLIENTE) ORDER BY C.CDCLIENTE");
        QStringList out;
        for (std::size_t r = 0; r < t.rowCount(); ++r)
            out << QString::fromStdString(std::string(t.at(r, 0)) + ":" + std::string(t.at(r, 1)) + "/"
                                          + std::string(t.at(r, 2)));
        return out.join(' ');
    }
    // Every stored association, "client/product" in key order.
    QString associations()
    {
        auto t = session->queryTable(
            "SELECT CDCLIENTE, CDPRODUTO FROM PRODUTOCLIENTE ORDER BY CDCLIENTE, CDPRODUTO");
        QStringList out;
        for (std::size_t r = 0; r < t.rowCount(); ++r)
            out << QString::fromStdString(std::string(t.at(r, 0)) + "/" + std::string(t.at(r, 1)));
        return out.join(' ');
    }
};

class StorageBackends {
public:
    static void addGlobalRows()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    static QByteArray fixture(const QString& name)
    {
        QFile f(QStringLiteral(PC_SERVER_FIXTURES "/storage/") + name);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("fixture %s missing", qPrintable(f.fileName()));
        return f.readAll();
    }

    // A PostgreSQL URL naming database `name` on the server of `url`.
    static QString withDatabase(const QString& url, const QString& name)
    {
        return testsupport::withDatabase(url, name);
    }

    // The backend of `kind`, running, with the fixture data freshly loaded; nullptr with the
    // reason in *why ("skip:..." when the test is to be skipped) otherwise.
    StorageBackend* prepare(const QString& kind, QString* why, const QString& fixtureName = "base.sql")
    {
        auto& slot = m_backends[kind];
        const QByteArray data = fixture(fixtureName);
        if (!slot) {
            auto b = std::make_unique<StorageBackend>();
            b->kind = kind;
            testsupport::AppServerProcess::Options o;
            o.threads = 8;
            o.fixtureSql = QString::fromUtf8(data);
            if (kind == "postgresql") {
                const QString admin = qEnvironmentVariable("PC_PG_URL");
                if (admin.isEmpty()) {
                    *why = qEnvironmentVariable("CI") == "true"
                        ? QStringLiteral("PC_PG_URL is not set (required under CI)")
                        : QStringLiteral("skip:PC_PG_URL is not set");
                    return nullptr;
                }
                b->pgDatabase = QStringLiteral("pc_storage_%1_%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QDateTime::currentMSecsSinceEpoch() % 1000000);
                try {
                    auto s = db::Session::open(admin.toStdString());
                    s->execute("CREATE DATABASE " + b->pgDatabase.toStdString());
                } catch (const std::exception& e) {
                    *why = QStringLiteral("cannot create the test database: ") + e.what();
                    return nullptr;
                }
                m_pgAdmin = admin;
                o.dbUrl = withDatabase(admin, b->pgDatabase);
            }
            b->server = std::make_unique<testsupport::AppServerProcess>(o);
            if (!b->server->start()) {
                *why = b->server->errorString();
                m_backends[kind] = std::move(b);  // dropped at shutdown
                m_failed.insert({kind, *why});
                return nullptr;
            }
            try {
                b->session = db::Session::open(b->server->dbUrl().toStdString());
            } catch (const std::exception& e) {
                *why = QStringLiteral("direct session: ") + e.what();
                return nullptr;
            }
            slot = std::move(b);
            return slot.get();
        }
        if (auto f = m_failed.find(kind); f != m_failed.end()) {
            *why = f->second;
            return nullptr;
        }
        try {
            slot->session->executeScript(data.toStdString());
        } catch (const std::exception& e) {
            *why = QStringLiteral("reloading the fixture: ") + e.what();
            return nullptr;
        }
        return slot.get();
    }

    // For a test's init(): the backend of the current global row ("backend"), prepared as
    // prepare() does; when it cannot be, the test is skipped or failed and the answer is null.
    StorageBackend* prepareCurrent(const QString& fixtureName = "base.sql")
    {
        QFETCH_GLOBAL(QString, backend);
        QString why;
        StorageBackend* b = prepare(backend, &why, fixtureName);
        if (!b) {
            if (why.startsWith("skip:"))
                QTest::qSkip(qPrintable(why.mid(5)), __FILE__, __LINE__);
            else
                QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        }
        return b;
    }

    void shutdown()
    {
        for (auto& [kind, b] : m_backends) {
            if (!b)
                continue;
            b->session.reset();
            if (b->server)
                b->server->stop();
            if (!b->pgDatabase.isEmpty()) {
                try {
                    auto s = db::Session::open(m_pgAdmin.toStdString());
                    s->execute("DROP DATABASE IF EXISTS " + b->pgDatabase.toStdString() + " WITH (FORCE)");
                } catch (const std::exception& e) {
                    qWarning("dropping %s: %s", qPrintable(b->pgDatabase), e.what());
                }
            }
        }
        m_backends.clear();
    }

private:
    std::map<QString, std::unique_ptr<StorageBackend>> m_backends;
    std::map<QString, QString> m_failed;
    QString m_pgAdmin;
};
