#pragma once

#include <QString>

class QSettings;

namespace quorvel::accounts {

struct ClientDeviceIdentity {
    static constexpr const char *settingsKey = "tessaro.authentication.device-id.macos";

    // The identifier every sign-in carries: the stored one, or a new lower-case UUID stored
    // first (also when the stored text is empty).
    static QString id(QSettings &settings);
};

} // namespace quorvel::accounts
