/*
 * Writes the user's consent into the process's default settings and returns assembly options with
 * a keyring schema of their own for each call.
 */
#include "consented_assembly.h"

#include "platform/linux/consent_permission_probe.h"

#include <QSettings>
#include <QUuid>

namespace quorvel::testing {

desktop::PairingAssembly::Options consentedAssemblyOptions(const QString &identityPath)
{
    QSettings settings;
    for (const auto permission : platform::allDesktopPermissions)
        settings.setValue(platform::ConsentPermissionProbe::settingsKey(permission), true);
    // Written out before the options exist, so an assembly built from them finds the consent
    // already stored.
    settings.sync();
    desktop::PairingAssembly::Options options;
    options.keychainSchema = "com.quorvel.test." + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    options.identitySettings = [identityPath] { return std::make_unique<QSettings>(identityPath, QSettings::IniFormat); };
    return options;
}

} // namespace quorvel::testing
