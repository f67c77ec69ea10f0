#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace quorvel::app {

// One running application per user: the first launch listens on a local socket that only this
// user may open; a later launch asks it to show its window and then ends. Main thread.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The socket for this user's desktop session: a path in the user's runtime folder.
    static QString defaultName();
    // The socket under `runtimeDirectory` for the X display `display` (may be empty).
    static QString nameIn(const QString &runtimeDirectory, const QString &display);

    // True when a running instance under `name` took the request to show its window.
    static bool askRunningInstanceToShow(const QString &name,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(2));

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Listens under `name`, replacing a socket that a crashed instance left behind; false when
    // the socket cannot be made.
    bool listen(const QString &name);

signals:
    void showRequested();

private:
    void acceptConnections();

    QLocalServer *server_;
};

} // namespace quorvel::app
