/*
 * Builds four tool buttons that move a record set and keeps their enabled state in step with it. A
 * click goes through the guard to btnClick(), which moves the set; the data link then reports the
 * change and refresh() works out again which moves are possible. The Button values index the
 * texts, the tips and m_buttons alike, so their order must match.
 */
#include "framework/dbnavigator.h"

#include "framework/guard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace fw {

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent)
{
    static const char* const texts[] = {"|<", "<", ">", ">|"};
    static const char* const tips[] = {"Primeiro", "Anterior", "Próximo", "Último"};
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromLatin1(texts[i]));
        b->setToolTip(QString::fromUtf8(tips[i]));
        // A click takes no focus, so the widget the user was typing in keeps the keyboard.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        layout->addWidget(b);
        m_buttons[i] = b;
        connect(b, &QToolButton::clicked, this,
                [this, i] { fw::guarded([&] { btnClick(static_cast<Button>(i)); }); });
    }
    m_link.onReset = [this] { refresh(); };
    m_link.onRowInserted = [this](int) { refresh(); };
    m_link.onRowRemoved = [this](int) { refresh(); };
    m_link.onCurrentChanged = [this](int, int) { refresh(); };
    m_link.onStateChanged = [this] { refresh(); };
    refresh();
}

DBNavigator::~DBNavigator()
{
    m_link.onReset = nullptr;
    m_link.setDataSource(nullptr);
}

void DBNavigator::setDataSource(ds::DataSource* source)
{
    m_link.setDataSource(source);
    refresh();
}

void DBNavigator::btnClick(Button which)
{
    ds::RecordSet* set = m_link.dataSet();
    // Calls from code do not pass through the widget, so a disabled button is refused here.
    if (!set || !set->active() || set->isEmpty() || !m_buttons[which]->isEnabled())
        return;
    switch (which) {
    case First: set->first(); break;
    case Prior: set->prior(); break;
    case Next: set->next(); break;
    case Last: set->last(); break;
    }
}

void DBNavigator::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refresh();
}

void DBNavigator::refresh()
{
    ds::RecordSet* set = m_link.dataSet();
    const bool usable = isEnabled() && set && set->active() && !set->isEmpty();
    // With 3 rows and row 0 current, last is 2: First and Prior are off, Next and Last on. Without
    // a usable set both numbers are -1.
    const int row = usable ? set->recNo() : -1;
    const int last = usable ? set->recordCount() - 1 : -1;
    m_buttons[First]->setEnabled(usable && row > 0);
    m_buttons[Prior]->setEnabled(usable && row > 0);
    m_buttons[Next]->setEnabled(usable && row < last);
    m_buttons[Last]->setEnabled(usable && row < last);
}

}  // namespace fw
