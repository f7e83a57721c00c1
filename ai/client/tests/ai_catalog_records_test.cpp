// The template catalog: one bad template failing the catalog, the lenient template keys, the
// blank sample address, variable defaults and equality down to an option's label.
#include <gtest/gtest.h>

#include "ai_catalog_records.h"
#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::decodeOrFail;
using test::expectFails;
using test::expectFixture;
using test::expectFixtureFails;

// Expected form of the first template in the "catalog" fixture, and the baseline of the equality
// test below. A value altered here must be altered in the fixture too, or CatalogFixtures fails.
// Each call builds a fresh object, so a test may change its own copy and compare it with a second
// call.
AITemplate fullTemplate() {
  AITemplate t;
  t.id = 7;
  t.slug = QStringLiteral("avatar");
  t.name = QStringLiteral("头像");
  t.summary = QStringLiteral("s");
  t.icon = QStringLiteral("person");
  t.cover = AITemplateCover{QStringLiteral("icon"), QStringLiteral("person.crop")};
  t.requiresImage = t.portrait = t.honestNote = true;
  t.defaultTier = QStringLiteral("hd");
  t.defaultRatio = QStringLiteral("square");
  // Two blanks are the expected value: a blank placeholder is neither trimmed nor turned into an
  // absent one, unlike a blank sample address.
  t.placeholder = QStringLiteral("  ");
  t.promptPreview = QStringLiteral("p");
  t.variables = {AITemplateVariable{QStringLiteral("background"), QStringLiteral("enum"), QStringLiteral("背景"), true,
                                    std::vector<AIVariableOption>{{QStringLiteral("white"), QStringLiteral("白色")},
                                                                  {QStringLiteral("none"), QStringLiteral("透明")}},
                                    QStringLiteral("white")}};
  t.requiresCaps = {QStringLiteral("refs")};
  t.kind = QStringLiteral("vector");
  t.outputs = {QStringLiteral("svg")};
  t.maxRefs = 1;
  t.maxTextLen = 200;
  // The outer blanks stay, because an address with text in it is kept as sent.
  t.sampleUrl = QStringLiteral(" https://x/s.png ");
  return t;
}

TEST(AICatalogRecords, CatalogFixtures) {
  // The second template's lenient keys are all of the wrong type, and its sample address blank.
  AITemplate lenient;
  // Only the id and name are set, so the comparison demands the default for the rest: a lenient
  // key of the wrong type is dropped and does not fail the template.
  lenient.id = 8;
  lenient.name = QStringLiteral("海报");
  expectFixture(QStringLiteral("catalog"),
                AICatalog{QStringLiteral("v12"), {fullTemplate(), lenient}, {AIExample{QStringLiteral("一只猫")}}});
  // The catalog is not decoded without its bad template; the decode fails as a whole. Indexes in a
  // path count from 0, so this names the second template.
  expectFixtureFails<AICatalog>(QStringLiteral("catalog.bad_template"), QStringLiteral("templates[1].requires_image"));
  // Version, templates and examples may all be missing, though a version of the wrong type fails
  // in the cases below.
  EXPECT_EQ(decodeOrFail<AICatalog>("{}"), AICatalog{});

  // Each body breaks one key, either missing (`id`, `label`, `text`) or of the wrong type
  // (`variables`, `summary`, `version`). An optional key is still strict once it is present:
  // `summary` may be left out, but 3 fails. The path runs from the catalog down to the broken
  // value, so the 1 in `requires_caps` is reported as element 0.
  const struct {
    const char* body;
    const char* path;
  } cases[] = {
      {R"({"templates": [{"name": "a"}]})", "templates[0].id"},
      {R"({"templates": [{"id": 1}]})", "templates[0].name"},
      {R"({"templates": [{"id": 1, "name": "a", "variables": {}}]})", "templates[0].variables"},
      {R"({"templates": [{"id": 1, "name": "a", "variables": [{"key": "k", "type": "t"}]}]})",
       "templates[0].variables[0].label"},
      {R"({"templates": [{"id": 1, "name": "a", "cover": {"url": "u"}}]})", "templates[0].cover.kind"},
      {R"({"templates": [{"id": 1, "name": "a", "summary": 3}]})", "templates[0].summary"},
      {R"({"templates": [{"id": 1, "name": "a", "requires_caps": [1]}]})", "templates[0].requires_caps[0]"},
      {R"({"examples": [{}]})", "examples[0].text"},
      {R"({"version": 12})", "version"},
  };
  for (const auto& c : cases) expectFails<AICatalog>(c.body, QString::fromUtf8(c.path));
}

TEST(AICatalogRecords, TemplateDefaultsAndEquality) {
  // The JSON key `default` fills `defaultValue`. Options that are not sent stay absent, which
  // differs from an empty list.
  const AITemplateVariable plain =
      decodeOrFail<AITemplateVariable>(R"({"key": "k", "type": "enum", "label": "L", "default": "x"})");
  EXPECT_EQ(plain.defaultValue, QStringLiteral("x"));
  EXPECT_FALSE(plain.options.has_value());

  AITemplate t;
  // "a" comes twice, so its later default "2" replaces "1". "b" has no default and gets no entry.
  // "c" has an empty default, which still counts as one and keeps its key.
  t.variables = {
      AITemplateVariable{QStringLiteral("a"), QStringLiteral("text"), QStringLiteral("A"), {}, {}, QStringLiteral("1")},
      AITemplateVariable{QStringLiteral("b"), QStringLiteral("text"), QStringLiteral("B"), {}, {}, std::nullopt},
      AITemplateVariable{QStringLiteral("a"), QStringLiteral("text"), QStringLiteral("A"), {}, {}, QStringLiteral("2")},
      AITemplateVariable{QStringLiteral("c"), QStringLiteral("text"), QStringLiteral("C"), {}, {}, QString()}};
  EXPECT_EQ(t.defaultsByKey(),
            (QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("2")}, {QStringLiteral("c"), QString()}}));

  // One label inside the optional option list differs. Equality has to descend through variable,
  // list and option to notice it.
  AITemplate other = fullTemplate();
  (*other.variables[0].options)[1].label = QStringLiteral("无");
  EXPECT_FALSE(other == fullTemplate());
}

}  // namespace
}  // namespace kelvane
