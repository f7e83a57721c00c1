#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "svg/parse.h"
#include "svg/serialize.h"
#include "svg/svg.h"

namespace kelvane::svg {
namespace {

ByteView view(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string write(std::string_view input) {
  auto doc = parse::parse(view(input), {}, {});
  EXPECT_TRUE(doc) << input << ": " << doc.error().describe();
  return doc ? text_of(serialize::serialize(*doc)) : std::string();
}

Result<OptimizeOutput> optimize_text(std::string_view input, const Limits& limits = {},
                                     std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
  return optimize(view(input), limits, deadline);
}

TEST(SvgSerialize, NormalizeNumber) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"0.50", ".5"}, {"-0.50", "-.5"}, {"007", "7"},  {"+3", "3"},      {"100.0", "100"}, {"5.", "5"},
      {"-0", "0"},    {"0.", "0"},      {".0", "0"},   {"0.000", "0"},   {"-.25", "-.25"}, {"12.340", "12.34"},
      {"1e3", {}},    {"10px", {}},     {"1.2.3", {}}, {".", {}},        {"", {}},         {"-", {}},
      {"+", {}},      {" 1", {}},       {"--1", {}},   {"\xD9\xA1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(serialize::normalize_number(c.in), c.out) << c.in;
}

TEST(SvgSerialize, WritesCompactText) {
  struct Case {
    std::string input;
    std::string output;
  } cases[] = {
      // Standalone declarations survive, any other declaration goes.
      {"<?xml version='1.0' standalone='yes'?><svg/>",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><svg/>)"},
      {"<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE svg>\n<svg/>", "<svg/>"},
      {"<!--p--><?xml-stylesheet href='a.css' type='text/css'?><svg/><!--e-->",
       "<!--p--><?xml-stylesheet href='a.css' type='text/css'?><svg/><!--e-->"},
      // Indentation disappears, white-space-only content self-closes, text elements keep theirs.
      {"<svg>\n  <g>\n    <rect/>\n  </g>\n  <g>  \n </g>\n</svg>", "<svg><g><rect/></g><g/></svg>"},
      {"<svg><text>  a\n  <tspan> b </tspan>  </text><text>  </text></svg>",
       "<svg><text>  a\n  <tspan> b </tspan>  </text><text>  </text></svg>"},
      {"<svg><g xml:space='preserve'> <g> </g> </g><g xml:space='default'> </g></svg>",
       "<svg><g xml:space=\"preserve\"> <g> </g> </g><g xml:space=\"default\"/></svg>"},
      {"<svg><text><a> <b> </b> </a></text></svg>", "<svg><text><a> <b> </b> </a></text></svg>"},
      // Quoting and escaping of attribute values.
      {"<svg a='x\"y&apos;z' b='say \"hi\"' c=\"it's\" d='&lt;&gt;&amp;' e='&#9;&#10;&#13;'/>",
       "<svg a=\"x&quot;y'z\" b='say \"hi\"' c=\"it's\" d=\"&lt;>&amp;\" e=\"&#9;&#10;&#13;\"/>"},
      // Text escaping: ">" only where it would close a CDATA marker.
      {"<svg><text>a > b &amp; c &lt; d <![CDATA[]]]]>&gt;</text></svg>",
       "<svg><text>a > b &amp; c &lt; d ]]&gt;</text></svg>"},
      {"<svg><style><![CDATA[a>b{fill:red}]]></style></svg>", "<svg><style>a>b{fill:red}</style></svg>"},
      // Number attributes: only unprefixed names of the lists.
      {"<svg width=' 100.0 ' x='0.50px' opacity='0.50' p:x='0.50' xmlns:p='p' transform='scale(1.0)'/>",
       "<svg width=\"100\" x=\"0.50px\" opacity=\".5\" p:x=\"0.50\" xmlns:p=\"p\" transform=\"scale(1.0)\"/>"},
      {"<svg viewBox='0,0  100.50,  020'><polygon points='1.0,2.0   3,4'/><polyline points='1e3 2'/>"
       "<path stroke-dasharray=' , '/></svg>",
       "<svg viewBox=\"0 0 100.5 20\"><polygon points=\"1 2 3 4\"/><polyline points=\"1e3 2\"/>"
       "<path stroke-dasharray=\" , \"/></svg>"},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.input), c.output) << c.input;
}

TEST(SvgSerialize, DeepTreesWriteWithoutRecursion) {
  Limits limits;
  limits.max_svg_depth = 100'000;
  std::string input;
  for (int i = 0; i < 100'000; ++i) input += i == 0 ? "<svg>" : "<g id='a'>";
  for (int i = 100'000 - 1; i >= 0; --i) input += i == 0 ? "</svg>" : "</g>";
  auto doc = parse::parse(view(input), limits, {});
  ASSERT_TRUE(doc);
  std::string out = text_of(serialize::serialize(*doc));
  // Only the innermost element changes length: it is written self-closed.
  EXPECT_EQ(out.size(), input.size() - std::string_view("></g>").size() + std::string_view("/>").size());
}

TEST(SvgOptimize, Dimensions) {
  struct Case {
    const char* attributes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dims;
  } cases[] = {
      {"width='100px' height='50'", std::pair{100u, 50u}},
      {"width=' 99.5 px ' height='1e2'", std::pair{100u, 100u}},
      {"width='100%' height='50' viewBox='0 0 10.5 20'", std::pair{11u, 20u}},
      {"width='2em' viewBox='0,0,640,480'", std::pair{640u, 480u}},
      {"viewBox='0 0 10'", std::nullopt},
      {"viewBox='0 0 0 10'", std::nullopt},
      {"viewBox='0 0 0.6 0.6'", std::pair{1u, 1u}},
      {"width='0.6' height='10'", std::nullopt},
      {"width='0.6' height='10' viewBox='0 0 0.4 3'", std::nullopt},
      {"width='4294967295' height='1'", std::pair{4294967295u, 1u}},
      {"width='4294967296' height='1'", std::nullopt},
      {"width='inf' height='nan'", std::nullopt},
      {"width='1e999' height='1'", std::nullopt},
      // Numbers too large or too small for a double still count among the viewBox's numbers.
      {"viewBox='0 0 640 480 1e999'", std::nullopt},
      {"viewBox='-1e-999 0 640 480'", std::pair{640u, 480u}},
      {"viewBox='0 0 1e999 480'", std::nullopt},
      {"viewBox='0 0 0.0001e-999 480'", std::nullopt},
      {"viewBox='0 0 x 640 480'", std::pair{640u, 480u}},
      {"viewBox='0 0 x 640 480 2'", std::nullopt},
      {"x:width='10' x:height='10' xmlns:x='x'", std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = optimize_text(std::string("<svg ") + c.attributes + "/>");
    ASSERT_TRUE(out) << c.attributes;
    ASSERT_EQ(out->has_dimensions, c.dims.has_value()) << c.attributes;
    if (c.dims) {
      EXPECT_EQ(out->width, c.dims->first) << c.attributes;
      EXPECT_EQ(out->height, c.dims->second) << c.attributes;
    }
  }
}

TEST(SvgOptimize, ReturnsTheSmallerTextOrTheInput) {
  const std::string bulky = "<?xml version='1.0'?>\n<svg width='10' height='20'>\n  <!-- c -->\n  <g>\n</g>\n</svg>\n";
  auto smaller = optimize_text(bulky);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(text_of(smaller->bytes), "<svg width=\"10\" height=\"20\"/>");
  EXPECT_TRUE(smaller->stats.metadata_changed);
  EXPECT_FALSE(smaller->stats.unchanged);

  // The writer's text is as long (double quotes for apostrophes) or longer (the full standalone
  // declaration), so the exact input comes back with its dimensions and without the statistics
  // of the passes.
  for (std::string input :
       {std::string("<svg width='10' height='20'/>"),
        std::string("<?xml version='1.0' standalone='yes'?><svg width='10' height='20'><!----></svg>")}) {
    auto same = optimize_text(input);
    ASSERT_TRUE(same);
    EXPECT_EQ(text_of(same->bytes), input);
    EXPECT_TRUE(same->stats.unchanged);
    EXPECT_FALSE(same->stats.metadata_changed);
    EXPECT_TRUE(same->has_dimensions);
    EXPECT_EQ(same->width, 10u);
    EXPECT_EQ(same->height, 20u);
  }
}

TEST(SvgOptimize, CleanedTextIsReturnedEvenWhenLarger) {
  // The script goes, but the writer's escapes make the rest longer than the input.
  const std::string input = "<svg><script>x</script><text><![CDATA[" + std::string(20, '<') + "]]></text></svg>";
  auto out = optimize_text(input);
  ASSERT_TRUE(out);
  EXPECT_GT(out->bytes.size(), input.size());
  std::string escaped;
  for (int i = 0; i < 20; ++i) escaped += "&lt;";
  EXPECT_EQ(text_of(out->bytes), "<svg><text>" + escaped + "</text></svg>");
  EXPECT_EQ(out->stats.scripts_removed, 1u);
  EXPECT_FALSE(out->stats.unchanged);

  auto handler = optimize_text("<svg><g onclick='x'><text>&lt;&lt;&lt;</text></g></svg>");
  ASSERT_TRUE(handler);
  EXPECT_EQ(text_of(handler->bytes), "<svg><g><text>&lt;&lt;&lt;</text></g></svg>");
  EXPECT_EQ(handler->stats.event_handlers_removed, 1u);
}

TEST(SvgOptimize, SizeAndMemoryLimits) {
  Limits small;
  small.max_input_bytes = 10;
  auto too_big = optimize_text("<svg>   </svg>", small);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), EngineError::limit(LimitError::input_bytes(14, 10)));

  // 12 x 6,935,232 + 16 MiB is exactly 100,000,000: that passes, one byte more does not.
  Limits budget;
  budget.max_memory_bytes = 100'000'000;
  auto padded = [](std::size_t size) { return "<svg>" + std::string(size - 11, ' ') + "</svg>"; };
  ASSERT_EQ(padded(6'935'232).size(), 6'935'232u);
  EXPECT_TRUE(optimize_text(padded(6'935'232), budget));
  auto over = optimize_text(padded(6'935'233), budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), EngineError::limit(LimitError::memory(100'000'012, 100'000'000)));

  // The budget never exceeds 1 GiB, whatever the caller allows.
  Limits huge;
  huge.max_memory_bytes = UINT64_MAX;
  huge.max_input_bytes = UINT64_MAX;
  std::string big(90'000'000, ' ');
  auto capped = optimize(view(big), huge, {});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), EngineError::limit(LimitError::memory(12ull * 90'000'000 + 16'777'216, 1'073'741'824)));
}

TEST(SvgOptimize, ParseErrorsAndLimitsPassThrough) {
  EXPECT_EQ(optimize_text("<svg>&nbsp;</svg>").error(), EngineError::refusal(RefusalReason::UnknownEntity));
  EXPECT_EQ(optimize_text("<html/>").error(), EngineError::decode(InputFormat::SVG, "根元素为 <html>，不是 SVG 文档"));
  Limits few;
  few.max_svg_elements = 3;
  EXPECT_EQ(optimize_text("<svg><g/><g/><g/></svg>", few).error(), EngineError::limit(LimitError::svg_elements(4, 3)));
}

TEST(SvgOptimize, DeadlineBeforeThePasses) {
  auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  auto late = optimize_text("<svg><rect/></svg>", {}, past);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), EngineError::limit(LimitError::svg_timeout(10000)));
  EXPECT_TRUE(optimize_text("<svg><rect/></svg>", {}, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kelvane::svg
