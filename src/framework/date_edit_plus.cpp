/*
 * Keeps the masked text as the sole copy of the date: validity, day number and weekday name are
 * worked out from it on demand. A text change runs refresh(), which recolours the text and asks
 * for a repaint, and paintEvent() then draws the weekday name in the margin the constructor
 * reserved. GetDate() and SetDate() both count from kDayZero, so they mirror each other.
 */
#include "framework/date_edit_plus.h"

#include "framework/guard.h"
#include "framework/routines.h"

#include <QApplication>
#include <QDate>
#include <QFocusEvent>
#include <QPainter>

#include <algorithm>

namespace fw {

namespace {

// Day 1 is 31/12/1899 and day 2 is 01/01/1900.
const QDate kDayZero(1899, 12, 30);

}  // namespace

TDateEditPlus::TDateEditPlus(QWidget* parent)
    : QLineEdit(parent), m_weekdays{QStringLiteral("Domingo"), QStringLiteral("Segunda"),
                                    QStringLiteral("Terça"),   QStringLiteral("Quarta"),
                                    QStringLiteral("Quinta"),  QStringLiteral("Sexta"),
                                    QStringLiteral("Sábado")}
{
    setInputMask(QStringLiteral("99/99/9999;_"));
    int widest = 0;
    for (const QString& name : m_weekdays)
        widest = std::max(widest, fontMetrics().horizontalAdvance(name));
    setTextMargins(0, 0, widest + 6, 0);
    connect(this, &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
}

QString TDateEditPlus::digits() const
{
    QString d;
    for (QChar c : text()) {
        if (c.isDigit())
            d.append(c);
    }
    return d;
}

// With the input mask set, text() of a blank field still holds the separators, so only the digits
// tell whether something was typed.
bool TDateEditPlus::isEmptyDate() const { return digits().isEmpty(); }

bool TDateEditPlus::isValidDate() const
{
    const QString t = text();
    if (digits().size() != 8)
        return false;
    const QDate d = QDate::fromString(t, QStringLiteral("dd/MM/yyyy"));
    return d.isValid() && d.year() >= 1;
}

int TDateEditPlus::GetDate() const
{
    if (!isValidDate())
        return 0;
    return static_cast<int>(kDayZero.daysTo(QDate::fromString(text(), QStringLiteral("dd/MM/yyyy"))));
}

void TDateEditPlus::SetDate(int day)
{
    if (day == 0) {
        clear();
        return;
    }
    setText(kDayZero.addDays(day).toString(QStringLiteral("dd/MM/yyyy")));
}

void TDateEditPlus::CheckValidDate()
{
    if (isEmptyDate() || isValidDate())
        return;
    // Focus and selection come before the message, because MensErro() does not return here.
    setFocus(Qt::OtherFocusReason);
    selectAll();
    MensErro(QStringLiteral("Data inválida: %1.").arg(text()), true);
}

QString TDateEditPlus::weekdayText() const
{
    if (!isValidDate())
        return {};
    // Qt counts Monday 1 to Sunday 7, so modulo 7 fits the list: Wednesday stays 3, "Quarta".
    const int dow = QDate::fromString(text(), QStringLiteral("dd/MM/yyyy")).dayOfWeek() % 7;  // Sunday 0
    return dow < m_weekdays.size() ? m_weekdays.at(dow) : QString();
}

void TDateEditPlus::setWeekdayNames(const QStringList& names)
{
    if (names.size() == 7)
        m_weekdays = names;
    refresh();
}

void TDateEditPlus::refresh()
{
    QPalette p = palette();
    p.setColor(QPalette::Text,
               isValidDate() ? QColor(Qt::blue) : QApplication::palette(this).color(QPalette::Text));
    setPalette(p);
    update();
}

void TDateEditPlus::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    const QString name = weekdayText();
    if (name.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    const QRect r = rect().adjusted(0, 0, -4, 0);
    painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, name);
}

void TDateEditPlus::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Another window or a popup, such as the context menu, borrows the focus without the user
    // leaving the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    fw::guarded([this] {
        if (onExit)
            onExit(*this);
    });
}

}  // namespace fw
