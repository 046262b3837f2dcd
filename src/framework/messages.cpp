/*
 * Keeps the table as a list scanned from the front, so that the earliest of two equal keys
 * answers; lines are split at their first bar and stored through add(), which trims the key and
 * leaves the text untouched.
 */
#include "framework/messages.h"

#include <QLoggingCategory>

namespace fw {

Q_LOGGING_CATEGORY(lcMessages, "pc.framework.messages")

void TMessages::setLines(const QStringList& lines)
{
    m_entries.clear();
    m_entries.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        addLine(line);
}

void TMessages::addLine(const QString& line)
{
    // "K1|a|b" gives bar 2, hence key "K1" and text "a|b".
    const qsizetype bar = line.indexOf(QLatin1Char('|'));
    if (bar < 0)
        add(line, QString());
    else
        add(line.left(bar), line.mid(bar + 1));
}

void TMessages::add(const QString& key, const QString& text)
{
    m_entries.push_back(Entry{key.trimmed(), text});
}

QStringList TMessages::lines() const
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(m_entries.size()));
    for (const Entry& e : m_entries)
        out << e.key + QLatin1Char('|') + e.text;
    return out;
}

// The result points into m_entries, so it must not be kept across add(), setLines() or clear().
const TMessages::Entry* TMessages::find(const QString& key) const
{
    const QString k = key.trimmed();
    for (const Entry& e : m_entries) {
        if (e.key.compare(k, Qt::CaseInsensitive) == 0)
            return &e;
    }
    return nullptr;
}

QString TMessages::Msg(const QString& key) const
{
    if (const Entry* e = find(key))
        return e->text;
    qCWarning(lcMessages) << "message key not found:" << key;
    return QString();
}

}  // namespace fw
