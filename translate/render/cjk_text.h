// CJK character counting and the short-line rule that the line layout and the local pipeline share.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kelvane {

// True for a scalar of the CJK ranges below.
bool isCJKScalar(char32_t scalar);

// The scalars of `text` in U+4E00-9FFF, U+3400-4DBF, U+F900-FAFF, U+3040-30FF and U+AC00-D7AF,
// in order; its size is the text's CJK character count.
QString cjkScalars(QStringView text);

// The pieces of `text` between whitespace characters (White_Space), empty pieces dropped.
QStringList whitespacePieces(QStringView text);
// The number of those pieces.
qsizetype wordCount(QStringView text);

// A line trimmed of whitespace and line breaks is short when it is not empty and has at most 6
// CJK characters when it has any, else at most 3 words.
bool isShortLine(QStringView line);

}  // namespace kelvane
