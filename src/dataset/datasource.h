#pragma once
// DataSource: links widgets (grids, navigators, labels) to one record set. It reports the set's
// state and fires onStateChange on every change of state, including a change of the set it points
// at. Several data sources may point at one record set.

#include "dataset/recordset.h"

#include <functional>
#include <string>
#include <vector>

namespace ds {

class DataSourceObserver {
public:
    virtual ~DataSourceObserver() = default;
    virtual void dataSetChanged() {}       // the data source now points at another set (or none)
    virtual void dataSourceDestroyed() {}  // the data source is being destroyed: forget it
};

class DataSource : private RecordSetObserver {
public:
    explicit DataSource(std::string name = {}, RecordSet* set = nullptr);
    ~DataSource() override;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    const std::string& name() const noexcept { return m_name; }
    RecordSet* dataSet() const noexcept { return m_set; }
    void setDataSet(RecordSet* set);  // fires onStateChange when the state seen changes
    // State of the set (Inactive when there is none).
    RecordSet::State state() const noexcept;
    bool enabled() const noexcept { return m_enabled; }
    void setEnabled(bool e) noexcept { m_enabled = e; }

    // Convenience terms of the command-state rules.
    bool ready() const noexcept;     // browsing and at least one row
    bool entering() const noexcept;  // inserting or editing

    std::function<void(DataSource&)> onStateChange;

    void addObserver(DataSourceObserver* o);
    void removeObserver(DataSourceObserver* o);

private:
    void stateChanged() override;
    void recordSetDestroyed() override;
    std::string m_name;
    RecordSet* m_set = nullptr;
    bool m_enabled = true;
    std::vector<DataSourceObserver*> m_observers;
};

}  // namespace ds
