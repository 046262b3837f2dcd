/*
 * A click runs pesquisa() under fw::guarded: OnBeforePesq can veto it, OnClick replaces the
 * built-in search, and otherwise Pesquisar runs if a source is set.
 */
#include "framework/btn_pesquisa.h"

#include "framework/dialogs.h"
#include "framework/guard.h"

namespace fw {

TBtnPesquisa::TBtnPesquisa(QWidget* parent) : TButtonFlat(parent)
{
    setText(QStringLiteral("..."));
    setAutoRaise(false);
    connect(this, &QToolButton::clicked, this, [this] { fw::guarded([this] { pesquisa(); }); });
}

void TBtnPesquisa::setAssociate(QWidget* control)
{
    m_associate = control;
    // Geometry is relative to the parent, so only a sibling can be followed. A control at x 10,
    // 100 wide and 12 high puts the button at x 110, 16 wide.
    if (control && control->parentWidget() && control->parentWidget() == parentWidget()) {
        const QRect r = control->geometry();
        setGeometry(r.right() + 1, r.top(), std::max(r.height(), 16), r.height());
    }
}

void TBtnPesquisa::pesquisa()
{
    bool flag = true;
    if (OnBeforePesq)
        OnBeforePesq(*this, flag);
    if (!flag)
        return;
    if (OnClick) {
        OnClick(*this);
        return;
    }
    if (m_source)
        Pesquisar(*m_source, m_title + QLatin1Char('|') + m_emptyError, false, true);
}

}  // namespace fw
