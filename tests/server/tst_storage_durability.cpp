// An association the server acknowledged survives the server being killed (SIGKILL) in the
// middle of a stream of saves, and the SQLite file stays sound.

#include "db/database.h"
#include "storage_fixture.h"
#include "support/appserver_process.h"
#include "wire/rpc.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

// Streams saves from a second thread into a real server process, kills the process mid-stream,
// then restarts it and compares what it stored with what it had acknowledged. The writer and the
// test thread share the acknowledged keys and the first unexpected answer under one mutex. The
// server is stopped before the database is opened directly for the SQLite checks.
class tst_StorageDurability : public QObject {
    Q_OBJECT

private slots:
    void acknowledgedSavesSurviveKill();
};

void tst_StorageDurability::acknowledgedSavesSurviveKill()
{
    testsupport::AppServerProcess server;
    server.options().fixtureSql = QString::fromUtf8(fixture("durability.sql"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    std::mutex mutex;
    std::set<std::string> acked;
    // Atomic because the writer's loop condition reads it without taking the mutex.
    std::atomic<bool> stop{false};
    int otherStatus = 0;
    QByteArray otherBody;
    const quint16 port = server.port();
    std::thread writer([&] {
        testsupport::HttpConnection conn("127.0.0.1", port, 5000);
        for (int i = 1; i <= 5000 && !stop; ++i) {
            // Sent without holding the mutex, so a slow answer never blocks the polling loop
            // below.
            auto r = conn.request("POST", "/rpc/PXR05300.rdmProdutoCliente/SetProdutoClie", insertBody(i),
                                  {{"Content-Type", "application/json"}});
            if (r.status == 0)
                break;  // the server is gone
            std::lock_guard lock(mutex);
            if (r.status == 200)
                acked.insert(produto(i));
            else if (!otherStatus) {
                otherStatus = r.status;
                otherBody = r.body;
            }
        }
    });

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            // The inner block releases the lock before the sleep, so the writer can record its
            // answers meanwhile.
            std::lock_guard lock(mutex);
            if (acked.size() >= 300 || otherStatus)
                break;
        }
        // A timeout only ends the wait; the count check after the join then reports the failure.
        if (waited.elapsed() > 30000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    server.kill();  // while the writer is still sending
    stop = true;
    // Joined before the next check: a failing QVERIFY2 returns at once, and destroying a joinable
    // std::thread terminates the program. From here the shared data needs no lock.
    writer.join();
    QVERIFY2(otherStatus == 0, qPrintable(QString::number(otherStatus) + ' ' + QString::fromUtf8(otherBody)));
    QVERIFY2(acked.size() >= 300, qPrintable(QString::number(acked.size())));

    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    auto r = server.call("PXR05300.rdmProdutoCliente", "GetProdutoClie", {"0000001"});
    QCOMPARE(r.status, 200);
    auto reply = wire::decodeReply(r.raw.toStdString());
    QVERIFY(reply.data);
    std::set<std::string> stored;
    for (std::size_t row = 0; row < reply.data->rowCount(); ++row)
        stored.insert(std::string(reply.data->at(row, reply.data->indexOf("CDPRODUTO"))));
    for (const auto& p : acked)
        QVERIFY2(stored.count(p), p.c_str());
    // At most the one save in flight at the kill can be stored without its answer.
    QVERIFY(stored.size() <= acked.size() + 1);
    server.stop();

    auto session = db::Session::open(server.dbUrl().toStdString());
    QCOMPARE(QString::fromStdString(session->queryValue("PRAGMA integrity_check").value_or("")),
             QString("ok"));
    QCOMPARE(QString::fromStdString(session->queryValue("PRAGMA foreign_key_check").value_or("none")),
             QString("none"));
}

QTEST_GUILESS_MAIN(tst_StorageDurability)
#include "tst_storage_durability.moc"
