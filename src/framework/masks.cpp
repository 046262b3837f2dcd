/*
 * Parses mask texts into positions and applies them to values in both directions. parseEditMask is
 * the base: formatting, unmasking, the Qt conversion and the settings check each parse the mask
 * text again, and no parsed mask is kept between calls. FormatMaskText fills positions from the
 * value, while UnmaskText pairs character i of the text with position i of the pattern, so it
 * expects text laid out by the same mask. PictPess and DBPict only choose which setting supplies a
 * mask text.
 */
#include "framework/masks.h"

#include "framework/routines.h"
#include "framework/settings.h"

namespace fw {

int EditMask::slotCount() const noexcept
{
    int n = 0;
    for (const Position& p : positions)
        n += p.slot != Slot::Literal;
    return n;
}

namespace {

// Splits "pattern;flag;blank" at unescaped semicolons.
void splitMask(const QString& mask, QString& pattern, QString& flag, QString& blank, bool& hasBlank)
{
    QStringList parts;
    QString cur;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        // Escapes count only in the pattern, the first part. The backslash is kept with its
        // character, because parseEditMask still has to tell an escaped character from a pattern
        // one.
        if (c == QLatin1Char('\\') && i + 1 < mask.size() && parts.isEmpty()) {
            cur += c;
            cur += mask.at(++i);
        } else if (c == QLatin1Char(';') && parts.size() < 2) {
            parts << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur;
    pattern = parts.value(0);
    flag = parts.value(1);
    hasBlank = parts.size() > 2;
    blank = parts.value(2);
}

// UnmaskText uses this to tell whether a blank character could be a real value at its position.
bool fits(EditMask::Slot slot, QChar c)
{
    switch (slot) {
    case EditMask::Slot::Digit: return c.isDigit();
    case EditMask::Slot::DigitOrSign: return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
    case EditMask::Slot::Letter: return c.isLetter();
    case EditMask::Slot::AlphaNum: return c.isLetterOrNumber();
    case EditMask::Slot::Any: return true;
    case EditMask::Slot::Literal: return false;
    }
    return false;
}

QChar applyCase(EditMask::Case mode, QChar c)
{
    switch (mode) {
    case EditMask::Case::Upper: return c.toUpper();
    case EditMask::Case::Lower: return c.toLower();
    case EditMask::Case::Keep: break;
    }
    return c;
}

}  // namespace

EditMask parseEditMask(const QString& mask, QString* fault)
{
    EditMask m;
    QString pattern, flag, blank;
    bool hasBlank = false;
    splitMask(mask, pattern, flag, blank, hasBlank);
    // A missing or unreadable flag counts as 1, so literals are dropped from stored values only on
    // an explicit 0.
    m.saveLiterals = flag.trimmed() != QLatin1String("0");
    if (hasBlank && !blank.isEmpty())
        m.blank = blank.at(0);
    bool danglingEscape = false;

    EditMask::Case mode = EditMask::Case::Keep;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        EditMask::Position p;
        // Each position carries the case mode in force when it is read, so ">" and "<" affect only
        // what follows them.
        p.caseMode = mode;
        switch (c.unicode()) {
        // The branches that continue skip the push_back below: directives take up no position. "!"
        // applies to the whole mask wherever it stands.
        case '!': m.rightAligned = true; continue;
        case '>': mode = EditMask::Case::Upper; continue;
        case '<':
            // The pair "<>" is consumed together; otherwise its ">" would be read as a switch to
            // upper case.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('>')) {
                ++i;
                mode = EditMask::Case::Keep;
            } else {
                mode = EditMask::Case::Lower;
            }
            continue;
        case '\\':
            if (i + 1 < pattern.size()) {
                // Taking the next character here keeps it out of the switch, so "\0" gives a
                // literal 0 and not a digit slot.
                p.literal = pattern.at(++i);
            } else {
                p.literal = c;
                danglingEscape = true;
            }
            break;
        case '0':
            p.slot = EditMask::Slot::Digit;
            p.required = true;
            break;
        case '9': p.slot = EditMask::Slot::Digit; break;
        case '#': p.slot = EditMask::Slot::DigitOrSign; break;
        case 'L':
            p.slot = EditMask::Slot::Letter;
            p.required = true;
            break;
        case 'l': p.slot = EditMask::Slot::Letter; break;
        case 'A':
            p.slot = EditMask::Slot::AlphaNum;
            p.required = true;
            break;
        case 'a': p.slot = EditMask::Slot::AlphaNum; break;
        case 'C':
            p.slot = EditMask::Slot::Any;
            p.required = true;
            break;
        case 'c': p.slot = EditMask::Slot::Any; break;
        case '_': p.literal = QLatin1Char(' '); break;
        default: p.literal = c; break;
        }
        m.positions.push_back(p);
    }
    // One fault is reported, the first that matches. The test for extra parts precedes the length
    // test because such a blank part is also longer than one character; a lone ";" passes both.
    if (fault) {
        const QString f = flag.trimmed();
        if (danglingEscape)
            *fault = QStringLiteral("termina com \"\\\" sem o caractere que ele deveria marcar");
        else if (blank.size() > 1 && blank.contains(QLatin1Char(';')))
            *fault = QStringLiteral("tem mais de três partes separadas por \";\"");
        else if (!f.isEmpty() && f != QLatin1String("0") && f != QLatin1String("1"))
            *fault = QStringLiteral("a segunda parte deve ser 0 ou 1");
        else if (blank.size() > 1)
            *fault = QStringLiteral("a terceira parte deve ser um só caractere");
        else
            fault->clear();
    }
    return m;
}

QString MaskSettingCheck::use(const QString& mask, const QString& what)
{
    QString fault;
    // Parsed only for the fault; the resulting mask is discarded.
    parseEditMask(mask, &fault);
    if (fault.isEmpty())
        return mask;
    // The purpose is part of the key, so the same bad mask used for another purpose is reported
    // once more.
    const QString key = what + QLatin1Char('\n') + mask;
    if (!m_reported.contains(key)) {
        m_reported << key;
        MensErro(QStringLiteral(
                     "A máscara de %1 configurada (\"%2\") é inválida: %3. Os valores são mostrados sem "
                     "máscara até que a configuração seja corrigida.")
                     .arg(what, mask, fault),
                 false);
    }
    return QString();
}

QString FormatMaskText(const QString& mask, const QString& value)
{
    const EditMask m = parseEditMask(mask);
    if (m.isEmpty() || value.isEmpty())
        return value;

    const auto& pos = m.positions;
    const qsizetype n = static_cast<qsizetype>(pos.size());
    QString out(n, QChar());
    qsizetype v = 0;
    // With "000.000.000-00;0;_" the value "12345678901" gives "123.456.789-01"; a shorter value
    // leaves blanks at the end.
    if (!m.rightAligned) {
        for (qsizetype i = 0; i < n; ++i) {
            const EditMask::Position& p = pos[static_cast<std::size_t>(i)];
            if (p.slot == EditMask::Slot::Literal) {
                // With flag 1 a matching literal in the value is consumed, so under "00-00;1;_"
                // both "12-34" and "1234" give "12-34".
                if (m.saveLiterals && v < value.size() && value.at(v) == p.literal)
                    ++v;
                out[i] = p.literal;
            } else if (v < value.size()) {
                out[i] = applyCase(p.caseMode, value.at(v++));
            } else {
                out[i] = m.blank;
            }
        }
        if (v < value.size())
            out += value.mid(v);
    } else {
        // r is one past the next character to take. Filling from the end leaves the blanks in
        // front: "!000;0;_" with "12" gives "_12".
        qsizetype r = value.size();
        for (qsizetype i = n - 1; i >= 0; --i) {
            const EditMask::Position& p = pos[static_cast<std::size_t>(i)];
            if (p.slot == EditMask::Slot::Literal) {
                if (m.saveLiterals && r > 0 && value.at(r - 1) == p.literal)
                    --r;
                out[i] = p.literal;
            } else if (r > 0) {
                out[i] = applyCase(p.caseMode, value.at(--r));
            } else {
                out[i] = m.blank;
            }
        }
        // What is left over here is the beginning of the value, so it goes in front.
        if (r > 0)
            out.prepend(value.left(r));
    }
    return out;
}

QString UnmaskText(const QString& mask, const QString& text)
{
    const EditMask m = parseEditMask(mask);
    if (m.isEmpty())
        return text;
    const auto& pos = m.positions;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Characters beyond the pattern are kept, matching the surplus FormatMaskText appends.
        const bool inPattern = i < static_cast<qsizetype>(pos.size());
        const bool literalHere =
            inPattern && pos[static_cast<std::size_t>(i)].slot == EditMask::Slot::Literal;
        if (literalHere) {
            if (m.saveLiterals)
                out += c;
            continue;
        }
        // A blank is dropped here only where its slot could not hold it: "_" goes from a digit
        // slot but stays in a "C" slot, where it may have been typed. There only the edge trimming
        // below can remove it.
        if (c == m.blank && inPattern && !fits(pos[static_cast<std::size_t>(i)].slot, c))
            continue;
        out += c;
    }
    // Positions left blank at the edges hold nothing.
    qsizetype b = 0, e = out.size();
    // The bounds b and e cannot cross, so text made only of blanks gives an empty result.
    while (b < e && out.at(b) == m.blank)
        ++b;
    while (e > b && out.at(e - 1) == m.blank)
        --e;
    return out.mid(b, e - b);
}

QString toQtInputMask(const QString& mask)
{
    const EditMask m = parseEditMask(mask);
    if (m.isEmpty())
        return QString();
    // Characters with a meaning in Qt's input masks; as literals they need a backslash or Qt would
    // read them as slots or directives.
    static const QString qtMeta = QStringLiteral("AaNnXx90Dd#HhBb><!;\\[]{}");
    QString out;
    EditMask::Case mode = EditMask::Case::Keep;
    for (const EditMask::Position& p : m.positions) {
        // Qt's case switches also hold until changed, so one is written only when the mode differs
        // from the previous position's. In Qt "!" ends case conversion; it has nothing to do with
        // the right alignment "!" means in our masks.
        if (p.caseMode != mode) {
            mode = p.caseMode;
            out += mode == EditMask::Case::Upper ? QLatin1Char('>')
                : mode == EditMask::Case::Lower  ? QLatin1Char('<')
                                                 : QLatin1Char('!');
        }
        switch (p.slot) {
        case EditMask::Slot::Literal:
            if (qtMeta.contains(p.literal))
                out += QLatin1Char('\\');
            out += p.literal;
            break;
        // Qt's digit codes are the reverse of ours: 9 is required and 0 is optional, so
        // "00.000;0;_" becomes "99.999;_".
        case EditMask::Slot::Digit: out += p.required ? QLatin1Char('9') : QLatin1Char('0'); break;
        case EditMask::Slot::DigitOrSign: out += QLatin1Char('#'); break;
        case EditMask::Slot::Letter: out += p.required ? QLatin1Char('A') : QLatin1Char('a'); break;
        case EditMask::Slot::AlphaNum: out += p.required ? QLatin1Char('N') : QLatin1Char('n'); break;
        case EditMask::Slot::Any: out += p.required ? QLatin1Char('X') : QLatin1Char('x'); break;
        }
    }
    // Qt reads the character after ";" as the one that shows empty positions.
    out += QLatin1Char(';');
    out += m.blank;
    return out;
}

QString PictPess(const QString& type)
{
    // Trimmed and upper-cased first, so " j" selects the CNPJ mask too.
    const QString t = type.trimmed().toUpper();
    if (t == QLatin1String("J"))
        return settings::value(settings::MaskCnpj, QString::fromLatin1(DefaultMaskCnpj)).toString();
    if (t == QLatin1String("F"))
        return settings::value(settings::MaskCpf, QString::fromLatin1(DefaultMaskCpf)).toString();
    return settings::value(settings::MaskOther, QString::fromLatin1(DefaultMaskOther)).toString();
}

QString DBPict(int kind)
{
    switch (kind) {
    case 0: return settings::value(settings::MaskProduct, QString::fromLatin1(DefaultMaskProduct)).toString();
    case 16: return settings::value(settings::MaskRamo, QString::fromLatin1(DefaultMaskRamo)).toString();
    default: return QString();
    }
}

}  // namespace fw
