/*
 * Keeps a label's text equal to the display text of one field in the current row of a data source.
 * Handlers on the data link call refresh(), which sets the label to what fieldText() works out at
 * that moment, so no second copy of the value has to be kept in step.
 */
#include "framework/dblabel.h"

namespace fw {

DBLabel::DBLabel(QWidget* parent) : QLabel(parent)
{
    m_link.onReset = [this] { refresh(); };
    m_link.onRowInserted = [this](int) { refresh(); };
    m_link.onRowRemoved = [this](int) { refresh(); };
    m_link.onRowChanged = [this](int) { refresh(); };
    m_link.onCurrentChanged = [this](int, int) { refresh(); };
    m_link.onStateChanged = [this] { refresh(); };
}

DBLabel::~DBLabel()
{
    // Cleared before the source is detached, so that a reset raised by detaching cannot refresh a
    // label under destruction.
    m_link.onReset = nullptr;
    m_link.setDataSource(nullptr);
}

void DBLabel::setDataSource(ds::DataSource* source)
{
    m_link.setDataSource(source);
    refresh();
}

void DBLabel::setDataField(const QString& fieldName)
{
    m_field = fieldName;
    refresh();
}

QString DBLabel::fieldText() const
{
    ds::RecordSet* set = m_link.dataSet();
    if (!set || !set->active() || m_field.isEmpty() || set->recNo() < 0)
        return {};
    ds::Field* f = set->findField(m_field.toStdString());
    if (!f)
        return {};
    try {
        return QString::fromStdString(f->text(true));
    } catch (...) {
        return {};  // a failing display-text handler shows nothing
    }
}

void DBLabel::refresh() { setText(fieldText()); }

}  // namespace fw
