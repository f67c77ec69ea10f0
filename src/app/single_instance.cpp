#include "app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

namespace quorvel::app {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "com.nimbel.tessaro.Application")

// The one request a later launch sends.
constexpr char showRequest[] = "show\n";

} // namespace

QString SingleInstance::nameIn(const QString &runtimeDirectory, const QString &display)
{
    // One instance per desktop session: the display tells sessions of the same user apart.
    QString session = display;
    session.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("_"));
    return QDir(runtimeDirectory).filePath(QStringLiteral("quorvel-instance") +
                                           (session.isEmpty() ? QString() : QStringLiteral("-") + session));
}

QString SingleInstance::defaultName()
{
    // The user's own runtime folder (0700), which Qt makes private when XDG_RUNTIME_DIR is unset;
    // in the shared temporary folder any user's program could answer under our name.
    return nameIn(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                  qEnvironmentVariable("DISPLAY"));
}

bool SingleInstance::askRunningInstanceToShow(const QString &name, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(int(timeout.count())))
        return false;
    // The instance closes the connection once it has read the request.
    socket.waitForDisconnected(int(timeout.count()));
    return true;
}

SingleInstance::SingleInstance(QObject *parent) : QObject(parent), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString &name)
{
    if (server_->listen(name))
        return true;
    // Nobody answered on the name (the caller asked first), so the socket is stale.
    QLocalServer::removeServer(name);
    if (server_->listen(name))
        return true;
    qCWarning(lcInstance) << "Cannot listen for later launches:" << server_->errorString();
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto readRequest = [this, socket] {
            // Only a complete request counts; anything else from the socket is dropped.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            socket->disconnectFromServer();
            if (line == showRequest)
                emit showRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}

} // namespace quorvel::app
