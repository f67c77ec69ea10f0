/*
 * Gives this installation one lasting identifier, created on first use and kept in the settings.
 */
#include "accounts/client_device_identity.h"

#include <QSettings>
#include <QUuid>

namespace quorvel::accounts {

QString ClientDeviceIdentity::id(QSettings &settings)
{
    const QString key = QString::fromLatin1(settingsKey);
    const QString stored = settings.value(key).toString();
    if (!stored.isEmpty())
        return stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    settings.setValue(key, made);
    // Writes the new identifier out now instead of leaving it to a later event-loop pass.
    settings.sync();
    return made;
}

} // namespace quorvel::accounts
