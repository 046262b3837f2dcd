// The schema's creation and migration, the schema check, and the demo data set: reproducible
// (the same data on every run and on both database kinds) and realistic (valid CNPJ and CPF
// check digits, Brazilian states, about three products per client).

#include "db/database.h"
#include "server/schema.h"
#include "support/appserver_process.h"
#include "support/pg_scratch.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <thread>

// Checks schema creation, migration, version refusal and the demo data, mostly by running the
// appserver tool through init() and then reading the database over a direct db::Session.
// initTestCase() loads the small demo set once into the file at m_demoUrl, which the three demo
// tests read and expect to find unchanged; the other tests that need a database make one of their
// own. The demo tests compare whole data sets through checksum() and single figures through
// number(), while validCnpj() and validCpf() judge inscriptions and are themselves tested on known
// numbers.
class tst_StorageDemo : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the tests and runs none of them if it fails, so the demo
    // tests can rely on m_demoUrl being loaded.
    void initTestCase();
    void cleanupTestCase();
    void initTwiceChangesNothing();
    void checkSchemaAsksForInit();
    void serveRefusesAnOldSchema();
    void initMigratesAVersionOneDatabase();
    // Qt Test pairs this with the test of the same name without _data and runs that test once per
    // row, so the two must be renamed together.
    void concurrentInitsMigrateOnce_data();
    void concurrentInitsMigrateOnce();
    void demoIsReproducible();
    void inscriptionCheckOfKnownNumbers_data();
    void inscriptionCheckOfKnownNumbers();
    void demoIsRealistic();
    void demoRefusesADatabaseWithData();

private:
    QString sqliteUrl(const QString& name) const { return "sqlite:" + m_dir.filePath(name); }
    static bool init(const QString& url, const QString& demo, QByteArray* output = nullptr);

    // Holds the SQLite files of the tests and removes them when the test object is destroyed.
    // Names passed to sqliteUrl() must differ between tests, or one would find another's tables.
    QTemporaryDir m_dir;
    QString m_demoUrl;  // a SQLite file with the small demo set
};

namespace {

// Hash of the demo tables' contents, row by row in key order.
QByteArray checksum(db::Session& s)
{
    // Each query has a total order, since rows are hashed as they arrive. SELECT * also makes the
    // column order count, so it has to agree between the database kinds. CLIENTE names its columns
    // because QTPRODUTOS is kept on SQLite only and would make the two sums differ.
    static const char* queries[] = {
        "SELECT * FROM PAIS ORDER BY CDPAIS",
        "SELECT * FROM ESTADO ORDER BY CDPAIS, SGESTADO",
        "SELECT * FROM MUNICIPIO ORDER BY CDPAIS, SGESTADO, CDMUNICIPIO",
        "SELECT * FROM ATIVCLIENTE ORDER BY CDATIVCLI",
        "SELECT * FROM OPERADOR ORDER BY CDOPERADOR",
        ("SELECT CDCLIENTE, NMFANTCLIE, NMRAZSOCCLIE, NRINSJURCLIE, IDTPIJURCLIE, IDCLIEATIV, CDPAIS, "
         "SGESTADO, "
         "CDMUNICIPIO, CDATIVCLI, CDSEGMER, CDMODODIVULG, CDQUALIF, CDOPERADOR, DTCLIEDESDE FROM CLIENTE "
         "ORDER BY CDCLIENTE"),
        "SELECT * FROM PRODUTO ORDER BY CDPRODUTO",
        "SELECT * FROM PRODUTOFILIAL ORDER BY CDFILIAL, CDPRODUTO",
        "SELECT * FROM PRODUTOCLIENTE ORDER BY CDCLIENTE, CDPRODUTO",
    };
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const char* q : queries) {
        auto t = s.queryTable(q);
        for (std::size_t r = 0; r < t.rowCount(); ++r) {
            for (std::size_t c = 0; c < t.fieldCount(); ++c) {
                auto v = t.at(r, c);
                h.addData(QByteArrayView(v.data(), static_cast<qsizetype>(v.size())));
                // A separator follows each value, so that the pairs "ab", "c" and "a", "bc" give
                // different sums. The row and table marks below do the same for values that move
                // across a row or table border.
                h.addData("\x1f");
            }
            h.addData("\n");
        }
        h.addData("\x1e");
    }
    return h.result().toHex();
}

bool digitsOnly(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    // An empty text has no wrong character, so it must be refused here explicitly.
    return !s.empty();
}

// Modulo-11 check digit over `digits` with weights running from `first` down to 2 (CPF) or
// cycling 9..2 (CNPJ).
int checkDigit(std::string_view digits, bool cnpj)
{
    int sum = 0;
    // The starting weight is chosen so that the last digit gets weight 2. A CNPJ's 12 digits start
    // at 5 and its 13 at 6; a CPF's 9 digits start at 10 and its 10 at 11.
    int weight = cnpj ? static_cast<int>(digits.size()) - 7 : static_cast<int>(digits.size()) + 1;
    for (char c : digits) {
        // Only a CNPJ wraps: 12 digits are weighted 5, 4, 3, 2, then 9 down to 2. A CPF's weights
        // reach 2 just at its last digit.
        if (cnpj && weight < 2)
            weight = 9;
        sum += (c - '0') * weight--;
    }
    const int rest = sum % 11;
    // A rest of 0 or 1 would give 11 or 10, which is no single digit, so it becomes 0. For
    // 112223330001 the sum is 102, the rest 3 and the digit 8; with that 8 appended the sum is
    // 120, the rest 10 and the digit 1, hence the ending 81.
    return rest < 2 ? 0 : 11 - rest;
}

bool validCnpj(std::string_view n)
{
    // The order of the tests matters: the length makes the indexes 12 and 13 valid, and
    // digitsOnly() makes every c - '0' a real digit. The second check digit is computed over the
    // first one too, so 13 digits go into it.
    return n.size() == 14 && digitsOnly(n) && checkDigit(n.substr(0, 12), true) == n[12] - '0'
        && checkDigit(n.substr(0, 13), true) == n[13] - '0';
}

bool validCpf(std::string_view n)
{
    // Same order as in validCnpj(): length first, then digits, then the check digits over the
    // first 9 and the first 10 characters.
    return n.size() == 11 && digitsOnly(n) && checkDigit(n.substr(0, 9), false) == n[9] - '0'
        && checkDigit(n.substr(0, 10), false) == n[10] - '0';
}

// A query without a value gives -1, which no count can equal, so the comparison fails and shows
// it. Text that does not start with a number makes stoll throw.
long long number(db::Session& s, const char* sql) { return std::stoll(s.queryValue(sql).value_or("-1")); }

}  // namespace

// Runs "appserver init" on `url` and tells whether it exited with 0. An empty `demo` leaves the
// --demo option out, which creates or migrates the schema only. The tool's output is handed over
// before the exit code is judged, so a caller expecting a refusal can read its message.
bool tst_StorageDemo::init(const QString& url, const QString& demo, QByteArray* output)
{
    QStringList args{"init", "--db", url};
    if (!demo.isEmpty())
        args << "--demo" << demo;
    QByteArray out;
    const int rc = testsupport::AppServerProcess::runTool(args, &out);
    if (output)
        *output = out;
    if (rc != 0)
        qWarning("appserver init: %s", out.constData());
    return rc == 0;
}

void tst_StorageDemo::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_demoUrl = sqliteUrl("demo.db");
    QVERIFY(init(m_demoUrl, "small"));
}

// Nothing to do here: the databases go away with m_dir.
void tst_StorageDemo::cleanupTestCase() {}

void tst_StorageDemo::initTwiceChangesNothing()
{
    const QString url = sqliteUrl("twice.db");
    QVERIFY(init(url, {}));
    auto s = db::Session::open(url.toStdString());
    // The stored sql text is compared as well as the names, so an object dropped and made again
    // with another definition is noticed.
    const auto objects = s->queryTable("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    // Guards the comparison below, which two empty results would pass.
    QVERIFY(objects.rowCount() > 20);
    // A row of data, to see that the second init neither empties nor recreates the tables.
    s->execute("INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil')");
    s.reset();

    QVERIFY(init(url, {}));
    s = db::Session::open(url.toStdString());
    QVERIFY(s->queryTable("SELECT type, name, sql FROM sqlite_master ORDER BY name") == objects);
    // One row is recorded per version, so the count equals the latest version number; a repeated
    // migration would add rows.
    QCOMPARE(number(*s, "SELECT COUNT(*) FROM SCHEMAVERSAO"),
             static_cast<long long>(server::latestSchemaVersion(db::Kind::SQLite)));
    QCOMPARE(number(*s, "SELECT COUNT(*) FROM PAIS"), 1LL);
}

void tst_StorageDemo::checkSchemaAsksForInit()
{
    auto s = db::Session::open(sqliteUrl("check.db").toStdString());
    // True only when checkSchema() throws a ds::Error whose message names the command to run.
    // Acceptance gives false, and an exception of another type escapes and fails the test.
    auto expectOutdated = [&] {
        try {
            server::checkSchema(*s);
        } catch (const ds::Error& e) {
            return QString::fromUtf8(e.what()).contains("execute 'appserver init'");
        }
        return false;
    };
    QVERIFY(expectOutdated());  // no schema at all
    server::initSchema(*s);
    // Has to return normally; a throw here would end the test as failed.
    server::checkSchema(*s);
    // The tables stay and only the version record goes, so this shows that checkSchema() goes by
    // the record and not by the tables being there.
    s->execute("DELETE FROM SCHEMAVERSAO");  // no version recorded: not known to be current
    QVERIFY(expectOutdated());
    // A schema newer than this server's is refused by both, and init leaves it alone.
    s->execute("INSERT INTO SCHEMAVERSAO (VERSAO) VALUES (99)");
    QVERIFY_THROWS_EXCEPTION(ds::Error, server::checkSchema(*s));
    QVERIFY_THROWS_EXCEPTION(ds::Error, server::initSchema(*s));
    // Still 99, so the refused initSchema() recorded no version of its own.
    QCOMPARE(server::currentSchemaVersion(*s), 99);
}

void tst_StorageDemo::serveRefusesAnOldSchema()
{
    const QString url = sqliteUrl("empty.db");
    QByteArray out;
    // Port 0 lets the system pick a free port, so a port already in use cannot be the cause of the
    // nonzero exit code.
    const int rc = testsupport::AppServerProcess::runTool(
        {"serve", "--db", url, "--listen", QString("127.0.0.1:0")}, &out, 20000);
    QVERIFY(rc != 0);
    // The exit code alone could come from another failure; the message must point to the init
    // command.
    QVERIFY2(out.contains("appserver init"), out.constData());
}

// A database made by the first schema, with data, is brought to the latest one by "appserver
// init": its data stays, the filter's indexes are those of the latest schema (the ones the demo
// loader drops and makes again), and the server serves it.
void tst_StorageDemo::initMigratesAVersionOneDatabase()
{
    const QString url = sqliteUrl("version1.db");
    {
        auto s = db::Session::open(url.toStdString());
        // The first schema and its version row are committed together, which leaves the database
        // as one that stands at version 1.
        db::Transaction tx(*s);
        s->executeScript(server::schemaScripts(db::Kind::SQLite).front().sql);
        s->execute("INSERT INTO SCHEMAVERSAO (VERSAO) VALUES (1)");
        tx.commit();
        s->execute("INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil')");
        s->execute("INSERT INTO ESTADO (CDPAIS, SGESTADO, NMESTADO) VALUES ('1058', 'SP', 'São Paulo')");
        s->execute(
            "INSERT INTO CLIENTE (CDCLIENTE, NMFANTCLIE, NRINSJURCLIE, IDTPIJURCLIE, CDPAIS, SGESTADO, "
            "DTCLIEDESDE) VALUES ('00000001', 'Alfa Mercado', '11222333000181', 'J', '1058', 'SP', "
            "'2020-05-01')");
        s->execute(
            "INSERT INTO CLIENTE (CDCLIENTE, NMFANTCLIE, NRINSJURCLIE, IDTPIJURCLIE, CDPAIS, SGESTADO, "
            "DTCLIEDESDE) VALUES ('00000002', 'Beta Mercado', '11444777000161', 'J', '1058', 'SP', "
            "'2020-06-01')");
        s->execute(
            "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('000001', '01', 'Arruela'), "
            "('000002', '02', 'Parafuso')");
        // Client 00000001 gets two products and 00000002 none, so the migration has to arrive at
        // the counts 2 and 0.
        s->execute("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('00000001', '000001'), "
                   "('00000001', '000002')");
        QCOMPARE(server::currentSchemaVersion(*s), 1);
    }
    QVERIFY(init(url, {}));
    auto s = db::Session::open(url.toStdString());
    QCOMPARE(server::currentSchemaVersion(*s), server::latestSchemaVersion(db::Kind::SQLite));
    QCOMPARE(number(*s, "SELECT COUNT(*) FROM CLIENTE WHERE CDPAIS || SGESTADO = '1058SP'"), 2LL);
    // Each client's number of products is counted from the associations it already had, and
    // kept from then on.
    QCOMPARE(number(*s, "SELECT QTPRODUTOS FROM CLIENTE WHERE CDCLIENTE = '00000001'"), 2LL);
    QCOMPARE(number(*s, "SELECT QTPRODUTOS FROM CLIENTE WHERE CDCLIENTE = '00000002'"), 0LL);
    // Neither statement touches QTPRODUTOS, so the counts can only follow if the database keeps
    // them itself: 2 - 1 = 1 for the first client and 0 + 1 = 1 for the second.
    s->execute("DELETE FROM PRODUTOCLIENTE WHERE CDCLIENTE = '00000001' AND CDPRODUTO = '000002'");
    s->execute("INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('00000002', '000002')");
    QCOMPARE(number(*s, "SELECT QTPRODUTOS FROM CLIENTE WHERE CDCLIENTE = '00000001'"), 1LL);
    QCOMPARE(number(*s, "SELECT QTPRODUTOS FROM CLIENTE WHERE CDCLIENTE = '00000002'"), 1LL);

    // SQLite's automatic indexes for PRIMARY KEY and UNIQUE have no sql text, so the condition
    // leaves just the explicitly created ones. Upper case and sorting on both sides make the lists
    // comparable as they are.
    const auto t =
        s->queryTable("SELECT UPPER(name) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                      "ORDER BY 1");
    QStringList stored, expected;
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        stored << QString::fromStdString(std::string(t.at(r, 0)));
    for (const auto& ix : server::secondaryIndexes(db::Kind::SQLite))
        expected << QString::fromStdString(ix.name);
    expected.sort();
    QCOMPARE(stored, expected);
    QVERIFY(stored.contains("IXCLIENTE_ESTADO_DESDE"));
    s.reset();
    // An index a later version drops (on PostgreSQL) is no longer one the loader makes again.
    QStringList pg;
    for (const auto& ix : server::secondaryIndexes(db::Kind::PostgreSQL))
        pg << QString::fromStdString(ix.name);
    QVERIFY(pg.contains("IXCLIENTE_ESTADO_DESDE"));
    QVERIFY(!pg.contains("IXCLIENTE_ESTADO"));

    testsupport::AppServerProcess::Options o;
    o.dbUrl = url;
    testsupport::AppServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The state '1058SP' and the dates of 2020 cover the rows inserted at version 1, so Alfa
    // Mercado in the reply shows that migrated data passes through the server's filter.
    const auto reply = server.call("PXR05300.rdmProdutoCliente", "GetAplicaFiltro",
                                   {"", "", "", "'1058SP'", "", "", "", "", "", "2020-01-01", "2020-12-31"});
    QVERIFY2(reply.status == 200, reply.raw.constData());
    QVERIFY2(reply.raw.contains("Alfa Mercado"), reply.raw.constData());
}

void tst_StorageDemo::concurrentInitsMigrateOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// Several servers started at once on one database each run "appserver init" (their service's
// start): on a version-1 database four at once all succeed, and every later version is
// recorded once.
void tst_StorageDemo::concurrentInitsMigrateOnce()
{
    QFETCH(QString, backend);
    // Declared before the sessions so that it is destroyed after them.
    testsupport::ScratchPgDatabase pg;
    QString url = sqliteUrl("concurrent.db");
    db::Kind kind = db::Kind::SQLite;
    if (backend == "postgresql") {
        QString why;
        if (!pg.create("init", &why)) {
            // The prefix "skip:" tells a missing server from a real failure; mid(5) cuts it off to
            // leave the reason.
            if (why.startsWith("skip:"))
                QSKIP(qPrintable(why.mid(5)));
            QFAIL(qPrintable(why));
        }
        url = pg.url();
        kind = db::Kind::PostgreSQL;
    }
    {
        auto s = db::Session::open(url.toStdString());
        db::Transaction tx(*s);
        s->executeScript(server::schemaScripts(kind).front().sql);
        s->execute("INSERT INTO SCHEMAVERSAO (VERSAO) VALUES (1)");
        tx.commit();
    }
    // Each thread writes only the elements at its own index and they are read after the joins, so
    // no lock is needed. The index is captured by value because the loop goes on changing it.
    std::array<int, 4> rc{};
    std::array<QByteArray, 4> out;
    std::vector<std::thread> inits;
    for (std::size_t i = 0; i < rc.size(); ++i)
        inits.emplace_back([&, i] {
            rc[i] = testsupport::AppServerProcess::runTool({"init", "--db", url}, &out[i], 120000);
        });
    for (auto& t : inits)
        t.join();
    // Checked here and not in the threads, since QVERIFY2 ends only the function it stands in.
    for (std::size_t i = 0; i < rc.size(); ++i)
        QVERIFY2(rc[i] == 0, out[i].constData());
    auto s = db::Session::open(url.toStdString());
    const long long latest = server::latestSchemaVersion(kind);
    // The three figures together prove the versions 1 to latest, once each. With a latest version
    // of 3, the rows 1, 2, 2 pass the count but have two distinct values, and 1, 2, 4 pass both
    // but have the maximum 4.
    QCOMPARE(number(*s, "SELECT COUNT(*) FROM SCHEMAVERSAO"), latest);
    QCOMPARE(number(*s, "SELECT COUNT(DISTINCT VERSAO) FROM SCHEMAVERSAO"), latest);
    QCOMPARE(number(*s, "SELECT MAX(VERSAO) FROM SCHEMAVERSAO"), latest);
}

void tst_StorageDemo::demoIsReproducible()
{
    const QString again = sqliteUrl("again.db");
    QVERIFY(init(again, "small"));
    auto a = db::Session::open(m_demoUrl.toStdString());
    auto b = db::Session::open(again.toStdString());
    const QByteArray sum = checksum(*a);
    // The SQLite half is judged before PC_PG_URL is looked at, so it counts even where the rest is
    // skipped.
    QCOMPARE(checksum(*b), sum);

    const QString admin = qEnvironmentVariable("PC_PG_URL");
    if (admin.isEmpty()) {
        if (qEnvironmentVariable("CI") == "true")
            QFAIL("PC_PG_URL is not set (required under CI)");
        QSKIP("PC_PG_URL is not set: the PostgreSQL half is skipped");
    }
    const QString name = QString("pc_storage_demo_%1").arg(QCoreApplication::applicationPid());
    auto adminSession = db::Session::open(admin.toStdString());
    // Process ids are reused, so a run that was cut short may have left a database of this name.
    adminSession->execute("DROP DATABASE IF EXISTS " + name.toStdString());
    adminSession->execute("CREATE DATABASE " + name.toStdString());
    QString pgUrl = admin;
    // The search starts behind "://" to find the slash that ends the host part, which the URL must
    // have. The database name after it is replaced and the query kept: /postgres?x=1 becomes
    // /pc_storage_demo_42?x=1 for process 42.
    const int slash = pgUrl.indexOf('/', pgUrl.indexOf("://") + 3);
    const int query = pgUrl.indexOf('?');
    pgUrl = pgUrl.left(slash + 1) + name + (query < 0 ? QString() : pgUrl.mid(query));
    // From here to the drop, results are only stored. A failing QVERIFY or QCOMPARE returns at
    // once and would leave the database behind.
    const bool loaded = init(pgUrl, "small");
    QByteArray pgSum, pgSumAgain;
    long long versions = -1;
    bool againOk = false;
    if (loaded) {
        auto pg = db::Session::open(pgUrl.toStdString());
        pgSum = checksum(*pg);
        // A second init on PostgreSQL changes nothing either.
        againOk = init(pgUrl, {});
        pgSumAgain = checksum(*pg);
        versions = number(*pg, "SELECT COUNT(*) FROM SCHEMAVERSAO");
    }
    // Sent through the admin session because PostgreSQL does not drop the database a session is
    // connected to. FORCE ends connections still open on it.
    adminSession->execute("DROP DATABASE IF EXISTS " + name.toStdString() + " WITH (FORCE)");
    QVERIFY(loaded);
    QCOMPARE(pgSum, sum);
    QVERIFY(againOk);
    QCOMPARE(pgSumAgain, sum);
    QCOMPARE(versions, static_cast<long long>(server::latestSchemaVersion(db::Kind::PostgreSQL)));
}

// The check-digit test that judges the demo's inscriptions, on numbers known to be valid or not.
void tst_StorageDemo::inscriptionCheckOfKnownNumbers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("cnpj");
    QTest::addColumn<bool>("valid");
    QTest::newRow("CNPJ valid") << "11222333000181" << true << true;
    // The sums are 214 and 230, with rests 5 and 10, which give the digits 6 and 1.
    QTest::newRow("CNPJ valid, second digit 1") << "11444777000161" << true << true;
    QTest::newRow("CNPJ first digit wrong") << "11222333000191" << true << false;
    QTest::newRow("CNPJ second digit wrong") << "11222333000182" << true << false;
    // One digit short, so the length test refuses it before index 13 is read.
    QTest::newRow("CNPJ too short") << "1122233300018" << true << false;
    // Covers both sides of the rest rule: the sum 210 has rest 1 and gives 0, the sum 255 has rest
    // 2 and gives 9.
    QTest::newRow("CPF valid") << "12345678909" << false << true;
    QTest::newRow("CPF valid, other") << "52998224725" << false << true;
    QTest::newRow("CPF first digit wrong") << "12345678919" << false << false;
    QTest::newRow("CPF second digit wrong") << "52998224726" << false << false;
    // Has the right length, so it is digitsOnly() that must refuse it.
    QTest::newRow("CPF with a letter") << "1234567890X" << false << false;
}

void tst_StorageDemo::inscriptionCheckOfKnownNumbers()
{
    QFETCH(QString, number);
    QFETCH(bool, cnpj);
    QFETCH(bool, valid);
    const std::string n = number.toStdString();
    QCOMPARE(cnpj ? validCnpj(n) : validCpf(n), valid);
}

void tst_StorageDemo::demoIsRealistic()
{
    auto s = db::Session::open(m_demoUrl.toStdString());
    const long long clients = number(*s, "SELECT COUNT(*) FROM CLIENTE");
    QVERIFY2(clients >= 900 && clients <= 1100, qPrintable(QString::number(clients)));
    const long long products = number(*s, "SELECT COUNT(*) FROM PRODUTO");
    QVERIFY(products >= 450 && products <= 550);
    // Brazil's 26 states and the Federal District.
    QCOMPARE(number(*s, "SELECT COUNT(*) FROM ESTADO WHERE CDPAIS = '1058'"), 27LL);
    QVERIFY(number(*s, "SELECT COUNT(*) FROM PAIS") >= 3);
    QCOMPARE(QString::fromStdString(*s->queryValue("SELECT NMPAIS FROM PAIS WHERE CDPAIS = '1058'")),
             QString("Brasil"));

    // Inscriptions: digits only, valid check digits for CNPJ and CPF, no duplicates.
    auto t = s->queryTable("SELECT NRINSJURCLIE, IDTPIJURCLIE FROM CLIENTE");
    int cnpj = 0, cpf = 0, other = 0;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        const auto nr = t.at(r, 0);
        const auto tp = t.at(r, 1);
        QVERIFY2(digitsOnly(nr), std::string(nr).c_str());
        if (tp == "J") {
            QVERIFY2(validCnpj(nr), std::string(nr).c_str());
            ++cnpj;
        } else if (tp == "F") {
            QVERIFY2(validCpf(nr), std::string(nr).c_str());
            ++cpf;
        } else {
            // Other types have no check-digit rule here; their inscriptions need only be digits.
            ++other;
        }
    }
    // With 1000 clients this asks for more than 500 CNPJs, more than 50 CPFs and at least one of
    // another type, so that no branch above goes untested.
    QVERIFY(cnpj > clients / 2 && cpf > clients / 20 && other > 0);
    // COUNT(DISTINCT) passes over nulls, so a missing inscription would lower the figure just as a
    // duplicate does.
    QCOMPARE(number(*s, "SELECT COUNT(DISTINCT NRINSJURCLIE) FROM CLIENTE"), clients);

    const long long inactive = number(*s, "SELECT COUNT(*) FROM CLIENTE WHERE IDCLIEATIV = 'N'");
    // Between 2 and 9 percent, multiplied before dividing to keep the integer arithmetic exact
    // enough: 1000 clients allow 21 to 89.
    QVERIFY2(inactive > clients * 2 / 100 && inactive < clients * 9 / 100,
             qPrintable(QString::number(inactive)));
    const long long assoc = number(*s, "SELECT COUNT(*) FROM PRODUTOCLIENTE");
    // An average between 2.5 and 3.5 products per client, so 2501 to 3499 for 1000 clients.
    QVERIFY2(assoc > clients * 25 / 10 && assoc < clients * 35 / 10, qPrintable(QString::number(assoc)));
    QVERIFY(number(*s,
                   "SELECT COUNT(*) FROM CLIENTE C WHERE NOT EXISTS "
                   "(SELECT 1 FROM PRODUTOCLIENTE P WHERE P.CDCLIENTE = C.CDCLIENTE)")
            > 0);
    // Client-since dates spread over about twenty years.
    const long long years = number(*s,
                                   "SELECT CAST(substr(MAX(DTCLIEDESDE), 1, 4) AS INTEGER) - "
                                   "CAST(substr(MIN(DTCLIEDESDE), 1, 4) AS INTEGER) FROM CLIENTE");
    // The years 2005 to 2024 are 19 apart; 18 leaves room for one end year without a client.
    QVERIFY2(years >= 18, qPrintable(QString::number(years)));
    // Each is a real calendar day (a day count moves 2023-02-29 to 2023-03-01) in the twenty
    // years from 2005-01-01.
    QCOMPARE(number(*s,
                    "SELECT COUNT(*) FROM CLIENTE WHERE DTCLIEDESDE IS NOT date(DTCLIEDESDE, '+0 days') "
                    "OR DTCLIEDESDE NOT BETWEEN '2005-01-01' AND '2024-12-31'"),
             0LL);
    // Every product is offered by some branch; the filter's lists are filled.
    QCOMPARE(number(*s,
                    "SELECT COUNT(*) FROM PRODUTO P WHERE NOT EXISTS "
                    "(SELECT 1 FROM PRODUTOFILIAL F WHERE F.CDPRODUTO = P.CDPRODUTO)"),
             0LL);
    for (const char* table :
         {"ATIVCLIENTE", "SEGMERCADO", "MODODIVULG", "QUALIFICACAO", "OPERADOR", "FILIAL"})
        QVERIFY2(number(*s, qPrintable(QString("SELECT COUNT(*) FROM %1").arg(table))) >= 3, table);
    QCOMPARE(QString::fromStdString(s->queryValue("PRAGMA foreign_key_check").value_or("none")),
             QString("none"));
}

void tst_StorageDemo::demoRefusesADatabaseWithData()
{
    auto s = db::Session::open(m_demoUrl.toStdString());
    const QByteArray before = checksum(*s);
    QByteArray out;
    // The file already holds the set loaded by initTestCase(). The loader must refuse it with its
    // own message, and the equal checksums show that nothing was added or replaced before it gave
    // up.
    QVERIFY(!init(m_demoUrl, "small", &out));
    QVERIFY2(out.contains("vazio"), out.constData());
    QCOMPARE(checksum(*s), before);
}

QTEST_GUILESS_MAIN(tst_StorageDemo)
#include "tst_storage_demo.moc"
