// Edit masks: the formatter, the input-mask translation for editors, and the masks the
// framework hands out per inscription type and picture kind.

#include "framework/masks.h"
#include "framework/settings.h"
#include "support/gui_driver.h"
#include "support/settings_host.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

// Checks that edit masks turn stored values into displayed text and back, and that the masks
// chosen for inscriptions and pictures follow the settings. Table-driven slots take their rows
// from the function of the same name ending in _data and feed them to FormatMaskText, UnmaskText,
// PictPess or parseEditMask. The built-in masks apply until a SettingsHost supplies others, so the
// checks on defaults run with no host in scope. The last slot keeps one MaskSettingCheck through
// several calls, since a fault is to be reported on the first of them and not again.
class TstMasks : public QObject {
    Q_OBJECT
private slots:
    void formatMaskText_data();
    void formatMaskText();
    void unmaskTextUndoesFormatting_data();
    void unmaskTextUndoesFormatting();
    void qtInputMaskFormatsLikeTheFormatter();
    void pictPessDefaultsByType_data();
    void pictPessDefaultsByType();
    void masksComeFromSettings();
    void maskSettingFaults_data();
    void maskSettingFaults();
    void badMaskSettingIsShownOnceAndGivesThePlainMask();
};

// Each row holds a mask of up to three parts split by semicolons: the pattern, a flag (0: the
// value is stored without the literals, 1: with them) and the character shown in unfilled slots.
void TstMasks::formatMaskText_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    const QString cnpj = QString::fromLatin1(fw::DefaultMaskCnpj);
    const QString cpf = QString::fromLatin1(fw::DefaultMaskCpf);
    QTest::newRow("cnpj") << cnpj << "12345678000195"
                          << "12.345.678/0001-95";
    QTest::newRow("cpf") << cpf << "12345678909"
                         << "123.456.789-09";
    QTest::newRow("cnpj short input shows blanks") << cnpj << "123456"
                                                   << "12.345.6__/____-__";
    // The pattern has 11 slots and the value 14 digits: the first 11 give 123.456.780-00 and the
    // remaining 195 is appended, so no digit is lost from view.
    QTest::newRow("cpf long input keeps the excess") << cpf << "12345678000195"
                                                     << "123.456.780-00195";
    QTest::newRow("empty value shows nothing") << cnpj << ""
                                               << "";
    QTest::newRow("literals stored with the data are not doubled") << "00.000.000/0000-00;1;_"
                                                                   << "12.345.678/0001-95"
                                                                   << "12.345.678/0001-95";
    QTest::newRow("literals flag 1 but value without them") << "00.000.000/0000-00;1;_"
                                                            << "12345678000195"
                                                            << "12.345.678/0001-95";
    QTest::newRow("right aligned with blank space") << "!99999999999999;1; "
                                                    << "123"
                                                    << "           123";
    // A leading ! fills the slots from the right: 3 and 2 take the slots after the hyphen and 1
    // the last slot before it, which leaves two blanks at the start.
    QTest::newRow("right aligned with literals") << "!999-99;0;_"
                                                 << "123"
                                                 << "__1-23";
    // The two slots take 4 and 5, and the excess 123 goes before them, the mirror of the
    // left-aligned case where it goes after.
    QTest::newRow("right aligned long input keeps excess at the start") << "!99;0;_"
                                                                        << "12345"
                                                                        << "12345";
    QTest::newRow("other blank character") << "(99) 9999;0;*"
                                           << "1"
                                           << "(1*) ****";
    // The > raises the letters after it and the pair <> ends the conversion, so ab becomes AB and
    // cd stays as it is.
    QTest::newRow("upper then off") << ">LL<>ll;0;_"
                                    << "abcd"
                                    << "ABcd";
    QTest::newRow("lower") << "<LLL;0;_"
                           << "ABC"
                           << "abc";
    QTest::newRow("escaped mask characters are literals") << "\\0\\9-00;0;_"
                                                          << "12"
                                                          << "09-12";
    QTest::newRow("escaped semicolon in the pattern") << "00\\;00;0;_"
                                                      << "1234"
                                                      << "12;34";
    // Without a second part the flag counts as 1, so the hyphen in the value is matched with the
    // pattern's own and not shown twice.
    QTest::newRow("no flag part: literals saved") << "00-00"
                                                  << "12-34"
                                                  << "12-34";
    QTest::newRow("no blank part: underscore") << "00-00;0"
                                               << "1"
                                               << "1_-__";
    QTest::newRow("empty mask returns value") << ""
                                              << "ABC 12"
                                              << "ABC 12";
    QTest::newRow("underscore in pattern is a blank literal") << "00_00;0;*"
                                                              << "1234"
                                                              << "12 34";
}

void TstMasks::formatMaskText()
{
    QFETCH(QString, mask);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(fw::FormatMaskText(mask, value), expected);
}

void TstMasks::unmaskTextUndoesFormatting_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("stored");
    QTest::newRow("cnpj without literals") << QString::fromLatin1(fw::DefaultMaskCnpj) << "12345678000195";
    QTest::newRow("cpf partial") << QString::fromLatin1(fw::DefaultMaskCpf) << "1234";
    QTest::newRow("literals saved") << "00.000-00;1;_"
                                    << "12.345-67";
    QTest::newRow("plain") << ""
                           << "any text";
}

// Formats the stored value and strips the result again, so the two functions must be exact
// inverses for these rows. For the partial CPF, unmasking has to drop the unfilled slots as well
// as the literals; with flag 1 the literals must survive.
void TstMasks::unmaskTextUndoesFormatting()
{
    QFETCH(QString, mask);
    QFETCH(QString, stored);
    QCOMPARE(fw::UnmaskText(mask, fw::FormatMaskText(mask, stored)), stored);
}

// A QLineEdit given the translated input mask shows typed digits the way the formatter does.
void TstMasks::qtInputMaskFormatsLikeTheFormatter()
{
    const QString cnpj = QString::fromLatin1(fw::DefaultMaskCnpj);
    QLineEdit edit;
    edit.setInputMask(fw::toQtInputMask(cnpj));
    edit.show();
    edit.setFocus();
    // Puts the cursor at the start, since typed digits go in from the cursor position on.
    edit.home(false);
    QTest::keyClicks(&edit, QStringLiteral("12345678000195"));
    // displayText includes the literals and the blanks, whereas text() leaves blanks out, so
    // displayText is the one to compare with the formatter.
    QCOMPARE(edit.displayText(), fw::FormatMaskText(cnpj, QStringLiteral("12345678000195")));
    QCOMPARE(fw::UnmaskText(cnpj, edit.displayText()), QStringLiteral("12345678000195"));
    QVERIFY(edit.hasAcceptableInput());

    // The translation piece by piece: L becomes A, the pair <> becomes !, a becomes n, while > and
    // the escaped 9 stay. The flag part is dropped, because a Qt input mask has just a pattern and
    // a blank character.
    QCOMPARE(fw::toQtInputMask(QStringLiteral(">LL<>a\\9;0;_")), QStringLiteral(">AA!n\\9;_"));
    QCOMPARE(fw::toQtInputMask(QString()), QString());
}

// J and F pick the CNPJ and CPF masks, J in either case; an empty type and the unknown E both fall
// back to the general mask.
void TstMasks::pictPessDefaultsByType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("mask");
    QTest::newRow("J") << "J" << QString::fromLatin1(fw::DefaultMaskCnpj);
    QTest::newRow("j lower case") << "j" << QString::fromLatin1(fw::DefaultMaskCnpj);
    QTest::newRow("F") << "F" << QString::fromLatin1(fw::DefaultMaskCpf);
    QTest::newRow("empty") << "" << QString::fromLatin1(fw::DefaultMaskOther);
    QTest::newRow("other") << "E" << QString::fromLatin1(fw::DefaultMaskOther);
}

void TstMasks::pictPessDefaultsByType()
{
    QFETCH(QString, type);
    QFETCH(QString, mask);
    QCOMPARE(fw::PictPess(type), mask);
}

// The order matters here: the assertions ahead of the host see the built-in masks, those after it
// the texts set through the host.
void TstMasks::masksComeFromSettings()
{
    // Without settings: the plain masks show codes and unknown inscriptions as stored.
    QCOMPARE(fw::FormatMaskText(fw::PictPess(QStringLiteral("X")), QStringLiteral("AB-12")),
             QStringLiteral("AB-12"));
    QCOMPARE(fw::DBPict(0), QString::fromLatin1(fw::DefaultMaskProduct));
    QCOMPARE(fw::DBPict(16), QString::fromLatin1(fw::DefaultMaskRamo));

    fwtest::SettingsHost host;
    host.set(fw::settings::MaskCnpj, QStringLiteral("00000000/0000-00;0;_"));
    host.set(fw::settings::MaskCpf, QStringLiteral("000000000-00;0;_"));
    host.set(fw::settings::MaskOther, QStringLiteral(">cccccccccc;0; "));
    host.set(fw::settings::MaskProduct, QStringLiteral("00.000;0;_"));
    host.set(fw::settings::MaskRamo, QStringLiteral("0.00;0;_"));
    QCOMPARE(fw::FormatMaskText(fw::PictPess("J"), "12345678000195"), QStringLiteral("12345678/0001-95"));
    QCOMPARE(fw::FormatMaskText(fw::PictPess("F"), "12345678909"), QStringLiteral("123456789-09"));
    QCOMPARE(fw::PictPess(""), QStringLiteral(">cccccccccc;0; "));
    QCOMPARE(fw::DBPict(0), QStringLiteral("00.000;0;_"));
    QCOMPARE(fw::DBPict(16), QStringLiteral("0.00;0;_"));
    // A picture kind with no mask of its own, here 3, gives an empty string, which FormatMaskText
    // treats as no mask at all.
    QCOMPARE(fw::DBPict(3), QString());
}

// The one reading of a mask setting: the fault it names (empty for a well-formed mask) and the
// text the lenient reading shows for the value "12". The row marked "was refused" is the setting
// that the screen's own splitter refused while the formatter read it.
void TstMasks::maskSettingFaults_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("shows");
    QTest::newRow("cnpj default") << QString::fromLatin1(fw::DefaultMaskCnpj) << ""
                                  << "12.___.___/____-__";
    QTest::newRow("plain") << ""
                           << ""
                           << "12";
    QTest::newRow("pattern only") << "000"
                                  << ""
                                  << "12_";
    QTest::newRow("empty flag and blank parts") << "000;;"
                                                << ""
                                                << "12_";
    QTest::newRow("flag with blanks around") << "000; 0 ;*"
                                             << ""
                                             << "12*";
    // An escaped semicolon does not end the pattern, so 0\;00 is one part, and 12 shows as 1, the
    // literal semicolon, 2 and one blank.
    QTest::newRow("escaped semicolon stays in the pattern") << "0\\;00;0;_"
                                                            << ""
                                                            << "1;2_";
    // The first backslash escapes the second, so the semicolon after them is a real separator.
    // Looking just one character back would wrongly take it for an escaped one.
    QTest::newRow("escaped backslash ends the pattern") << "00\\\\;0;_"
                                                        << ""
                                                        << "12\\";
    // The text after the second separator is a lone semicolon, which is read as the blank
    // character and not as the start of a fourth part.
    QTest::newRow("was refused: semicolon as the blank") << "000;0;;"
                                                         << ""
                                                         << "12;";
    QTest::newRow("pattern ends in an escape") << "00\\"
                                               << "termina com \"\\\""
                                               << "12\\";
    QTest::newRow("flag not 0 or 1") << "000;x;_"
                                     << "a segunda parte deve ser 0 ou 1"
                                     << "12_";
    QTest::newRow("blank of two characters") << "000;0;__"
                                             << "a terceira parte deve ser um só caractere"
                                             << "12_";
    QTest::newRow("four parts") << "000;0;_;x"
                                << "tem mais de três partes"
                                << "12_";
    // Escapes count in the pattern alone, so the flag part is the two characters \1 and not 1.
    QTest::newRow("a backslash past the pattern is plain text") << "000;\\1;_"
                                                                << "a segunda parte deve ser 0 ou 1"
                                                                << "12_";
}

void TstMasks::maskSettingFaults()
{
    QFETCH(QString, mask);
    QFETCH(QString, fault);
    QFETCH(QString, shows);
    // The start text gives the check of good masks its force: if parseEditMask left the argument
    // untouched, seen would not be empty and the row would fail.
    QString seen = QStringLiteral("not set");
    const fw::EditMask read = fw::parseEditMask(mask, &seen);
    if (fault.isEmpty())
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    else
        QVERIFY2(seen.contains(fault), qPrintable(seen));
    QCOMPARE(read.slotCount(), fw::parseEditMask(mask).slotCount());
    QCOMPARE(fw::FormatMaskText(mask, QStringLiteral("12")), shows);
}

// A bad setting gives its message once, in a real message box, and the plain mask each time; a
// good one passes unchanged and silently.
void TstMasks::badMaskSettingIsShownOnceAndGivesThePlainMask()
{
    const QString bad = QStringLiteral("000.000;x;_");
    fw::MaskSettingCheck check;

    QString text;
    // The driver has to exist before check.use: the message box is modal and holds that call until
    // the callback has pressed OK.
    fwtest::ModalDriver driver([&](QWidget* box) {
        text = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : QString();
        QVERIFY(fwtest::clickButton(box, QStringLiteral("OK")));
    });
    QCOMPARE(check.use(bad, QStringLiteral("inscrição")), QString());
    QVERIFY(driver.ran());
    QVERIFY(!driver.timedOut());
    QCOMPARE(
        text,
        QStringLiteral("A máscara de inscrição configurada (\"000.000;x;_\") é inválida: a segunda parte "
                       "deve ser 0 ou 1. Os valores são mostrados sem máscara até que a configuração seja "
                       "corrigida."));

    // From here messages are collected in host.errors instead of opening a box, so an empty list
    // shows that the repeated fault stayed silent.
    fwtest::ErrorHost host;
    QCOMPARE(check.use(bad, QStringLiteral("inscrição")), QString());
    QCOMPARE(check.use(QString::fromLatin1(fw::DefaultMaskCpf), QStringLiteral("inscrição")),
             QString::fromLatin1(fw::DefaultMaskCpf));
    QCOMPARE(check.use(QString(), QStringLiteral("inscrição")), QString());
    QVERIFY2(host.errors.isEmpty(), qPrintable(host.errors.join(QLatin1Char('\n'))));

    // The same text set for another use is another setting: it is reported on its own.
    QCOMPARE(check.use(bad, QStringLiteral("código de produto")), QString());
    QCOMPARE(host.errors.size(), 1);
    QVERIFY(host.errors.at(0).startsWith(QStringLiteral("A máscara de código de produto configurada")));
}

// Runs the slots with an application object, which the line edit and the message box need. The moc
// include below is required because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TstMasks)
#include "tst_masks.moc"
