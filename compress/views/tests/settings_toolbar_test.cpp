// The output settings toolbar: which quality segment a mode shows, the custom chip and panel, and
// what a click writes.
#include "settings_toolbar.h"
#include "formatters.h"
#include "l10n.h"
#include "quality_control_panel.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using Key = SettingsToolbar::QualityKey;

// A real toolbar over a real model. Tests change one side and read the other: the model to see
// what is shown, the segments to see what is written.
class Toolbar : public test::ViewsTest {
 protected:
  void SetUp() override {
    // The base sets up the temporary home first, so the model made next reads and writes its
    // preferences there.
    ViewsTest::SetUp();
    makeModel();
    toolbar = std::make_unique<SettingsToolbar>(*model);
    toolbar->resize(820, 400);
    toolbar->show();
  }
  void TearDown() override {
    // The toolbar refers to the model, which the base destroys, so it has to go first.
    toolbar.reset();
    ViewsTest::TearDown();
  }
  // Segment 3 is Custom, the one whose chip shows the current number; nullopt means no chip.
  std::optional<QString> customChip() const { return toolbar->qualityControl()->segment(3)->content().chip; }
  std::unique_ptr<SettingsToolbar> toolbar;
};

// Six modes share four segments: lossless has none of its own and appears as smart, and both
// custom kinds appear under Custom.
TEST_F(Toolbar, ModesShowTheirSegmentChipAndPanel) {
  const QString sizeChip = QStringLiteral("≤") + ui::formatCompactByteCount(204800);
  struct Case {
    const char* what;
    KVQualityMode mode;
    int selected;
    std::optional<QString> chip;
  };
  const std::vector<Case> cases = {
      {"smart", KVQualityMode::smart(), 0, std::nullopt},
      {"lossless shows smart", KVQualityMode::lossless(), 0, std::nullopt},
      {"high fidelity", KVQualityMode::highFidelity(), 1, std::nullopt},
      {"extreme", KVQualityMode::extreme(), 2, std::nullopt},
      {"custom 64", KVQualityMode::custom(64), 3, QString("64")},
      {"target size", KVQualityMode::targetSize(204800), 3, sizeChip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A custom mode carries a number that the model also keeps as a setting of its own, so both
    // get the same value before the mode is chosen.
    if (c.mode.kind == KVQualityMode::Kind::targetSize) {
      model->setCustomMode(KVCustomControlMode::size);
      model->setCustomTargetBytes(c.mode.targetBytes);
    } else if (c.mode.kind == KVQualityMode::Kind::custom) {
      model->setCustomMode(KVCustomControlMode::quality);
      model->setCustomQuality(c.mode.quality);
    }
    model->setQualityMode(c.mode);
    EXPECT_EQ(toolbar->qualityControl()->selectedIndex(), c.selected);
    EXPECT_EQ(customChip(), c.chip);
    // One expectation serves twice: the panel is open exactly when the Custom segment has a chip.
    EXPECT_EQ(toolbar->showsPanel(), c.chip.has_value());
    // The spoken label includes the chip's value while there is one, and is otherwise the plain
    // name of the segment.
    const auto aria = toolbar->qualityControl()->segment(3)->spokenLabel();
    EXPECT_EQ(aria, c.chip ? l10n::localizedString("desktop.quality.segCustomAria", {*c.chip})
                           : l10n::localizedString("desktop.output.qCustom"));
  }
  // The model is left in the last case, so the size chip is still there after the loop.
  EXPECT_EQ(customChip(), sizeChip);
}

TEST_F(Toolbar, ClicksWriteOnlyTheirOwnSetting) {
  // Formats in the order keep, WebP, PNG, JPEG; PNG changes the format and nothing else.
  std::vector<QString> labels;
  for (int i = 0; i < toolbar->formatControl()->count(); ++i)
    labels.push_back(toolbar->formatControl()->segment(i)->content().label);
  EXPECT_EQ(labels, (std::vector<QString>{l10n::localizedString("desktop.output.keepFormat"),
                                          l10n::localizedString("desktop.output.toWebp"), "PNG", "JPEG"}));
  // Lossless is shown as smart, so it would be the mode to get lost if a click on a format also
  // wrote back the selected quality segment.
  model->setQualityMode(KVQualityMode::lossless());
  toolbar->formatControl()->segment(2)->click();
  EXPECT_EQ(model->outputFormat(), KVOutputFormat::png);
  EXPECT_EQ(model->qualityMode(), KVQualityMode::lossless());
  EXPECT_FALSE(toolbar->formatControl()->segment(2)->content().chip.has_value());

  // Smart from lossless; custom derives its mode from the stored custom settings.
  toolbar->qualityControl()->segment(0)->click();
  // The Smart segment already looked selected for lossless, yet a click on it still writes smart.
  EXPECT_EQ(model->qualityMode(), KVQualityMode::smart());
  // Changed while smart is active: the 55 is just stored, and takes effect when Custom is clicked.
  model->setCustomQuality(55);
  toolbar->qualityControl()->segment(3)->click();
  EXPECT_EQ(model->qualityMode(), KVQualityMode::custom(55));
  EXPECT_TRUE(toolbar->showsPanel());
  EXPECT_EQ(customChip(), QString("55"));
  toolbar->qualityControl()->segment(2)->click();
  EXPECT_EQ(model->qualityMode(), KVQualityMode::extreme());
  EXPECT_FALSE(toolbar->showsPanel());
  EXPECT_FALSE(customChip().has_value());
  // The PNG chosen at the start has survived all the quality clicks.
  EXPECT_EQ(model->outputFormat(), KVOutputFormat::png);
}

}  // namespace
}  // namespace kelvane
