#pragma once
// Edit masks and their formatter.
//
// A mask is three parts separated by ";": the pattern, the save-literals flag and the blank
// character, e.g. "00.000.000/0000-00;0;_". The flag says whether stored values carry the
// pattern's literal characters ("1", the default) or not ("0"); the blank character (default
// "_") stands for a position that holds no character.
//
// Pattern characters:
//   0 digit, required          9 digit, optional          # digit or sign, optional
//   L letter, required         l letter, optional
//   A letter or digit, required  a letter or digit, optional
//   C any character, required  c any character, optional
//   >  following characters upper case    <  lower case    <>  no case conversion
//   !  optional positions left empty lie at the start (the value is right-aligned)
//   \  the next character is a literal
//   _  a literal blank;  any other character is a literal.
// An empty mask means "no mask": the text shows as it is stored.

#include <QChar>
#include <QString>
#include <QStringList>

#include <vector>

namespace fw {

struct EditMask {
    enum class Slot { Literal, Digit, DigitOrSign, Letter, AlphaNum, Any };
    enum class Case { Keep, Upper, Lower };
    struct Position {
        Slot slot = Slot::Literal;
        QChar literal;  // for Literal
        bool required = false;
        Case caseMode = Case::Keep;
    };

    std::vector<Position> positions;
    bool rightAligned = false;  // "!"
    bool saveLiterals = true;   // second part, "1" unless it says "0"
    QChar blank = QLatin1Char('_');

    bool isEmpty() const noexcept { return positions.empty(); }
    int slotCount() const noexcept;  // positions that take a character of the value
};

// Reads a mask text. Every text gives a mask: a part the rules above cannot read is taken
// leniently (a trailing "\" as a literal, a second part other than "0" as 1, the first character
// of a longer third part). With `fault` given, it receives why the text is not a well-formed
// mask, in Portuguese, or the empty text when it is: a pattern that ends in "\" with nothing to
// mark, a second part other than 0 or 1, a third part of more than one character. The pattern
// ends at the first ";" that no "\" escapes, the second part at the next ";"; the blank part
// is everything after that.
EditMask parseEditMask(const QString& mask, QString* fault = nullptr);

// The check of mask settings before fields take them. use() returns `mask` when it is well
// formed; otherwise the plain mask (""), after one message through MensErro (without raising)
// that names what the mask is for (`what`, e.g. "inscrição"), the setting and its fault. A bad
// mask this checker has already reported for the same `what` is not shown again, so a setting
// shared by several fields gives one message.
class MaskSettingCheck {
public:
    QString use(const QString& mask, const QString& what);

private:
    QStringList m_reported;
};

// Formats a stored value for display with `mask`. With the save-literals flag 0 the value holds
// only the characters of the slots; with 1 it holds the literals too (a literal of the value is
// taken where the pattern has the same literal, and is not required to be there). The value's
// characters fill the slots in order, left to right, or right-aligned under "!"; slots left
// over show the blank character; case conversion applies. An empty value gives an empty text
// (nothing to show), and characters past the last slot are kept at the end (start, under "!")
// so that the display never hides stored characters. An empty mask returns the value.
QString FormatMaskText(const QString& mask, const QString& value);

// The value to store from a text typed or shown with `mask`: with the save-literals flag 0 the
// literals and blank characters are removed; with 1 only blank characters are turned back into
// nothing at the edges. An empty mask returns the text.
QString UnmaskText(const QString& mask, const QString& text);

// The same pattern as a QLineEdit input mask ("" for an empty mask).
QString toQtInputMask(const QString& mask);

// The mask for client inscriptions of type `type` (IDTPIJURCLIE): "J" legal entity (CNPJ),
// "F" person (CPF), anything else the plain mask. Each comes from settings (mask/cnpj,
// mask/cpf, mask/other) with these defaults:
inline constexpr const char* DefaultMaskCnpj = "00.000.000/0000-00;0;_";
inline constexpr const char* DefaultMaskCpf = "000.000.000-00;0;_";
inline constexpr const char* DefaultMaskOther = "";  // plain: shown as stored
QString PictPess(const QString& type);

// Picture masks by kind: 0 product codes (mask/product), 16 line-of-business codes
// (mask/ramo). Both default to the plain mask; other kinds give the plain mask.
inline constexpr const char* DefaultMaskProduct = "";
inline constexpr const char* DefaultMaskRamo = "";
QString DBPict(int kind);

}  // namespace fw
