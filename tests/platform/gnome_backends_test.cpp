// The pure parts of the GNOME backends: mutter's layout read into displays, the display ids of
// connectors, how keys and texts become what mutter's remote desktop takes, the input sink's
// queue, and which recorded buffers hold a picture.
#include "desktop/remote_key_symbols.h"
#include "platform/linux/gnome/input_work_queue.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "platform/linux/gnome/typable_keys.h"
#include "platform/linux/pipewire_frame_source.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvel::platform::gnome {
namespace {

// A GetCurrentState reply in GVariant text: the monitors' current modes, then the logical
// monitors, then the layout mode.
Variant state(const std::string &monitors, const std::string &logical, int layoutMode)
{
    const std::string text = "(uint32 1, [" + monitors + "], [" + logical + "], {'layout-mode': <uint32 "
                             + std::to_string(layoutMode) + ">})";
    GError *error = nullptr;
    GVariant *parsed = g_variant_parse(G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"),
                                       text.c_str(), nullptr, nullptr, &error);
    EXPECT_TRUE(parsed) << (error ? error->message : "") << "\n" << text;
    g_clear_error(&error);
    return Variant(parsed);
}

std::string monitor(const std::string &connector, int width, int height)
{
    return "(('" + connector + "', 'MetaVendor', 'MetaVirtualMonitor', '0x00'), [('" + std::to_string(width) + "x"
           + std::to_string(height) + "', " + std::to_string(width) + ", " + std::to_string(height)
           + ", 60.0, 1.0, [1.0], {'is-current': <true>}), ('640x480', 640, 480, 60.0, 1.0, [1.0], "
             "{'is-current': <false>})], @a{sv} {})";
}

std::string logical(const std::string &connector, int x, int y, double scale, int transform, bool primary)
{
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(scale) + ", uint32 "
           + std::to_string(transform) + ", " + (primary ? "true" : "false") + ", [('" + connector
           + "', 'MetaVendor', 'MetaVirtualMonitor', '0x00')], @a{sv} {})";
}

constexpr int physicalLayout = 2, logicalLayout = 1;

TEST(MutterLayout, LogicalMonitorsBecomeDisplaysInLayoutCoordinates)
{
    struct Case {
        const char *what;
        std::string monitors, logical;
        int layoutMode;
        Rect bounds;
        int pixelWidth, pixelHeight;
        double unitsPerPoint; // the layout's units a point of pointer motion spans
    };
    const Case cases[] = {
        {"physical layout",
         monitor("Meta-0", 1920, 1080),
         logical("Meta-0", 0, 0, 1, 0, true),
         physicalLayout,
         {0, 0, 1920, 1080},
         1920,
         1080,
         1},
        {"logical layout at scale 2: half the mode",
         monitor("Meta-0", 2560, 1600),
         logical("Meta-0", 0, 0, 2, 0, true),
         logicalLayout,
         {0, 0, 1280, 800},
         2560,
         1600,
         1},
        {"physical layout: the mode, and the scale in each point",
         monitor("Meta-0", 2560, 1600),
         logical("Meta-0", 10, 20, 2, 0, true),
         physicalLayout,
         {10, 20, 2560, 1600},
         2560,
         1600,
         2},
        {"turned a quarter",
         monitor("Meta-0", 1920, 1080),
         logical("Meta-0", 0, 0, 1, 1, true),
         physicalLayout,
         {0, 0, 1080, 1920},
         1080,
         1920,
         1},
    };
    for (const auto &c : cases) {
        const auto state_ = state(c.monitors, c.logical, c.layoutMode);
        const auto monitors = monitorsOfState(state_.get());
        ASSERT_EQ(monitors.size(), 1u) << c.what;
        EXPECT_EQ(monitors[0].info.bounds, c.bounds) << c.what;
        EXPECT_EQ(monitors[0].pixelWidth, c.pixelWidth) << c.what;
        EXPECT_EQ(monitors[0].pixelHeight, c.pixelHeight) << c.what;
        EXPECT_EQ(monitors[0].info.unitsPerPoint, c.unitsPerPoint) << c.what;
        EXPECT_EQ(monitors[0].connector, "Meta-0") << c.what;
        EXPECT_EQ(monitors[0].info.id, virtual_display_tag::gnomeMonitorId("Meta-0")) << c.what;
    }
}

TEST(MutterLayout, ThePrimaryMonitorIsMainAndUnknownConnectorsAreLeftOut)
{
    const auto state_ = state(monitor("Meta-0", 1920, 1080) + ", " + monitor("Meta-1", 1280, 720),
                              logical("Meta-0", 0, 0, 1, 0, false) + ", " + logical("Meta-1", 1920, 0, 1, 0, true)
                                  + ", " + logical("Gone-7", 3200, 0, 1, 0, false),
                              physicalLayout);
    const auto monitors = monitorsOfState(state_.get());
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_FALSE(monitors[0].info.isMain);
    EXPECT_TRUE(monitors[1].info.isMain);
    EXPECT_EQ(monitors[1].info.bounds, (Rect{1920, 0, 1280, 720}));
}

TEST(MutterLayout, AReplyOfAnotherShapeHasNoDisplays)
{
    Variant other(g_variant_ref_sink(g_variant_new("(u)", 1u)));
    EXPECT_TRUE(monitorsOfState(other.get()).empty());
    EXPECT_TRUE(monitorsOfState(nullptr).empty());
}

TEST(MutterLayout, ConnectorIdsAreStableDistinctAndNeverZero)
{
    EXPECT_EQ(virtual_display_tag::gnomeMonitorId("Meta-0"),
              virtual_display_tag::gnomeMonitorId(std::string("Meta-") + "0"));
    std::set<std::uint32_t> ids;
    for (const char *connector : {"Meta-0", "Meta-1", "Meta-2", "HDMI-1", "DP-1", "eDP-1", ""})
        ids.insert(virtual_display_tag::gnomeMonitorId(connector));
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_FALSE(ids.contains(0));
}

TEST(MutterKeys, EveryKeyOfTheHeadsetHasItsOwnEvdevCode)
{
    std::set<int> codes;
    int withSymbol = 0;
    for (std::size_t i = 0; i < transport::EnumNames<transport::RemoteKey>::names.size(); ++i) {
        const auto symbol = desktop::keySymbol(transport::RemoteKey(i));
        if (!symbol)
            continue; // fn has no key of its own on Linux
        ++withSymbol;
        const auto code = evdevKeyOfSymbol(*symbol);
        ASSERT_TRUE(code) << "key " << transport::EnumNames<transport::RemoteKey>::names[i];
        codes.insert(*code);
    }
    EXPECT_EQ(withSymbol, 74);
    EXPECT_EQ(codes.size(), 74u) << "two keys share a code";
    // Spot checks against linux/input-event-codes.h.
    EXPECT_EQ(evdevKeyOfSymbol('a'), 30);
    EXPECT_EQ(evdevKeyOfSymbol(0xff0d), 28);    // Return
    EXPECT_EQ(evdevKeyOfSymbol(0xff08), 14);    // BackSpace
    EXPECT_EQ(evdevKeyOfSymbol(0xffeb), 125);   // Super_L
    EXPECT_EQ(evdevKeyOfSymbol(0xffc9), 88);    // F12
    EXPECT_FALSE(evdevKeyOfSymbol(0x1008ff14)); // XF86AudioPlay goes as a key symbol
}

struct TextCase {
    const char *text;
    std::vector<KeySymbol> symbols;
    bool pasted;
};

void expectPlans(const TypableKeys *keys, const std::vector<TextCase> &cases, const char *layouts)
{
    for (const auto &c : cases) {
        const auto typing = planTextTyping(c.text, keys);
        EXPECT_EQ(typing.symbols, c.symbols) << layouts << ": " << c.text;
        EXPECT_EQ(typing.pasted, c.pasted) << layouts << ": " << c.text;
    }
}

TEST(MutterText, WithoutAKeymapAsciiIsTypedAndAnyOtherTextIsPastedWhole)
{
    expectPlans(nullptr,
                {
                    {"", {}, false},
                    {"Hi, 42!", {'H', 'i', ',', ' ', '4', '2', '!'}, false},
                    {"a\nb\tc", {'a', 0xff0d, 'b', 0xff09, 'c'}, false},
                    {"~`|", {'~', '`', '|'}, false},
                    {"café", {}, true},
                    {"中文", {}, true},
                    {"ok 😀", {}, true},
                    {"bad \xff byte", {}, true},
                    {"cut \xe4\xb8", {}, true},
                    {"\x7f", {}, true},
                },
                "none");
}

// The compositor drops an application that falls a few dozen keys behind: a longer text is
// pasted, even where every key is there.
TEST(MutterText, TextLongerThanTheTypedBoundIsPastedWhole)
{
    const std::string atBound(longestTypedText, 'x');
    const auto typed = planTextTyping(atBound, nullptr);
    EXPECT_FALSE(typed.pasted);
    EXPECT_EQ(typed.symbols, std::vector<KeySymbol>(longestTypedText, 'x'));
    const auto over = planTextTyping(atBound + "x", nullptr);
    EXPECT_TRUE(over.pasted);
    EXPECT_TRUE(over.symbols.empty());
}

// A keymap of the rules' layouts, read from its text as the compositor sends it to clients.
std::optional<TypableKeys> keysOf(const char *layouts)
{
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
    return TypableKeys::fromText(text.get());
}

TEST(MutterText, TextTheKeymapTypesOnEveryLayoutIsTypedAndAnyOtherIsPastedWhole)
{
    constexpr KeySymbol pe = 0x6d0, er = 0x6d2, i = 0x6c9, ve = 0x6d7, ie = 0x6c5, te = 0x6d4;
    struct Layouts {
        const char *layouts;
        std::vector<TextCase> cases;
    };
    const Layouts all[] = {
        {"us",
         {
             {"Hi, 42!", {'H', 'i', ',', ' ', '4', '2', '!'}, false},
             {"a\nb\r\tc", {'a', 0xff0d, 'b', 0xff0d, 0xff09, 'c'}, false},
             {"café", {}, true},
             {"中文", {}, true},
             {"bad \xff byte", {}, true},
             {"\x7f", {}, true},
             {"\x01", {}, true},
         }},
        // No Latin letters: they are pasted, the Cyrillic ones typed by their legacy symbols.
        {"ru",
         {
             {"Hello", {}, true},
             {"привет", {pe, er, i, ve, ie, te}, false},
             {"42 !", {'4', '2', ' ', '!'}, false},
         }},
        // Either layout may be the locked one: only what both have is typed.
        {"us,ru",
         {
             {"Hello", {}, true},
             {"привет", {}, true},
             {"42 ", {'4', '2', ' '}, false},
         }},
        // Letters of the layout's own keys are typed; the third level with its key, the fourth
        // (AltGr with Shift) not at all, and what only dead keys make is pasted.
        {"de",
         {
             {"Grüße zy", {'G', 'r', 0xfc, 0xdf, 'e', ' ', 'z', 'y'}, false},
             {"a@b", {'a', '@', 'b'}, false},
             {"¡", {}, true},
             {"é", {}, true},
         }},
        {"fr", {{"été", {0xe9, 't', 0xe9}, false}}},
    };
    for (const auto &[layouts, cases] : all) {
        const auto keys = keysOf(layouts);
        ASSERT_TRUE(keys) << layouts;
        expectPlans(&*keys, cases, layouts);
    }
}

TEST(MutterText, AKeymapThatDoesNotCompileIsNone)
{
    EXPECT_FALSE(TypableKeys::fromText("xkb_keymap { nonsense"));
    EXPECT_FALSE(TypableKeys::fromText(""));
}

// Work that holds the queue's thread until let go, as a paste holds it until the application
// has taken the text.
class Gate {
public:
    void hold()
    {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, open_ = false;
};

// Counts the warnings that input was dropped, while it lives.
class DropWarnings {
public:
    DropWarnings()
    {
        count_ = 0;
        previous_ = qInstallMessageHandler(&DropWarnings::handle);
    }
    ~DropWarnings() { qInstallMessageHandler(previous_); }
    int count() const { return count_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg && message.startsWith("Dropping input"))
            ++count_;
    }
    static inline std::atomic<int> count_ = 0;
    QtMessageHandler previous_ = nullptr;
};

TEST(InputWorkQueue, PastTheBoundInputIsDroppedWithOneWarningButReleasesAreKept)
{
    const DropWarnings warnings;
    std::vector<std::string> ran; // by the queue's thread, until drained
    Gate gate;
    InputWorkQueue queue;
    queue.post([&] { gate.hold(); });
    gate.waitUntilHeld();
    const std::size_t bound = InputSink::maximumQueuedInput;
    for (std::size_t i = 0; i < bound + 100; ++i)
        queue.post([&ran, i] { ran.push_back("move " + std::to_string(i)); });
    for (const auto *release : {"key up", "button up"})
        queue.post([&ran, release] { ran.push_back(release); }, true);
    EXPECT_EQ(warnings.count(), 1);
    gate.open();
    queue.drain();

    ASSERT_EQ(ran.size(), bound + 2);
    for (std::size_t i = 0; i < bound; ++i)
        ASSERT_EQ(ran[i], "move " + std::to_string(i));
    EXPECT_EQ(ran[bound], "key up");
    EXPECT_EQ(ran[bound + 1], "button up");

    // Drained, the queue takes input again.
    queue.post([&] { ran.push_back("later"); });
    queue.drain();
    EXPECT_EQ(ran.back(), "later");
}

// A recorded buffer of a 4x3 picture as mutter hands it over, each field open to a case's change.
struct RecordedBuffer {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64 * 3);
    spa_chunk chunk{.offset = 0, .size = 64 * 3, .stride = 64, .flags = SPA_CHUNK_FLAG_NONE};
    spa_data data{};
    spa_meta_header header{};
    spa_meta meta{};
    spa_buffer buffer{};

    RecordedBuffer()
    {
        data.type = SPA_DATA_MemFd;
        data.maxsize = std::uint32_t(pixels.size());
        data.data = pixels.data();
        data.chunk = &chunk;
        meta = {SPA_META_Header, sizeof header, &header};
        buffer = {.n_metas = 1, .n_datas = 1, .metas = &meta, .datas = &data};
    }
    RecordedBuffer(const RecordedBuffer &) = delete;
};

TEST(MutterPicture, OnlyABufferWithAWholePictureOfTheNegotiatedSizeIsOne)
{
    constexpr int width = 4, height = 3;
    struct Case {
        const char *what;
        void (*change)(RecordedBuffer &);
        bool picture;
    };
    const Case cases[] = {
        {"a whole picture with padded rows", [](RecordedBuffer &) {}, true},
        {"rows without a stride of their own",
         [](RecordedBuffer &b) {
             b.chunk.stride = 0;
             b.chunk.size = 16 * 3;
         },
         true},
        {"the last row without its padding", [](RecordedBuffer &b) { b.chunk.size = 64 * 2 + 16; }, true},
        {"no header", [](RecordedBuffer &b) { b.buffer.n_metas = 0; }, true},
        {"an empty chunk", [](RecordedBuffer &b) { b.chunk.size = 0; }, false},
        {"a chunk marked empty", [](RecordedBuffer &b) { b.chunk.flags = SPA_CHUNK_FLAG_EMPTY; }, false},
        {"a chunk marked corrupted", [](RecordedBuffer &b) { b.chunk.flags = SPA_CHUNK_FLAG_CORRUPTED; }, false},
        {"a header marked corrupted", [](RecordedBuffer &b) { b.header.flags = SPA_META_HEADER_FLAG_CORRUPTED; },
         false},
        {"a header marked as a gap", [](RecordedBuffer &b) { b.header.flags = SPA_META_HEADER_FLAG_GAP; }, false},
        {"no data planes", [](RecordedBuffer &b) { b.buffer.n_datas = 0; }, false},
        {"unmapped data", [](RecordedBuffer &b) { b.data.data = nullptr; }, false},
        {"a chunk one row short", [](RecordedBuffer &b) { b.chunk.size = 64 * 2; }, false},
        {"rows narrower than the picture", [](RecordedBuffer &b) { b.chunk.stride = 12; }, false},
        {"an offset past the memory", [](RecordedBuffer &b) { b.chunk.offset = 64 * 3 + 1; }, false},
        {"an offset that pushes the rows past the memory", [](RecordedBuffer &b) { b.chunk.offset = 64; }, false},
    };
    for (const auto &testCase : cases) {
        RecordedBuffer recorded;
        testCase.change(recorded);
        const auto picture = pictureIn(recorded.buffer, width, height);
        EXPECT_EQ(picture.has_value(), testCase.picture) << testCase.what;
        if (picture) {
            EXPECT_EQ(picture->stride, recorded.chunk.stride > 0 ? recorded.chunk.stride : 16) << testCase.what;
            EXPECT_EQ(picture->offset, recorded.chunk.offset) << testCase.what;
        }
    }
    // Before a format is agreed there is no size to hold.
    RecordedBuffer recorded;
    EXPECT_FALSE(pictureIn(recorded.buffer, 0, 0));
}

// Terminals are known by their desktop file's TerminalEmulator category, whatever they are called,
// or by name where the shell matched the window to no desktop file; a paste into an application
// that nobody can name (no extension) presses Ctrl+V, as most applications take it.
TEST(MutterPasteKeys, TerminalsAreKnownByTheirDesktopFilesCategoryOrByName)
{
    const auto data = std::filesystem::temp_directory_path() / ("quorvel-apps-" + std::to_string(getpid()));
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "org.example.Shell.desktop")
        << "[Desktop Entry]\nType=Application\nName=Shell\nExec=true\nCategories=System;TerminalEmulator;\n";
    std::ofstream(data / "applications" / "org.example.Notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Notes\nExec=true\nCategories=Utility;TextEditor;\n";
    // GIO reads the folders once, at the first desktop file it is asked about.
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_DATA_HOME", (data / "home").c_str(), 1);
    const struct {
        FocusedApplication application;
        bool terminal;
    } cases[] = {
        {{"org.example.Shell.desktop", "whatever"}, true}, // by its desktop file
        {{"org.example.Shell", ""}, true},                 // a GTK application id, without the suffix
        {{"", "org.example.Shell"}, true},                 // by the desktop file its WM class names
        {{"org.example.Notes.desktop", "org.example.Notes"}, false},
        {{"", "foot"}, true}, // no desktop file: by name
        {{"", "Alacritty"}, true},
        {{"org.gnome.Console", "kgx"}, true},
        {{"", "quorvel_test_text_field"}, false},
        {{"", ""}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isTerminal(c.application), c.terminal) << c.application.appId << " / " << c.application.wmClass;
        EXPECT_EQ(pastesWithShift(c.application), c.terminal);
    }
    EXPECT_FALSE(pastesWithShift(std::nullopt));
    std::filesystem::remove_all(data);
}

} // namespace
} // namespace quorvel::platform::gnome
