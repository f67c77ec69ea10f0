#pragma once

#include "platform/desktop_session.h"
#include "runtime/async_stream.h"
#include "transport/peer_values.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QProcess;

namespace quorvel::desktop {

using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::ExtensionDisplayStatus;

// Where the helper may be, best first, for the running program's folder: the installed
// layout's libexec folder, then beside the program (a build tree). Never the working directory.
std::vector<std::string> helperCandidates(const std::string &programDirectory);

// The app's side of the helper program: starts it on first use, sends one request line per
// command, and keeps the last known status of each extension slot. Main thread only.
class VirtualDisplayManager : public QObject {
    Q_OBJECT
public:
    // The path to start the helper from, asked at each start; none when there is no helper.
    using HelperLocator = std::function<std::optional<QString>()>;
    // Told of the exit of the running helper, with the last statuses of the slots whose display
    // it may have made (their identifiers included); by then those slots, and those with a
    // request it never answered, are stored `failed`, and the others are as they were.
    using HelperExitHandler = std::function<void(std::vector<ExtensionDisplayStatus> orphaned)>;

    // The helper is told the session it serves (the app's, detected once) on its command line.
    explicit VirtualDisplayManager(HelperLocator locateHelper,
                                   platform::DesktopSession session = platform::DesktopSession::x11,
                                   QObject *parent = nullptr);
    ~VirtualDisplayManager() override;

    // The stored statuses: always both slots. Besides the manager, the pairing service stores a
    // slot's status while it creates or closes that slot.
    const std::map<ExtensionDisplaySlot, ExtensionDisplayStatus> &statusesBySlot() const { return statusesBySlot_; }
    void storeStatus(const ExtensionDisplayStatus &status);

    std::vector<ExtensionDisplayStatus> statuses() const;
    ExtensionDisplayStatus status(ExtensionDisplaySlot slot) const;

    // Asks the helper to create (true) or remove (false) the slot's display and answers the
    // resulting status. Never fails: a failure is a `failed` status with a message.
    QCoro::Task<ExtensionDisplayStatus> setEnabled(bool enabled, ExtensionDisplaySlot slot);

    void setOnHelperExit(HelperExitHandler handler) { onHelperExit_ = std::move(handler); }
    // Starts a helper when none runs: at its start it removes the displays that an exited
    // helper left, which puts the layout, the windows and the pointer back.
    void clearLeftoverDisplays();

private:
    using Waiter = runtime::StreamContinuation<ExtensionDisplayStatus>;

    bool startHelperIfNeeded();
    bool helperRunning() const;
    void write(const std::string &line, ExtensionDisplaySlot slot);
    void stopHelper();
    void consume(const QByteArray &bytes);
    void consume(const std::string &line);
    void helperDidExit(QProcess *process, int terminationStatus);
    void resume(ExtensionDisplaySlot slot, const ExtensionDisplayStatus &status);
    void closeInput();

    HelperLocator locateHelper_;
    platform::DesktopSession session_;
    HelperExitHandler onHelperExit_;
    std::map<ExtensionDisplaySlot, ExtensionDisplayStatus> statusesBySlot_;
    QPointer<QProcess> helper_;
    int input_ = -1;
    QByteArray outputBuffer_;
    // A waiting request, with the helper it was sent to.
    struct Pending {
        Waiter waiter;
        QProcess *helper = nullptr;
    };
    std::map<ExtensionDisplaySlot, Pending> pendingResults_;
};

} // namespace quorvel::desktop
