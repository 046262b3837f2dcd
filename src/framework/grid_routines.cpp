/*
 * Looks up grid columns by field name and paints images with one colour left out. The InsereImagem
 * overloads chain: the integer colour is converted first, then the grid's canvas is fetched, and
 * the QPainter overload does the drawing.
 */
#include "framework/grid_routines.h"

#include "framework/dbgrid.h"

#include <QBitmap>
#include <QPainter>

namespace fw {

int IndiceCol(const DBGrid& grid, const QString& fieldName)
{
    for (int i = 0; i < grid.gridColumnCount(); ++i) {
        if (grid.gridColumn(i).fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QColor colorFromBgr(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

void InsereImagem(QPainter& painter, const QRect& rect, const QPixmap& image, const QColor& transparent)
{
    if (image.isNull() || rect.isEmpty())
        return;
    // The mask goes on a copy, so the caller's pixmap keeps its own.
    QPixmap shown = image;
    shown.setMask(image.createMaskFromColor(transparent, Qt::MaskInColor));
    // A 20-pixel image in a 16-pixel rect starts 2 pixels left of it; the clip below cuts the
    // overhang.
    const QPoint at(rect.left() + (rect.width() - image.width()) / 2,
                    rect.top() + (rect.height() - image.height()) / 2);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawPixmap(at, shown);
    painter.restore();
}

void InsereImagem(DBGrid& grid, const QRect& rect, const QPixmap& image, const QColor& transparent)
{
    if (QPainter* canvas = grid.canvas())
        InsereImagem(*canvas, rect, image, transparent);
}

void InsereImagem(DBGrid& grid, const QRect& rect, const QPixmap& image, int transparentBgr)
{
    InsereImagem(grid, rect, image, colorFromBgr(transparentBgr));
}

}  // namespace fw
