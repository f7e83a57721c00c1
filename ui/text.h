// Fonts and one-line labels. Sizes are logical pixels; the interface face is Noto Sans with Noto
// Sans CJK for Chinese, and the monospaced design is Noto Sans Mono CJK.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace kelvane::ui {

QFont uiFont(double pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// Width of `text` in `font`, in logical pixels.
double textWidth(const QString& text, const QFont& font);

// `text` fit for one line: each line break becomes "⏎" and each other control character its
// visible symbol (U+2400 onwards), so a file name with a newline shows whole on one line.
QString singleLine(const QString& text);

// Draws `text` on one line inside `rect`: when it does not fit it shrinks, down to `minimumScale`
// of its size, and only then is elided at the end.
void drawOneLine(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                 Qt::Alignment alignment = Qt::AlignCenter, double minimumScale = 0.85);

}  // namespace kelvane::ui
