// A fullscreen Wayland client for tests: paints the whole surface in one colour and logs the
// pointer and keyboard input it receives, one line per event on stdout.
//
// stdin commands, one per line:
//   colour RRGGBB   paints the surface; answers "painted RRGGBB" once the compositor shows it
//   clock           from now on paints CLOCK_MONOTONIC as the clock code of tools/peer/clock_code.h
//                   at random moments 30 to 70 ms apart (the glass-to-glass bench)
//   offer G N D B   owns the clipboard with N types "test/type-G-I" (I from 0), a clipboard owner
//                   that is slow or large: answers "offered G" once the compositor has made it
//                   the selection, or "refused G"; logs "requested TYPE" for each read, answers
//                   each D ms after it came, the first with B bytes and the others with one
//   sync G          answers "synced G" once everything the compositor sent before has been handled
// An argument names the output to be fullscreen on by its connector (xdg-output's name, as
// "Meta-1"), which holds while the layout shifts; a surface the compositor moves off that monitor
// asks for it again. Without one the compositor chooses.
// stdout lines: "ready W H" once the surface is fullscreen and painted; with an output named,
// "output NAME entered|left" as the compositor shows the surface on a monitor or stops; for input
//   "enter X Y", "motion X Y", "button CODE pressed|released", "axis AXIS VALUE",
//   "key CODE pressed|released SYMBOL" (SYMBOL is the keysym name), "modifiers DEPRESSED".

#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include "../../../tools/peer/clock_code.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Client;
struct NamedOutput;

// A shared-memory buffer of the surface, kept for reuse: a fresh one for every picture costs the
// client a new mapping and the compositor a whole upload, which on a software-rendered
// compositor is most of what a repaint costs.
struct Buffer {
    Client *client = nullptr;
    wl_buffer *buffer = nullptr;
    std::uint32_t *pixels = nullptr;
    std::size_t size = 0;
    int width = 0, height = 0;
    bool busy = false;                   // the compositor holds it
    bool retired = false;                // of an old size: destroyed once the compositor lets it go
    std::optional<std::uint32_t> colour; // what fills it, once painted whole
};

struct Client {
    wl_display *display = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    wl_seat *seat = nullptr;
    xdg_wm_base *wmBase = nullptr;
    wl_surface *surface = nullptr;
    xdg_surface *shellSurface = nullptr;
    xdg_toplevel *toplevel = nullptr;
    wl_pointer *pointer = nullptr;
    wl_keyboard *keyboard = nullptr;
    xkb_context *xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap *keymap = nullptr;
    xkb_state *keyState = nullptr;
    int width = 0, height = 0;
    bool configured = false;
    bool fullscreen = false;        // the last configure said so
    bool paintedFullscreen = false; // a buffer of a fullscreen configure is committed
    bool announced = false;
    std::uint32_t colour = 0x202020;
    bool showsClock = false;
    int clockTimer = -1;
    std::mt19937 random{std::random_device{}()};
    std::string answerDue;     // for a colour not committed yet
    std::string pendingAnswer; // for the committed one, said once it is shown
    std::string wantedOutput;  // a connector name; empty: any
    zxdg_output_manager_v1 *outputManager = nullptr;
    std::vector<wl_output *> outputs;
    std::vector<std::unique_ptr<NamedOutput>> namedOutputs;
    wl_output *output = nullptr; // the wanted one, once its name came
    std::vector<Buffer *> buffers;
    bool repaintWaiting = false; // every buffer was held when a paint was due

    // The clipboard this client owns, when told to.
    wl_data_device_manager *dataDeviceManager = nullptr;
    wl_data_device *dataDevice = nullptr;
    wl_data_offer *selectionOffer = nullptr; // the selection last announced, held only to be let go
    std::uint32_t lastSerial = 0;            // of the last input event, which setting a selection needs
    struct Offer {
        Client *client;
        wl_data_source *source;
        std::string generation;
        std::chrono::milliseconds delay;
        std::size_t firstBytes;
        bool requested = false;
        bool cancelled = false;
    };
    std::unique_ptr<Offer> offer;
    struct Answer {
        int fd;
        std::size_t bytes;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Answer> answers;
};

// A compositor that holds on to the buffers (as it may a surface it does not show) gets no more
// than these; the next paint waits for one to come back.
constexpr std::size_t bufferLimit = 3;

void paint(Client &client);

void say(const char *format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

void destroy(Buffer *buffer)
{
    wl_buffer_destroy(buffer->buffer);
    munmap(buffer->pixels, buffer->size);
    delete buffer;
}

void releaseBuffer(void *data, wl_buffer *)
{
    auto *buffer = static_cast<Buffer *>(data);
    buffer->busy = false;
    if (buffer->retired) {
        destroy(buffer);
        return;
    }
    if (std::exchange(buffer->client->repaintWaiting, false))
        paint(*buffer->client);
}
const wl_buffer_listener bufferListener{releaseBuffer};

// A buffer of the surface's size that the compositor does not hold; none when it holds all
// that may be.
Buffer *freeBuffer(Client &client)
{
    std::erase_if(client.buffers, [&](Buffer *buffer) {
        if (buffer->width == client.width && buffer->height == client.height)
            return false;
        buffer->retired = true;
        if (!buffer->busy)
            destroy(buffer);
        return true;
    });
    for (Buffer *buffer : client.buffers)
        if (!buffer->busy)
            return buffer;
    if (client.buffers.size() >= bufferLimit)
        return nullptr;
    auto *buffer = new Buffer{.client = &client,
                              .size = std::size_t(client.width) * 4 * client.height,
                              .width = client.width,
                              .height = client.height};
    const int fd = memfd_create("test-surface", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(buffer->size)) != 0)
        std::abort();
    void *pixels = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        std::abort();
    buffer->pixels = static_cast<std::uint32_t *>(pixels);
    wl_shm_pool *pool = wl_shm_create_pool(client.shm, fd, int(buffer->size));
    buffer->buffer =
        wl_shm_pool_create_buffer(pool, 0, client.width, client.height, client.width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer);
    client.buffers.push_back(buffer);
    return buffer;
}

void frameDone(void *data, wl_callback *callback, std::uint32_t)
{
    auto *client = static_cast<Client *>(data);
    wl_callback_destroy(callback);
    // Mutter may show the surface at its size before it is fullscreen, elsewhere on the
    // monitor: only a fullscreen one sits at the monitor's origin.
    if (!client->announced && client->paintedFullscreen) {
        client->announced = true;
        say("ready %d %d", client->width, client->height);
    }
    if (!client->pendingAnswer.empty()) {
        say("%s", client->pendingAnswer.c_str());
        client->pendingAnswer.clear();
    }
}
const wl_callback_listener frameListener{frameDone};

std::uint64_t nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

// The clock code's blocks, white for a one, black for a zero, over the colour.
void paintClock(std::uint32_t *pixels, int width, std::uint64_t microseconds)
{
    namespace code = quorvel::clock_code;
    const std::uint64_t bits = code::encode(microseconds);
    for (int y = code::originY; y < code::originY + code::blockSize; ++y)
        for (int i = 0; i < code::blocks; ++i) {
            const std::uint32_t value = (bits >> (code::blocks - 1 - i)) & 1 ? 0xffffff : 0x000000;
            std::uint32_t *row = pixels + y * width + code::originX + i * code::blockSize;
            for (int x = 0; x < code::blockSize; ++x)
                row[x] = value;
        }
}

void armClock(Client &client)
{
    const long milliseconds = std::uniform_int_distribution<long>(30, 70)(client.random);
    const itimerspec when{{0, 0}, {0, milliseconds * 1'000'000}};
    timerfd_settime(client.clockTimer, 0, &when, nullptr);
}

// Paints the colour (and the clock) and commits. A buffer that holds the colour already has
// only the clock drawn anew, or, without one, a corner damaged: the compositor still paints a new
// frame, as the tests that keep a screen sending need.
void paint(Client &client)
{
    Buffer *free = freeBuffer(client);
    if (!free) {
        client.repaintWaiting = true;
        return;
    }
    Buffer &buffer = *free;
    const bool whole = buffer.colour != client.colour;
    if (whole) {
        std::fill(buffer.pixels, buffer.pixels + buffer.size / 4, client.colour);
        buffer.colour = client.colour;
    }
    namespace code = quorvel::clock_code;
    if (client.showsClock)
        paintClock(buffer.pixels, client.width, nowMicroseconds());
    wl_surface_attach(client.surface, buffer.buffer, 0, 0);
    if (whole)
        wl_surface_damage_buffer(client.surface, 0, 0, client.width, client.height);
    else if (client.showsClock)
        wl_surface_damage_buffer(client.surface, code::originX, code::originY, code::blocks * code::blockSize,
                                 code::blockSize);
    else
        wl_surface_damage_buffer(client.surface, 0, 0, 1, 1);
    buffer.busy = true;
    wl_callback_add_listener(wl_surface_frame(client.surface), &frameListener, &client);
    wl_surface_commit(client.surface);
    client.paintedFullscreen = client.paintedFullscreen || client.fullscreen;
    if (!client.answerDue.empty())
        client.pendingAnswer = std::exchange(client.answerDue, {});
}

void shellPing(void *, xdg_wm_base *base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmBaseListener{shellPing};

void surfaceConfigure(void *data, xdg_surface *surface, std::uint32_t serial)
{
    auto *client = static_cast<Client *>(data);
    xdg_surface_ack_configure(surface, serial);
    if (client->width > 0 && client->height > 0) {
        client->configured = true;
        paint(*client);
    }
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void *data, xdg_toplevel *, std::int32_t width, std::int32_t height, wl_array *states)
{
    auto *client = static_cast<Client *>(data);
    client->fullscreen = false;
    const auto *state = static_cast<const std::uint32_t *>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof *state; ++i)
        client->fullscreen = client->fullscreen || state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN;
    if (width > 0 && height > 0) {
        client->width = width;
        client->height = height;
    }
}
void toplevelClose(void *, xdg_toplevel *) {}
void toplevelBounds(void *, xdg_toplevel *, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void *, xdg_toplevel *, wl_array *) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds, toplevelCapabilities};

void pointerEnter(void *data, wl_pointer *, std::uint32_t serial, wl_surface *, wl_fixed_t x, wl_fixed_t y)
{
    static_cast<Client *>(data)->lastSerial = serial;
    say("enter %.1f %.1f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerLeave(void *, wl_pointer *, std::uint32_t, wl_surface *) {}
void pointerMotion(void *, wl_pointer *, std::uint32_t, wl_fixed_t x, wl_fixed_t y)
{
    say("motion %.1f %.1f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerButton(void *data, wl_pointer *, std::uint32_t serial, std::uint32_t, std::uint32_t button,
                   std::uint32_t state)
{
    static_cast<Client *>(data)->lastSerial = serial;
    say("button %u %s", button, state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released");
}
void pointerAxis(void *, wl_pointer *, std::uint32_t, std::uint32_t axis, wl_fixed_t value)
{
    say("axis %s %.1f", axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? "vertical" : "horizontal", wl_fixed_to_double(value));
}
void pointerFrame(void *, wl_pointer *) {}
void pointerAxisSource(void *, wl_pointer *, std::uint32_t) {}
void pointerAxisStop(void *, wl_pointer *, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void *, wl_pointer *, std::uint32_t, std::int32_t) {}
const wl_pointer_listener pointerListener{pointerEnter,      pointerLeave,    pointerMotion,
                                          pointerButton,     pointerAxis,     pointerFrame,
                                          pointerAxisSource, pointerAxisStop, pointerAxisDiscrete};

void keyboardKeymap(void *data, wl_keyboard *, std::uint32_t format, int fd, std::uint32_t size)
{
    auto *client = static_cast<Client *>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED)
        return;
    xkb_keymap *keymap = xkb_keymap_new_from_string(client->xkb, static_cast<const char *>(text),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap)
        return;
    xkb_state_unref(client->keyState);
    xkb_keymap_unref(client->keymap);
    client->keymap = keymap;
    client->keyState = xkb_state_new(keymap);
}
void keyboardEnter(void *data, wl_keyboard *, std::uint32_t serial, wl_surface *, wl_array *)
{
    static_cast<Client *>(data)->lastSerial = serial;
}
void keyboardLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {}
void keyboardKey(void *data, wl_keyboard *, std::uint32_t serial, std::uint32_t, std::uint32_t key, std::uint32_t state)
{
    auto *client = static_cast<Client *>(data);
    client->lastSerial = serial;
    char name[64] = "?";
    if (client->keyState)
        xkb_keysym_get_name(xkb_state_key_get_one_sym(client->keyState, key + 8), name, sizeof name);
    say("key %u %s %s", key, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "pressed" : "released", name);
}
void keyboardModifiers(void *data, wl_keyboard *, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                       std::uint32_t locked, std::uint32_t group)
{
    auto *client = static_cast<Client *>(data);
    if (client->keyState)
        xkb_state_update_mask(client->keyState, depressed, latched, locked, 0, 0, group);
    say("modifiers %u", depressed);
}
void keyboardRepeat(void *, wl_keyboard *, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboardListener{keyboardKeymap, keyboardEnter,     keyboardLeave,
                                            keyboardKey,    keyboardModifiers, keyboardRepeat};

void seatCapabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
{
    auto *client = static_cast<Client *>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !client->pointer) {
        client->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(client->pointer, &pointerListener, client);
    }
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !client->keyboard) {
        client->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(client->keyboard, &keyboardListener, client);
    }
}
void seatName(void *, wl_seat *, const char *) {}
const wl_seat_listener seatListener{seatCapabilities, seatName};

struct NamedOutput {
    Client *client;
    wl_output *output;
    std::string name;
};

void outputLogicalPosition(void *, zxdg_output_v1 *, std::int32_t, std::int32_t) {}
void outputLogicalSize(void *, zxdg_output_v1 *, std::int32_t, std::int32_t) {}
void outputDone(void *, zxdg_output_v1 *) {}
void outputName(void *data, zxdg_output_v1 *, const char *name)
{
    auto *named = static_cast<NamedOutput *>(data);
    Client &client = *named->client;
    named->name = name;
    if (client.wantedOutput != name || client.output == named->output)
        return;
    // mutter replaces a monitor's output as the layout changes, and a window fullscreen on the old
    // one may land elsewhere: the surface asks for the new one.
    client.output = named->output;
    if (client.toplevel)
        xdg_toplevel_set_fullscreen(client.toplevel, client.output);
}
void outputDescription(void *, zxdg_output_v1 *, const char *) {}
const zxdg_output_v1_listener outputListener{outputLogicalPosition, outputLogicalSize, outputDone, outputName,
                                             outputDescription};

// Asks for the output's name, kept for as long as the client runs.
void nameOutput(Client &client, wl_output *output)
{
    auto &named = client.namedOutputs.emplace_back(new NamedOutput{&client, output, {}});
    zxdg_output_v1_add_listener(zxdg_output_manager_v1_get_xdg_output(client.outputManager, output), &outputListener,
                                named.get());
}

std::string nameOf(const Client &client, wl_output *output)
{
    for (const auto &named : client.namedOutputs)
        if (named->output == output)
            return named->name;
    return "?";
}

// Which monitors the surface is on, for a test to tell where the compositor put it.
void surfaceEnter(void *data, wl_surface *, wl_output *output)
{
    auto &client = *static_cast<Client *>(data);
    const std::string name = nameOf(client, output);
    say("output %s entered", name.c_str());
    if (name != client.wantedOutput && client.output && client.toplevel)
        xdg_toplevel_set_fullscreen(client.toplevel, client.output); // moved off it: back
}
void surfaceLeave(void *data, wl_surface *, wl_output *output)
{
    say("output %s left", nameOf(*static_cast<Client *>(data), output).c_str());
}
const wl_surface_listener monitorListener{surfaceEnter, surfaceLeave};

void sourceTarget(void *, wl_data_source *, const char *) {}
void sourceSend(void *data, wl_data_source *, const char *type, int fd)
{
    auto &offer = *static_cast<Client::Offer *>(data);
    say("requested %s", type);
    // Written whole once due, even if the reader has gone meanwhile.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::size_t bytes = std::exchange(offer.requested, true) ? 1 : offer.firstBytes;
    offer.client->answers.push_back({fd, bytes, std::chrono::steady_clock::now() + offer.delay});
}
void sourceCancelled(void *data, wl_data_source *) { static_cast<Client::Offer *>(data)->cancelled = true; }
void sourceDropPerformed(void *, wl_data_source *) {}
void sourceFinished(void *, wl_data_source *) {}
void sourceAction(void *, wl_data_source *, std::uint32_t) {}
const wl_data_source_listener sourceListener{sourceTarget,        sourceSend,     sourceCancelled,
                                             sourceDropPerformed, sourceFinished, sourceAction};

void deviceDataOffer(void *, wl_data_device *, wl_data_offer *) {}
void deviceEnter(void *, wl_data_device *, std::uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t, wl_data_offer *) {}
void deviceLeave(void *, wl_data_device *) {}
void deviceMotion(void *, wl_data_device *, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void deviceDrop(void *, wl_data_device *) {}
void deviceSelection(void *data, wl_data_device *, wl_data_offer *offer)
{
    auto &client = *static_cast<Client *>(data);
    if (client.selectionOffer)
        wl_data_offer_destroy(client.selectionOffer);
    client.selectionOffer = offer;
}
const wl_data_device_listener deviceListener{deviceDataOffer, deviceEnter, deviceLeave,
                                             deviceMotion,    deviceDrop,  deviceSelection};

// After a round trip, the compositor has handled the requests before it, and the client the
// events that came before its answer.
void afterRoundTrip(Client &client, std::function<void()> then)
{
    auto *pending = new std::function<void()>(std::move(then));
    static const wl_callback_listener listener{[](void *data, wl_callback *callback, std::uint32_t) {
        auto *then = static_cast<std::function<void()> *>(data);
        wl_callback_destroy(callback);
        (*then)();
        delete then;
    }};
    wl_callback_add_listener(wl_display_sync(client.display), &listener, pending);
}

void ownClipboard(Client &client, std::string generation, int count, int delay, std::size_t firstBytes)
{
    if (!client.dataDevice) {
        client.dataDevice = wl_data_device_manager_get_data_device(client.dataDeviceManager, client.seat);
        wl_data_device_add_listener(client.dataDevice, &deviceListener, &client);
    }
    if (client.offer)
        wl_data_source_destroy(client.offer->source);
    client.offer.reset(new Client::Offer{&client, wl_data_device_manager_create_data_source(client.dataDeviceManager),
                                         generation, std::chrono::milliseconds(delay), firstBytes});
    auto *offer = client.offer.get();
    wl_data_source_add_listener(offer->source, &sourceListener, offer);
    for (int i = 0; i < count; ++i)
        wl_data_source_offer(offer->source, ("test/type-" + generation + "-" + std::to_string(i)).c_str());
    wl_data_device_set_selection(client.dataDevice, offer->source, client.lastSerial);
    afterRoundTrip(client, [&client, generation] {
        if (client.offer && client.offer->generation == generation)
            say("%s %s", client.offer->cancelled ? "refused" : "offered", generation.c_str());
    });
}

// Answers the reads that are due; returns how long until the next is, or -1 for none.
int answerDueReads(Client &client)
{
    const auto now = std::chrono::steady_clock::now();
    const auto due = std::partition(client.answers.begin(), client.answers.end(),
                                    [&](const Client::Answer &answer) { return answer.due > now; });
    for (auto answer = due; answer != client.answers.end(); ++answer) {
        const std::string data(answer->bytes, 'q');
        for (std::size_t written = 0; written < data.size();) {
            const ssize_t put = write(answer->fd, data.data() + written, data.size() - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            written += std::size_t(put);
        }
        close(answer->fd);
    }
    client.answers.erase(due, client.answers.end());
    if (client.answers.empty())
        return -1;
    const auto next = std::min_element(client.answers.begin(), client.answers.end(),
                                       [](const Client::Answer &a, const Client::Answer &b) { return a.due < b.due; });
    return int(std::chrono::ceil<std::chrono::milliseconds>(next->due - now).count());
}

void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t version)
{
    auto *client = static_cast<Client *>(data);
    if (!std::strcmp(interface, wl_output_interface.name) && !client->wantedOutput.empty()) {
        client->outputs.push_back(static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 2)));
        if (client->outputManager)
            nameOutput(*client, client->outputs.back()); // a monitor that came later
    } else if (!std::strcmp(interface, zxdg_output_manager_v1_interface.name) && !client->wantedOutput.empty()) {
        client->outputManager = static_cast<zxdg_output_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
    } else if (!std::strcmp(interface, wl_compositor_interface.name))
        client->compositor =
            static_cast<wl_compositor *>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (!std::strcmp(interface, wl_shm_interface.name))
        client->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (!std::strcmp(interface, wl_data_device_manager_interface.name))
        client->dataDeviceManager = static_cast<wl_data_device_manager *>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3));
    else if (!std::strcmp(interface, wl_seat_interface.name)) {
        client->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(client->seat, &seatListener, client);
    } else if (!std::strcmp(interface, xdg_wm_base_interface.name)) {
        client->wmBase = static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(client->wmBase, &wmBaseListener, client);
    }
}
void globalRemove(void *, wl_registry *, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

// Runs one command line; false when the line is not understood.
bool command(Client &client, const std::string &line)
{
    unsigned long long value = 0;
    char generation[32];
    int count = 0, delay = 0;
    std::size_t firstBytes = 0;
    if (std::sscanf(line.c_str(), "offer %31s %d %d %zu", generation, &count, &delay, &firstBytes) == 4) {
        ownClipboard(client, generation, count, delay, firstBytes);
        return true;
    }
    if (std::sscanf(line.c_str(), "sync %31s", generation) == 1) {
        afterRoundTrip(client, [answer = std::string("synced ") + generation] { say("%s", answer.c_str()); });
        return true;
    }
    if (std::sscanf(line.c_str(), "colour %llx", &value) == 1) {
        client.colour = std::uint32_t(value);
        client.answerDue = "painted " + line.substr(7);
    } else if (line == "clock") {
        client.showsClock = true;
        armClock(client);
    } else {
        return false;
    }
    if (client.configured)
        paint(client);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // A reader of the clipboard may go before an answer is written.
    signal(SIGPIPE, SIG_IGN);
    Client client;
    if (argc > 1)
        client.wantedOutput = argv[1];
    client.display = wl_display_connect(nullptr);
    if (!client.display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(client.display), &registryListener, &client);
    wl_display_roundtrip(client.display);
    if (!client.wantedOutput.empty()) {
        if (!client.outputManager) {
            std::fprintf(stderr, "the compositor lacks zxdg_output_manager_v1\n");
            return 1;
        }
        for (wl_output *output : client.outputs)
            nameOutput(client, output);
        wl_display_roundtrip(client.display); // the outputs' names
        if (!client.output) {
            std::fprintf(stderr, "no output named %s\n", client.wantedOutput.c_str());
            return 1;
        }
    }
    if (!client.compositor || !client.shm || !client.wmBase) {
        std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    client.surface = wl_compositor_create_surface(client.compositor);
    if (!client.wantedOutput.empty())
        wl_surface_add_listener(client.surface, &monitorListener, &client);
    client.shellSurface = xdg_wm_base_get_xdg_surface(client.wmBase, client.surface);
    xdg_surface_add_listener(client.shellSurface, &surfaceListener, &client);
    client.toplevel = xdg_surface_get_toplevel(client.shellSurface);
    xdg_toplevel_add_listener(client.toplevel, &toplevelListener, &client);
    xdg_toplevel_set_title(client.toplevel, "quorvel test surface");
    xdg_toplevel_set_fullscreen(client.toplevel, client.output);
    wl_surface_commit(client.surface);

    client.clockTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    std::string input;
    while (true) {
        wl_display_flush(client.display);
        pollfd watched[3] = {
            {wl_display_get_fd(client.display), POLLIN, 0}, {0, POLLIN, 0}, {client.clockTimer, POLLIN, 0}};
        if (poll(watched, 3, answerDueReads(client)) < 0)
            return 1;
        answerDueReads(client);
        if (watched[2].revents & POLLIN) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const auto got = read(client.clockTimer, &expirations, sizeof expirations);
            if (client.configured)
                paint(client);
            armClock(client);
        }
        if (watched[0].revents & POLLIN) {
            if (wl_display_dispatch(client.display) < 0)
                return 1;
        } else if (watched[0].revents & (POLLERR | POLLHUP)) {
            return 1;
        }
        if (watched[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = read(0, buffer, sizeof buffer);
            if (got <= 0)
                return 0;
            input.append(buffer, std::size_t(got));
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                if (!command(client, input.substr(0, end)))
                    std::fprintf(stderr, "unknown command: %s\n", input.substr(0, end).c_str());
                input.erase(0, end + 1);
            }
        }
        wl_display_dispatch_pending(client.display);
    }
}
