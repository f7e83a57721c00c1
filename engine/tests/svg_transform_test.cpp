#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "svg/parse.h"
#include "svg/serialize.h"
#include "svg/svg.h"
#include "svg/transform/remove_unreferenced.h"
#include "svg/transform/sanitize.h"
#include "svg/transform/strip_metadata.h"

namespace kelvane::svg {
namespace {

using transform::PassStats;

struct Outcome {
  std::string text;
  PassStats stats;
};

// Parses, applies one pass and writes the document back.
Outcome run(const transform::Pass& pass, std::string_view input) {
  auto doc = parse::parse(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), {}, {});
  EXPECT_TRUE(doc) << input << ": " << doc.error().describe();
  if (!doc) return {};
  Outcome out;
  pass.apply(*doc, out.stats);
  Bytes bytes = serialize::serialize(*doc);
  out.text.assign(bytes.begin(), bytes.end());
  return out;
}

struct Case {
  std::string input;
  std::string output;
};

void expect_outputs(const transform::Pass& pass, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run(pass, c.input).text, c.output) << c.input;
}

// ---- Sanitize -----------------------------------------------------------------------------------

TEST(SvgSanitize, ScriptElementsAreDroppedAndCounted) {
  auto out = run(transform::Sanitize{},
                 "<svg xmlns:h='h'><SCRIPT>alert(1)</SCRIPT><h:script><script>x</script></h:script><g id='k'/></svg>");
  EXPECT_EQ(out.text, "<svg xmlns:h=\"h\"><g id=\"k\"/></svg>");
  EXPECT_EQ(out.stats.scripts_removed, 3u);
  EXPECT_EQ(out.stats.event_handlers_removed, 0u);
}

TEST(SvgSanitize, EventHandlersAreRemovedByName) {
  auto out = run(transform::Sanitize{},
                 "<svg onload='a()' ONCLICK='b()' onfoo='c' on='kept' one='gone' x:onmouseover='d' o\xC3\xA9='kept' "
                 "xmlns:x='x'/>");
  EXPECT_EQ(out.text, "<svg on=\"kept\" o\xC3\xA9=\"kept\" xmlns:x=\"x\"/>");
  EXPECT_EQ(out.stats.event_handlers_removed, 5u);

  auto declaration = run(transform::Sanitize{}, "<svg xmlns:onx='urn:x'><onx:shape onx:onclick='x'/></svg>");
  EXPECT_EQ(declaration.text, "<svg xmlns:onx=\"urn:x\"><onx:shape/></svg>");
  EXPECT_EQ(declaration.stats.event_handlers_removed, 1u);
}

TEST(SvgSanitize, JavascriptLinksAreRemoved) {
  auto out = run(transform::Sanitize{},
                 "<svg xmlns:xlink='http://www.w3.org/1999/xlink'>"
                 "<a href=' JaVa&#9;Scr&#10;ipt :alert(1)'/>"   // white space and controls inside
                 "<a xlink:href='&#x7F;&#x85;javascript:x'/>"   // DEL and NEL before it
                 "<a href='java\xE2\x80\x83script:x'/>"         // an em space (White_Space) inside
                 "<a href='javascript'/>"                       // no colon: kept
                 "<a href='https://example.com/javascript:'/>"  // another scheme: kept
                 "<a href='j\xC3\xA9vascript:'/>"               // multi-byte bytes: compared, kept
                 "</svg>");
  EXPECT_EQ(out.text,
            "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><a/><a/><a/><a href=\"javascript\"/>"
            "<a href=\"https://example.com/javascript:\"/><a href=\"j\xC3\xA9vascript:\"/></svg>");
  EXPECT_EQ(out.stats.javascript_links_removed, 3u);
}

TEST(SvgSanitize, AnimationsThatSetJavascriptLinksLoseTheirValues) {
  auto out = run(transform::Sanitize{},
                 "<svg><a><set attributeName='href' to='javascript:alert(1)'/>"
                 "<animate attributeName='xlink:href' values='#a; JAVASCRIPT:x'/>"
                 "<set attributeName='fill' to='javascript:x'/></a></svg>");
  EXPECT_EQ(out.text,
            "<svg><a><set attributeName=\"href\"/><animate attributeName=\"xlink:href\"/>"
            "<set attributeName=\"fill\" to=\"javascript:x\"/></a></svg>");
  EXPECT_EQ(out.stats.javascript_links_removed, 2u);
}

// ---- StripMetadata ------------------------------------------------------------------------------

TEST(SvgStripMetadata, PrologCommentsGoStylesheetsStay) {
  auto comments = run(transform::StripMetadata{}, "<!--a--><svg/><!--b-->");
  EXPECT_EQ(comments.text, "<svg/>");
  EXPECT_TRUE(comments.stats.metadata_changed);

  auto sheet = run(transform::StripMetadata{}, "<?xml-stylesheet href='a.css'?><svg/>");
  EXPECT_EQ(sheet.text, "<?xml-stylesheet href='a.css'?><svg/>");
  EXPECT_FALSE(sheet.stats.metadata_changed);
}

TEST(SvgStripMetadata, MetadataCommentsAndEditorNamespacesGo) {
  expect_outputs(
      transform::StripMetadata{},
      {
          {"<svg><metadata><x/></metadata><m:metadata xmlns:m='m'/></svg>", "<svg><m:metadata xmlns:m=\"m\"/></svg>"},
          {"<svg><text>a<!--c-->b</text></svg>", "<svg><text>ab</text></svg>"},
          {"<svg xmlns:sodipodi='http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd' "
           "xmlns:inkscape='http://www.inkscape.org/namespaces/inkscape' inkscape:version='1' sodipodi:docname='a'>"
           "<sodipodi:namedview><g/></sodipodi:namedview><g inkscape:label='L' id='g'/></svg>",
           "<svg><g id=\"g\"/></svg>"},
          // Bound to a standard namespace, an editor prefix is an ordinary prefix and stays.
          {"<svg xmlns:sketch='http://www.w3.org/2000/svg' xmlns:figma='urn:figma'>"
           "<sketch:rect sketch:x='1' figma:y='2'/></svg>",
           "<svg xmlns:sketch=\"http://www.w3.org/2000/svg\"><sketch:rect sketch:x=\"1\"/></svg>"},
          // A root carrying an editor prefix is dropped, leaving an empty svg.
          {"<inkscape:svg><g/></inkscape:svg>", "<svg/>"},
      });
}

// ---- RemoveUnreferenced ---------------------------------------------------------------------------

TEST(SvgRemoveUnreferenced, UrlCollection) {
  transform::IdSet ids;
  transform::collect_url_refs("fill:URL( \"#Grad\" ) url('#b') url(other.svg#c) url(#) url(#d", ids);
  EXPECT_EQ(ids, (transform::IdSet{"Grad", "b", "d"}));
}

// A reference nested inside the id of another names both: the outer id runs to the ")" and the
// inner one is its tail.
TEST(SvgRemoveUnreferenced, NestedUrlReferencesNameEveryId) {
  transform::IdSet ids;
  transform::collect_url_refs("url(#aurl(#b) url(#c url(#d", ids);
  EXPECT_EQ(ids, (transform::IdSet{"aurl(#b", "b", "c", "d"}));
  expect_outputs(transform::RemoveUnreferenced{},
                 {
                     {"<svg><defs><mask id='b'/><mask id='aurl(#b'/><mask id='urL(#b'/><mask id='c'/></defs>"
                      "<rect mask='url(#aurl(#b)'/></svg>",
                      "<svg><defs><mask id=\"b\"/><mask id=\"aurl(#b\"/></defs><rect mask=\"url(#aurl(#b)\"/></svg>"},
                 });
}

// Thousands of references nested in one value name thousands of ever longer ids; a document with
// such a value is cleaned within the deadline and keeps the definitions those ids name.
TEST(SvgRemoveUnreferenced, DeeplyNestedUrlReferencesStayCheap) {
  std::string nested_refs;
  for (int i = 0; i < 20'000; ++i) nested_refs += "url(#";
  std::string deep_id = nested_refs.substr(nested_refs.size() - 5 * 300) + "x";
  std::string input = "<svg><defs><mask id='x'/><mask id='" + deep_id + "'/><mask id='y'/></defs><rect fill='" +
                      nested_refs + "x'/></svg>";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto out = optimize(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), {}, deadline);
  ASSERT_TRUE(out) << out.error().describe();
  std::string text(out->bytes.begin(), out->bytes.end());
  EXPECT_NE(text.find("<mask id=\"x\"/><mask id=\"" + deep_id + "\"/></defs>"), std::string::npos);
  EXPECT_EQ(text.find("id=\"y\""), std::string::npos);
}

TEST(SvgRemoveUnreferenced, KeepsDefsChild) {
  std::string_view input =
      "<svg xmlns:x='x'><defs>text<!--c--><x:mask/><g/><mask/><mask id='used'/><mask><g id='used'/></mask>"
      "<mask><x:animate/></mask><mask x:id='used'/><filter><g><set/></g></filter></defs></svg>";
  auto doc = parse::parse(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), {}, {});
  ASSERT_TRUE(doc);
  const model::Element* defs = doc->root.children.at(0).element();
  ASSERT_NE(defs, nullptr);
  std::vector<bool> kept;
  for (const model::Node& child : defs->children) kept.push_back(transform::keeps_defs_child(child, {"used"}));
  EXPECT_EQ(kept, (std::vector<bool>{true, true, true, true, false, true, true, true, false, true}));
}

TEST(SvgRemoveUnreferenced, DefinitionsNeedAReference) {
  expect_outputs(
      transform::RemoveUnreferenced{},
      {
          {"<svg><defs><linearGradient id='a'/><linearGradient id='b'/></defs><rect fill='url(#a)'/></svg>",
           "<svg><defs><linearGradient id=\"a\"/></defs><rect fill=\"url(#a)\"/></svg>"},
          // Named from a style sheet, after "#" or in url(); a hex colour adds a harmless id.
          {"<svg><style>#a{fill:#fff} rect{fill:url( '#b')}</style><defs><pattern id='a'/><pattern id='b'/>"
           "<pattern id='c'/></defs></svg>",
           "<svg><style>#a{fill:#fff} rect{fill:url( '#b')}</style><defs><pattern id=\"a\"/><pattern "
           "id=\"b\"/></defs></svg>"},
          // Ids keep their case; a url into another file names nothing.
          {"<svg><defs><mask id='M'/><mask id='m'/><mask id='x'/></defs><g mask='URL(#M)' "
           "clip-path='url(o.svg#x)'/></svg>",
           "<svg><defs><mask id=\"M\"/></defs><g mask=\"URL(#M)\" clip-path=\"url(o.svg#x)\"/></svg>"},
          {"<svg xmlns:xlink='l'><defs><symbol id='s'/><symbol id='t'/><symbol id='u'/></defs>"
           "<use href='#s'/><use xlink:href='#t'/></svg>",
           "<svg xmlns:xlink=\"l\"><defs><symbol id=\"s\"/><symbol id=\"t\"/></defs><use href=\"#s\"/><use "
           "xlink:href=\"#t\"/></svg>"},
          // Timing values name elements; a clock value adds the harmless id "0".
          {"<svg><defs><filter id='f'><animate begin='0.5s'/></filter><marker id='p'/><marker id='q'/></defs>"
           "<rect><set begin=' p.end+1s ; x'/></rect></svg>",
           "<svg><defs><filter id=\"f\"><animate begin=\"0.5s\"/></filter><marker id=\"p\"/></defs>"
           "<rect><set begin=\" p.end+1s ; x\"/></rect></svg>"},
          {"<svg><defs><clipPath id='a'/><clipPath id='b'/></defs><text aria-labelledby='a\xE2\x80\x83z b'/></svg>",
           "<svg><defs><clipPath id=\"a\"/><clipPath id=\"b\"/></defs><text aria-labelledby=\"a\xE2\x80\x83z "
           "b\"/></svg>"},
          // A child below a resource keeps it by id or by a keeper name; a prefixed id does not count.
          {"<svg xmlns:x='x'><defs><mask><g id='in'/></mask><mask><x:script/></mask><mask x:id='pre'/>"
           "<x:mask/><g id='not-a-resource'/></defs><use href='#in'/><use href='#pre'/></svg>",
           "<svg xmlns:x=\"x\"><defs><mask><g id=\"in\"/></mask><mask><x:script/></mask><x:mask/>"
           "<g id=\"not-a-resource\"/></defs><use href=\"#in\"/><use href=\"#pre\"/></svg>"},
      });
}

TEST(SvgRemoveUnreferenced, HiddenShapesAndEmptyGroups) {
  expect_outputs(
      transform::RemoveUnreferenced{},
      {
          // First sweep drops the hidden path, the second its clip path.
          {"<svg><defs><clipPath id='c'/></defs><path display=' none ' clip-path='url(#c)'/></svg>",
           "<svg><defs/></svg>"},
          {"<svg><g> \n </g><g/><g id='x'/><g><rect/></g></svg>", "<svg><g id=\"x\"/><g><rect/></g></svg>"},
          {"<svg><rect style='fill:red; DISPLAY : none !important'/><rect style='display:NONE'/></svg>",
           "<svg><rect style=\"display:NONE\"/></svg>"},
          // An inline style outranks the display attribute.
          {"<svg><rect display='none' style='display:inline'/><rect style='display:none;display:block'/>"
           "<rect display='block' style='display:none'/></svg>",
           "<svg><rect display=\"none\" style=\"display:inline\"/><rect style=\"display:none;display:block\"/></svg>"},
          // A hidden group keeps everything when something inside it is referenced.
          {"<svg><g display='none'><circle id='dot'/><rect/></g><use href='#dot'/><circle display='none' "
           "id='free'/></svg>",
           "<svg><g display=\"none\"><circle id=\"dot\"/><rect/></g><use href=\"#dot\"/></svg>"},
          // Hidden non-shapes stay.
          {"<svg><a display='none'/></svg>", "<svg><a display=\"none\"/></svg>"},
      });
}

TEST(SvgRemoveUnreferenced, StyleSheetsAndAnimationLimitTheRemoval) {
  expect_outputs(transform::RemoveUnreferenced{},
                 {
                     // Hidden shapes stay beside a style sheet or an animation; unused definitions and empty groups go.
                     {"<svg><style>rect{}</style><defs><mask id='m'/></defs><g/><rect display='none'/></svg>",
                      "<svg><style>rect{}</style><defs/><rect display=\"none\"/></svg>"},
                     {"<svg><defs><mask id='m'/></defs><g/><rect display='none'><animate/></rect></svg>",
                      "<svg><defs/><rect display=\"none\"><animate/></rect></svg>"},
                     // Constructs the pass does not read disable it entirely.
                     {"<svg><style>[id=m]{}</style><defs><mask id='m'/></defs><g/></svg>",
                      "<svg><style>[id=m]{}</style><defs><mask id=\"m\"/></defs><g/></svg>"},
                     {"<svg><style>@IMPORT 'a.css';</style><defs><mask id='m'/></defs></svg>",
                      "<svg><style>@IMPORT 'a.css';</style><defs><mask id=\"m\"/></defs></svg>"},
                     {"<svg><style>.\\31 x{}</style><defs><mask id='m'/></defs></svg>",
                      "<svg><style>.\\31 x{}</style><defs><mask id=\"m\"/></defs></svg>"},
                 });
}

TEST(SvgRemoveUnreferenced, StopsAfterEightSweeps) {
  // Nine definitions, each referenced only by the next; the last is referenced by nothing.
  std::string input = "<svg><defs>";
  for (int i = 1; i <= 9; ++i) {
    input += "<linearGradient id='g" + std::to_string(i) + "'";
    if (i > 1) input += " href='#g" + std::to_string(i - 1) + "'";
    input += "/>";
  }
  input += "</defs></svg>";
  EXPECT_EQ(run(transform::RemoveUnreferenced{}, input).text, "<svg><defs><linearGradient id=\"g1\"/></defs></svg>");
}

}  // namespace
}  // namespace kelvane::svg
