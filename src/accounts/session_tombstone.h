#pragma once

class QSettings;

namespace quorvel::accounts {

// Marks a session that was ended (signed out, password changed, account deleted) while its
// keychain item could not be deleted, so that the next launch discards the item instead of
// restoring it. Holds no secret: only the fact.
class SessionTombstone {
public:
    static constexpr const char *settingsKey = "tessaro.authentication.ended-session-pending-deletion";

    explicit SessionTombstone(QSettings &settings) : settings_(&settings) {}

    bool isRaised() const;
    void raise();
    void lift();

private:
    QSettings *settings_;
};

} // namespace quorvel::accounts
