#pragma once
// TBtnPesquisa: the lookup button placed beside the control it serves (Associate).
//
// A click runs OnBeforePesq(Sender, flag) with flag true, then, when the flag is still true,
// OnClick(Sender). Without an OnClick the button opens the pick-one search over DataSource with
// the caption Title "|" EmptyError. Both run inside the guarded dispatch: an exception stops the
// click and is shown once by the general error display.

#include "framework/button_flat.h"

#include <QPointer>

#include <functional>

namespace ds {
class DataSource;
}

namespace fw {

class TBtnPesquisa : public TButtonFlat {
    Q_OBJECT
public:
    explicit TBtnPesquisa(QWidget* parent = nullptr);

    // The control this button serves. When both share a parent, the button is placed at the
    // control's right edge with the control's height.
    void setAssociate(QWidget* control);
    QWidget* Associate() const { return m_associate; }
    void setTitle(const QString& title) { m_title = title; }
    QString Title() const { return m_title; }
    void setDataSource(ds::DataSource* source) { m_source = source; }
    ds::DataSource* DataSource() const { return m_source; }
    void setEmptyError(const QString& text) { m_emptyError = text; }
    QString EmptyError() const { return m_emptyError; }

    std::function<void(TBtnPesquisa& sender, bool& flag)> OnBeforePesq;
    std::function<void(TBtnPesquisa& sender)> OnClick;

    // What a click does (without the guard; exceptions propagate).
    void pesquisa();

private:
    QPointer<QWidget> m_associate;
    QString m_title;
    QString m_emptyError;
    ds::DataSource* m_source = nullptr;
};

}  // namespace fw
