// The account records: a profile's anonymity, display name and avatar address, its stored form,
// the strict JSON member readers, equality of lists, and the device name rule.

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "account_records.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "local_device_name.h"
#include "preferences.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using Opt = std::optional<QString>;

// Builds a profile whose last three members stay empty; nickname and avatar are absent, not blank,
// unless given.
KVAccountEntitlement profile(QString phone, Opt nickname = {}, Opt avatar = {}) {
  return {std::move(phone), std::move(nickname), std::move(avatar), {}, {}, {}};
}

// A profile is anonymous when its phone mask and nickname are blank after trimming and its avatar
// is empty. The avatar is not trimmed, so a single space there already makes the profile not
// anonymous, and a newline in the mask counts as content. Trimming only decides whether a value is
// blank: the name shown is the untrimmed nickname, or else the mask as it stands.
TEST(AccountProfile, AnonymityAndDisplayNameTrimSpacesAndTabsOnly) {
  struct Case {
    const char* name;
    KVAccountEntitlement profile;
    bool anonymous;
    QString displayName;
  } cases[] = {
      {"two spaces", profile(QStringLiteral("  ")), true, QStringLiteral("  ")},
      {"nickname a tab", profile(QStringLiteral("  "), QStringLiteral("\t")), true, QStringLiteral("  ")},
      {"avatar one blank", profile(QStringLiteral(""), {}, QStringLiteral(" ")), false, QString()},
      {"avatar empty", profile(QStringLiteral(""), {}, QStringLiteral("")), true, QString()},
      {"newline mask", profile(QStringLiteral("\n")), false, QStringLiteral("\n")},
      {"spaced nickname kept", profile(QStringLiteral("138****0000"), QStringLiteral(" Ann ")), false,
       QStringLiteral(" Ann ")},
      {"blank nickname gives mask", profile(QStringLiteral("138****0000"), QStringLiteral("  ")), false,
       QStringLiteral("138****0000")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.profile.isAnonymous(), c.anonymous) << c.name;
    EXPECT_EQ(c.profile.displayName(), c.displayName) << c.name;
  }
}

TEST(AccountProfile, AvatarAddressKeepsToTheApiHostAndRefusesUnsafeSchemes) {
  // This base has a path of its own, which must not show up in the result: "avatars/avatar-3.webp"
  // gives the same address with /base/ as with the bare host.
  const QUrl withPath(QStringLiteral("https://api.example.org/base/"));
  const QUrl bare(QStringLiteral("https://api.example.org"));
  struct Case {
    const char* avatar;
    QUrl base;
    const char* expected;  // nullptr: no address
  } cases[] = {
      {"/avatars/avatar-3.webp", withPath, "https://api.example.org/api/avatars/avatar-3.webp"},
      {"avatars/avatar-3.webp", withPath, "https://api.example.org/api/avatars/avatar-3.webp"},
      {"avatars/avatar-3.webp", bare, "https://api.example.org/api/avatars/avatar-3.webp"},
      {"https://cdn.example.net/a.png", withPath, "https://cdn.example.net/a.png"},
      {"http://127.0.0.1:8080/a.png", bare, "http://127.0.0.1:8080/a.png"},
      {"http://cdn.example.net/a.png", bare, nullptr},
      {"file:///etc/passwd", bare, nullptr},
      {"data:image/png;base64,AAAA", bare, nullptr},
      {"javascript:alert(1)", bare, nullptr},
      {"", bare, nullptr},
  };
  for (const Case& c : cases) {
    const auto url = profile(QStringLiteral("1"), {}, QString::fromLatin1(c.avatar)).avatarURL(c.base);
    if (c.expected)
      EXPECT_EQ(url, QUrl(QString::fromLatin1(c.expected))) << c.avatar;
    else
      EXPECT_FALSE(url) << c.avatar << " gave " << url->toString().toStdString();
  }
  // An absent avatar gives no address, like the empty one in the table.
  EXPECT_FALSE(profile(QStringLiteral("1")).avatarURL(bare));
}

TEST(AccountProfile, StoredFormRoundTripsAndRefusesMissingOrMistypedMembers) {
  // The last three members take the values true, false and absent, so the round trip shows that
  // false and absent stay distinct.
  KVAccountEntitlement full{QStringLiteral("a***@b.com"),
                            QStringLiteral("Ann"),
                            QStringLiteral("/avatars/avatar-1.webp"),
                            true,
                            false,
                            std::nullopt};
  EXPECT_EQ(KVAccountEntitlement::fromJson(full.toJson()), full);
  // An absent member is left out of the JSON rather than written as null, although the reader
  // accepts null as absent too.
  EXPECT_FALSE(full.toJson().contains(QStringLiteral("githubBound")));
  // Only phoneMask is required. An optional member may be missing or null, but one of the wrong
  // type refuses the whole record: wechatBound 1 fails even though the phoneMask beside it is
  // good.
  struct Case {
    const char* json;
    bool reads;
  } cases[] = {
      {R"({"phoneMask":"1"})", true},
      {R"({"phoneMask":"1","nickname":null,"avatar":null,"wechatBound":null})", true},
      {R"({"nickname":"Ann"})", false},
      {R"({"phoneMask":1})", false},
      {R"({"phoneMask":"1","wechatBound":1})", false},
      {R"({"phoneMask":"1","googleBound":"true"})", false},
      {R"({"phoneMask":"1","nickname":5})", false},
      {R"(["phoneMask"])", false},
  };
  for (const Case& c : cases) {
    // object() on a document that holds an array returns an empty object, which would be refused
    // for its missing phoneMask. The array is passed as an array so that the last row tests the
    // type of the value itself.
    const auto read = KVAccountEntitlement::fromJson(QJsonDocument::fromJson(c.json).isArray()
                                                         ? QJsonValue(QJsonDocument::fromJson(c.json).array())
                                                         : QJsonValue(QJsonDocument::fromJson(c.json).object()));
    EXPECT_EQ(read.has_value(), c.reads) << c.json;
  }
  EXPECT_EQ(KVAccountEntitlement::fromJson(QJsonDocument::fromJson(R"({"phoneMask":"1"})").object()),
            profile(QStringLiteral("1")));

  Preferences preferences = Preferences::standard();
  storeProfile(preferences, full);
  EXPECT_EQ(loadStoredProfile(preferences), full);
  // Storing no profile takes away the one stored before.
  storeProfile(preferences, std::nullopt);
  EXPECT_FALSE(loadStoredProfile(preferences));
  // Broken text is written straight under the key the profile is stored at. With any other key the
  // check below would pass merely because nothing is stored. Unreadable text counts as no profile.
  preferences.setString(QStringLiteral("ai.kelvane.account.profile.v1"), QStringLiteral("{not json"));
  EXPECT_FALSE(loadStoredProfile(preferences));
}

TEST(JsonMember, IntegersMustBeWholeAndInRangeBooleansOnlyTrueOrFalse) {
  const QJsonObject object = QJsonDocument::fromJson(R"({"n":42,"neg":-7,"half":1.5,"huge":1e300,"s":"42",
    "t":true,"one":1,"nil":null,"big":9007199254740993})")
                                 .object();
  EXPECT_EQ(json_member::integer(object, QStringLiteral("n")), 42);
  EXPECT_EQ(json_member::integer(object, QStringLiteral("neg")), -7);
  // For a required integer, null and an absent member are failures just like a fraction, a number
  // out of range or digits in a string.
  for (const char* key : {"half", "huge", "s", "nil", "absent"})
    EXPECT_FALSE(json_member::integer(object, QString::fromLatin1(key))) << key;
  // The optional readers answer in two layers. An empty outer value means the member has the wrong
  // type; an empty inner one means it is null or absent. So "nil" gives a set outer and an empty
  // inner value, and "half" an empty outer one.
  const auto nil = json_member::optionalInteger(object, QStringLiteral("nil"));
  ASSERT_TRUE(nil);
  EXPECT_FALSE(nil->has_value());
  EXPECT_FALSE(json_member::optionalInteger(object, QStringLiteral("half")));
  EXPECT_EQ(json_member::boolean(object, QStringLiteral("t")), true);
  // The number 1 is not taken for true.
  EXPECT_FALSE(json_member::boolean(object, QStringLiteral("one")));
  EXPECT_FALSE(json_member::string(object, QStringLiteral("n")));
  const auto absent = json_member::optionalString(object, QStringLiteral("absent"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(AccountRecords, ListsAreEqualOnlyInTheSameOrder) {
  const KVDeviceInfo mac{1, QStringLiteral("Mac"), QStringLiteral("macos"), 100, false};
  const KVDeviceInfo here{2, QStringLiteral("pc"), QStringLiteral("linux-x64"), std::nullopt, true};
  EXPECT_EQ((KVDeviceListResult{{mac, here}, 3}), (KVDeviceListResult{{mac, here}, 3}));
  EXPECT_NE((KVDeviceListResult{{mac, here}, 3}), (KVDeviceListResult{{here, mac}, 3}));
  // These two states carry no data, so only the alternative held tells them apart.
  EXPECT_NE((KVWechatCheckResult{KVWechatCheckResult::Pending{}}),
            (KVWechatCheckResult{KVWechatCheckResult::Scanned{}}));
}

// The first argument is used unless it is blank after trimming, then the host name, and "Linux"
// when both are blank.
TEST(LocalDeviceName, PrettyNameElseHostNameTrimmedAndCutToWholeCharacters) {
  const QString family = QStringLiteral("👨‍👩‍👧");  // one grapheme cluster of several code points
  EXPECT_EQ(deviceNameFrom(QStringLiteral("  Ann's PC \n"), QStringLiteral("host")), QStringLiteral("Ann's PC"));
  EXPECT_EQ(deviceNameFrom(QStringLiteral(" \t"), QStringLiteral(" host-1 ")), QStringLiteral("host-1"));
  EXPECT_EQ(deviceNameFrom(QString(), QStringLiteral("  ")), QStringLiteral("Linux"));
  EXPECT_EQ(deviceNameFrom(QString(200, QLatin1Char('a')), QString()), QString(128, QLatin1Char('a')));
  // The limit of 128 counts grapheme clusters. The family is 8 UTF-16 units long, so a cut at 128
  // units would leave only 16 of them; here 128 of the 130 remain, none split.
  EXPECT_EQ(deviceNameFrom(family.repeated(130), QString()), family.repeated(128));
  // The name differs from machine to machine, so all that can be asked is that there is one.
  EXPECT_FALSE(localDeviceName().isEmpty());
}

}  // namespace
}  // namespace kelvane
