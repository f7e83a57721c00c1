#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "svg/parse.h"

namespace kelvane::svg {
namespace {

using model::Document;
using model::Element;

Result<Document> parse_text(std::string_view text, const Limits& limits = {}, parse::Deadline deadline = {}) {
  return parse::parse(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), limits, deadline);
}

std::string decode_message(const Result<Document>& r) {
  if (r) return "(parsed)";
  const auto* m = std::get_if<EngineError::DecodeMessage>(&r.error().payload);
  if (!m) return "(not a decode message: " + r.error().describe() + ")";
  EXPECT_EQ(m->format, InputFormat::SVG);
  return m->message;
}

std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i == 0 ? "<svg>" : "<g>";
  for (int i = depth - 1; i >= 0; --i) s += i == 0 ? "</svg>" : "</g>";
  return s;
}

std::string flat(int elements) {
  std::string s = "<svg>";
  for (int i = 1; i < elements; ++i) s += "<g/>";
  return s + "</svg>";
}

TEST(SvgParse, SingleEmptyRoot) {
  auto doc = parse_text("<svg/>");
  ASSERT_TRUE(doc) << doc.error().describe();
  EXPECT_EQ(doc->root.name.local, "svg");
  EXPECT_FALSE(doc->root.name.prefix);
  EXPECT_TRUE(doc->root.attributes.empty());
  EXPECT_TRUE(doc->root.children.empty());
  EXPECT_TRUE(doc->prolog.empty());
  EXPECT_TRUE(doc->epilog.empty());
  EXPECT_FALSE(doc->standalone);
}

TEST(SvgParse, StandaloneFlag) {
  struct Case {
    const char* decl;
    bool standalone;
  } cases[] = {
      {R"(<?xml version="1.0" standalone="yes"?>)", true},
      {R"(<?xml version="1.0" encoding="UTF-8" standalone='yes'?>)", true},
      {R"(<?xml version="1.0" standalone="no"?>)", false},
      {R"(<?xml version="1.0"?>)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto doc = parse_text(std::string(c.decl) + "<svg/>");
    ASSERT_TRUE(doc) << c.decl;
    EXPECT_EQ(doc->standalone, c.standalone) << c.decl;
  }
}

TEST(SvgParse, PrologAndEpilogKeepCommentsAndStylesheetsOnly) {
  auto doc = parse_text(
      "\xEF\xBB\xBF<?xml version='1.0'?>\n<!--a-->\n<?xml-stylesheet   href=\"s.css\"?><?other x?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"
      "<svg><?xml-stylesheet href='in.css'?></svg>\n<!--b--> <!--c-->\n");
  ASSERT_TRUE(doc) << doc.error().describe();
  using K = model::Misc::Kind;
  EXPECT_EQ(doc->prolog, (std::vector<model::Misc>{{K::Comment, "a"}, {K::Stylesheet, "href=\"s.css\""}}));
  EXPECT_EQ(doc->epilog, (std::vector<model::Misc>{{K::Comment, "b"}, {K::Comment, "c"}}));
  EXPECT_TRUE(doc->root.children.empty());  // the instruction inside the root is dropped
}

TEST(SvgParse, TextReferencesAndCdataMergeIntoOneNode) {
  auto doc = parse_text("<svg><text>a&#65;&#x42;&lt;<![CDATA[<&>]]>b<!--x-->c\r\nd\re</text></svg>");
  ASSERT_TRUE(doc) << doc.error().describe();
  const Element* text = doc->root.children.at(0).element();
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->children.size(), 3u);
  EXPECT_EQ(text->children[0].text()->text, "aAB<<&>b");
  EXPECT_EQ(text->children[1].comment()->text, "x");
  EXPECT_EQ(text->children[2].text()->text, "c\nd\ne");
}

TEST(SvgParse, AttributesAreNormalisedAndNamesSplit) {
  auto doc = parse_text("<svg xmlns:xlink='x' a=\"1\t2\r\n3&#10;&amp;&quot;\" xlink:href='#i' :odd='1' odd:='2'/>");
  ASSERT_TRUE(doc) << doc.error().describe();
  const auto& attrs = doc->root.attributes;
  ASSERT_EQ(attrs.size(), 5u);
  EXPECT_EQ(attrs[1].value, "1 2 3\n&\"");
  EXPECT_EQ(attrs[2].name.prefix, "xlink");
  EXPECT_EQ(attrs[2].name.local, "href");
  EXPECT_EQ(attrs[3].name.local, ":odd");
  EXPECT_FALSE(attrs[3].name.prefix);
  EXPECT_EQ(attrs[4].name.local, "odd:");
  EXPECT_EQ(attrs[4].name.to_qualified(), "odd:");
}

TEST(SvgParse, PrefixedRootIsAccepted) {
  auto doc = parse_text("<s:svg xmlns:s='http://www.w3.org/2000/svg'><s:g/></s:svg>");
  ASSERT_TRUE(doc) << doc.error().describe();
  EXPECT_EQ(doc->root.name.to_qualified(), "s:svg");
}

TEST(SvgParse, StructuralErrorsCarryTheirMessages) {
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"hello<svg/>", "根元素之外出现文本内容"},
      {"<svg/><svg/>", "根元素之后出现第二个顶层元素"},
      {"<svg>", "文档在标签未闭合处截断"},
      {"<svg><g></svg>", "闭合标签 </svg> 与开始标签 <g> 不匹配"},
      {"", "缺少根元素"},
      {"  <!-- only a comment -->  ", "缺少根元素"},
      {"<html/>", "根元素为 <html>，不是 SVG 文档"},
      {"<x:SVG/>", "根元素为 <x:SVG>，不是 SVG 文档"},
      {"<svg/></svg>", "多余的闭合标签"},
      {"&#65;<svg/>", "根元素之外出现实体引用"},
      {"<svg/>&amp;", "根元素之外出现实体引用"},
      {"<![CDATA[ ]]><svg/>", "根元素之外出现 CDATA"},
      {"<svg>&#0;</svg>", "无效字符引用"},
      {"<svg>&#xD800;</svg>", "无效字符引用"},
      {"<svg>&#x110000;</svg>", "无效字符引用"},
      {"<svg a='&#1;'/>", "无效字符引用"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_message(parse_text(c.input)), c.message) << c.input;
}

// The reader's own descriptions are free in wording; what matters is a decode error for SVG.
TEST(SvgParse, MalformedMarkupIsADecodeError) {
  const char* cases[] = {
      "<svg a='1' a='2'/>",
      "<svg a=1/>",
      "<svg a/>",
      "<svg a='1'b='2'/>",
      "<svg a='<'/>",
      "<svg>&</svg>",
      "<svg>& amp;</svg>",
      "<svg a='&amp'/>",
      "<svg a='&amp x;'/>",
      "<svg a='&a&amp;'/>",
      "<svg>]]></svg>",
      "<svg><!-- a -- b --></svg>",
      "<svg><!-- a ---></svg>",
      "<svg><?xml version='1.0'?></svg>",
      " <?xml version='1.0'?><svg/>",
      "<svg>\x01</svg>",
      "<svg><1/></svg>",
      "<svg><![CDATA[x</svg>",
      "<svg><!DOCTYPE svg></svg>",
      "<!DOCTYPE svg><!DOCTYPE svg><svg/>",
      "<!DOCTYPE svg [ <!ELEMENT svg ANY>",
      "<svg",
  };
  for (const char* input : cases) {
    auto r = parse_text(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().kind, EngineError::Kind::Decode) << input;
    EXPECT_TRUE(std::holds_alternative<EngineError::DecodeMessage>(r.error().payload)) << input;
  }
}

// One tag with very many attributes is one reader event; checking it for duplicate names must not
// take longer than the whole document may, and a duplicate at the very end is still found.
TEST(SvgParse, LongAttributeListsParseWithinTheDeadlineAndKeepTheDuplicateCheck) {
  std::string attributes;
  for (int i = 0; i < 100'000; ++i) attributes += " a" + std::to_string(i) + "=''";
  std::string tail = flat(1100).substr(5);  // enough events after the tag for the clock to be read
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto doc = parse_text("<svg" + attributes + ">" + tail, {}, deadline);
  ASSERT_TRUE(doc) << doc.error().describe();
  EXPECT_EQ(doc->root.attributes.size(), 100'000u);

  auto duplicate = parse_text("<svg" + attributes + " a0='x'/>");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(decode_message(duplicate), "元素 <svg> 的属性 a0 重复");
}

TEST(SvgParse, EncodingChecks) {
  auto utf16 = parse_text("\xFF\xFE<\0s\0v\0g\0/\0>\0");
  ASSERT_FALSE(utf16);
  EXPECT_EQ(utf16.error(), EngineError::refusal(RefusalReason::Utf16Input));
  // A UTF-16 mark is refused before the UTF-8 check, though it is invalid UTF-8 as well.
  EXPECT_EQ(parse_text("\xFE\xFF").error(), EngineError::refusal(RefusalReason::Utf16Input));

  std::string bad = decode_message(parse_text("<svg>ok\xC3(</svg>"));
  EXPECT_TRUE(bad.starts_with("非 UTF-8 编码：")) << bad;
  EXPECT_NE(bad.find("7"), std::string::npos) << "offset of the bad byte: " << bad;
  EXPECT_TRUE(decode_message(parse_text("<svg>\xED\xA0\x80</svg>")).starts_with("非 UTF-8 编码："));
  EXPECT_TRUE(decode_message(parse_text("<svg>\xC0\xAF</svg>")).starts_with("非 UTF-8 编码："));

  auto accented = parse_text("\xEF\xBB\xBF<svg><text>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</text></svg>");
  ASSERT_TRUE(accented) << accented.error().describe();
}

TEST(SvgParse, EntityTricksAreRefusedNotExpanded) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      " <!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      "]>\n<svg><text>&lol9;</text></svg>";
  EXPECT_EQ(parse_text(laughs).error(), EngineError::refusal(RefusalReason::EntityDeclaration));

  const char* declared[] = {
      "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><svg>&x;</svg>",
      "<!DOCTYPE svg [<!eNtItY % p SYSTEM \"http://example.invalid/x.dtd\"> %p;]><svg/>",
  };
  for (const char* input : declared) {
    EXPECT_EQ(parse_text(input).error(), EngineError::refusal(RefusalReason::EntityDeclaration)) << input;
  }

  const char* unknown[] = {"<svg>&nbsp;</svg>", "<svg a='&nbsp;'/>", "<svg>&;</svg>", "<svg a='&;'/>",
                           "<svg>&lol9;</svg>"};
  for (const char* input : unknown) {
    EXPECT_EQ(parse_text(input).error(), EngineError::refusal(RefusalReason::UnknownEntity)) << input;
  }

  auto plain_doctype = parse_text("<!DOCTYPE svg [<!ELEMENT svg ANY> <!-- ] > --> <?pi ]>?>]><svg/>");
  EXPECT_TRUE(plain_doctype) << plain_doctype.error().describe();
}

TEST(SvgParse, ElementAndDepthLimits) {
  ASSERT_TRUE(parse_text(flat(500'000)));
  auto too_many = parse_text(flat(500'001));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), EngineError::limit(LimitError::svg_elements(500'001, 500'000)));

  ASSERT_TRUE(parse_text(nested(512)));
  auto too_deep = parse_text(nested(513));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), EngineError::limit(LimitError::svg_depth(513, 512)));

  // A caller may raise the depth well past what a recursive walk could survive.
  Limits deep;
  deep.max_svg_depth = 200'000;
  EXPECT_TRUE(parse_text(nested(200'000), deep));
}

TEST(SvgParse, AttributeLimitExemptsOnlyDataHrefs) {
  Limits limits;
  limits.max_svg_attribute_bytes = 64;
  std::string data = "data:image/png;base64," + std::string(200, 'A');
  struct Case {
    std::string attribute;
    bool ok;
  } cases[] = {
      {"href='" + data + "'", true},
      {"xlink:href='" + data + "'", true},
      {"href='DATA" + data.substr(4) + "'", true},
      {"src='" + data + "'", false},
      {"href='http://x/" + std::string(200, 'a') + "'", false},
      {"href='" + std::string(64, 'a') + "'", true},
      {"d='" + std::string(65, '1') + "'", false},
  };
  for (const Case& c : cases) {
    auto r = parse_text("<svg xmlns:xlink='x'><image " + c.attribute + "/></svg>", limits);
    if (c.ok) {
      EXPECT_TRUE(r) << c.attribute;
    } else {
      ASSERT_FALSE(r) << c.attribute;
      const LimitError* e = r.error().limit_error();
      ASSERT_NE(e, nullptr) << r.error().describe();
      EXPECT_EQ(e->kind, LimitError::Kind::SvgAttribute);
      EXPECT_EQ(e->b, 64u);
      EXPECT_GT(e->a, 64u);
    }
  }
  // The raw length counts, before references are replaced.
  EXPECT_FALSE(
      parse_text("<svg a='" + std::string(15, 'x') + "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;'/>", limits));
}

TEST(SvgParse, DeadlineIsReadEvery1024Events) {
  auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_TRUE(parse_text(flat(500), {}, past));  // about 500 events: the clock is never read
  auto late = parse_text(flat(2000), {}, past);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), EngineError::limit(LimitError::svg_timeout(10000)));
  EXPECT_TRUE(parse_text(flat(2000), {}, std::chrono::steady_clock::now() + std::chrono::hours(1)));
}

}  // namespace
}  // namespace kelvane::svg
