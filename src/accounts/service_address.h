#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel::accounts {

struct ServiceAddress {
    static constexpr const char *environmentVariable = "TESSARO_API_BASE_URL";

    // The local account service on loopback.
    static QUrl builtInDefault();

    // The first source that is set, not empty and parses as a URL: the environment value, then
    // the build's configured value, then the built-in default. Values are used unchanged.
    static QUrl choose(const std::optional<QString> &environmentValue, const std::optional<QString> &buildValue);

    // choose() over TESSARO_API_BASE_URL and the address compiled into this build.
    static QUrl fromEnvironment();

    // Whether secrets may travel to this base URL: https anywhere, plain http only to a
    // loopback host.
    static bool permitsSecrets(const QUrl &baseURL);
};

} // namespace quorvel::accounts
