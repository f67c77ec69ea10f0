/*
 * Carries remote pointer, key, scroll and text events to the platform input sink, and follows
 * which display the pointer is on. apply() dispatches by event type; a gesture has to be opened
 * before its deltas count, and applyDelta() scales a step, keeps it on the permitted displays and
 * reports a target when it changed. cursorPosition_ is the position tracked during a gesture or
 * after selectInputTarget(), while placed_ remembers the last point set, for sinks that cannot
 * read the pointer back. Key presses are recorded with their modifiers until the matching release.
 */
#include "desktop/input_controller.h"

#include "desktop/remote_key_symbols.h"
#include "platform/virtual_display_tag.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvel::desktop {

using platform::DisplayInfo;
using platform::Point;
using platform::Rect;
using transport::RemoteInputTarget;
using transport::RemoteKey;
using transport::RemoteModifier;
using transport::RemoteModifiers;
using transport::RemotePointerButton;
namespace event = transport::remote_input_event;

namespace {

Q_LOGGING_CATEGORY(lcInput, "com.nimbel.tessaro.Input")

// The first `limit` code points of UTF-8 text; the whole text when it is no longer.
std::string_view leadingCharacters(std::string_view utf8, std::size_t limit)
{
    // Counts lead bytes and cuts in front of one, so no character is split. With limit 2 the four
    // bytes of "aéb" give "aé": at b two characters have been counted, and the cut falls at byte
    // 3.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        if ((static_cast<unsigned char>(utf8[at]) & 0xc0) == 0x80)
            continue;    // inside a character
        if (characters++ == limit) {
            qCInfo(lcInput, "Typing the first %zu characters of a %zu-byte text and dropping the rest", limit, utf8.size());
            return utf8.substr(0, at);
        }
    }
    return utf8;
}

// Pressed in this order, released in the reverse.
constexpr std::array<RemoteModifier, 5> modifierPressOrder{RemoteModifier::control, RemoteModifier::option,
                                                           RemoteModifier::shift, RemoteModifier::command,
                                                           RemoteModifier::function};

// The order matters in constrain(), where the first of two equally near displays wins, so the main
// display is preferred.
constexpr std::array<RemoteInputTarget, 3> targetOrder{RemoteInputTarget::mainDisplay, RemoteInputTarget::leftExtension,
                                                       RemoteInputTarget::rightExtension};

std::optional<DisplayInfo> displayFor(RemoteInputTarget target, const std::vector<DisplayInfo> &online)
{
    const auto found = std::find_if(online.begin(), online.end(), [&](const DisplayInfo &d) {
        switch (target) {
        case RemoteInputTarget::mainDisplay: return d.isMain;
        case RemoteInputTarget::leftExtension:
            return d.vendor == virtual_display_tag::vendor && d.model == virtual_display_tag::leftModel;
        case RemoteInputTarget::rightExtension:
            return d.vendor == virtual_display_tag::vendor && d.model == virtual_display_tag::rightModel;
        }
        return false;
    });
    return found == online.end() ? std::nullopt : std::optional(*found);
}

// Other monitors are left out, so constrain() pulls the pointer back from them.
std::vector<Rect> availableDisplayBounds(const std::vector<DisplayInfo> &online)
{
    std::vector<Rect> rects;
    for (RemoteInputTarget target : targetOrder)
        if (const auto display = displayFor(target, online))
            rects.push_back(display->bounds);
    return rects;
}

// A monitor that is neither extension, or a point on no display, counts as the main target.
RemoteInputTarget targetContaining(Point p, const std::vector<DisplayInfo> &online)
{
    for (const auto &display : online) {
        if (!display.bounds.contains(p))
            continue;
        if (display.vendor == virtual_display_tag::vendor && display.model == virtual_display_tag::leftModel)
            return RemoteInputTarget::leftExtension;
        if (display.vendor == virtual_display_tag::vendor && display.model == virtual_display_tag::rightModel)
            return RemoteInputTarget::rightExtension;
        return RemoteInputTarget::mainDisplay;
    }
    return RemoteInputTarget::mainDisplay;
}

platform::MouseButton mouseButton(RemotePointerButton button)
{
    return button == RemotePointerButton::left ? platform::MouseButton::left : platform::MouseButton::right;
}

// A peer's scroll distance as whole pixels: NaN scrolls nothing, and the bound keeps the
// negation and the conversion defined.
std::int32_t scrollPixels(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double bound = std::numeric_limits<std::int32_t>::max();
    // Cuts toward zero: 2.9 becomes 2 and -2.9 becomes -2, so less than a pixel scrolls nothing.
    return std::int32_t(std::trunc(std::clamp(value, -bound, bound)));
}

} // namespace

namespace pointer_rules {

// Slow movement is damped and fast movement sped up, with a small jump in the factor at length 2.
// Lengths 1, 5 and 16 give 0.85, 1.05625 and 1.4; from 28.8 on the factor stays at 1.8.
double gain(double dx, double dy)
{
    const double m = std::hypot(dx, dy);
    return m < 2 ? 0.85 : std::min(0.9 + m / 32, 1.8);
}

// NaN is replaced first, because clamp would let it through to the position. The limit acts on
// each axis by itself, so a very long diagonal step may change direction.
Point scaledDelta(double dx, double dy)
{
    dx = std::isnan(dx) ? 0 : dx;
    dy = std::isnan(dy) ? 0 : dy;
    const double g = gain(dx, dy);
    const double step = MacInputController::maximumPointerStep;
    return {std::clamp(dx * g, -step, step), std::clamp(dy * g, -step, step)};
}

// Leaves a point on one of the displays alone, which lets the pointer cross between neighbours,
// and otherwise moves it to the nearest display. For one display of 1920 by 1080 at the origin,
// (2000, 500) lies 80 to the right and ends at (1919, 500).
Point constrain(Point p, const std::vector<Rect> &rects)
{
    if (rects.empty())
        return p;
    if (std::any_of(rects.begin(), rects.end(), [&](const Rect &r) { return r.contains(p); }))
        return p;
    const Rect *nearest = nullptr;
    double nearestDistance = 0;
    for (const Rect &r : rects) {
        const double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
        const double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
        const double distance = dx * dx + dy * dy;
        if (!nearest || distance < nearestDistance) {
            nearest = &r;
            nearestDistance = distance;
        }
    }
    // The right and bottom edges belong to no display; stop on the last pixel inside instead,
    // so the pointer's display, and with it the input target, stays the one it was pushed on.
    const double lastX = std::max(nearest->minX(), nearest->maxX() - 1);
    // Where a side is shorter than one unit the minimum stands in, since clamp requires a lower
    // bound no greater than the upper.
    const double lastY = std::max(nearest->minY(), nearest->maxY() - 1);
    return {std::clamp(p.x, nearest->minX(), lastX), std::clamp(p.y, nearest->minY(), lastY)};
}

} // namespace pointer_rules

MacInputController::MacInputController(platform::InputSink &sink, platform::DisplayDirectory &displays,
                                       runtime::Clock &clock, std::function<bool()> inputAllowed, Options options)
    : sink_(sink), displays_(displays), clock_(clock), inputAllowed_(std::move(inputAllowed)), options_(options)
{
}

Point MacInputController::pointerLocation()
{
    // A sink that cannot read the pointer moves it relatively, so this serves only the
    // controller's own account (clamping, targets, clicks): where it last put the pointer.
    if (sink_.movesPointerRelatively())
        return placed_.value_or(Point{});
    return sink_.pointerLocation().value_or(Point{});
}

void MacInputController::placePointer(Point p)
{
    placed_ = p;
    if (!sink_.movesPointerRelatively())
        sink_.movePointer(p);
}

// The tracked position wins over a reading, so steps add up even if the desktop lags behind in
// reporting the pointer.
Point MacInputController::location()
{
    return cursorPosition_ ? *cursorPosition_ : pointerLocation();
}

// Returns a target when a pointer step has moved input to another display, and nothing in the
// other cases. inputAllowed_ is asked anew for each event.
std::optional<RemoteInputTarget> MacInputController::apply(const transport::RemoteInputEvent &input)
{
    if (!inputAllowed_())
        return std::nullopt;
    struct Visitor {
        MacInputController &self;
        std::optional<RemoteInputTarget> operator()(const event::PointerGesture &e)
        {
            // Starting resets the sequence to 0, so the gesture's first delta must carry a number
            // above 0, and takes the pointer's present place as origin. An end with another ID is
            // ignored, so a late one cannot stop a newer gesture.
            if (e.isActive) {
                self.activeGestureID_ = e.id;
                self.lastPointerSequence_ = 0;
                self.cursorPosition_ = self.pointerLocation();
            } else if (self.activeGestureID_ == e.id) {
                self.activeGestureID_.reset();
                self.cursorPosition_.reset();
            }
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::PointerDelta &e) { return self.applyDelta(e); }
        std::optional<RemoteInputTarget> operator()(const event::Button &e)
        {
            self.placePointer(self.location());
            self.sink_.button(mouseButton(e.button), e.isDown);
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::Click &e)
        {
            self.postClick(e.button, e.count);
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::Scroll &e)
        {
            // Wheel axes count up and left; the peer's deltas count down and right.
            self.sink_.scroll(-scrollPixels(e.dy), -scrollPixels(e.dx));
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::Text &e)
        {
            if (!e.text.empty())
                self.sink_.typeText(leadingCharacters(e.text, maximumTextCharacters));
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::Key &e)
        {
            self.postKeyTap(e.key, e.modifiers);
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::KeyDown &e)
        {
            self.postKeyDown(e.key, e.modifiers);
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::KeyUp &e)
        {
            self.postKeyUp(e.key, e.modifiers);
            return std::nullopt;
        }
        std::optional<RemoteInputTarget> operator()(const event::SystemKey &e)
        {
            const auto symbol = keySymbol(e.key);
            self.sink_.key(symbol, true);
            self.sink_.key(symbol, false);
            return std::nullopt;
        }
    };
    return std::visit(Visitor{*this}, input);
}

std::optional<RemoteInputTarget> MacInputController::applyDelta(const event::PointerDelta &delta)
{
    // After sequence 7, a repeated 7 or a late 6 is dropped, while 9 is taken without waiting for
    // 8.
    if (!activeGestureID_ || delta.gestureID != *activeGestureID_ || delta.sequence <= lastPointerSequence_)
        return std::nullopt;
    lastPointerSequence_ = delta.sequence;
    const Point start = location();
    const Point step = pointer_rules::scaledDelta(delta.dx, delta.dy);
    const auto online = displays_.onlineDisplays();
    // Deltas count points; a layout of physical pixels has more of its units to the point on a
    // scaled monitor, and the pointer must go as far on it as on any other.
    const auto startDisplay =
        std::find_if(online.begin(), online.end(), [&](const DisplayInfo &d) { return d.bounds.contains(start); });
    // At 2 units per point a step of 10 points moves 20 units; off all displays the factor is 1.
    const double units = startDisplay == online.end() ? 1 : startDisplay->unitsPerPoint;
    const Point p =
        pointer_rules::constrain({start.x + step.x * units, start.y + step.y * units}, availableDisplayBounds(online));
    cursorPosition_ = p;
    placed_ = p;
    // A relative step goes from where the pointer really is, in points: the compositor scales it
    // as it does its own pointer's.
    if (sink_.movesPointerRelatively())
        sink_.movePointerBy(step);
    else
        sink_.movePointer(p);
    const RemoteInputTarget target = targetContaining(p, online);
    if (target == inputTarget_)
        return std::nullopt;
    inputTarget_ = target;
    return target;
}

// Sends the presses still lacking for the wanted count. A click with the same button, close enough
// to the last in time and place, continues its run; otherwise a new run starts.
void MacInputController::postClick(RemotePointerButton button, std::int64_t requestedCount)
{
    const Point at = location();
    const auto now = clock_.now();
    const std::int64_t requested = std::min(requestedCount, maximumClickCount);
    std::int64_t count = std::max<std::int64_t>(requested, 1);
    // The press-release pairs that make the desktop see `count`: a continued run adds to the
    // clicks it has already seen.
    std::int64_t pairs = count;
    if (lastClick_ && lastClick_->button == button && now - lastClick_->time <= options_.doubleClickInterval
        && std::hypot(at.x - lastClick_->location.x, at.y - lastClick_->location.y) < clickRunRadius) {
        const std::int64_t next = lastClick_->count + 1;
        // A single click followed by a request for 2 gives count 2 and one pair, not two, because
        // the first click has been seen. A further single click has next at 3, so the count stays
        // 2 with one pair. A request for 3 after a count of 1, where the limit admits it, gives
        // two pairs.
        count = next < 3 ? std::max(next, requested) : std::max<std::int64_t>(requested, 2);
        pairs = count > lastClick_->count ? count - lastClick_->count : 1;
    }
    placePointer(at);
    for (std::int64_t i = 0; i < pairs; ++i) {
        sink_.button(mouseButton(button), true);
        sink_.button(mouseButton(button), false);
    }
    lastClick_ = Click{button, now, at, count};
}

void MacInputController::postKey(RemoteKey key, bool isDown)
{
    if (const auto symbol = keySymbol(key))
        sink_.key(*symbol, isDown);
}

void MacInputController::pressModifiers(const RemoteModifiers &modifiers)
{
    for (RemoteModifier modifier : modifierPressOrder)
        if (modifiers.contains(modifier))
            if (const auto symbol = keySymbol(modifier))
                sink_.key(*symbol, true);
}

void MacInputController::releaseModifiers(const RemoteModifiers &modifiers)
{
    for (auto it = modifierPressOrder.rbegin(); it != modifierPressOrder.rend(); ++it)
        if (modifiers.contains(*it))
            if (const auto symbol = keySymbol(*it))
                sink_.key(*symbol, false);
}

void MacInputController::postKeyTap(RemoteKey key, const RemoteModifiers &modifiers)
{
    pressModifiers(modifiers);
    postKey(key, true);
    postKey(key, false);
    releaseModifiers(modifiers);
}

void MacInputController::postKeyDown(RemoteKey key, const RemoteModifiers &modifiers)
{
    // A repeat for a key already held is dropped, or its modifiers would be pressed again without
    // a matching release.
    if (heldKeys_.contains(key))
        return;
    pressModifiers(modifiers);
    postKey(key, true);
    heldKeys_.emplace(key, modifiers);
}

void MacInputController::postKeyUp(RemoteKey key, const RemoteModifiers &eventModifiers)
{
    // The modifiers recorded at the press are released, not those of the event: pressed with shift
    // and released with none, the key still lets go of shift. The event's own serve when no press
    // was recorded.
    RemoteModifiers modifiers = eventModifiers;
    if (const auto held = heldKeys_.find(key); held != heldKeys_.end()) {
        modifiers = held->second;
        heldKeys_.erase(held);
    }
    postKey(key, false);
    releaseModifiers(modifiers);
}

void MacInputController::selectInputTarget(RemoteInputTarget target)
{
    inputTarget_ = target;
    // Ends the gesture, so deltas still under way for it cannot pull the pointer back; a new
    // gesture must be opened.
    activeGestureID_.reset();
    lastPointerSequence_ = 0;
    const auto online = displays_.onlineDisplays();
    auto display = displayFor(target, online);
    // An extension display that is offline falls back to the main one; with neither online the
    // pointer stays.
    if (!display)
        display = displayFor(RemoteInputTarget::mainDisplay, online);
    if (!display)
        return;
    cursorPosition_ = Point{display->bounds.midX(), display->bounds.midY()};
    placed_ = cursorPosition_;
    // Absolute even where deltas are relative: the target's centre is the point of the call.
    sink_.movePointer(*cursorPosition_);
}

// Forgets the held keys, so a later press of the same key is not taken for a repeat. It does not
// ask inputAllowed_, and it keeps the input target and the last click.
void MacInputController::releaseAll()
{
    heldKeys_.clear();
    activeGestureID_.reset();
    cursorPosition_.reset();
    sink_.releaseAll();
}

} // namespace quorvel::desktop
