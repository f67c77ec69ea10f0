/*
 * Answers entry and icon lookups from maps keyed by path, with none for a path that was not set,
 * and keeps the size of each icon request for the test to check.
 */
#pragma once

#include "shell/application_entries.h"

#include <QMap>

namespace quorvel::shell::testing {

// Entries and icons by path, as a test sets them.
class FakeApplicationEntries final : public ApplicationEntryReader {
public:
    std::optional<ApplicationEntry> read(const QString &path) override
    {
        const auto found = entries.find(path);
        return found == entries.end() ? std::nullopt : std::optional(*found);
    }
    std::optional<QByteArray> iconPNG(const QString &path, int size) override
    {
        // Noted before the lookup, so a request for a missing icon counts too.
        iconSizes.append(size);
        const auto found = icons.find(path);
        return found == icons.end() ? std::nullopt : std::optional(*found);
    }

    QMap<QString, ApplicationEntry> entries;
    QMap<QString, QByteArray> icons;
    QList<int> iconSizes;
};

} // namespace quorvel::shell::testing
