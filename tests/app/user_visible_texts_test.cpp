// What a person on Linux reads: no text of the app or its helper calls this computer a Mac or
// names macOS, its frameworks, its settings app or Bonjour. The names that the headset and the
// account service match on keep their Mac-era spelling.
#include "accounts/auth_session_store.h"
#include "accounts/client_device_identity.h"
#include "desktop/display_title.h"
#include "desktop/unsupported_desktop_text.h"
#include "network/network_service.h"
#include "platform/display_directory.h"
#include "shell/managed_applications.h"
#include "shell/system_permissions.h"
#include "transport/tls_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

struct Literal {
    std::string where; // file:line
    std::string text;
};

// The string literals of a C++ or QML source, comments left out. In C++ a quote after a digit
// or letter is a digit separator; in QML single quotes make strings too.
std::vector<Literal> literalsOf(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string source = buffer.str();
    const bool qml = file.extension() == ".qml" || file.extension() == ".js";
    std::vector<Literal> found;
    int line = 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            while (i < source.size() && source[i] != '\n')
                ++i;
            ++line;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            for (i += 2; i + 1 < source.size() && !(source[i] == '*' && source[i + 1] == '/'); ++i)
                line += source[i] == '\n';
            ++i;
        } else if (c == '"' || c == '\'') {
            if (c == '\'' && !qml && i > 0 && std::isalnum(static_cast<unsigned char>(source[i - 1])))
                continue;
            const int startLine = line;
            std::string text;
            for (++i; i < source.size() && source[i] != c; ++i) {
                if (source[i] == '\\' && i + 1 < source.size())
                    text += source[i++];
                line += source[i] == '\n';
                text += source[i];
            }
            if (c == '"' || qml)
                found.push_back({file.filename().string() + ":" + std::to_string(startLine), text});
        }
    }
    return found;
}

std::vector<Literal> everyLiteral(const std::filesystem::path &folder = QUORVEL_SOURCE_DIR "/src")
{
    std::vector<Literal> all;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".qml" || extension == ".js")) {
            auto literals = literalsOf(entry.path());
            all.insert(all.end(), literals.begin(), literals.end());
        }
    }
    return all;
}

TEST(UserVisibleTexts, NameNoMacFacility)
{
    const std::vector<std::string> forbidden{"Mac", "macOS", "Bonjour", "ScreenCaptureKit", "系统设置", "屏幕与系统音频录制"};
    // What the headset matches on: the advertised instance and the certificate's name.
    const std::set<std::string> wireNames{std::string(transport::TessaroNetworkService::bonjourListenerName),
                                          transport::TLSIdentity::dnsName};
    const std::vector<Literal> literals = everyLiteral();
    bool sawKnownText = false;
    for (const Literal &literal : literals) {
        sawKnownText = sawKnownText || literal.text == "已发布本地安全配对服务";
        // A view's file name is no text anybody reads.
        if (wireNames.contains(literal.text) || literal.text.ends_with(".qml"))
            continue;
        for (const std::string &word : forbidden)
            EXPECT_EQ(literal.text.find(word), std::string::npos) << literal.where << ": \"" << literal.text << "\"";
    }
    EXPECT_GT(literals.size(), 2000u);
    EXPECT_TRUE(sawKnownText) << "the scan reads the sources";
}

// GNOME on Wayland has no X server and no XTEST: what its backends, its helper and its shell
// extension say names neither.
TEST(UserVisibleTexts, GnomeTextsNameNoXServer)
{
    std::size_t read = 0;
    for (const char *folder : {"/src/platform/linux/gnome", "/src/gantry/gnome", "/src/gnome-shell-extension"}) {
        const std::vector<Literal> literals = everyLiteral(std::string(QUORVEL_SOURCE_DIR) + folder);
        read += literals.size();
        for (const Literal &literal : literals)
            for (const std::string word : {"X 服务器", "XTEST", "X11"})
                EXPECT_EQ(literal.text.find(word), std::string::npos)
                    << literal.where << ": \"" << literal.text << "\"";
    }
    EXPECT_GT(read, 200u) << "the scan reads the GNOME sources";
}

// A code of 0 is no code: no text says "错误 0".
TEST(UserVisibleTexts, NoTextGivesAZeroErrorCode)
{
    for (const Literal &literal : everyLiteral())
        EXPECT_EQ(literal.text.find("错误 0"), std::string::npos) << literal.where << ": \"" << literal.text << "\"";
}

// The guidance after an allowed permission that still reads missing says what the desktop the
// app runs on would not do: X11 keeps its words, GNOME names its own facilities.
TEST(UserVisibleTexts, PermissionGuidanceNamesWhatTheDesktopHas)
{
    using platform::DesktopPermission;
    using platform::DesktopSession;
    struct Case {
        DesktopPermission permission;
        DesktopSession session;
        std::string ending; // what the text ends with
        std::string button; // the button it sends the user to
    };
    const std::vector<Case> cases{
        {DesktopPermission::accessibility, DesktopSession::x11, "说明这台电脑的 X 服务器没有提供 XTEST 输入扩展。",
         "“打开辅助功能授权”"},
        {DesktopPermission::screenCapture, DesktopSession::x11, "说明这台电脑的 X 服务器不允许读取屏幕画面。",
         "“授权屏幕录制”"},
        {DesktopPermission::accessibility, DesktopSession::gnomeWayland,
         "说明 GNOME 桌面的远程桌面功能没有接受Oribel的控制请求。", "“打开辅助功能授权”"},
        {DesktopPermission::screenCapture, DesktopSession::gnomeWayland,
         "说明 GNOME 桌面的屏幕共享功能没有开始录制这台电脑的屏幕。", "“授权屏幕录制”"},
        {DesktopPermission::accessibility, DesktopSession::unsupportedWayland,
         "说明" + desktop::unsupportedWaylandText + "。", "“打开辅助功能授权”"},
        {DesktopPermission::screenCapture, DesktopSession::unsupportedWayland,
         "说明" + desktop::unsupportedWaylandText + "。", "“授权屏幕录制”"},
    };
    for (const Case &c : cases) {
        const shell::RestartGuidance guidance = shell::RestartGuidance::forPermission(c.permission, c.session);
        const std::string text = guidance.informativeText.toStdString();
        const std::string label =
            std::string(platform::toRaw(c.permission)) + " on session " + std::to_string(int(c.session));
        EXPECT_EQ(guidance.message, "权限尚未授权") << label;
        EXPECT_EQ(guidance.button, "知道了") << label;
        EXPECT_TRUE(text.starts_with("如果您在Oribel的授权对话框中选择了“暂不允许”，请点击" + c.button))
            << label << ": " << text;
        EXPECT_TRUE(text.ends_with("如果已选择“允许”仍显示未授权，" + c.ending)) << label << ": " << text;
        if (c.session != DesktopSession::x11) {
            EXPECT_EQ(text.find("X 服务器"), std::string::npos) << label;
            EXPECT_EQ(text.find("XTEST"), std::string::npos) << label;
        }
    }
}

// A display is named as the user knows it; its id, a hash of its connector on GNOME or an X
// resource, is in no text.
TEST(UserVisibleTexts, DisplaysAreNamedByWhatTheUserKnows)
{
    namespace tag = virtual_display_tag;
    struct Case {
        const char *what;
        platform::DisplayInfo display;
        std::string title;
    };
    const auto display = [](bool isMain, std::uint16_t vendor, std::uint16_t model, std::string name) {
        platform::DisplayInfo info;
        info.id = tag::gnomeMonitorId(name);
        info.isMain = isMain;
        info.vendor = vendor;
        info.model = model;
        info.name = std::move(name);
        return info;
    };
    const std::vector<Case> cases{
        {"main", display(true, 0, 0, "eDP-1"), "主显示器"},
        {"left extension", display(false, tag::vendor, tag::leftModel, "Meta-0"), "左扩展屏"},
        {"right extension", display(false, tag::vendor, tag::rightModel, "Meta-1"), "右扩展屏"},
        // Another vendor's model 1 is no extension display of ours.
        {"foreign model 1", display(false, 0x10ac, tag::leftModel, "DP-2"), "显示器“DP-2”"},
        {"another monitor", display(false, 0, 0, "HDMI-1"), "显示器“HDMI-1”"},
        {"nameless", display(false, 0, 0, ""), "显示器"},
    };
    for (const Case &c : cases) {
        const std::string title = desktop::displayTitle(c.display);
        EXPECT_EQ(title, c.title) << c.what;
        EXPECT_EQ(title.find(std::to_string(c.display.id)), std::string::npos) << c.what;
    }
}

TEST(UserVisibleTexts, WireNamesKeepTheirMacEraSpelling)
{
    struct Case {
        const char *what;
        std::string value;
        std::string kept;
    };
    const std::vector<Case> cases{
        {"advertised instance", std::string(transport::TessaroNetworkService::bonjourListenerName), "Tessaro Mac"},
        {"service type", std::string(transport::TessaroNetworkService::bonjourServiceType), "_tessaro._udp"},
        {"certificate name", transport::TLSIdentity::dnsName, "Tessaro Mac._tessaro._udp.local"},
        {"identity setting", transport::TLSIdentity::installationIdKey, "com.nimbel.tessaro.transport.installation-id"},
        {"device id setting", accounts::ClientDeviceIdentity::settingsKey, "tessaro.authentication.device-id.macos"},
        {"account item of the apps", accounts::MacAuthSessionStore::managedApplicationsKey, "mac.shortcuts.v1"},
        {"apps setting", shell::ManagedApplications::settingsKey, "tessaro.configured-applications.v1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, c.kept) << c.what;
}

} // namespace
} // namespace quorvel::testing
