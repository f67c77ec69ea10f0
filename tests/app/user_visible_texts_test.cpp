// What a person on Linux reads: no text of the app or its helper calls this computer a Mac or
// names macOS, its frameworks, its settings app or Bonjour. The names that the headset and the
// account service match on keep their Mac-era spelling.
#include "accounts/auth_session_store.h"
#include "accounts/client_device_identity.h"
#include "shell/managed_applications.h"
#include "network/network_service.h"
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

std::vector<Literal> everyLiteral()
{
    std::vector<Literal> all;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(QUORVEL_SOURCE_DIR "/src")) {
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
