/*
 * Gives the button its flat, focus-free look and cuts a glyph strip into the icon's enabled and
 * disabled images.
 */
#include "framework/button_flat.h"

#include <QIcon>

#include <algorithm>

namespace fw {

TButtonFlat::TButtonFlat(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TButtonFlat::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    m_numGlyphs = std::max(1, numGlyphs);
    QIcon icon;
    if (glyph.isNull()) {
        setIcon(icon);
        return;
    }
    // The images share the strip equally: 32 pixels with 2 glyphs give w = 16, so the disabled
    // image starts at x 16.
    const int w = glyph.width() / m_numGlyphs;
    icon.addPixmap(glyph.copy(0, 0, w, glyph.height()), QIcon::Normal);
    if (m_numGlyphs >= 2)
        icon.addPixmap(glyph.copy(w, 0, w, glyph.height()), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(w, glyph.height()));
}

}  // namespace fw
