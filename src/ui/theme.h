// The product's look: one neutral grey scale (light and dark), the accent colours, and the style
// sheet generated from them for the whole window.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace liro::ui {

// A colour given in OKLCH (lightness 0..1, chroma, hue in degrees), converted to sRGB.
QColor oklch(double lightness, double chroma, double hueDegrees);
// The neutral grey of a step: 50, 100, 200, ..., 900, 950.
QColor grey(int step);
QColor accentBlue();
QColor destructiveRed();
// Error and destructive text: red 600 on the light theme, red 400 on the dark one.
QColor errorTextColour(bool dark);
QColor amber(int step);  // 100 or 900
QColor emerald();
// Links on the document surface: blue 700 on white, blue 400 on grey 950 (both well above a
// 4.5:1 contrast).
QColor linkColour(bool dark);

// The palette of the whole application in the light or dark theme. Windows of their own (message
// boxes, file dialogs, menus, tool tips) draw their surfaces from it, so it has to match the
// style sheet, whose text colours reach those windows too.
QPalette applicationPalette(bool dark);

// The style sheet for the main window in the light or dark theme.
QString applicationStyleSheet(bool dark);

}  // namespace liro::ui
