// The desktop application: one instance per user, one window, serving the headset until quit.
#include "app/quorvel_app.h"
#include "platform/linux/large_block_allocation.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Quorvel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_AccountsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_ShellPlugin)

namespace {

// Without a display Qt aborts with advice to reinstall the app; say what is missing instead.
bool hasDesktopSession()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (!hasDesktopSession()) {
        std::fputs("quorvel: no desktop session to open the window in (neither DISPLAY nor WAYLAND_DISPLAY is "
                   "set). Start Oribel from your desktop's application menu, or run quorvel in a terminal of "
                   "that desktop.\n",
                   stderr);
        return 1;
    }
    quorvel::platform::returnLargeBlocksWhenFreed();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication application(argc, argv);
    quorvel::app::QuorvelApp::prepareApplication();

    const QString instanceName = quorvel::app::SingleInstance::defaultName();
    if (quorvel::app::SingleInstance::askRunningInstanceToShow(instanceName))
        return 0;

    auto app =
        std::make_unique<quorvel::app::QuorvelApp>(quorvel::app::QuorvelApp::Options{.instanceName = instanceName});
    app->start();
    const int status = QGuiApplication::exec();
    // The pairing service, its transport and the capture threads end here, while the
    // application object still exists.
    app.reset();
    return status;
}
