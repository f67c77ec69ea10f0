#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace quorvel::accounts {

// An application the user offers to the headset (or one found in the application folders).
// Kept locally and in the account, in one JSON form.
struct ManagedApp {
    // The bundle identifier, else the bundle's path.
    QString id;
    QString name;
    // Where the record came from, such as "系统应用" or "手动添加".
    QString subtitle;
    // Absolute path of the application.
    QString path;
    // The symbol that stands in for a missing icon.
    QString systemSymbol;

    // Field by field, the same letter precomposed or decomposed counting as equal.
    bool operator==(const ManagedApp &other) const;
};

// A compact JSON array of objects with the keys "id", "name", "subtitle", "path" and
// "systemSymbol", in list order.
QByteArray encodeManagedApps(const std::vector<ManagedApp> &apps);
// Nothing when the bytes are not such an array, or any object lacks one of the five keys or
// holds something other than a string in one; keys in any order, unknown keys ignored.
std::optional<std::vector<ManagedApp>> decodeManagedApps(const QByteArray &bytes);

} // namespace quorvel::accounts
