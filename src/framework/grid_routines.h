#pragma once
// Grid routines used by the screens' handlers.

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

namespace fw {

class DBGrid;

// Index of the grid column that shows `fieldName` (case-insensitive); -1 when none does.
int IndiceCol(const DBGrid& grid, const QString& fieldName);

// A colour given in the platform's 0x00BBGGRR form (0x8080 is olive: red 128, green 128, blue 0).
QColor colorFromBgr(int bgr);

// Draws `image` centred in `rect` with every pixel of `transparent` left out, on the grid's
// canvas while its cell-painting event runs (nothing otherwise). `transparentBgr` is a colour in
// the 0x00BBGGRR form, as the screens pass it (0x8080).
void InsereImagem(DBGrid& grid, const QRect& rect, const QPixmap& image, int transparentBgr);
void InsereImagem(DBGrid& grid, const QRect& rect, const QPixmap& image, const QColor& transparent);
void InsereImagem(QPainter& painter, const QRect& rect, const QPixmap& image, const QColor& transparent);

}  // namespace fw
