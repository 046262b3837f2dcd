#include "dataset/datasource.h"

#include <algorithm>

namespace ds {

DataSource::DataSource(std::string name, RecordSet* set) : m_name(std::move(name)), m_set(set)
{
    if (m_set)
        m_set->addObserver(this);
}

DataSource::~DataSource()
{
    if (m_set)
        m_set->removeObserver(this);
    // Widgets bound to this source may outlive it (a form's members go before its child
    // widgets): tell them, so that none calls back into a destroyed source.
    const std::vector<DataSourceObserver*> list = m_observers;
    for (DataSourceObserver* o : list) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->dataSourceDestroyed();
    }
}

void DataSource::setDataSet(RecordSet* set)
{
    if (set == m_set)
        return;
    const RecordSet::State before = state();
    if (m_set)
        m_set->removeObserver(this);
    m_set = set;
    if (m_set)
        m_set->addObserver(this);
    const std::vector<DataSourceObserver*> list = m_observers;
    for (DataSourceObserver* o : list) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->dataSetChanged();
    }
    if (state() != before && onStateChange)
        onStateChange(*this);
}

RecordSet::State DataSource::state() const noexcept
{
    return m_set ? m_set->state() : RecordSet::State::Inactive;
}

bool DataSource::ready() const noexcept { return state() == RecordSet::State::Browse && !m_set->isEmpty(); }

bool DataSource::entering() const noexcept
{
    const RecordSet::State s = state();
    return s == RecordSet::State::Insert || s == RecordSet::State::Edit;
}

void DataSource::addObserver(DataSourceObserver* o)
{
    if (o && std::find(m_observers.begin(), m_observers.end(), o) == m_observers.end())
        m_observers.push_back(o);
}

void DataSource::removeObserver(DataSourceObserver* o)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), o), m_observers.end());
}

void DataSource::stateChanged()
{
    if (onStateChange)
        onStateChange(*this);
}

void DataSource::recordSetDestroyed()
{
    // The set is going away while it is being destroyed: forget it without calling anyone, since
    // the owner of both may be half destroyed too.
    m_set = nullptr;
}

}  // namespace ds
