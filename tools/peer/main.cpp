// peer: a stand-in for the headset on the command line. Pairs with the desktop whose service
// carries the code, prints every control message it receives as a JSON line, and on request
// streams, decodes and measures the video, drives the extension displays, launches shortcuts
// and sends input.
#include "clock_code.h"
#include "flv_reader.h"
#include "h264_decoder.h"
#include "png_writer.h"

#include "platform/linux/secret_keychain.h"
#include "runtime/monotonic_clock.h"
#include "runtime/task.h"
#include "transport/certificate_trust_manager.h"
#include "transport/client.h"
#include "transport/connection_message.h"
#include "transport/json_coding.h"
#include "transport/quic/link_emulation.h"
#include "transport/tls_identity.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvel::peer {
namespace {

namespace m = transport::connection_message;
using Message = transport::TessaroConnectionMessage;
using Clock = std::chrono::steady_clock;

// Goes out in the ClientHello that run() puts first in its batch; with --no-hello it is never
// sent.
constexpr std::int64_t protocolVersion = 5;

// Filled once by parse() and not changed afterwards. Session and VideoReport keep references to
// it, so it must outlive both; main holds it on its stack until the event loop has ended.
struct Options {
    std::string code;
    std::string deviceName;
    bool hello = true;
    bool goodbye = true;
    bool stream = false;
    bool stop = false;
    // Makes finishIfDone() return at once, so goals that are met no longer end the run; the end of
    // standard input does, or the --duration timer, which calls finish() directly.
    bool hold = false;
    bool extensionOff = false;
    // Zero or less means no frame goal: receive() takes every frame, complete() stays false, and
    // finishIfDone() treats the goal as met.
    int frames = 0;
    QString pngDirectory;
    std::set<transport::ExtensionDisplaySlot> extensions;
    std::optional<m::LaunchShortcut> launch;
    std::optional<transport::RemoteInputTarget> selectTarget;
    QString inputFile;
    bool latency = false;
    bool readClock = false;
    bool flvStdin = false;
    transport::quic::LinkEmulation link;
    int timeoutSeconds = 20;
    double durationSeconds = 0;
};

// _Exit skips destructors and stdio flushing, hence the flush by hand, and the desktop gets no
// goodbye. Status 2 is the general failure; callers pass 64 for bad arguments, 65 for a bad line
// in the input file and 66 for an input file that cannot be opened.
[[noreturn]] void fail(const std::string &message, int status = 2)
{
    std::fprintf(stderr, "peer: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// Standard output is block-buffered when it is a pipe, so each line is flushed for a program that
// reads along. The flush also keeps lines already printed from being lost when fail() leaves
// through _Exit.
void printLine(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The match is exact and case-sensitive. Anything else gives nullopt, which parse() turns into a
// usage error.
std::optional<transport::RemoteInputTarget> targetNamed(const QString &name)
{
    if (name == "mainDisplay")
        return transport::RemoteInputTarget::mainDisplay;
    if (name == "leftExtension")
        return transport::RemoteInputTarget::leftExtension;
    if (name == "rightExtension")
        return transport::RemoteInputTarget::rightExtension;
    return std::nullopt;
}

// Ends the process itself on a usage error, so a caller that gets Options back can rely on the
// targets and slots in it being valid.
Options parse(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Pairs with a desktop like the headset does, and prints every control message it receives as a\n"
        "JSON line.\n"
        "\n"
        "--input FILE: one remote input event per line, in JSON; blank lines are skipped. Each event is\n"
        "an object with one key, the kind of event:\n"
        "  {\"pointerGesture\":{\"id\":1,\"isActive\":true}}     a gesture begins (false: it ends)\n"
        "  {\"pointerDelta\":{\"gestureID\":1,\"dx\":40,\"dy\":-10,\"sequence\":1}}   moves the pointer\n"
        "  {\"button\":{\"_0\":\"left\",\"isDown\":true}}        left or right, pressed or released\n"
        "  {\"click\":{\"_0\":\"left\",\"count\":2}}\n"
        "  {\"scroll\":{\"dx\":0,\"dy\":-3}}\n"
        "  {\"text\":{\"_0\":\"你好\"}}\n"
        "  {\"key\":{\"_0\":\"a\",\"modifiers\":[\"shift\"]}}   also keyDown and keyUp; modifiers are\n"
        "      function, shift, control, option, command; keys are named like escape, function1, one, a,\n"
        "      leftArrow, space, delete, return\n"
        "  {\"systemKey\":{\"_0\":\"volumeUp\"}}              brightnessDown, brightnessUp, previousTrack,\n"
        "      playPause, nextTrack, mute, volumeDown, volumeUp\n"
        "\n"
        "--launch ID: the id of a configured application, which is its desktop-file id (such as\n"
        "org.gnome.TextEditor.desktop), as the peer prints it in the shortcutApplications message.");
    parser.addHelpOption();
    parser.addOptions({
        {"code", "The desktop's six-digit pairing code.", "code"},
        {"name", "The device name sent in the hello.", "name", "Quorvel Peer"},
        {"no-hello", "Connect, but never send the hello (a peer that skips the handshake)."},
        {"no-goodbye", "Leave without the disconnect message, as when the connection is lost."},
        {"stream", "Ask for streaming and decode the video."},
        {"frames", "Exit after this many decoded frames of every streamed display.", "n", "0"},
        {"stop", "Once the frames are in, ask to stop streaming and wait for the idle state."},
        {"hold", "Stay connected until standard input ends, then say goodbye."},
        {"save-png",
         "Save the decoded frames as PNG in this directory; frames that arrive while it is still "
         "writing are skipped, and --frames counts the saved ones.",
         "dir"},
        {"extension", "Turn on the left or right extension display (may be repeated).", "left|right"},
        {"extension-off", "Once the extension displays are active, turn them off again."},
        {"launch", "Launch the configured application with this desktop-file id; exit once its result is in.", "id"},
        {"target", "Where --launch puts the application: mainDisplay, leftExtension, rightExtension.", "target",
         "mainDisplay"},
        {"input", "Send each line of this file, a remote input event in JSON.", "file"},
        {"select-target", "Move input to this display: mainDisplay, leftExtension, rightExtension.", "target"},
        {"latency", "Report each decoded frame's age against its capture time."},
        {"read-clock", "Read the clock painted on the screen from each decoded frame: glass-to-glass time."},
        {"flv-stdin", "Decode an FLV stream of H.264 from standard input instead of pairing (a baseline)."},
        {"link-delay", "Hold every received datagram this many milliseconds (a slower link).", "ms", "0"},
        {"link-loss", "Drop this fraction of the received datagrams.", "fraction", "0"},
        {"link-rate", "Receive at most this many kilobits per second through a short queue.", "kbit/s", "0"},
        {"timeout", "Give up when no desktop with the code is found within this many seconds.", "s", "20"},
        {"duration", "Disconnect after this many seconds once paired (0: run until the frames are in).", "s", "0"},
    });
    // For --help, or an option it does not know, process() prints its text and exits, so nothing
    // below runs.
    parser.process(app);

    Options options;
    options.code = parser.value("code").toStdString();
    options.flvStdin = parser.isSet("flv-stdin");
    options.readClock = parser.isSet("read-clock");
    // Only pairing needs the code; the FLV baseline never connects to a desktop.
    if (options.code.empty() && !options.flvStdin)
        fail("--code is required", 64);
    options.deviceName = parser.value("name").toStdString();
    options.hello = !parser.isSet("no-hello");
    options.goodbye = !parser.isSet("no-goodbye");
    options.stream = parser.isSet("stream");
    options.stop = parser.isSet("stop");
    options.hold = parser.isSet("hold");
    options.extensionOff = parser.isSet("extension-off");
    options.frames = parser.value("frames").toInt();
    options.pngDirectory = parser.value("save-png");
    // mkpath also succeeds when the folder is already there, so a second run may save into the
    // same one.
    if (!options.pngDirectory.isEmpty() && !QDir().mkpath(options.pngDirectory))
        fail("cannot create the folder " + options.pngDirectory.toStdString());
    options.latency = parser.isSet("latency");
    options.timeoutSeconds = parser.value("timeout").toInt();
    options.durationSeconds = parser.value("duration").toDouble();
    options.inputFile = parser.value("input");
    // Milliseconds become nanoseconds: --link-delay 12.5 gives 12,500,000. The value is read as a
    // double so that fractions of a millisecond survive.
    options.link.receiveDelayNanoseconds = std::uint64_t(parser.value("link-delay").toDouble() * 1e6);
    options.link.receiveLoss = parser.value("link-loss").toDouble();
    // Kilobits become bits: --link-rate 2500 gives 2,500,000 bits per second.
    options.link.receiveBitsPerSecond = std::uint64_t(parser.value("link-rate").toDouble() * 1000);
    for (const QString &slot : parser.values("extension")) {
        if (slot != "left" && slot != "right")
            fail("--extension takes left or right", 64);
        // A set, so a repeated --extension left counts once. That matters because run() derives
        // the number of displays it waits for from the size of this set.
        options.extensions.insert(slot == "left" ? transport::ExtensionDisplaySlot::left
                                                 : transport::ExtensionDisplaySlot::right);
    }
    if (parser.isSet("select-target")) {
        options.selectTarget = targetNamed(parser.value("select-target"));
        if (!options.selectTarget)
            fail("--select-target takes mainDisplay, leftExtension or rightExtension", 64);
    }
    if (parser.isSet("launch")) {
        // --target is checked only together with --launch; without that option its value has no
        // effect.
        const auto target = targetNamed(parser.value("target"));
        if (!target)
            fail("--target takes mainDisplay, leftExtension or rightExtension", 64);
        options.launch = m::LaunchShortcut{parser.value("launch").toStdString(), *target};
    }
    return options;
}

// The peer's own device lives in its settings folder: the identity there, and the keys and pins in
// a keyring schema named after that folder. So a peer never shares either with a desktop on the same
// machine, and peers with folders of their own (each test has one) never see each other's pins.
QString deviceFolder()
{
    // The generic location has no application name in it and follows XDG_CONFIG_HOME, so a process
    // started with another value there gets a folder, and with it an identity, of its own.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/quorvel-peer";
}

// The first 16 hex digits (8 bytes) of the path's SHA-256 make the suffix. The same path gives the
// same schema on every run, so stored keys and pins are found again; a folder moved elsewhere gets
// a new schema and starts without them.
std::string keyringSchemaOf(const QString &folder)
{
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
    return "com.quorvel.peer.Keychain." + digest.toHex().left(16).toStdString();
}

// identity and trust are both built from keyring, so it has to stay declared first: members are
// constructed in the order of their declaration and destroyed in reverse.
struct Device {
    platform::SecretKeychain keyring{{.schemaName = keyringSchemaOf(deviceFolder())}};
    // The identity receives a function that opens identity.ini rather than an open settings
    // object, so each call yields a new QSettings owned by whoever called.
    transport::TLSIdentity identity{keyring, [] {
        return std::make_unique<QSettings>(deviceFolder() + "/identity.ini", QSettings::IniFormat);
    }};
    transport::CertificateTrustManager trust{keyring};
};

// Reads the whole file before returning, so one bad line ends the program before any event of the
// file is sent. Blank lines still count towards lineNumber, which keeps the number in the error
// equal to the one an editor shows.
std::vector<Message> inputMessages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail("cannot read " + path.toStdString(), 66);
    std::vector<Message> messages;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        try {
            const auto event = nlohmann::json::parse(line.toStdString());
            // Wraps the bare event in the form of a control message, so the transport's own
            // decoder does the checking. For example {"click":{...}} becomes
            // {"input":{"_0":{"click":{...}}}}.
            messages.push_back(transport::MessageCoding<Message>::decode({{"input", {{"_0", event}}}}));
        } catch (const std::exception &error) {
            fail(path.toStdString() + ":" + std::to_string(lineNumber) + ": not a remote input event: " + error.what(),
                 65);
        }
    }
    return messages;
}

// Received video per display: packets, decoded frames, frames the desktop dropped on the way
// (gaps in the frame sequence), and the decoded frames' ages when asked for. With --frames, a
// display that has its frames takes no more; with --save-png, a frame counts once it is handed to
// the writer, and one that the writer, being behind, refuses is counted as unsaved instead.
class VideoReport {
public:
    explicit VideoReport(const Options &options) : options_(options)
    {
        if (!options.pngDirectory.isEmpty())
            pngs_.emplace();
    }

    // Takes one packet through counting, decoding, the PNG hand-off and printing; each stage may
    // end the work early. Bytes that do not parse as a packet still count in packets_, but create
    // no display.
    void receive(const transport::Bytes &bytes)
    {
        ++packets_;
        const auto packet = transport::RemoteVideoPacket::fromEncoded(bytes);
        if (!packet)
            return;
        const int source = int(packet->source);
        auto &display = displays_[source];
        // Noted ahead of the --frames check and the decoder, so the summary tells what the stream
        // really began with, even if that packet gave no picture.
        if (!display.firstKind) {
            display.firstKind = packet->kind == transport::RemoteVideoPacket::Kind::h264Configuration ? "configuration"
                                                                                                     : "frame";
            display.firstPacketSequence = packet->sequence;
        }
        // Comes before the counters and the decoder: a display that has its frames adds nothing
        // more to its bytes or its sequence span while the others catch up.
        if (options_.frames > 0 && display.frames >= options_.frames)
            return;
        // A frame is a key frame when a configuration with the same sequence number came just
        // before it: after configuration 7, frame 7 is one and frame 8 is not. While no
        // configuration has been seen, the empty optional equals no number.
        const bool keyFrame = display.configurationSequence == packet->sequence;
        if (packet->kind == transport::RemoteVideoPacket::Kind::h264Configuration)
            display.configurationSequence = packet->sequence;
        if (packet->kind == transport::RemoteVideoPacket::Kind::h264Frame) {
            // The span starts at the first frame seen, whatever its number, so joining a running
            // stream does not count the earlier frames as dropped.
            if (!display.firstSequence)
                display.firstSequence = packet->sequence;
            display.lastSequence = packet->sequence;
            ++display.framePackets;
            display.frameBytes += packet->payload.size();
        }
        auto &decoder = display.decoder;
        // Packets that yield no picture end here. Frame packets among them are already in
        // framePackets, so a frame that arrived but did not decode is not reported as dropped.
        if (!decoder.decode(*packet))
            return;
        // Taken right after decoding, so that the time spent on handing over the PNG does not
        // enter the glass-to-glass age.
        const auto decodedAt = std::int64_t(runtime::monotonicNanoseconds());
        nlohmann::json line = {{"frame", {{"source", source}, {"sequence", packet->sequence},
                                          {"width", decoder.width()}, {"height", decoder.height()},
                                          {"bytes", packet->payload.size()}, {"keyFrame", keyFrame},
                                          {"captureMilliseconds", double(packet->captureTimeNanoseconds) / 1e6}}}};
        if (pngs_) {
            // The number is the count this frame will have once it is taken, padded to four
            // digits: the first frame of source 0 is source0-0001.png. A refused frame leaves the
            // count alone, so the next one reuses the name and the files have no gaps.
            const QString path = QDir(options_.pngDirectory)
                                     .filePath(QString("source%1-%2.png").arg(source).arg(display.frames + 1, 4, 10, QChar('0')));
            // A refusal returns before the count goes up, so this frame prints no line, gives no
            // latency or clock sample and does not bring --frames closer.
            if (!pngs_->offer(decoder.image(), path)) {
                ++display.unsaved;
                return;
            }
            line["frame"]["png"] = path.toStdString();
        }
        // The start for the rates in the summary and for the warm-up second in readClock(); it
        // must be set before the count goes up.
        if (display.frames == 0)
            display.first = Clock::now();
        ++display.frames;
        if (options_.readClock)
            readClock(display, decodedAt, line["frame"]);
        if (options_.latency) {
            // The difference has meaning only if the capture time is on the same clock as
            // monotonicNanoseconds() here. The cast to signed lets a capture time slightly ahead
            // show as a small negative age instead of a huge number.
            const auto age = std::int64_t(runtime::monotonicNanoseconds() - packet->captureTimeNanoseconds);
            line["frame"]["ageMilliseconds"] = double(age) / 1e6;
            display.ages.push_back(double(age) / 1e6);
        }
        printLine(line.dump());
    }

    // Waits until every frame handed to the writer is on disk.
    void finishWriting()
    {
        if (pngs_)
            pngs_->finish();
    }

    // A display enters the map with its first packet, so the size check is needed: with
    // --extension left two are expected, and a main display that has all its frames is not enough
    // while the extension has sent nothing.
    bool complete(std::size_t expectedDisplays) const
    {
        if (options_.frames <= 0 || displays_.size() < expectedDisplays)
            return false;
        return std::all_of(displays_.begin(), displays_.end(),
                           [&](const auto &entry) { return entry.second.frames >= options_.frames; });
    }

    void printSummary() const
    {
        for (const auto &[source, display] : displays_) {
            // Time runs from the first counted frame to now, so a quiet spell at the end lowers
            // the rates. A display without a counted frame still has the clock's epoch here, and
            // its frame rate comes out as 0.
            const double seconds = std::chrono::duration<double>(Clock::now() - display.first).count();
            // The span counts both ends: first 10 and last 19 give 10, and with 8 frame packets
            // received 2 were dropped. The min below keeps the unsigned difference from wrapping
            // when repeated packets make the received count larger than the span.
            const std::uint64_t span = display.firstSequence ? display.lastSequence - *display.firstSequence + 1 : 0;
            nlohmann::json line = {
                {"source", source},
                {"frames", display.frames},
                {"fps", seconds > 0 ? display.frames / seconds : 0.0},
                {"kilobitsPerSecond", seconds > 0 ? double(display.frameBytes) * 8 / 1000 / seconds : 0.0},
                {"dropped", span - std::min<std::uint64_t>(span, display.framePackets)},
                {"firstPacket", display.firstKind.value_or("none")},
                {"firstPacketSequence", display.firstPacketSequence}};
            if (pngs_)
                line["unsaved"] = display.unsaved;
            addPercentiles(line, "", display.ages);
            addPercentiles(line, "glass", display.glassAges);
            if (options_.readClock)
                line["unreadableFrames"] = display.unreadable;
            printLine(nlohmann::json{{"summary", line}}.dump());
        }
        // RUSAGE_SELF covers all threads of the process, so the figure includes the PNG writer's
        // work as well as the decoding.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                                  + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        printLine(nlohmann::json{{"media", {{"packets", packets_}, {"cpuSeconds", cpuSeconds}}}}.dump());
    }

private:
    // Each source has a decoder of its own because H.264 frames are predicted from earlier frames
    // of the same stream; mixing two sources in one would break both.
    struct Display {
        H264Decoder decoder;
        int frames = 0;
        Clock::time_point first;
        std::vector<double> ages;
        std::vector<double> glassAges; // painted to decoded, for each new clock value shown
        // Updated for every new readable value, even in the warm-up second, so a value first seen
        // then cannot become a late sample afterwards.
        std::optional<std::uint64_t> lastClock;
        int unreadable = 0; // frames whose clock failed its check: a torn or corrupt picture
        std::optional<std::uint64_t> firstSequence;
        std::uint64_t lastSequence = 0;
        std::uint64_t framePackets = 0;
        std::uint64_t frameBytes = 0;
        std::optional<std::uint64_t> configurationSequence; // a frame of this number is a key frame
        std::optional<std::string> firstKind; // of the display's first packet: a stream starts with its parameter sets
        std::uint64_t firstPacketSequence = 0; // and its number: a capture counts from 1
        int unsaved = 0;
    };
    // The first frame that shows a newly painted value gives one glass-to-glass sample.
    static void readClock(Display &display, std::int64_t decodedAt, nlohmann::json &line)
    {
        // A picture too small to hold the whole row of blocks is left alone, so no pixels outside
        // it are asked for. It does not count as unreadable, which is kept for pictures whose
        // clock is there but fails its check.
        if (display.decoder.width() < clock_code::originX + clock_code::blocks * clock_code::blockSize
            || display.decoder.height() < clock_code::originY + clock_code::blockSize)
            return;
        const auto painted = clock_code::read([&](int x, int y) { return display.decoder.lumaAt(x, y); });
        if (!painted) {
            ++display.unreadable;
            line["unreadable"] = true;
            return;
        }
        // A frame may show the same painted value again because something else on the screen
        // changed. Its age would measure the time since painting rather than the delay of the
        // stream.
        if (painted == display.lastClock)
            return;
        display.lastClock = painted;
        // The painted value is compared in microseconds, hence the division: 5,000,000 ns become
        // 5,000.
        const double age = clock_code::ageMilliseconds(*painted, std::uint64_t(decodedAt / 1000));
        // The first second holds the stream's start (encoder warm-up, stream opening), not its pace.
        if (Clock::now() - display.first < std::chrono::seconds(1))
            return;
        display.glassAges.push_back(age);
        line["glassMilliseconds"] = age;
    }

    // The ages come by value because sorting would otherwise disturb the stored list, which
    // printSummary() sees as const.
    static void addPercentiles(nlohmann::json &line, const std::string &prefix, std::vector<double> ages)
    {
        if (ages.empty())
            return;
        std::sort(ages.begin(), ages.end());
        // The index is cut down to a whole number, with no interpolation. With 10 samples p50
        // takes index 4 (0.5 * 9 = 4.5), the fifth smallest, and p99 index 8 (8.91), the ninth.
        const auto percentile = [&](double p) { return ages[std::size_t(p * double(ages.size() - 1))]; };
        // Joins prefix and name in camel case: "glass" and "p50Milliseconds" give
        // glassP50Milliseconds, while an empty prefix leaves the name as it is.
        const auto key = [&](const char *name) {
            std::string k = prefix + name;
            if (!prefix.empty())
                k[prefix.size()] = char(std::toupper(k[prefix.size()]));
            return k;
        };
        line[key("p50Milliseconds")] = percentile(0.5);
        line[key("p99Milliseconds")] = percentile(0.99);
        line[key("maxMilliseconds")] = ages.back();
        // Glass samples are fewer than the frames, since repeated values and the warm-up give
        // none, so their number is reported too.
        if (!prefix.empty())
            line[key("samples")] = ages.size();
    }

    const Options &options_;
    std::map<int, Display> displays_;
    // Present only with --save-png, and tested as the flag for it. It is built in place with
    // emplace() because the writer, with its mutex, cannot be moved.
    std::optional<PngWriter> pngs_;
    std::uint64_t packets_ = 0;
};

// The baseline's video: an FLV stream on standard input, decoded and reported like ours.
int decodeFlvFromStdin(const Options &options)
{
    // Runs without an event loop. --frames limits what is counted but does not end the loop, which
    // reads until the input is over. PNGs still waiting are written when this object is destroyed
    // on return.
    VideoReport video(options);
    FlvReader reader;
    std::vector<std::uint8_t> buffer(1 << 16);
    while (true) {
        // Zero is the end of the input and a negative value a read error; both lead to the summary
        // of what came before.
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        // A read can cut the stream at any byte, so one call may give several packets or none.
        // They are encoded again so that they take the same way through receive() as packets from
        // the network.
        for (const auto &packet : reader.feed({buffer.data(), std::size_t(got)}))
            video.receive(packet.encoded());
        if (reader.failed())
            fail("standard input is not an FLV stream of H.264");
    }
    video.printSummary();
    return 0;
}

// One pairing: the client, what it has seen, and the readers of its streams. Lives until exit.
//
// It says hello, asks for streaming and the extension displays, and sends the launch and the
// input once every extension display it asked for is active, as a headset would. It ends when
// what it was asked to do is done (the frames are in, streaming has stopped, the launch has its
// result), when the duration is up, or, with --hold, when its standard input ends.
class Session {
public:
    // The two callbacks use device_ whenever the client calls them, so device_ is declared before
    // client_ and thus outlives it. The emulated link shapes only what is received.
    explicit Session(const Options &options)
        : options_(options)
        , client_([this] { return device_.identity.localIdentity(); },
                  [this](const std::vector<transport::Bytes> &chain) { return device_.trust.verify(chain); },
                  transport::EndpointOptions{.receiveShaper = transport::quic::emulatedLink(options.link)})
        , video_(options)
    {
        // The desktop sends a frame only when its screen changes, so a still one looks like a
        // stall: say so once per quiet spell.
        stillScreen_.setSingleShot(true);
        stillScreen_.setInterval(stillScreenHint);
        QObject::connect(&stillScreen_, &QTimer::timeout, [] {
            std::fprintf(stderr, "peer: no frame for 2 s; the desktop sends frames only when its screen changes "
                                 "(move a window or the pointer there)\n");
            std::fflush(stderr);
        });
    }

    // Starts the readers before it sends anything, then returns once the opening messages are out.
    // From there the readers and timers carry the session until finish() ends the event loop.
    QCoro::Task<> run()
    {
        // Runs before start() is awaited, so that the Connected event is noted while start() is
        // still under way.
        runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> {
            while (auto event = co_await client_.events().next())
                if (std::holds_alternative<transport::connection_event::Connected>(*event))
                    connected_ = true;
        });
        // Armed before start() too, as that is where the wait for a desktop happens. Once
        // connected_ is set, the timer does nothing when it fires.
        QTimer::singleShot(std::chrono::seconds(options_.timeoutSeconds), [this] {
            if (!connected_)
                fail("no desktop with code " + options_.code + " found within " +
                     std::to_string(options_.timeoutSeconds) + " s");
        });
        co_await client_.start(options_.code);

        runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> {
            while (auto received = co_await client_.receivedMessages().next()) {
                const auto json = transport::encodeControlMessage(received->message);
                printLine(std::string(json.begin(), json.end()));
                // Awaited inside the loop, so the next message is handled only when the reaction
                // to this one, including what it sends, is through.
                co_await react(received->message);
            }
        });
        runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> {
            while (auto packet = co_await client_.receivedMedia().next()) {
                video_.receive(*packet);
                // Starting a running timer begins its two seconds anew, so the hint appears only
                // after a gap of that length. Packets that still arrive once streaming has ended
                // do not arm it.
                if (streaming_)
                    stillScreen_.start();
                // The 1 is the main display: with both extensions on, three displays must have
                // their frames. The flag is set before the await so that framesArrived() runs
                // once.
                if (!framesDone_ && video_.complete(1 + options_.extensions.size())) {
                    framesDone_ = true;
                    co_await framesArrived();
                }
            }
        });
        if (options_.hold)
            holdUntilInputEnds();

        std::vector<Message> outgoing;
        if (options_.hello)
            outgoing.push_back(m::ClientHello{protocolVersion, options_.deviceName});
        if (options_.stream)
            outgoing.push_back(m::StartStreaming{});
        for (const auto slot : options_.extensions)
            outgoing.push_back(m::ExtensionDisplayCommand{slot, true});
        co_await sendAll(outgoing);
        // With extension displays, react() sends the follow-ups when all are active. Without any,
        // nothing would trigger that, so they go out now.
        if (options_.extensions.empty())
            co_await sendFollowUps();
        // With --frames the stop request waits for framesArrived(); without it there is nothing to
        // wait for.
        if (options_.stop && options_.frames <= 0)
            co_await requestStop();

        // Counted from the moment the opening messages are sent: 1.5 gives 1500 ms. The timer's
        // callback is no coroutine, so it spawns one to await finish().
        if (options_.durationSeconds > 0)
            QTimer::singleShot(std::chrono::milliseconds(std::int64_t(options_.durationSeconds * 1000)), [this] {
                runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> { co_await finish(); });
            });
        // Needed when nothing is left to wait for: given only --code, the peer says hello, prints
        // its summary and leaves.
        co_await finishIfDone();
    }

private:
    QCoro::Task<> sendAll(const std::vector<Message> &messages)
    {
        for (const auto &message : messages)
            co_await client_.send(message);
    }

    // What waits for the extension displays: the launch and the input.
    QCoro::Task<> sendFollowUps()
    {
        // Both run() and each later display status can lead here; the flag, set before the first
        // await, keeps the launch and the input from being sent twice.
        if (followUpsSent_)
            co_return;
        followUpsSent_ = true;
        std::vector<Message> outgoing;
        // The order counts: the input target moves first, then the application is launched, then
        // the events go out in the order of the file.
        if (options_.selectTarget)
            outgoing.push_back(m::InputTargetChanged{*options_.selectTarget});
        if (options_.launch)
            outgoing.push_back(*options_.launch);
        if (!options_.inputFile.isEmpty())
            for (auto &message : inputMessages(options_.inputFile))
                outgoing.push_back(std::move(message));
        co_await sendAll(outgoing);
    }

    QCoro::Task<> requestStop()
    {
        // Set before sending, so that an idle state arriving while the send is pending counts as
        // the answer. An idle state from before the request does not.
        stopRequested_ = true;
        const Message stop = m::StopStreaming{};
        co_await client_.send(stop);
    }

    QCoro::Task<> react(const Message &message)
    {
        if (const auto *statuses = std::get_if<m::ExtensionDisplayStatus>(&message)) {
            // Built anew from each message, so all requested displays must be active in the same
            // one. std::includes needs both ranges sorted, which sets provide.
            std::set<transport::ExtensionDisplaySlot> active;
            for (const auto &status : statuses->statuses)
                if (status.availability == transport::ExtensionDisplayAvailability::active)
                    active.insert(status.slot);
            if (!options_.extensions.empty()
                && std::includes(active.begin(), active.end(), options_.extensions.begin(),
                                 options_.extensions.end())) {
                co_await sendFollowUps();
                // Follows the follow-ups, so the launch and the input are sent while the displays
                // are still on. The flag makes it happen once, even if more active statuses come.
                if (options_.extensionOff && !extensionsTurnedOff_) {
                    extensionsTurnedOff_ = true;
                    std::vector<Message> off;
                    for (const auto slot : options_.extensions)
                        off.push_back(m::ExtensionDisplayCommand{slot, false});
                    co_await sendAll(off);
                }
            }
        } else if (std::holds_alternative<m::ShortcutLaunchResult>(message)) {
            // The result itself is not looked at: a failed launch also meets the goal, and the
            // exit status stays 0. The printed JSON line tells how it went.
            launchDone_ = true;
        } else if (const auto *state = std::get_if<m::StreamingState>(&message)) {
            if (stopRequested_ && state->state == transport::RemoteDesktopState::idle)
                stopDone_ = true;
            streaming_ = state->state == transport::RemoteDesktopState::streaming;
            // Armed on the state as well as on packets, so the hint also appears when streaming
            // begins and no first frame follows.
            if (streaming_)
                stillScreen_.start();
            else
                stillScreen_.stop();
        }
        co_await finishIfDone();
    }

    QCoro::Task<> framesArrived()
    {
        if (options_.stop)
            co_await requestStop();
        co_await finishIfDone();
    }

    QCoro::Task<> finishIfDone()
    {
        if (options_.hold)
            co_return;
        // A goal that was not asked for counts as met. With --frames 60 and --launch, the run goes
        // on after the 60th frame until the launch result is in.
        const bool framesMet = options_.frames <= 0 || framesDone_;
        const bool launchMet = !options_.launch || launchDone_;
        const bool stopMet = !options_.stop || stopDone_;
        const bool hasGoal = options_.frames > 0 || options_.launch || options_.stop;
        // Without goals the three conditions are all true, so --stream --duration 30 would end at
        // once if it were not held back here. With a goal and a duration, whichever comes first
        // ends the run.
        if (!hasGoal && options_.durationSeconds > 0)
            co_return; // the duration decides
        if (framesMet && launchMet && stopMet)
            co_await finish();
    }

    void holdUntilInputEnds()
    {
        auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier] {
            // The bytes are read only to empty the descriptor and are thrown away. At the end of
            // input it stays readable, so the notifier is switched off or it would fire without
            // pause.
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
                return;
            notifier->setEnabled(false);
            runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> { co_await finish(); });
        });
    }

    // Reports the video, tells the desktop goodbye and ends the program; the client closes
    // the connection on its way out.
    QCoro::Task<> finish()
    {
        // The duration timer, the end of standard input and a met goal can each lead here; the
        // first one wins, and the summary is printed once.
        if (finished_)
            co_return;
        finished_ = true;
        // Blocks the event loop until the PNGs are written, so the files are complete when the
        // summary appears.
        video_.finishWriting();
        video_.printSummary();
        if (options_.goodbye) {
            const Message bye = m::Disconnect{};
            // Awaited before the event loop is told to exit, since the send needs that loop to
            // run.
            co_await client_.send(bye);
        }
        QCoreApplication::exit(0);
    }

    static constexpr std::chrono::seconds stillScreenHint{2};

    const Options &options_;
    Device device_;
    transport::Client<Message> client_;
    VideoReport video_;
    bool connected_ = false;
    bool followUpsSent_ = false;
    bool extensionsTurnedOff_ = false;
    bool framesDone_ = false;
    bool launchDone_ = false;
    bool stopRequested_ = false;
    bool stopDone_ = false;
    bool finished_ = false;
    bool streaming_ = false;
    QTimer stillScreen_;
};

} // namespace
} // namespace quorvel::peer

int main(int argc, char **argv)
{
    // Must exist before the parser, the timers and the notifier, which all depend on it. The
    // session is declared later, so it is destroyed first.
    QCoreApplication app(argc, argv);
    app.setApplicationName("quorvel-peer");
    const auto options = quorvel::peer::parse(app);
    if (options.flvStdin)
        return quorvel::peer::decodeFlvFromStdin(options);
    quorvel::peer::Session session(options);
    quorvel::runtime::spawn([&](quorvel::runtime::CancellationToken) -> QCoro::Task<> {
        try {
            co_await session.run();
        } catch (const std::exception &error) {
            // An exception from run(), such as a failed connection attempt, ends the program with
            // status 2 instead of leaving the event loop running with nothing to do.
            quorvel::peer::fail(error.what());
        }
    });
    return app.exec();
}
