// The recognition as kelvane-ocr-probe prints it, read back for the layout tools: lines with id,
// text, rect, angle, corners and tokens, and paragraphs listing their lines by id.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <vector>

#include "ocr_result.h"

namespace kelvane::render {

// The paragraphs of the recognition; a line that no paragraph lists stands as a paragraph alone.
// An error names the first line that lacks an id, a text or a rect.
std::expected<std::vector<KVOCRParagraph>, QString> paragraphsFromProbeJson(const QByteArray& json);

}  // namespace kelvane::render
