// What the user reads for each kind of failure the platform reports: the same words, byte for
// byte, whichever backend found it.
#include "desktop/desktop_service_failure_text.h"
#include "desktop/launch_failure_text.h"
#include "desktop/window_system_unavailable_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::desktop {
namespace {

using platform::DesktopServiceFailure;
using platform::LaunchFailure;
using platform::LaunchFailureKind;
using platform::WindowSystemUnavailability;

// Whatever a user reads: Chinese, with no word of the bus's English but the desktop's name.
void expectChinese(const std::string &text)
{
    // An empty text would pass the letter check below without testing anything, so the helper
    // stops here. ASSERT returns from this helper alone; the calling test goes on with its next
    // kind.
    ASSERT_FALSE(text.empty());
    std::string rest = text;
    // Each pass cuts five bytes and searches again from the start, so the loop ends once no name
    // is left: "与 GNOME 桌面" becomes "与  桌面".
    for (std::size_t at; (at = rest.find("GNOME")) != std::string::npos;)
        rest.erase(at, 5);
    // The Chinese characters are UTF-8 bytes above 0x7f, which are negative where char is signed,
    // and isalpha is undefined for such values; hence the cast. In the default C locale those
    // bytes are no letters, so just ASCII letters fail.
    for (const char c : rest)
        EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c))) << "\"" << text << "\"";
}

// Pins the exact words of the six kinds. A changed text has to be changed here too, and a failure
// prints the kind as its number.
TEST(DesktopServiceFailureText, EachKindReadsAsItsText)
{
    struct Case {
        DesktopServiceFailure kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {DesktopServiceFailure::serviceAbsent, "GNOME 桌面没有提供所需的服务"},
        {DesktopServiceFailure::accessDenied, "GNOME 桌面拒绝了请求"},
        {DesktopServiceFailure::timedOut, "GNOME 桌面没有及时应答"},
        {DesktopServiceFailure::sessionGone, "GNOME 桌面的屏幕共享会话已结束"},
        {DesktopServiceFailure::disconnected, "与 GNOME 桌面的连接已断开"},
        {DesktopServiceFailure::other, "GNOME 桌面没有完成请求"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopServiceFailureText(c.kind), c.text) << int(c.kind);
}

// Guards what the table above can't: a text pasted twice would still match a table that repeats
// it, but not this test.
TEST(DesktopServiceFailureText, EveryKindReadsInChineseAndApart)
{
    const std::vector<DesktopServiceFailure> kinds{
        DesktopServiceFailure::serviceAbsent, DesktopServiceFailure::accessDenied, DesktopServiceFailure::timedOut,
        DesktopServiceFailure::sessionGone,   DesktopServiceFailure::disconnected, DesktopServiceFailure::other};
    // The set drops duplicates, so six kinds that yield six entries have six different texts.
    std::set<std::string> texts;
    for (DesktopServiceFailure kind : kinds) {
        expectChinese(desktopServiceFailureText(kind));
        texts.insert(desktopServiceFailureText(kind));
    }
    EXPECT_EQ(texts.size(), kinds.size());
}

// These sentences name the Oribel extension in Latin letters, so expectChinese would reject them;
// they are compared whole instead.
TEST(WindowSystemUnavailableText, EachReasonSaysWhatToDo)
{
    struct Case {
        WindowSystemUnavailability reason;
        std::string text;
    };
    const std::vector<Case> cases{
        {WindowSystemUnavailability::extensionNotLoaded,
         "GNOME Shell 尚未加载 Oribel 窗口扩展，无法将窗口移到目标屏幕；请注销并重新登录后再试。"},
        {WindowSystemUnavailability::extensionSwitchedOff,
         "Oribel 窗口扩展已关闭，无法将窗口移到目标屏幕；请在“扩展”应用中打开“Oribel 窗口”。"},
        {WindowSystemUnavailability::extensionUnsupported,
         "这台电脑的 GNOME Shell 不支持已安装的 Oribel 窗口扩展版本，无法将窗口移到目标屏幕；请安装适合此 GNOME 版本的 "
         "Oribel。"},
        {WindowSystemUnavailability::extensionFailed,
         "Oribel 窗口扩展在 GNOME Shell 中出错，无法将窗口移到目标屏幕；请重新安装 Oribel，再注销并重新登录。"},
        {WindowSystemUnavailability::screenLocked, "这台电脑的屏幕已锁定，无法将窗口移到目标屏幕；请先在电脑上解锁。"},
    };
    for (const Case &c : cases) {
        const std::string_view text = windowSystemUnavailableText(c.reason);
        EXPECT_EQ(text, c.text) << int(c.reason);
        // The product's name, as the user knows it and as the Extensions app lists the extension.
        EXPECT_EQ(text.find("Quorvel"), std::string_view::npos) << text;
    }
    // The name must appear with its Chinese quotation marks, as one piece, because the sentence
    // tells the user to look for that entry.
    EXPECT_NE(std::string_view(windowSystemUnavailableText(WindowSystemUnavailability::extensionSwitchedOff))
                  .find("“Oribel 窗口”"),
              std::string_view::npos);
}

TEST(LaunchFailureText, AnEntryThatCannotLaunchIsSaidSoAndTheLaunchersWordsAreKept)
{
    // Two cases expect the same text, so the name is what tells them apart in a failure message.
    struct Case {
        const char *name;
        LaunchFailure failure;
        std::string text;
    };
    // The kind decides whether the detail counts: notAnApplication has a fixed sentence and drops
    // it, launcherFailed passes it on unchanged, and an empty detail there falls back to "未知错误" so
    // that the user is not shown a blank message.
    const std::vector<Case> cases{
        {"not an application", {LaunchFailureKind::notAnApplication, {}}, "该文件不是可启动的应用程序桌面项"},
        // A detail of an entry that is no application says nothing the kind does not.
        {"not an application, with a detail",
         {LaunchFailureKind::notAnApplication, "ignored"},
         "该文件不是可启动的应用程序桌面项"},
        {"the launcher's words",
         {LaunchFailureKind::launcherFailed, "找不到可执行文件“editor”"},
         "找不到可执行文件“editor”"},
        {"the launcher said nothing", {LaunchFailureKind::launcherFailed, {}}, "未知错误"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(launchFailureText(c.failure), c.text) << c.name;
}

} // namespace
} // namespace quorvel::desktop
