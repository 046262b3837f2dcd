// The message table and the general routines: error display through MensErro, the check of
// server answers, blank tests and the configured server address.

#include "dataset/errors.h"
#include "framework/guard.h"
#include "framework/messages.h"
#include "framework/routines.h"
#include "framework/settings.h"
#include "support/settings_host.h"
#include "wire/rpc.h"

#include <QTest>

// Checks the lookup of message texts and the route an error takes to the user. A server answer
// goes through decodeReply to CheckResultServ, which returns its table or raises an error, and
// fw::guarded, standing at the entry of an event, catches what is raised. The tests tell the cases
// apart by the errors list of a SettingsHost, which collects what would be displayed, so the host
// has to be in scope before the call that shows something. Blank tests and the configured address
// do not take that route.
class TstMessages : public QObject {
    Q_OBJECT
private slots:
    void msgFindsKeysWithoutRegardToCase_data();
    void msgFindsKeysWithoutRegardToCase();
    void missingKeyGivesEmptyTextAndDoesNotFail();
    void linesRoundTripAndFirstKeyWins();

    void mensErroShowsOnceThenAborts();
    void mensErroWithoutRaiseOnlyShows();
    void checkResultServReturnsThePacket();
    void checkResultServRaisesTheServerMessageShownOnce();
    void checkResultServSilentRefusalKeepsTheMessage();

    void emptyString_data();
    void emptyString();
    void serverAddressFromSettings();
};

// Each string is split at its first bar into key and text, so the last entry has the key Pais and
// a text that holds a bar itself.
static fw::TMessages screenTable()
{
    return fw::TMessages(QStringList{
        "Excl|Confirma exclusão?",
        "CLIProduto_NC|Cliente não cadastrado para operador informado.",
        "Cliente|Cliente",
        "PRODUTO_DINF|Produto deve ser informado.",
        "Pais|País|Não há país cadastrado.",
    });
}

void TstMessages::msgFindsKeysWithoutRegardToCase_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("same case") << "Excl"
                               << "Confirma exclusão?";
    QTest::newRow("other case") << "CliProduto_nc"
                                << "Cliente não cadastrado para operador informado.";
    QTest::newRow("all upper") << "CLIENTE"
                               << "Cliente";
    QTest::newRow("all lower") << "produto_dinf"
                               << "Produto deve ser informado.";
    QTest::newRow("text keeps its own bar") << "PAIS"
                                            << "País|Não há país cadastrado.";
}

void TstMessages::msgFindsKeysWithoutRegardToCase()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(screenTable().Msg(key), text);
}

// An empty text alone does not tell a missing key from a key without text; contains does. A table
// with no entries and a null key take the same quiet path.
void TstMessages::missingKeyGivesEmptyTextAndDoesNotFail()
{
    const fw::TMessages m = screenTable();
    QVERIFY(!m.contains("SetAtualiza"));
    QCOMPARE(m.Msg("SetAtualiza"), QString());
    QCOMPARE(fw::TMessages().Msg("Excl"), QString());
    QCOMPARE(m.Msg(QString()), QString());
}

// Both A and a are kept and counted, although lookup finds the first: three lines and one add make
// 4. An entry without a bar gets one when written out, so Semtexto comes back as Semtexto| and
// still means an empty text.
void TstMessages::linesRoundTripAndFirstKeyWins()
{
    fw::TMessages m(QStringList{"A|primeiro", "a|segundo", "Semtexto"});
    m.add("B", "bê");
    QCOMPARE(m.count(), 4);
    QCOMPARE(m.Msg("A"), QStringLiteral("primeiro"));
    QVERIFY(m.contains("SEMTEXTO"));
    QCOMPARE(m.Msg("semtexto"), QString());
    QCOMPARE(m.lines(), (QStringList{"A|primeiro", "a|segundo", "Semtexto|", "B|bê"}));
    fw::TMessages copy(m.lines());
    QCOMPARE(copy.Msg("b"), QStringLiteral("bê"));
}

void TstMessages::mensErroShowsOnceThenAborts()
{
    fwtest::SettingsHost host;
    bool after = false;
    // As inside a handler: the guard at the event's entry sees the silent abort.
    fw::guarded([&] {
        fw::MensErro(QStringLiteral("Produto deve ser informado."), true);
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(host.errors, QStringList{"Produto deve ser informado."});

    // The second argument defaults to raising, so a call with the text alone throws Abort.
    QVERIFY_THROWS_EXCEPTION(ds::Abort, fw::MensErro(QStringLiteral("x")));
}

void TstMessages::mensErroWithoutRaiseOnlyShows()
{
    fwtest::SettingsHost host;
    fw::MensErro(QStringLiteral("Aviso"), false);
    QCOMPARE(host.errors, QStringList{"Aviso"});
}

void TstMessages::checkResultServReturnsThePacket()
{
    // The table travels the whole way through encodePacket, okBody, decodeReply and
    // CheckResultServ, and must come out equal, fields and rows alike.
    ds::Table t({ds::FieldDesc{"CDPRODUTO", ds::FieldType::String, 10}});
    t.appendRow({"P1"});
    t.appendRow({"P2"});
    const std::string body = wire::okBody(wire::encodePacket(t));
    const ds::Table got = fw::CheckResultServ(wire::decodeReply(body), true, 0);
    QVERIFY(got == t);

    // a store answers without data
    const ds::Table none = fw::CheckResultServ(wire::decodeReply(wire::okNullBody()), true, 0);
    QCOMPARE(none.fieldCount(), std::size_t(0));
    QCOMPARE(none.rowCount(), std::size_t(0));
}

void TstMessages::checkResultServRaisesTheServerMessageShownOnce()
{
    fwtest::SettingsHost host;
    const wire::Reply reply =
        wire::decodeReply(wire::errorBody("conflict", "Produto já cadastrado para o cliente informado."));
    QVERIFY(!reply.ok);
    std::string code;
    bool loaded = false;
    fw::guarded([&] {
        // The inner handler notes the code and throws on, so the guard still gets the error. The
        // single entry in host.errors then shows that raising and guarding do not each display it.
        try {
            fw::CheckResultServ(reply, true, 0);
            loaded = true;
        } catch (const ds::Error& e) {
            code = e.code();
            throw;
        }
    });
    QVERIFY(!loaded);
    QCOMPARE(code, std::string("conflict"));
    QCOMPARE(host.errors, QStringList{"Produto já cadastrado para o cliente informado."});

    // A failure without a message still tells the user something.
    host.errors.clear();
    wire::Reply bare;
    bare.ok = false;
    fw::guarded([&] { fw::CheckResultServ(bare); });
    QCOMPARE(host.errors.size(), 1);
    QVERIFY(!host.errors.first().isEmpty());
}

void TstMessages::checkResultServSilentRefusalKeepsTheMessage()
{
    fwtest::SettingsHost host;
    const wire::Reply reply = wire::decodeReply(wire::errorBody("not_found", "Produto não cadastrado."));
    std::string message;
    fw::guarded([&] {
        try {
            // With false as second argument the refusal is raised as ServerRefusal, which carries
            // the message for the caller but leaves host.errors empty even after it reaches the
            // guard.
            fw::CheckResultServ(reply, false, 0);
        } catch (const fw::ServerRefusal& r) {
            message = r.message();
            throw;
        }
    });
    QCOMPARE(message, std::string("Produto não cadastrado."));
    QVERIFY(host.errors.isEmpty());
}

void TstMessages::emptyString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("null") << QString() << true;
    // Spaces alone count as empty, as an unfilled masked field may hold nothing else; one letter
    // among blanks is enough to make it text.
    QTest::newRow("blanks of a mask") << "     " << true;
    QTest::newRow("text") << "0001" << false;
    QTest::newRow("text with blanks") << "  a " << false;
}

void TstMessages::emptyString()
{
    QFETCH(QString, text);
    QFETCH(bool, empty);
    QCOMPARE(fw::EmptyString(text), empty);
}

void TstMessages::serverAddressFromSettings()
{
    // Read before the host exists: these are the built-in values that apply with no settings.
    QCOMPARE(fw::WebURL(), QStringLiteral("127.0.0.1"));
    QCOMPARE(fw::WebPort(), 8211);
    QCOMPARE(fw::FiliProc(), QString());

    fwtest::SettingsHost host;
    host.set(fw::settings::ServerHost, "servidor.local");
    host.set(fw::settings::ServerPort, "9100");
    host.set(fw::settings::FiliProc, "01,02");
    QCOMPARE(fw::WebURL(), QStringLiteral("servidor.local"));
    QCOMPARE(fw::WebPort(), 9100);
    QCOMPARE(fw::FiliProc(), QStringLiteral("01,02"));

    // read afresh on every call
    host.set(fw::settings::ServerPort, 9200);
    QCOMPARE(fw::WebPort(), 9200);
    // A port that is no number, or that lies above 65535 like 70000, gives -1 and not the default
    // 8211, so a wrong setting does not quietly lead to another server.
    host.set(fw::settings::ServerPort, "porta");
    QCOMPARE(fw::WebPort(), -1);
    host.set(fw::settings::ServerPort, 70000);
    QCOMPARE(fw::WebPort(), -1);
}

QTEST_MAIN(TstMessages)
#include "tst_messages.moc"
