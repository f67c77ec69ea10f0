/*
 * Pins down the JSON form of managed app lists and the equality of their entries. Encoding is
 * compared byte for byte, while decoding is tested for leniency about key order and extra keys and
 * for strictness about missing or mistyped ones. Decoding yields an optional list, so an empty
 * array and a rejected input stay distinct.
 */
#include "accounts/managed_app.h"

#include <gtest/gtest.h>

namespace quorvel::accounts {
namespace {

const ManagedApp editor{"org.gnome.TextEditor", "文本编辑器", "系统应用", "/usr/share/applications/org.gnome.TextEditor.desktop",
                        "app.fill"};

TEST(ManagedAppJson, WritesTheFiveKeysInFieldOrderAndReadsThemBack)
{
    const std::vector<ManagedApp> apps{editor, {"/opt/tool.desktop", "Tool", "手动添加", "/opt/tool.desktop", "app.fill"}};
    const QByteArray encoded = encodeManagedApps({apps.front()});
    // The exact text also fixes that Chinese characters and slashes are written unescaped, with no
    // spaces between keys.
    EXPECT_EQ(encoded.toStdString(),
              R"([{"id":"org.gnome.TextEditor","name":"文本编辑器","subtitle":"系统应用",)"
              R"("path":"/usr/share/applications/org.gnome.TextEditor.desktop","systemSymbol":"app.fill"}])");
    EXPECT_EQ(decodeManagedApps(encodeManagedApps(apps)), apps);
    EXPECT_EQ(encodeManagedApps({}), "[]");
    // The result must hold an empty vector; a decoder returning no value for "[]" would fail here.
    EXPECT_EQ(decodeManagedApps("[]"), std::vector<ManagedApp>{});
}

TEST(ManagedAppJson, AcceptsAnyKeyOrderAndIgnoresUnknownKeys)
{
    const auto apps = decodeManagedApps(
        R"([{"systemSymbol":"app.fill","path":"/opt/a","subtitle":"s","name":"A","id":"a","icon":42}])");
    ASSERT_TRUE(apps);
    EXPECT_EQ(*apps, (std::vector<ManagedApp>{{"a", "A", "s", "/opt/a", "app.fill"}}));
}

TEST(ManagedAppJson, RejectsTheWholeArrayForOneBadEntry)
{
    // Valid as an array element, so in the first four inputs only the second entry can cause the
    // rejection. Alone it is refused because the top level must be an array.
    const char *good = R"({"id":"a","name":"A","subtitle":"s","path":"/opt/a","systemSymbol":"app.fill"})";
    // In order: a missing systemSymbol, a numeric path, a null id, a string in place of an object,
    // a bare object, an unclosed array and empty input.
    const std::vector<std::string> rejected = {
        std::string("[") + good + R"(,{"id":"b","name":"B","subtitle":"s","path":"/opt/b"}])",
        std::string("[") + good + R"(,{"id":"b","name":"B","subtitle":"s","path":7,"systemSymbol":"app.fill"}])",
        std::string("[") + good + R"(,{"id":null,"name":"B","subtitle":"s","path":"/b","systemSymbol":"app.fill"}])",
        std::string("[") + good + R"(,"b"])",
        good,
        "[",
        "",
    };
    for (const std::string &bytes : rejected)
        EXPECT_FALSE(decodeManagedApps(QByteArray::fromStdString(bytes))) << bytes;
}

// The same é is written as one code point, U+00E9, and as e followed by the combining accent
// U+0301. A plain QString comparison would call these different.
TEST(ManagedApp, EqualityIgnoresHowALetterIsComposed)
{
    ManagedApp precomposed = editor;
    precomposed.name = QStringLiteral("Caf\u00e9");
    ManagedApp decomposed = editor;
    decomposed.name = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(precomposed, decomposed);
    decomposed.name = QStringLiteral("cafe\u0301");
    EXPECT_NE(precomposed, decomposed) << "case still counts";
}

} // namespace
} // namespace quorvel::accounts
