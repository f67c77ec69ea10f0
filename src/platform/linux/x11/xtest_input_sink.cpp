/*
 * Turns pointer, wheel, key and text input into XTest fake events on the sink's own X connection.
 * The public input calls wrap their work in an operation for submit, which runs it on the calling
 * thread while the queue is empty. An operation that returns a time is parked, and the worker in
 * runQueue resumes it then, with later input lined up behind it. Keys and text are looked up in a
 * cached keymap, and symbols missing there go to spareFor, which rebinds a spare keycode. The
 * private helpers rely on mutex_ being held, except during construction, before the worker exists.
 */
#include "platform/linux/x11/xtest_input_sink.h"

#include "platform/linux/x11/xcb_handle.h"

#include <xcb/xtest.h>

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quorvel::platform {
namespace {

Q_LOGGING_CATEGORY(lcXTest, "com.nimbel.tessaro.Input")

constexpr KeySymbol shiftSymbol = 0xffe1; // Shift_L
// The core protocol's wheel buttons.
constexpr std::uint8_t wheelUp = 4, wheelDown = 5, wheelLeft = 6, wheelRight = 7;

std::int16_t rootCoordinate(double value)
{
    // The pointer sits on the pixel that contains the point; X coordinates are 16-bit.
    const double pixel = std::floor(value);
    // The negated comparison also catches NaN, for which every ordering test is false, so the cast
    // below never sees one. For example 12.7 gives 12, -0.5 gives -1 and 40000 gives 32767.
    if (!(pixel >= std::numeric_limits<std::int16_t>::min()))
        return std::numeric_limits<std::int16_t>::min();
    return std::int16_t(std::min(pixel, double(std::numeric_limits<std::int16_t>::max())));
}

} // namespace

// The worker starts last, so loadKeymap can fill the keymap and the spares without taking the
// lock. If the constructor throws before that, there is no thread to stop.
XTestInputSink::XTestInputSink(const std::string &displayName)
    : connection_(std::make_unique<xcb::Connection>(displayName))
{
    xcb_connection_t *c = connection_->get();
    xcb_generic_error_t *error = nullptr;
    const auto version = xcb::reply(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), &error), error);
    if (!version)
        throw std::runtime_error("the X server lacks XTest");
    loadKeymap();
    worker_ = std::jthread([this](std::stop_token stop) { runQueue(stop); });
}

XTestInputSink::~XTestInputSink()
{
    // The join has to come before the lock is taken: the worker needs mutex_ to wake from its wait
    // and leave, so joining while holding it would deadlock.
    worker_.request_stop();
    queueChanged_.notify_all();
    worker_.join(); // input still queued is dropped
    std::lock_guard lock(mutex_);
    releaseHeld();
    for (auto &spare : spares_)
        if (spare.symbol)
            bind(spare.keycode, 0);
    // Wait until the server has taken the restores: closing a socket with unread events in it
    // resets the connection, and the server may then drop requests it has not read yet.
    xcb_connection_t *c = connection_->get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The operation runs with mutex_ held, so events posted by the caller and by the worker cannot
// interleave. If it asks to wait, the same function object moves into the queue together with the
// progress it has made.
void XTestInputSink::submit(Operation operation, bool always)
{
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        if (const auto notBefore = operation())
            queue_.push_back({std::move(operation), *notBefore});
    } else if (always || queue_.size() < maximumQueuedInput) {
        // Only the time of the front entry is looked at, so "now" merely means that this one may
        // run as soon as it gets there.
        queue_.push_back({std::move(operation), Clock::now()});
    } else {
        // Warns once per congested spell; the flag is cleared when the worker has emptied the
        // queue.
        if (!droppingInput_)
            qCWarning(lcXTest, "Dropping input: %zu inputs already wait for spare keycodes", queue_.size());
        droppingInput_ = true;
        return;
    }
    queueChanged_.notify_all();
}

// Holds the lock while an operation runs and gives it up only inside the waits. An entry stays at
// the front until its operation reports that it is done, which keeps the input in order.
void XTestInputSink::runQueue(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); }))
            return;
        auto &next = queue_.front();
        if (Clock::now() < next.notBefore) {
            const auto notBefore = next.notBefore;
            // The predicate stays false, so newly queued input does not end this wait; only the
            // time or a stop request does. The loop then checks both again.
            queueChanged_.wait_until(lock, stop, notBefore, [] { return false; });
            continue;
        }
        // An operation may have to wait more than once, for instance a text that needs several
        // spares. It then keeps its place with a new time.
        if (const auto notBefore = next.operation()) {
            next.notBefore = *notBefore;
            continue;
        }
        queue_.pop_front();
        if (queue_.empty())
            droppingInput_ = false;
    }
}

void XTestInputSink::loadKeymap()
{
    xcb_connection_t *c = connection_->get();
    const xcb_setup_t *setup = xcb_get_setup(c);
    // Both ends are included: keycodes 8 to 255 give 248, which still fits the request's 8-bit
    // count.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_generic_error_t *error = nullptr;
    const auto mapping = xcb::reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), &error),
        error);
    // Without a reply the previous keymap and spares stay in use.
    if (!mapping)
        return;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    keymap_ = Keymap(setup->min_keycode, mapping->keysyms_per_keycode,
                     std::vector<KeySymbol>(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(mapping.get())));

    // Keep the spares that still carry what this sink bound; anything else changed under us.
    std::vector<Spare> kept;
    // A spare whose symbol was replaced by someone else is forgotten here, so the destructor does
    // not overwrite that foreign binding. Kept entries retain their use times, so a reload does
    // not cut a binding's lifetime short.
    for (const auto &spare : spares_)
        if (spare.symbol && keymap_.symbol(spare.keycode, 0) == spare.symbol)
            kept.push_back(spare);
    for (Keycode keycode : keymap_.emptyKeycodes()) {
        if (kept.size() >= spareKeycodeLimit)
            break;
        kept.push_back({keycode});
    }
    spares_ = std::move(kept);
}

void XTestInputSink::refreshKeymapIfChanged()
{
    bool changed = false;
    // Drains all pending events, so several mapping changes cost one reload. The server sends
    // MappingNotify to clients unasked, including for changes made by bind; the 0x7f mask removes
    // the bit that marks events sent by another client.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_->get())) {
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY
            && reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD)
            changed = true;
        std::free(event);
    }
    if (changed)
        loadKeymap();
}

void XTestInputSink::bind(Keycode keycode, KeySymbol symbol)
{
    // The local copy is changed first, because the row sent to the server is read back from it and
    // later lookups must find the symbol before the notification arrives. Nothing is flushed:
    // requests on one connection are handled in order, so a key faked afterwards already meets the
    // new binding.
    keymap_.set(keycode, symbol);
    const auto binding = keymap_.bindingOf(symbol);
    xcb_change_keyboard_mapping(connection_->get(), 1, keycode, std::uint8_t(binding.size()), binding.data());
}

// Prefers a spare that already carries the symbol, else takes the least recently used one that is
// not held. Unused spares have lastUse 0 and therefore go before any that has typed something.
// Rebinding a held keycode would change the meaning of a key that is still down.
std::optional<Keycode> XTestInputSink::spareFor(KeySymbol symbol, std::optional<Clock::time_point> &wait)
{
    const auto heldSpare = [&](const Spare &spare) {
        return std::any_of(pressedKeys_.begin(), pressedKeys_.end(),
                           [&](const Pressed &p) { return p.keycode == spare.keycode; });
    };
    Spare *chosen = nullptr;
    for (auto &spare : spares_) {
        if (spare.symbol == symbol) {
            chosen = &spare;
            break;
        }
        if (!heldSpare(spare) && (!chosen || spare.lastUse < chosen->lastUse))
            chosen = &spare;
    }
    if (!chosen)
        return std::nullopt;
    if (chosen->symbol != symbol) {
        // With the 50 ms lifetime, a spare last used at 100 ms and wanted again at 120 ms makes
        // the caller wait until 150 ms. The flush sends out what was posted so far, so those keys
        // are not held back by the pause.
        if (chosen->symbol && Clock::now() - chosen->lastUsedAt < minimumBindingLifetime) {
            flush();
            wait = chosen->lastUsedAt + minimumBindingLifetime;
            return std::nullopt;
        }
        bind(chosen->keycode, symbol);
        chosen->symbol = symbol;
    }
    noteUse(chosen->keycode);
    return chosen->keycode;
}

// Does nothing for keycodes that are not spares. The counter ranks the spares by use, while the
// time measures how long the binding has to last.
void XTestInputSink::noteUse(Keycode keycode)
{
    for (auto &spare : spares_) {
        if (spare.keycode == keycode) {
            spare.lastUse = ++useCounter_;
            spare.lastUsedAt = Clock::now();
        }
    }
}

void XTestInputSink::fakeKey(Keycode keycode, bool isDown)
{
    xcb_test_fake_input(connection_->get(), isDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, XCB_NONE);
}

void XTestInputSink::fakeButton(std::uint8_t button, bool isDown)
{
    xcb_test_fake_input(connection_->get(), isDown ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, XCB_NONE);
}

void XTestInputSink::tap(Keycode keycode, bool withShift)
{
    // If the keymap has no unshifted Shift key, the key is tapped without it.
    const auto shift = withShift ? keymap_.findUnshifted(shiftSymbol) : std::nullopt;
    if (shift)
        fakeKey(*shift, true);
    fakeKey(keycode, true);
    fakeKey(keycode, false);
    if (shift)
        fakeKey(*shift, false);
}

void XTestInputSink::flush() { xcb_flush(connection_->get()); }

std::optional<Point> XTestInputSink::pointerLocation()
{
    // Where the server has it now: moves still queued behind a spare keycode are not counted.
    std::lock_guard lock(mutex_);
    xcb_connection_t *c = connection_->get();
    xcb_generic_error_t *error = nullptr;
    const auto pointer =
        xcb::reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), &error), error);
    if (!pointer)
        return std::nullopt;
    return Point{double(pointer->root_x), double(pointer->root_y)};
}

void XTestInputSink::movePointer(Point to)
{
    submit([this, to]() -> std::optional<Clock::time_point> {
        // Detail 0 makes the motion absolute, relative to the root window given here.
        xcb_test_fake_input(connection_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                            rootCoordinate(to.x), rootCoordinate(to.y), XCB_NONE);
        flush();
        return std::nullopt;
    });
}

void XTestInputSink::button(MouseButton which, bool isDown)
{
    submit(
        [this, which, isDown]() -> std::optional<Clock::time_point> {
            // Core button 1 is the left one; every other MouseButton value is sent as 3, the right
            // one.
            const std::uint8_t number = which == MouseButton::left ? 1 : 3;
            const auto held = std::find(pressedButtons_.begin(), pressedButtons_.end(), number);
            // A repeated press is recorded once, so one release clears it. The event itself is
            // posted either way.
            if (isDown && held == pressedButtons_.end())
                pressedButtons_.push_back(number);
            if (!isDown && held != pressedButtons_.end())
                pressedButtons_.erase(held);
            fakeButton(number, isDown);
            flush();
            return std::nullopt;
        },
        !isDown); // a release past the bound still goes, or the button would stay held
}

void XTestInputSink::scroll(std::int32_t up, std::int32_t left)
{
    submit([this, up, left]() -> std::optional<Clock::time_point> {
        // X reports a wheel step as a press and release of a button: a count of 3 on the vertical
        // axis becomes three clicks of button 4, and -2 becomes two clicks of button 5.
        const auto clicks = [&](std::int64_t count, std::uint8_t positive, std::uint8_t negative) {
            const std::uint8_t button = count > 0 ? positive : negative;
            for (std::int64_t i = 0; i < std::abs(count); ++i) {
                fakeButton(button, true);
                fakeButton(button, false);
            }
        };
        clicks(vertical_.add(up), wheelUp, wheelDown);
        clicks(horizontal_.add(left), wheelLeft, wheelRight);
        flush();
        return std::nullopt;
    });
}

void XTestInputSink::key(KeySymbol symbol, bool isDown)
{
    submit(
        [this, symbol, isDown]() -> std::optional<Clock::time_point> {
            refreshKeymapIfChanged();
            const auto pressed = std::find_if(pressedKeys_.begin(), pressedKeys_.end(),
                                              [&](const Pressed &p) { return p.symbol == symbol; });
            // Releases the keycode that was pressed rather than looking the symbol up again, since
            // the keymap may have changed in between and the old key would stay down.
            if (!isDown && pressed != pressedKeys_.end()) {
                fakeKey(pressed->keycode, false);
                pressedKeys_.erase(pressed);
                flush();
                return std::nullopt;
            }
            std::optional<Keycode> keycode = keymap_.findUnshifted(symbol);
            if (keycode)
                noteUse(*keycode);
            std::optional<Clock::time_point> wait;
            // A release without a recorded press does not use up a spare; it is posted only if the
            // keymap has the symbol.
            if (!keycode && isDown)
                keycode = spareFor(symbol, wait);
            // Nothing has been pressed or recorded yet, so the operation can simply run again from
            // its top, with a fresh look at the keymap.
            if (wait)
                return wait;
            if (!keycode)
                return std::nullopt;
            if (isDown)
                pressedKeys_.push_back({symbol, *keycode});
            fakeKey(*keycode, isDown);
            flush();
            return std::nullopt;
        },
        !isDown); // a release past the bound still goes, or the key would stay held
}

void XTestInputSink::typeText(std::string_view utf8)
{
    auto codePoints = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    // `next` lives in the closure, which is why the lambda is mutable: when it is resumed after a
    // wait, characters already typed are not typed again.
    submit(
        [this, codePoints = std::move(codePoints), next = qsizetype(0)]() mutable -> std::optional<Clock::time_point> {
            refreshKeymapIfChanged();
            for (; next < codePoints.size(); ++next) {
                const char32_t codePoint = codePoints[next];
                const auto symbol = keySymbolForCodePoint(codePoint);
                if (!symbol)
                    continue;
                if (const auto location = keymap_.find(*symbol)) {
                    noteUse(location->keycode); // it may be a spare bound earlier
                    tap(location->keycode, location->shifted);
                    continue;
                }
                std::optional<Clock::time_point> wait;
                const auto spare = spareFor(unicodeKeySymbol(codePoint), wait);
                if (wait)
                    return wait; // goes on from this character
                // If every spare is held, this character is skipped and the rest of the text goes
                // on.
                if (spare)
                    tap(*spare, false);
            }
            flush();
            return std::nullopt;
        });
}

void XTestInputSink::releaseAll()
{
    // Goes through the queue like other input, so presses still waiting there are posted first and
    // then released too. It is accepted even when the queue is full.
    submit(
        [this]() -> std::optional<Clock::time_point> {
            releaseHeld();
            return std::nullopt;
        },
        true);
}

void XTestInputSink::releaseHeld()
{
    // Releases in reverse order of pressing, so a modifier pressed before a key is let go after
    // it.
    for (auto it = pressedKeys_.rbegin(); it != pressedKeys_.rend(); ++it)
        fakeKey(it->keycode, false);
    for (auto it = pressedButtons_.rbegin(); it != pressedButtons_.rend(); ++it)
        fakeButton(*it, false);
    pressedKeys_.clear();
    pressedButtons_.clear();
    flush();
}

} // namespace quorvel::platform
