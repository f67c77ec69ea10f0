#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel::shell {

// What the shell reads from an application's desktop entry.
struct ApplicationEntry {
    // The desktop-file id, the application's identity.
    QString desktopId;
    // The entry's name in the current locale where it has a translation.
    QString name;
    // False for entries that menus leave out (NoDisplay, Hidden, not for this desktop).
    bool shown = true;
};

// Reads application entries on the desktop; the application's path is its .desktop file.
class ApplicationEntryReader {
public:
    virtual ~ApplicationEntryReader() = default;
    // Nothing when no readable entry lies at `path`.
    virtual std::optional<ApplicationEntry> read(const QString &path) = 0;
    // The entry's icon as a `size` × `size` PNG; nothing when it cannot be made.
    virtual std::optional<QByteArray> iconPNG(const QString &path, int size) = 0;
};

} // namespace quorvel::shell
