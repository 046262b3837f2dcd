#pragma once
// DBLabel: shows one field of the current row of a data source (the field's display text).
// Source and field may be changed at any moment and in any order; a field that the set lacks,
// a closed set or no source at all show nothing, and never fail.

#include "framework/recordset_model.h"

#include <QLabel>

namespace fw {

class DBLabel : public QLabel {
    Q_OBJECT
public:
    explicit DBLabel(QWidget* parent = nullptr);
    ~DBLabel() override;

    void setDataSource(ds::DataSource* source);
    ds::DataSource* dataSource() const noexcept { return m_link.dataSource(); }
    void setDataField(const QString& fieldName);
    QString dataField() const { return m_field; }

    // The text for the current state (what the label shows).
    QString fieldText() const;

private:
    void refresh();

    DataLink m_link;
    QString m_field;
};

}  // namespace fw
