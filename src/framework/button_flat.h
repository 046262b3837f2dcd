#pragma once
// TButtonFlat: a flat tool button (raised while the mouse is over it) that takes no focus, so
// a click leaves the form's active control where it was. Its glyph may hold two images side by
// side (setGlyph with numGlyphs 2): the first for the enabled state, the second for disabled.

#include <QPixmap>
#include <QToolButton>

namespace fw {

class TButtonFlat : public QToolButton {
    Q_OBJECT
public:
    explicit TButtonFlat(QWidget* parent = nullptr);

    void setGlyph(const QPixmap& glyph, int numGlyphs = 1);
    int numGlyphs() const noexcept { return m_numGlyphs; }
    void setHint(const QString& hint) { setToolTip(hint); }

private:
    int m_numGlyphs = 1;
};

}  // namespace fw
