#pragma once

#include "accounts/managed_app.h"

#include <QString>

#include <vector>

class QSettings;

namespace quorvel::shell {

using accounts::ManagedApp;

// The applications the user offers to the headset, in the user's order, with at most one record
// per path. Every change is written to the settings at once. Paths and identifiers compare as
// Unicode text under canonical equivalence.
class ManagedApplications {
public:
    static constexpr const char *settingsKey = "tessaro.configured-applications.v1";

    // `settings` must outlive this object.
    explicit ManagedApplications(QSettings &settings);

    const std::vector<ManagedApp> &apps() const { return apps_; }

    // Reads the stored list; a missing or undecodable value gives an empty list and stays stored
    // until the next change overwrites it.
    void load();
    // Appends `app` unless its path is managed already; returns whether it was added.
    bool add(const ManagedApp &app);
    // Takes `apps` (the first record of each path) and stores them, changed or not.
    void replace(const std::vector<ManagedApp> &apps);
    // Removes every record with `app`'s id and stores the list, also when nothing matched.
    void remove(const ManagedApp &app);
    bool isManaged(const ManagedApp &app) const;

    // The first record of each path, in order.
    static std::vector<ManagedApp> withoutDuplicatePaths(const std::vector<ManagedApp> &apps);

private:
    void persist();

    QSettings &settings_;
    std::vector<ManagedApp> apps_;
};

} // namespace quorvel::shell
