/*
 * Keeps one flag in the given settings, where a missing key reads as not raised; each change is
 * synced at once rather than left for a later write-back.
 */
#include "accounts/session_tombstone.h"

#include <QSettings>

namespace quorvel::accounts {

bool SessionTombstone::isRaised() const
{
    return settings_->value(QString::fromLatin1(settingsKey), false).toBool();
}

void SessionTombstone::raise()
{
    settings_->setValue(QString::fromLatin1(settingsKey), true);
    settings_->sync();
}

void SessionTombstone::lift()
{
    if (!settings_->contains(QString::fromLatin1(settingsKey)))
        return;
    settings_->remove(QString::fromLatin1(settingsKey));
    settings_->sync();
}

} // namespace quorvel::accounts
