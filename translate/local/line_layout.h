// The layout rules the local pipeline shares with the translation renderer (which lines are
// translated one by one, how texts are written back per line, the interface glossary), named here
// for the pipeline.
#pragma once

#include "translation_units.h"
#include "ui_glossary.h"

namespace kelvane {

using render::assignTranslations;
using render::KVUIGlossary;
using render::LineTranslations;
using render::shouldTranslateLinesSeparately;

}  // namespace kelvane
