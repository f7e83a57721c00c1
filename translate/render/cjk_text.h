// CJK character counting and the short-line rule that the line layout and the local pipeline share.
#pragma once

#include <QString>
#include <QStringView>

namespace kelvane {

// The scalars of `text` in U+4E00-9FFF, U+3400-4DBF, U+F900-FAFF, U+3040-30FF and U+AC00-D7AF,
// in order; its size is the text's CJK character count.
QString cjkScalars(QStringView text);

// The number of pieces of `text` between whitespace characters, empty pieces dropped.
qsizetype wordCount(QStringView text);

// A line trimmed of whitespace and line breaks is short when it is not empty and has at most 6
// CJK characters when it has any, else at most 3 words.
bool isShortLine(QStringView line);

}  // namespace kelvane
