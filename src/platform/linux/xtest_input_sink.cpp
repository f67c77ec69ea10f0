/*
 * Turns key, button, scroll, motion and text calls into XTest fake input on one X connection.
 * Symbols are looked up in a local copy of the server's keyboard mapping, and one that no key
 * carries is bound to a borrowed empty keycode. Key and text calls first drain pending events and
 * reload that copy if the mapping changed. Held keys and buttons are remembered, so that
 * destruction can release them before it empties the borrowed keycodes.
 */
#include "platform/linux/xtest_input_sink.h"

#include "platform/linux/xcb_handle.h"

#include <xcb/xtest.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quorvel::platform {
namespace {

constexpr KeySymbol shiftSymbol = 0xffe1; // Shift_L
// The core protocol's wheel buttons.
constexpr std::uint8_t wheelUp = 4, wheelDown = 5, wheelLeft = 6, wheelRight = 7;

std::int16_t rootCoordinate(double value)
{
    // The pointer sits on the pixel that contains the point; X coordinates are 16-bit.
    const double pixel = std::floor(value);
    // The negated comparison also catches NaN, which becomes -32768. Otherwise 12.7 gives 12, -0.5
    // gives -1, and 40000 is cut to 32767.
    if (!(pixel >= std::numeric_limits<std::int16_t>::min()))
        return std::numeric_limits<std::int16_t>::min();
    return std::int16_t(std::min(pixel, double(std::numeric_limits<std::int16_t>::max())));
}

} // namespace

XTestInputSink::XTestInputSink(const std::string &displayName)
    : connection_(std::make_unique<xcb::Connection>(displayName))
{
    xcb_connection_t *c = connection_->get();
    xcb_generic_error_t *error = nullptr;
    const auto version = xcb::reply(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), &error), error);
    if (!version)
        throw std::runtime_error("the X server lacks XTest");
    loadKeymap();
}

XTestInputSink::~XTestInputSink()
{
    releaseAll();
    for (auto &spare : spares_)
        if (spare.symbol)
            bind(spare.keycode, 0);
    // Wait until the server has taken the restores: closing a socket with unread events in it
    // resets the connection, and the server may then drop requests it has not read yet.
    xcb_connection_t *c = connection_->get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void XTestInputSink::loadKeymap()
{
    xcb_connection_t *c = connection_->get();
    const xcb_setup_t *setup = xcb_get_setup(c);
    // Both ends count: keycodes 8 to 255 make 248, which still fits the request's 8-bit count.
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

// The server announces this sink's own binds too, so a bind leads to a reload on a later call;
// loadKeymap then finds the symbol still in place and keeps the spare.
void XTestInputSink::refreshKeymapIfChanged()
{
    bool changed = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_->get())) {
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY
            && reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD)
            changed = true;
        std::free(event);
    }
    if (changed)
        loadKeymap();
}

// The local copy changes together with the server's, so lookups need not wait for the mapping
// event. The request is queued ahead of the key events that rely on it.
void XTestInputSink::bind(Keycode keycode, KeySymbol symbol)
{
    keymap_.set(keycode, symbol);
    const auto binding = keymap_.bindingOf(symbol);
    xcb_change_keyboard_mapping(connection_->get(), 1, keycode, std::uint8_t(binding.size()), binding.data());
}

// Picks the spare that already carries the symbol, else the least recently used one that is not
// held. With last uses 5, 2 and 9 and the second spare held, the first is rebound. Returns nothing
// when there is no spare or all are held with other symbols.
std::optional<Keycode> XTestInputSink::spareFor(KeySymbol symbol)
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
        const auto age = std::chrono::steady_clock::now() - chosen->lastUsedAt;
        // A client may look up the mapping only when it handles a key event, so a symbol replaced
        // too soon could be read as the new one. The flush sends queued taps before the wait,
        // giving clients that time to handle them.
        if (chosen->symbol && age < minimumBindingLifetime) {
            flush();
            std::this_thread::sleep_for(minimumBindingLifetime - age);
        }
        bind(chosen->keycode, symbol);
        chosen->symbol = symbol;
    }
    chosen->lastUse = ++useCounter_;
    chosen->lastUsedAt = std::chrono::steady_clock::now();
    return chosen->keycode;
}

// Only queues the event, so callers flush. XTest takes the time argument as a delay, and
// XCB_CURRENT_TIME, being zero, means none.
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
    const auto shift = withShift ? keymap_.findUnshifted(shiftSymbol) : std::nullopt;
    if (shift)
        fakeKey(*shift, true);
    fakeKey(keycode, true);
    fakeKey(keycode, false);
    if (shift)
        fakeKey(*shift, false);
}

void XTestInputSink::flush()
{
    xcb_flush(connection_->get());
}

std::optional<Point> XTestInputSink::pointerLocation()
{
    xcb_connection_t *c = connection_->get();
    xcb_generic_error_t *error = nullptr;
    const auto pointer = xcb::reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), &error), error);
    if (!pointer)
        return std::nullopt;
    return Point{double(pointer->root_x), double(pointer->root_y)};
}

void XTestInputSink::movePointer(Point to)
{
    // Detail 0 makes the coordinates absolute within the root window rather than relative to the
    // pointer.
    xcb_test_fake_input(connection_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                        rootCoordinate(to.x), rootCoordinate(to.y), XCB_NONE);
    flush();
}

void XTestInputSink::button(MouseButton which, bool isDown)
{
    const std::uint8_t number = which == MouseButton::left ? 1 : 3;
    const auto held = std::find(pressedButtons_.begin(), pressedButtons_.end(), number);
    // A repeated press is recorded once, so releaseAll sends one release for it, though the event
    // itself still goes out.
    if (isDown && held == pressedButtons_.end())
        pressedButtons_.push_back(number);
    if (!isDown && held != pressedButtons_.end())
        pressedButtons_.erase(held);
    fakeButton(number, isDown);
    flush();
}

void XTestInputSink::scroll(std::int32_t up, std::int32_t left)
{
    // A wheel click is a press and a release, and the sign picks the button: a vertical count of
    // -2 clicks button 5 twice. Zero sends nothing.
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
}

void XTestInputSink::key(KeySymbol symbol, bool isDown)
{
    refreshKeymapIfChanged();
    const auto pressed = std::find_if(pressedKeys_.begin(), pressedKeys_.end(),
                                      [&](const Pressed &p) { return p.symbol == symbol; });
    // A held key goes up on the keycode it went down on, even if a reload has since moved its
    // symbol.
    if (!isDown && pressed != pressedKeys_.end()) {
        fakeKey(pressed->keycode, false);
        pressedKeys_.erase(pressed);
        flush();
        return;
    }
    std::optional<Keycode> keycode = keymap_.findUnshifted(symbol);
    // Only a press may borrow a spare; releasing a symbol that is neither held nor found unshifted
    // in the keymap does nothing.
    if (!keycode && isDown)
        keycode = spareFor(symbol);
    if (!keycode)
        return;
    if (isDown)
        pressedKeys_.push_back({symbol, *keycode});
    fakeKey(*keycode, isDown);
    flush();
}

void XTestInputSink::typeText(std::string_view utf8)
{
    refreshKeymapIfChanged();
    const auto codePoints = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    for (const char32_t codePoint : codePoints) {
        const auto symbol = keySymbolForCodePoint(codePoint);
        if (!symbol)
            continue;
        // A character the keymap carries, shifted or not, uses its own key; others borrow a spare,
        // and are skipped if none can be had.
        if (const auto location = keymap_.find(*symbol)) {
            tap(location->keycode, location->shifted);
        } else if (const auto spare = spareFor(unicodeKeySymbol(codePoint))) {
            tap(*spare, false);
        }
    }
    flush();
}

void XTestInputSink::releaseAll()
{
    // Last pressed goes up first: with Shift and then A held, A is released while Shift is still
    // down.
    for (auto it = pressedKeys_.rbegin(); it != pressedKeys_.rend(); ++it)
        fakeKey(it->keycode, false);
    for (auto it = pressedButtons_.rbegin(); it != pressedButtons_.rend(); ++it)
        fakeButton(*it, false);
    pressedKeys_.clear();
    pressedButtons_.clear();
    flush();
}

} // namespace quorvel::platform
