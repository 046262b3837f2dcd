#pragma once
// TMessages: a screen's keyed table of user-visible texts, held as lines "key|text".
// Keys are compared without regard to letter case; the text is everything after the first "|"
// (so a text may itself hold "|", as lookup captions "title|empty-list message" do).
//
// A key the table lacks gives the empty text and never fails: callers show the result as a
// caption, a progress text or an empty-list message, and an empty text shows nothing rather than
// an internal key or a placeholder the user cannot act on. The miss is logged for developers
// (category "pc.framework.messages", warning).

#include <QString>
#include <QStringList>

#include <vector>

namespace fw {

class TMessages {
public:
    TMessages() = default;
    explicit TMessages(const QStringList& lines) { setLines(lines); }

    // Replaces the table. A line without "|" is a key with an empty text; blanks around the key
    // are ignored. When a key occurs twice, the first line wins.
    void setLines(const QStringList& lines);
    void addLine(const QString& line);
    void add(const QString& key, const QString& text);
    void clear() { m_entries.clear(); }

    QStringList lines() const;  // in the order given
    int count() const noexcept { return static_cast<int>(m_entries.size()); }
    bool contains(const QString& key) const { return find(key) != nullptr; }

    // The text of `key` (case-insensitive); empty when the table lacks the key.
    QString Msg(const QString& key) const;

private:
    struct Entry {
        QString key;
        QString text;
    };
    const Entry* find(const QString& key) const;
    std::vector<Entry> m_entries;
};

}  // namespace fw
