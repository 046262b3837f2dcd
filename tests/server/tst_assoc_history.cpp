// The history of a client's and a product's associations ("PXR05300.rdmAssociacoes"
// HistoricoCliente / HistoricoProduto) and `appserver purge-history`, through a real appserver
// process, once on SQLite and once on PostgreSQL (global data rows). Every test starts from
// fixtures/storage/base.sql.

#include "tst_storage_backend.h"

#include "support/appserver_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using testsupport::AppServerProcess;
using testsupport::CallResult;
using testsupport::HeaderList;

using storagetest::column;
using storagetest::field;
using storagetest::produtoClieDelta;

namespace {

const QString kProdutoCliente = QStringLiteral("PXR05300.rdmProdutoCliente");
const QString kAssociacoes = QStringLiteral("PXR05300.rdmAssociacoes");

HeaderList as(const char* user) { return {{"X-Usuario", user}}; }

// A history answer's rows as "op client product/arvore name user verified origin current", the
// time checked to be "YYYY-MM-DD HH:MM..." and left out.
QStringList rowsOf(const CallResult& r)
{
    QStringList out;
    const QJsonObject data = r.body.value("data").toObject();
    QStringList names;
    for (const QJsonValue& f : data.value("fields").toArray())
        names << f.toObject().value("name").toString();
    for (const QJsonValue& v : data.value("rows").toArray()) {
        const QJsonArray row = v.toArray();
        auto at = [&](const char* name) { return row.at(names.indexOf(QLatin1String(name))).toString(); };
        const QString when = at("DTALTERACAO");
        if (when.size() < 16 || when[4] != '-' || when[10] != ' ' || when[13] != ':')
            out << "bad time " + when;
        out << QStringLiteral("%1 %2 %3/%4 %5 %6 %7 %8 %9")
                   .arg(at("IDOPERACAO"), at("CDCLIENTE"), at("CDPRODUTO"), at("CDARVPROD"), at("NMPRODUTO"),
                        at("NMUSUARIO"), at("IDUSUVERIF"), at("IDORIGEM"), at("IDVIGENTE"));
    }
    return out;
}

}  // namespace

class tst_AssocHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();

    void linkAddedRemovedAndAddedAgainByTwoUsers();
    void bulkAndUndoChangesAreInTheHistoryAndARefusedOneIsNot();
    void purgeRemovesOnlyRowsOlderThanTheRetention();
    void changesSinceAMarkAreTheNewerRowsOfThatSideOnly();
    void changesSinceAMarkTellTheCallersOwnRows();

private:
    CallResult call(const QString& object, const QString& method, const QJsonArray& args,
                    const HeaderList& headers = as("maria"))
    {
        return m_current->server->call(object, method, args, headers);
    }
    // Stores one change of cdsProdutoClie as `user` (nobody when null); the answer's status.
    int save(const char* op, const char* cliente, const char* produto, const char* user)
    {
        return call(kProdutoCliente, "SetProdutoClie", {produtoClieDelta({{op, cliente, produto}})},
                    user ? as(user) : HeaderList{})
            .status;
    }

    StorageBackends m_backends;
    StorageBackend* m_current = nullptr;
};

void tst_AssocHistory::initTestCase_data() { StorageBackends::addGlobalRows(); }

void tst_AssocHistory::init() { m_current = m_backends.prepareCurrent(); }

void tst_AssocHistory::cleanupTestCase() { m_backends.shutdown(); }

// Newest first, each row with its user and the pair's state now; a link removed for good stays
// in the history.
void tst_AssocHistory::linkAddedRemovedAndAddedAgainByTwoUsers()
{
    QCOMPARE(save("insert", "0000003", "000002", "maria"), 200);
    QCOMPARE(save("delete", "0000003", "000002", "beto"), 200);
    QCOMPARE(save("insert", "0000003", "000002", "maria"), 200);
    QCOMPARE(save("delete", "0000001", "000001", nullptr), 200);

    const CallResult client = call(kAssociacoes, "HistoricoCliente", {"0000003"});
    QCOMPARE(client.status, 200);
    const QString pair = QStringLiteral("0000003 000002/01.01.00002 Porca sextavada M8");
    QCOMPARE(rowsOf(client),
             (QStringList{"I " + pair + " maria N S S", "E " + pair + " beto N S S",
                          "I " + pair + " maria N S S"}));
    const CallResult product = call(kAssociacoes, "HistoricoProduto", {"000002"});
    QCOMPARE(rowsOf(product), rowsOf(client));

    // Removed by a call naming nobody: no user, unverified, no longer associated.
    QCOMPARE(rowsOf(call(kAssociacoes, "HistoricoCliente", {"0000001"})),
             QStringList{"E 0000001 000001/01.01.00001 Parafuso sextavado M8  N S N"});
    QCOMPARE(rowsOf(call(kAssociacoes, "HistoricoCliente", {"0000002"})), QStringList());
}

void tst_AssocHistory::bulkAndUndoChangesAreInTheHistoryAndARefusedOneIsNot()
{
    const CallResult added =
        call(kAssociacoes, "AdicionaClientes", {"000004", column("CDCLIENTE", {"0000002", "0000003"})});
    QCOMPARE(added.status, 200);
    const QString change =
        added.body.value("data").toObject().value("rows").toArray().at(0).toArray().at(0).toString();
    const QJsonArray made{QJsonArray{"I", "0000002", "000004"}, QJsonArray{"I", "0000003", "000004"}};
    const QJsonObject rows{
        {"fields", QJsonArray{field("IDOPERACAO", 1), field("CDCLIENTE", 21), field("CDPRODUTO", 10)}},
        {"rows", made}};
    // Undone by the user who made it (an undo by anyone else is refused).
    QCOMPARE(call(kAssociacoes, "Desfaz", {change, rows}, as("beto")).status, 409);
    QCOMPARE(call(kAssociacoes, "Desfaz", {change, rows}).status, 200);
    // Refused whole: an unknown client.
    QCOMPARE(call(kAssociacoes, "AdicionaClientes", {"000004", column("CDCLIENTE", {"0000005", "0000099"})})
                 .status,
             400);

    QStringList history = rowsOf(call(kAssociacoes, "HistoricoProduto", {"000004"}));
    for (QString& row : history)
        row = row.section(' ', 0, 1) + " " + row.section(' ', -4);  // op client user verified origin current
    QCOMPARE(history,
             (QStringList{"E 0000003 maria N D N", "E 0000002 maria N D N", "I 0000003 maria N L N",
                          "I 0000002 maria N L N"}));
}

// Rows older than the retention go; newer rows and the associations stay.
void tst_AssocHistory::purgeRemovesOnlyRowsOlderThanTheRetention()
{
    QCOMPARE(save("insert", "0000003", "000002", "maria"), 200);
    const QString associations = m_current->associations();
    const bool pg = m_current->kind == "postgresql";
    for (const char* when : {"2000-01-01 10:00:00.000", "2026-01-01 00:00:00.000"}) {
        const std::string at =
            pg ? std::string("CAST('") + when + "' AS TIMESTAMP)" : std::string("'") + when + "'";
        m_current->session->execute(
            "INSERT INTO ASSOCHIST (CDALTERACAO, IDOPERACAO, CDCLIENTE, CDPRODUTO, "
            "NMUSUARIO, IDUSUVERIF, DTALTERACAO, IDORIGEM) VALUES (999, 'I', '0000009', "
            "'000009', 'antigo', 'N', "
            + at + ", 'S')");
    }
    // Days from 2026-01-01 to now, plus one: the row of 2026-01-01 is within them.
    const qint64 days = QDate(2026, 1, 1).daysTo(QDateTime::currentDateTimeUtc().date()) + 1;
    QByteArray out;
    QCOMPARE(AppServerProcess::runTool(
                 {"purge-history", "--db", m_current->server->dbUrl(), "--keep-days", QString::number(days)},
                 &out),
             0);
    QVERIFY2(out.contains("1 linhas do histórico"), out.constData());
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST WHERE NMUSUARIO = 'antigo'"),
             QStringLiteral("1"));
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST WHERE NMUSUARIO = 'maria'"),
             QStringLiteral("1"));
    QCOMPARE(m_current->associations(), associations);

    // A retention that is no number is refused, and nothing goes.
    QVERIFY(AppServerProcess::runTool(
                {"purge-history", "--db", m_current->server->dbUrl(), "--keep-days", "x"}, &out)
            != 0);
    QCOMPARE(m_current->scalar("SELECT COUNT(*) FROM ASSOCHIST"), QStringLiteral("2"));
}

// The rows after the mark, oldest first, of the one client (or product) asked for; an empty mark
// gives the newest row only.
void tst_AssocHistory::changesSinceAMarkAreTheNewerRowsOfThatSideOnly()
{
    auto rows = [](const CallResult& r) {
        QStringList out;
        for (const QJsonValue& v : r.body.value("data").toObject().value("rows").toArray()) {
            const QJsonArray row = v.toArray();
            out << QStringLiteral("%1 %2/%3 %4")
                       .arg(row[1].toString(), row[2].toString(), row[3].toString(), row[4].toString());
        }
        return out;
    };
    QCOMPARE(rows(call(kAssociacoes, "AlteracoesCliente", {"0000003", ""})), QStringList());
    QCOMPARE(save("insert", "0000003", "000002", "maria"), 200);
    const CallResult first = call(kAssociacoes, "AlteracoesCliente", {"0000003", ""});
    QCOMPARE(rows(first), QStringList{"I 0000003/000002 maria"});
    const QString mark =
        first.body.value("data").toObject().value("rows").toArray()[0].toArray()[0].toString();

    QCOMPARE(save("delete", "0000003", "000002", "beto"), 200);
    QCOMPARE(save("insert", "0000002", "000002", "beto"), 200);
    QCOMPARE(save("insert", "0000003", "000004", "beto"), 200);
    QCOMPARE(rows(call(kAssociacoes, "AlteracoesCliente", {"0000003", mark})),
             (QStringList{"E 0000003/000002 beto", "I 0000003/000004 beto"}));
    QCOMPARE(rows(call(kAssociacoes, "AlteracoesProduto", {"000002", mark})),
             (QStringList{"E 0000003/000002 beto", "I 0000002/000002 beto"}));
    QCOMPARE(rows(call(kAssociacoes, "AlteracoesCliente", {"0000003", "0"})).size(), 3);

    const CallResult bad = call(kAssociacoes, "AlteracoesCliente", {"0000003", "12x"});
    QCOMPARE(bad.status, 400);
    QVERIFY2(bad.errorMessage().contains("desde"), qPrintable(bad.errorMessage()));
}

// IDPROPRIO: "S" for the rows journalled under the identity the asking call has (its claimed
// user; nobody for a call without one), whatever the user's name looks like.
void tst_AssocHistory::changesSinceAMarkTellTheCallersOwnRows()
{
    const QByteArray longName(61, 'a');  // too long to be claimed: the desktop sends no user then
    QCOMPARE(save("insert", "0000003", "000002", "maria"), 200);
    QCOMPARE(save("insert", "0000003", "000004", "beto"), 200);
    QCOMPARE(save("delete", "0000003", "000002", nullptr), 200);
    auto own = [&](const HeaderList& headers) {
        const CallResult r = call(kAssociacoes, "AlteracoesCliente", {"0000003", "0"}, headers);
        QStringList out;
        const QJsonArray fields = r.body.value("data").toObject().value("fields").toArray();
        const int at = int(fields.size()) - 1;
        if (fields.at(at).toObject().value("name").toString() != QLatin1String("IDPROPRIO"))
            return QStringList{"no IDPROPRIO: " + QString::number(r.status)};
        for (const QJsonValue& v : r.body.value("data").toObject().value("rows").toArray())
            out << v.toArray()[4].toString() + ":" + v.toArray()[at].toString();
        return out;
    };
    QCOMPARE(own(as("maria")), (QStringList{"maria:S", "beto:N", ":N"}));
    QCOMPARE(own(as("beto")), (QStringList{"maria:N", "beto:S", ":N"}));
    QCOMPARE(own(HeaderList{}), (QStringList{"maria:N", "beto:N", ":S"}));
}

QTEST_GUILESS_MAIN(tst_AssocHistory)
#include "tst_assoc_history.moc"
