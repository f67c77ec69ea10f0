#pragma once

#include "accounts/managed_app.h"
#include "shell/application_entries.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvel::shell {

// The folders that hold the desktop's application entries, in search order:
// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications (with the XDG defaults
// when unset; relative entries ignored), each once.
QStringList applicationFolders();

// The applications in `folders`, one level deep: one record per entry whose name ends in
// `suffix` (case-sensitive) and that reads as one that menus offer, under its name; sorted by
// name in the current locale, ignoring case, ties in discovery order.
std::vector<accounts::ManagedApp> discoverApplications(const QStringList &folders, const QString &suffix,
                                                       ApplicationEntryReader &reader);

// The record for an application file the user picked by hand.
accounts::ManagedApp pickedApplication(const QString &path, ApplicationEntryReader &reader);

} // namespace quorvel::shell
