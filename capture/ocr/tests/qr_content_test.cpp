// What code payloads mean: one table of payloads and the content each must give.
#include <gtest/gtest.h>

#include "qr_content.h"

namespace kelvane {
namespace {

using C = KVQRContent;
using std::nullopt;

// Strict mode repairs nothing, so a row has to spell the expected link already encoded: the
// payload ending in a|b% is paired with a%7Cb%25. QUrl lower-cases scheme and host on both sides
// of the comparison.
C url(const char* s) { return C{C::Url{QUrl(QString::fromUtf8(s), QUrl::StrictMode)}}; }
C text(const char* s) { return C{C::Text{QString::fromUtf8(s)}}; }
// An empty string still gives a set optional, which is not equal to nullopt; the rows with an
// empty SUB and an empty P field depend on that difference.
std::optional<QString> some(const char* s) { return QString::fromUtf8(s); }

// Renders a value for the failure message of the table test. Every alternative of the variant
// needs its own branch here, because a type that matches none would reach the end of the lambda
// without returning a string.
std::string describe(const C& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The quotes keep a set but empty field, shown as '', apart from an absent one, shown as
        // none.
        auto o = [](const std::optional<QString>& s) { return s ? "'" + s->toStdString() + "'" : std::string("none"); };
        if constexpr (std::is_same_v<T, C::Url>) return "url " + v.url.toString().toStdString();
        if constexpr (std::is_same_v<T, C::Wifi>) return "wifi " + v.ssid.toStdString() + " " + o(v.password);
        if constexpr (std::is_same_v<T, C::Email>)
          return "email " + v.address.toStdString() + " " + o(v.subject) + " " + o(v.body);
        if constexpr (std::is_same_v<T, C::Phone>) return "phone " + v.number.toStdString();
        if constexpr (std::is_same_v<T, C::Sms>) return "sms " + v.number.toStdString() + " " + o(v.body);
        // std::to_string prints six decimals, so 37.78 shows as 37.780000 and two positions that
        // differ by less than that can fail while printing alike.
        if constexpr (std::is_same_v<T, C::Geo>) return "geo " + std::to_string(v.lat) + "," + std::to_string(v.lon);
        if constexpr (std::is_same_v<T, C::Contact>) return "contact " + o(v.name) + " " + o(v.detail);
        if constexpr (std::is_same_v<T, C::Text>) return "text '" + v.text.toStdString() + "'";
      },
      c.value);
}

// Each row goes through parse alone, so rows are independent and a new one can be added anywhere.
// Rejected payloads are expected as Text of the trimmed input, prefix included: geo:91,0 comes
// back whole.
TEST(QrContent, PayloadTable) {
  struct Case {
    const char* payload;
    C expected;
  };
  const Case cases[] = {
      // links
      {"HTTPS://Example.com/Some/Path", url("HTTPS://Example.com/Some/Path")},
      {"  http://example.com/a?b=c#d \n", url("http://example.com/a?b=c#d")},
      {"www.example.com/x", url("https://www.example.com/x")},
      {"http://", text("http://")},
      {"http://a b", text("http://a b")},
      {"http://a\u3000b", text("http://a\u3000b")},
      {"https://example.com/a|b%", url("https://example.com/a%7Cb%25")},
      {"ftp://example.com/file", text("ftp://example.com/file")},
      {"example.com", text("example.com")},
      {"https://例子.测试/路径", url("https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84")},
      // Wi-Fi
      {"WIFI:S:Home;T:WPA;P:secret123;;", C{C::Wifi{"Home", some("secret123")}}},
      {"WIFI:S:Cafe;T:nopass;P:ignored;;", C{C::Wifi{"Cafe", nullopt}}},
      {"WIFI:S:My\\;Net;T:WPA;P:p\\:w;;", C{C::Wifi{"My;Net", some("p:w")}}},
      {"WIFI:T:WPA;P:x;;", text("WIFI:T:WPA;P:x;;")},
      {"wifi:s:Home;;", C{C::Wifi{"Home", nullopt}}},
      {"WIFI:S:Home;P:;;", C{C::Wifi{"Home", nullopt}}},
      {"WIFI:S:First;S:Second;;", C{C::Wifi{"First", nullopt}}},
      // e-mail
      {"mailto:a@example.com?subject=Hi%20there&body=Line+1",
       C{C::Email{"a@example.com", some("Hi there"), some("Line 1")}}},
      {"MAILTO:a@example.com", C{C::Email{"a@example.com", nullopt, nullopt}}},
      {"mailto:", text("mailto:")},
      {"mailto:a%40b.com?subject=%ZZ", C{C::Email{"a@b.com", some("%ZZ"), nullopt}}},
      {"MATMSG:TO:a@example.com;SUB:Hi;BODY:Text;;", C{C::Email{"a@example.com", some("Hi"), some("Text")}}},
      {"MATMSG:TO:a@example.com;SUB:;;", C{C::Email{"a@example.com", some(""), nullopt}}},
      {"MATMSG:SUB:Hi;BODY:Text;;", text("MATMSG:SUB:Hi;BODY:Text;;")},
      // phone and text messages
      {"TEL: +1 555 0100", C{C::Phone{"+1 555 0100"}}},
      {"tel:", text("tel:")},
      {"SMSTO:+123:Hello there", C{C::Sms{"+123", some("Hello there")}}},
      {"sms:+123?body=Hi%21", C{C::Sms{"+123", some("Hi!")}}},
      {"sms:+123?body=a+b", C{C::Sms{"+123", some("a+b")}}},
      {"sms:+123", C{C::Sms{"+123", nullopt}}},
      {"SMSTO:+123:", C{C::Sms{"+123", nullopt}}},
      {"sms:", text("sms:")},
      // positions
      {"geo:37.78,-122.41", C{C::Geo{37.78, -122.41}}},
      {"geo:37.78,-122.41,10?z=5", C{C::Geo{37.78, -122.41}}},
      {"geo:-90,180", C{C::Geo{-90, 180}}},
      {"geo:91,0", text("geo:91,0")},
      {"geo:0,181", text("geo:0,181")},
      {"geo:abc", text("geo:abc")},
      {"geo:1x,2,3", C{C::Geo{2, 3}}},
      // contacts
      {"BEGIN:VCARD\r\nN:Doe;John;;;\r\nFN:John Doe\r\nTEL;TYPE=CELL:+1 555\r\nEND:VCARD",
       C{C::Contact{some("John Doe"), some("+1 555")}}},
      {"BEGIN:VCARD\nN:Doe;John;;;\nTEL:+1 555\nEND:VCARD", C{C::Contact{some("John Doe"), some("+1 555")}}},
      {"BEGIN:VCARD\nEMAIL:j@example.com\nEND:VCARD", C{C::Contact{nullopt, some("j@example.com")}}},
      {"BEGIN:VCARD\nN:张;三\nEND:VCARD", C{C::Contact{some("三 张"), nullopt}}},
      {"begin:vcard\nend:vcard", C{C::Contact{nullopt, nullopt}}},
      {"MECARD:N:Doe,John;TEL:123;;", C{C::Contact{some("John Doe"), some("123")}}},
      {"MECARD:N:张,三;EMAIL:z@example.com;;", C{C::Contact{some("张三"), some("z@example.com")}}},
      {"MECARD:N:Doe,John;;", C{C::Contact{some("John Doe"), nullopt}}},
      // everything else
      {"", text("")},
      {" \n\t ", text("")},
      {"  just some words \r\n", text("just some words")},
      {"\u00a0你好\u3000", text("你好")},
  };
  for (const Case& c : cases) {
    // The QString is a temporary that parse only views; the result holds its own strings, so it
    // stays valid after this statement.
    const C got = C::parse(QString::fromUtf8(c.payload));
    // Equality needs the same alternative and equal fields, with coordinates compared exactly.
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(got, c.expected) << "payload: " << c.payload << "\n got: " << describe(got)
                               << "\n want: " << describe(c.expected);
  }
}

// Compares with plain strings, since the table builds its expected links through QUrl as well and
// would not show a change QUrl makes to both sides.
TEST(QrContent, UrlKeepsPathCase) {
  const C parsed = C::parse(u"HTTPS://Example.com/Some/Path");
  // Stops here on another alternative, for which std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<C::Url>(parsed.value));
  const QUrl& u = std::get<C::Url>(parsed.value).url;
  EXPECT_EQ(u.path(), "/Some/Path");
  EXPECT_EQ(u.host(), "example.com");
}

}  // namespace
}  // namespace kelvane
