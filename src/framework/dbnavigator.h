#pragma once
// DBNavigator: first, prior, next and last buttons over the record set of a data source.
// A button is enabled when its move is possible: the set is open and not empty, first and prior
// when the current row is not the first, next and last when it is not the last. Disabling the
// navigator disables all four. A move that the set refuses (a pending row whose post fails) is
// shown once by the general error display and leaves the current row where it was.

#include "framework/recordset_model.h"

#include <QWidget>

class QToolButton;

namespace fw {

class DBNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last };

    explicit DBNavigator(QWidget* parent = nullptr);
    ~DBNavigator() override;

    void setDataSource(ds::DataSource* source);
    ds::DataSource* dataSource() const noexcept { return m_link.dataSource(); }

    QToolButton* button(Button which) const { return m_buttons[which]; }
    // Moves as the button does (no-op when it is disabled).
    void btnClick(Button which);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    DataLink m_link;
    QToolButton* m_buttons[4];
};

}  // namespace fw
