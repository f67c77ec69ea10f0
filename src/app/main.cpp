// The desktop application: one instance per user, one window, serving the headset until quit.
#include "app/quorvel_app.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(Quorvel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_AccountsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_ShellPlugin)

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication application(argc, argv);
    quorvel::app::QuorvelApp::prepareApplication();

    const QString instanceName = quorvel::app::SingleInstance::defaultName();
    if (quorvel::app::SingleInstance::askRunningInstanceToShow(instanceName))
        return 0;

    auto app = std::make_unique<quorvel::app::QuorvelApp>(quorvel::app::QuorvelApp::Options{.instanceName = instanceName});
    app->start();
    const int status = QGuiApplication::exec();
    // The pairing service, its transport and the capture threads end here, while the
    // application object still exists.
    app.reset();
    return status;
}
