#include "desktop_fixture.h"

#include "platform/linux/consent_permission_probe.h"
#include "support/event_loop.h"

#include <QSettings>
#include <QUuid>

namespace quorvel::testing {

namespace {
constexpr const char *publishedStatus = "已发布本地安全配对服务";
}

DesktopUnderTest::DesktopUnderTest()
{
    x_.exportDisplay();
    QSettings settings;
    for (const auto permission : platform::allDesktopPermissions)
        settings.setValue(platform::ConsentPermissionProbe::settingsKey(permission), true);
    settings.sync();

    desktop::PairingAssembly::Options options;
    options.displayName = x_.display();
    options.keychain.schemaName = "com.quorvel.test." + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    options.identitySettings = [path = directory_.filePath("identity.ini")] {
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    };
    options.locateHelper = [] { return std::optional<QString>(QStringLiteral(QUORVEL_GANTRY_PATH)); };
    assembly_ = std::make_unique<desktop::PairingAssembly>(std::move(options));
}

DesktopUnderTest::~DesktopUnderTest()
{
    assembly_.reset();
    drainEvents();
}

bool DesktopUnderTest::publish()
{
    service().refreshCodeAndRestart();
    return runUntil([&] { return service().status() == publishedStatus; }, std::chrono::seconds(20));
}

} // namespace quorvel::testing
