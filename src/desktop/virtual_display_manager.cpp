/*
 * Drives a helper process that creates and removes the virtual extension displays, and keeps the
 * last known status of each slot. A request starts the helper if needed, registers a waiter for
 * its slot, writes one command line to a pipe and suspends. The helper's output is cut into lines,
 * and each valid reply updates the stored status and wakes the slot's waiter. When the helper
 * exits, the requests sent to it end as failed. The state has no lock, so calls belong on the
 * object's own thread.
 */
#include "desktop/virtual_display_manager.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStringDecoder>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel::desktop {
namespace {

Q_LOGGING_CATEGORY(logVirtualDisplay, "com.nimbel.tessaro.VirtualDisplay")

const char *const unavailableText = "虚拟扩展屏辅助组件不可用。请重新安装桌面端应用。";
const char *const cancelledText = "前一条扩展屏命令已取消。";
const char *const notRunningText = "虚拟扩展屏辅助组件未运行。";
const char *const sendFailedText = "无法向虚拟扩展屏辅助组件发送命令。";
const char *const createFailedText = "显示服务器未能创建虚拟扩展屏。";

ExtensionDisplayStatus failed(ExtensionDisplaySlot slot, std::string message)
{
    return {slot, ExtensionDisplayAvailability::failed, std::nullopt, std::move(message)};
}

// The whole text must be a number that fits: "12" gives 12, while "", "12x", "-1" and "4294967296"
// give nothing.
std::optional<std::uint32_t> parseIdentifier(const std::string &text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Whether a slot in this state may have a display of the helper's: a RandR output outlives the
// helper that lit it.
bool mayHaveDisplay(ExtensionDisplayAvailability availability)
{
    return availability == ExtensionDisplayAvailability::active ||
           availability == ExtensionDisplayAvailability::creating ||
           availability == ExtensionDisplayAvailability::closing;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of something to be continued
    // by a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder converts only when its result becomes a QString, so without this variable
    // hasError would have nothing to report.
    [[maybe_unused]] const QString text = decoder(bytes);
    return !decoder.hasError();
}

// Writes all of `line`; false when the helper's end is gone (EPIPE, with SIGPIPE ignored) or
// its pipe is full.
bool writeAll(int fd, const std::string &line)
{
    // A pipe may take only part of the line, so the loop goes on from the first byte not yet
    // written.
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += std::size_t(n);
    }
    return true;
}

} // namespace

// Lists places to look without checking that they exist. For /opt/q/bin these are
// /opt/q/libexec/quorvel/Gantry and then /opt/q/bin/Gantry.
std::vector<std::string> helperCandidates(const std::string &programDirectory)
{
    const std::filesystem::path folder(programDirectory);
    return {(folder / "../libexec/quorvel/Gantry").lexically_normal().string(), (folder / "Gantry").string()};
}

VirtualDisplayManager::VirtualDisplayManager(HelperLocator locateHelper, platform::DesktopSession session,
                                             QObject *parent)
    : QObject(parent)
    , locateHelper_(std::move(locateHelper))
    , session_(session)
{
    // A write to a helper that died must come back as EPIPE instead of ending the app.
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto slot : transport::allCases<ExtensionDisplaySlot>())
        statusesBySlot_[slot] = ExtensionDisplayStatus{slot};
}

VirtualDisplayManager::~VirtualDisplayManager()
{
    // The helper's exit below is this object's own doing; nobody is to recover from it.
    onHelperExit_ = nullptr;
    // Waiting requests end with the fallback of setEnabled, without touching this object.
    for (auto &[slot, pending] : pendingResults_)
        pending.waiter.finish();
    // End of input makes the helper remove its displays and exit; give it the moment it
    // needs, so that the process object does not kill it halfway.
    closeInput();
    // Waits at most five seconds. The finished signal can arrive during this wait and run
    // helperDidExit, which is why the exit callback had to be cleared first.
    if (helperRunning())
        helper_->waitForFinished(5000);
}

void VirtualDisplayManager::storeStatus(const ExtensionDisplayStatus &status)
{
    statusesBySlot_[status.slot] = status;
}

std::vector<ExtensionDisplayStatus> VirtualDisplayManager::statuses() const
{
    std::vector<ExtensionDisplayStatus> result;
    for (const auto slot : transport::allCases<ExtensionDisplaySlot>())
        result.push_back(status(slot));
    return result;
}

ExtensionDisplayStatus VirtualDisplayManager::status(ExtensionDisplaySlot slot) const
{
    const auto found = statusesBySlot_.find(slot);
    return found != statusesBySlot_.end() ? found->second : ExtensionDisplayStatus{slot};
}

// Completes when the helper replies for this slot, when the command cannot be sent, when the
// helper exits, or when a newer request for the same slot takes over. Failures come back as a
// failed status.
QCoro::Task<ExtensionDisplayStatus> VirtualDisplayManager::setEnabled(bool enabled, ExtensionDisplaySlot slot)
{
    if (!startHelperIfNeeded()) {
        const auto unavailable = failed(slot, unavailableText);
        storeStatus(unavailable);
        co_return unavailable;
    }
    // A slot has one waiter at a time. The older request ends with the status known so far, and
    // the next reply for the slot goes to the new one.
    if (pendingResults_.count(slot)) {
        const auto found = statusesBySlot_.find(slot);
        resume(slot, found != statusesBySlot_.end() ? found->second : failed(slot, cancelledText));
    }

    auto [stream, waiter] = runtime::AsyncStream<ExtensionDisplayStatus>::make();
    // Registered before the write, because a write that fails resumes the slot at once and must
    // find the waiter. The helper is noted so that the exit of another process does not end this
    // request.
    pendingResults_.emplace(slot, Pending{waiter, helper_.data()});
    const std::string line =
        std::string(enabled ? "create" : "remove") + "|" + std::string(transport::toRaw(slot)) + "\n";
    write(line, slot);
    // Made before the suspension: the destructor ends the wait without a value, and from then on
    // no member may be touched.
    const auto fallback = failed(slot, notRunningText);
    const auto result = co_await stream.next();
    co_return result.value_or(fallback);
}

// Does nothing for a slot without a waiter, so a late or unrequested reply only updates the stored
// status.
void VirtualDisplayManager::resume(ExtensionDisplaySlot slot, const ExtensionDisplayStatus &status)
{
    const auto found = pendingResults_.find(slot);
    if (found == pendingResults_.end())
        return;
    // The waiter is copied and its entry erased before it is woken, so that a request made in
    // response finds the slot free.
    const Waiter waiter = found->second.waiter;
    pendingResults_.erase(found);
    waiter.yield(status);
    waiter.finish();
}

void VirtualDisplayManager::write(const std::string &line, ExtensionDisplaySlot slot)
{
    if (input_ < 0) {
        resume(slot, failed(slot, notRunningText));
        return;
    }
    if (!writeAll(input_, line)) {
        resume(slot, failed(slot, sendFailedText));
        // With the helper let go, the next request starts a new one.
        stopHelper();
    }
}

// Can be called repeatedly, since -1 marks the pipe as closed. Closing it is what gives the helper
// its end of input.
void VirtualDisplayManager::closeInput()
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

// Lets go of the helper without waiting for its end. As helper_ is cleared at once, its further
// output is ignored and its exit does not call onHelperExit_.
void VirtualDisplayManager::stopHelper()
{
    if (!helper_)
        return;
    if (helperRunning() && input_ >= 0)
        writeAll(input_, "shutdown\n");
    closeInput();
    helper_ = nullptr; // the process object deletes itself once the process has ended
}

// Sends no command and relies on what the helper does when it starts; if one is already running,
// nothing happens.
void VirtualDisplayManager::clearLeftoverDisplays()
{
    startHelperIfNeeded();
}

bool VirtualDisplayManager::helperRunning() const
{
    // A process that is still starting counts as running too.
    return helper_ && helper_->state() != QProcess::NotRunning;
}

// The new process and its pipe are stored in the members only after the start has succeeded, so a
// failed attempt leaves the members as they were.
bool VirtualDisplayManager::startHelperIfNeeded()
{
    if (helperRunning())
        return true;
    const auto executable = locateHelper_();
    if (!executable) {
        qCCritical(logVirtualDisplay) << "Gantry was not bundled with the app";
        return false;
    }

    // The request pipe is ours, so that a write fails at once (EPIPE) when the helper is gone
    // instead of sitting in a buffer.
    int requestPipe[2];
    // Close-on-exec keeps the write end out of the helper. If it held a copy itself, it would
    // never see end of input when this side closes.
    if (pipe2(requestPipe, O_CLOEXEC) != 0) {
        qCCritical(logVirtualDisplay, "Could not start Gantry: %s", strerror(errno));
        return false;
    }
    // Only the write end is non-blocking: a full pipe must not freeze the app, while the helper
    // can still block on reading.
    fcntl(requestPipe[1], F_SETFL, O_NONBLOCK);
    const int childInput = requestPipe[0];

    auto *process = new QProcess(this);
    process->setProgram(*executable);
    const auto sessionName = platform::desktopSessionName(session_);
    process->setArguments(
        {QStringLiteral("--session=") + QString::fromUtf8(sessionName.data(), qsizetype(sessionName.size()))});
    // Error output comes in the same stream, so a diagnostic line reaches consume as well and is
    // logged there as an invalid response.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Runs in the child after Qt has set up its channels, replacing the null device with the pipe.
    // The copy made by dup2 does not inherit close-on-exec and so survives the exec.
    process->setChildProcessModifier([childInput] { ::dup2(childInput, STDIN_FILENO); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        const QByteArray bytes = process->readAllStandardOutput();
        // Output of a helper that has been replaced must not change the status of the current
        // one's displays.
        if (!bytes.isEmpty() && process == helper_)
            consume(bytes);
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        helperDidExit(process, exitCode);
        process->deleteLater();
    });

    process->start();
    // Either way the read end is closed here next. If the app kept it open, writing to a dead
    // helper would not give EPIPE.
    const bool started = process->waitForStarted();
    ::close(childInput);
    if (!started) {
        qCCritical(logVirtualDisplay, "Could not start Gantry: %s", qUtf8Printable(process->errorString()));
        ::close(requestPipe[1]);
        // Disconnected first, so that no signal of a process that never became the helper reaches
        // this object.
        process->disconnect(this);
        process->deleteLater();
        return false;
    }
    // Closes the pipe of an earlier helper before input_ is overwritten, which would lose the
    // descriptor.
    closeInput();
    helper_ = process;
    input_ = requestPipe[1];
    // Half a line left by the previous helper must not be joined to the first reply of this one.
    outputBuffer_.clear();
    qCInfo(logVirtualDisplay) << "Started Gantry";
    return true;
}

void VirtualDisplayManager::consume(const QByteArray &bytes)
{
    // Output arrives in arbitrary pieces: "ACTI" stays in the buffer until the rest of its line
    // has come, and one piece may also complete several lines.
    outputBuffer_.append(bytes);
    for (qsizetype end = outputBuffer_.indexOf('\n'); end >= 0; end = outputBuffer_.indexOf('\n')) {
        const QByteArray line = outputBuffer_.left(end);
        outputBuffer_.remove(0, end + 1);
        if (isValidUtf8(line))
            consume(line.toStdString());
    }
}

void VirtualDisplayManager::consume(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits at the first three bars only, so the message may contain bars itself: "A|B|C|d|e"
    // gives A, B, C and "d|e". A line with fewer than three bars is refused below.
    while (fields.size() < 3) {
        const auto bar = line.find('|', start);
        if (bar == std::string::npos)
            break;
        fields.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(line.substr(start));
    const auto slot = fields.size() == 4 ? transport::fromRaw<ExtensionDisplaySlot>(fields[1]) : std::nullopt;
    if (!slot) {
        qCCritical(logVirtualDisplay, "Gantry emitted an invalid response: %s", line.c_str());
        return;
    }

    ExtensionDisplayStatus status{*slot};
    if (fields[0] == "ACTIVE") {
        status.availability = ExtensionDisplayAvailability::active;
        // An unreadable identifier leaves the slot active but without a display ID.
        status.displayID = parseIdentifier(fields[2]);
    } else if (fields[0] == "INACTIVE") {
        status.availability = ExtensionDisplayAvailability::inactive;
    } else {
        // Any other word counts as a failure, with a general text when the helper gives none.
        status = failed(*slot, fields[3].empty() ? createFailedText : fields[3]);
    }
    // Stored before the waiter is woken, so that the request and status() agree.
    storeStatus(status);
    resume(*slot, status);
    qCInfo(logVirtualDisplay, "Virtual display %s: %s", std::string(transport::toRaw(*slot)).c_str(),
           std::string(transport::toRaw(status.availability)).c_str());
}

// Marks as failed the slots whose display may have been left behind and those still waiting for
// this process, then reports the former to onHelperExit_.
void VirtualDisplayManager::helperDidExit(QProcess *process, int terminationStatus)
{
    // The exit of a helper that was already replaced ends only the requests sent to it; the
    // current helper and its requests go on.
    const bool current = process == helper_;
    if (current) {
        helper_ = nullptr;
        closeInput();
    }
    const std::string message = "虚拟扩展屏辅助组件已退出（状态 " + std::to_string(terminationStatus) + "）。";
    std::vector<ExtensionDisplayStatus> orphaned;
    for (const auto slot : transport::allCases<ExtensionDisplaySlot>()) {
        const auto pending = pendingResults_.find(slot);
        const bool sentToIt = pending != pendingResults_.end() && pending->second.helper == process;
        const bool displayMayBeLeft = current && mayHaveDisplay(status(slot).availability);
        // A slot that had no display of this helper's and asked it nothing keeps its status:
        // the exit changed nothing about it.
        if (!displayMayBeLeft && !sentToIt)
            continue;
        // Taken before the failed status replaces it, so the callback learns what each slot was
        // like before the exit.
        if (displayMayBeLeft)
            orphaned.push_back(status(slot));
        const auto exited = failed(slot, message);
        storeStatus(exited);
        resume(slot, exited);
    }
    if (current) {
        qCWarning(logVirtualDisplay, "Gantry exited with status %d", terminationStatus);
        // Called last, when the helper is cleared and the waiters have been answered, so the
        // callback can make new requests.
        if (onHelperExit_)
            onHelperExit_(std::move(orphaned));
    }
}

} // namespace quorvel::desktop
