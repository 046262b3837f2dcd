#pragma once
// TDateEditPlus: a date field typed as dd/MM/yyyy. A valid date is shown in blue with its
// weekday name beside it; no time of day is kept. Dates are day numbers (days since 1899-12-30,
// as wire/dates.h); 0 means no date.
//
// GetDate() gives 0 while the field is empty (and for a text that is no valid date: run
// CheckValidDate() first where that matters). SetDate(0) empties it. CheckValidDate() shows
// "Data inválida: <text>." through the general error display, puts the focus back in the field
// and throws ds::Abort, so the running event stops after one message; an empty field passes.
// onExit runs when the focus leaves the field, inside the guarded dispatch.

#include <QLineEdit>
#include <QStringList>

#include <functional>

namespace fw {

class TDateEditPlus : public QLineEdit {
    Q_OBJECT
public:
    explicit TDateEditPlus(QWidget* parent = nullptr);

    int GetDate() const;
    void SetDate(int day);
    void CheckValidDate();

    bool isEmptyDate() const;  // nothing typed
    bool isValidDate() const;  // a complete, real date
    // The weekday name shown ("" while the text is no valid date).
    QString weekdayText() const;
    // Names from Sunday to Saturday; default "Domingo" ... "Sábado".
    void setWeekdayNames(const QStringList& names);

    std::function<void(TDateEditPlus&)> onExit;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    QString digits() const;

    QStringList m_weekdays;
};

}  // namespace fw
