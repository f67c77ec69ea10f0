/*
 * Pins the JSON form of remote input events in both directions. An event is an object with one
 * known case name as its key and that case's fields inside; decodeRemoteInputEvent turns it into a
 * RemoteInputEvent and encodeJson turns it back. The tests fix the enum names used on the wire,
 * the number ranges, which input is refused and with which kind of error, and that equal events
 * also hash alike.
 */
#include "transport/remote_input_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::transport {
namespace {

namespace event = remote_input_event;
using nlohmann::json;

// The text must be valid JSON: json::parse throws an exception of its own, which eventFailureOf
// does not catch as a DecodingError.
RemoteInputEvent decodeEvent(std::string_view text) { return decodeRemoteInputEvent(json::parse(text)); }

// Gives the failure's description, or the word "decoded" when nothing was thrown, so that one
// string tells a test both whether and why decoding failed.
std::string eventFailureOf(std::string_view text)
{
    try {
        decodeEvent(text);
    } catch (const DecodingError &error) {
        return error.description();
    }
    return "decoded";
}

TEST(RemoteKeyTest, RawValuesAreTheCaseNamesInDeclarationOrder)
{
    // The names table is in step with the enumerators' numeric values, so adding, removing or
    // moving a key shifts what follows it. The sampled positions catch that: return_ is 74, the
    // last of 75.
    EXPECT_EQ(EnumNames<RemoteKey>::names.size(), 75u);
    EXPECT_EQ(toRaw(RemoteKey::escape), "escape");
    EXPECT_EQ(static_cast<int>(RemoteKey::grave), 13);
    EXPECT_EQ(static_cast<int>(RemoteKey::capsLock), 40);
    EXPECT_EQ(static_cast<int>(RemoteKey::fn), 64);
    // delete and return are C++ keywords, so the enumerators carry an underscore that must not
    // reach the wire.
    EXPECT_EQ(toRaw(RemoteKey::delete_), "delete");
    EXPECT_EQ(toRaw(RemoteKey::return_), "return");
    EXPECT_EQ(static_cast<int>(RemoteKey::return_), 74);
    for (RemoteKey key : allCases<RemoteKey>())
        EXPECT_EQ(fromRaw<RemoteKey>(toRaw(key)), key);
}

TEST(RemoteKeyTest, RawValuesAreCaseSensitive)
{
    EXPECT_EQ(fromRaw<RemoteKey>("return"), RemoteKey::return_);
    EXPECT_EQ(fromRaw<RemoteKey>("function1"), RemoteKey::function1);
    // Near misses must give no value at all: other capitals, the C++ spelling with its underscore,
    // the empty string, a number past the last function key, and a leading space.
    for (std::string_view raw : {"Return", "RETURN", "return_", "delete_", "", "function13", " return"})
        EXPECT_EQ(fromRaw<RemoteKey>(raw), std::nullopt) << raw;
    EXPECT_EQ(fromRaw<RemoteModifier>("Shift"), std::nullopt);
    EXPECT_EQ(fromRaw<RemoteSystemKey>("playPause"), RemoteSystemKey::playPause);
    EXPECT_EQ(fromRaw<RemotePointerButton>("middle"), std::nullopt);
}

TEST(RemoteInputEventTest, DecodesEveryCase)
{
    // The largest 64-bit id has to arrive exactly. A detour through double would round it, since a
    // double holds whole numbers exactly only up to 2 to the 53rd.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const std::pair<std::string_view, RemoteInputEvent> cases[] = {
        {R"({"pointerGesture":{"id":18446744073709551615,"isActive":true}})", event::PointerGesture{max, true}},
        {R"({"pointerDelta":{"gestureID":3,"dx":-1.5,"dy":-2,"sequence":0}})", event::PointerDelta{3, -1.5, -2, 0}},
        {R"({"button":{"_0":"right","isDown":false}})", event::Button{RemotePointerButton::right, false}},
        {R"({"click":{"_0":"left","count":-9223372036854775808}})",
         event::Click{RemotePointerButton::left, std::numeric_limits<std::int64_t>::min()}},
        {R"({"scroll":{"dx":1.5,"dy":0}})", event::Scroll{1.5, 0}},
        {R"({"text":{"_0":"你好 ✓"}})", event::Text{"你好 ✓"}},
        {R"({"key":{"_0":"return","modifiers":[]}})", event::Key{RemoteKey::return_, {}}},
        {R"({"keyDown":{"_0":"a","modifiers":["shift","command","shift"]}})",
         event::KeyDown{RemoteKey::a, {RemoteModifier::shift, RemoteModifier::command}}},
        {R"({"keyUp":{"_0":"delete","modifiers":["function"]}})", event::KeyUp{RemoteKey::delete_, {RemoteModifier::function}}},
        {R"({"systemKey":{"_0":"volumeUp"}})", event::SystemKey{RemoteSystemKey::volumeUp}},
        // Keys that name no case are ignored, beside the case and inside it.
        {R"({"scroll":{"dx":1,"dy":2,"dz":3},"wheel":{}})", event::Scroll{1, 2}},
    };
    // Equality compares both the case and its fields. The keyDown row lists shift twice and still
    // equals a set of two modifiers.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(decodeEvent(text), expected) << text;
}

TEST(RemoteInputEventTest, RejectsMalformedEvents)
{
    const std::string oneKey(invalidNumberOfKeysDescription);
    struct Case {
        std::string_view text;
        // True where the object does not hold exactly one known case name: none, only unknown
        // ones, or two known ones. Failures of the outer type or inside the case must carry some
        // other description.
        bool isOneKeyFailure;
    };
    // Whole numbers are judged by how they are written as well as by value: 1e3 and 2.0 parse as
    // floating point and are refused for integer fields. The two long numbers are each one past
    // the largest value of their field, unsigned for id and signed for count. A bool does not
    // accept 1, and a missing modifiers list is not taken as empty.
    const Case cases[] = {
        {R"({})", true},
        {R"({"wheel":{"dx":1}})", true},
        {R"({"click":{"_0":"left","count":1},"scroll":{"dx":1,"dy":2}})", true},
        {R"({"Scroll":{"dx":1,"dy":2}})", true},
        {R"([])", false},
        {R"("scroll")", false},
        {R"({"scroll":null})", false},
        {R"({"scroll":[1,2]})", false},
        {R"({"scroll":{"dx":1}})", false},
        {R"({"scroll":{"dx":1,"dy":null}})", false},
        {R"({"scroll":{"dx":"1","dy":2}})", false},
        {R"({"key":{"_0":"return"}})", false},
        {R"({"key":{"_0":"Return","modifiers":[]}})", false},
        {R"({"key":{"_0":"enter","modifiers":[]}})", false},
        {R"({"key":{"_0":"a","modifiers":["Shift"]}})", false},
        {R"({"key":{"_0":"a","modifiers":"shift"}})", false},
        {R"({"key":{"_0":"a","modifiers":[null]}})", false},
        {R"({"pointerDelta":{"gestureID":1,"dx":1,"dy":1,"sequence":-1}})", false},
        {R"({"pointerDelta":{"gestureID":1.5,"dx":1,"dy":1,"sequence":1}})", false},
        {R"({"pointerDelta":{"gestureID":1e3,"dx":1,"dy":1,"sequence":1}})", false},
        {R"({"pointerGesture":{"id":18446744073709551616,"isActive":true}})", false},
        {R"({"pointerGesture":{"id":1,"isActive":1}})", false},
        {R"({"click":{"_0":"left","count":9223372036854775808}})", false},
        {R"({"click":{"_0":"left","count":2.0}})", false},
        {R"({"button":{"_0":"middle","isDown":true}})", false},
        {R"({"text":{"_0":7}})", false},
        {R"({"systemKey":{"_0":"eject"}})", false},
    };
    for (const Case &c : cases) {
        const std::string failure = eventFailureOf(c.text);
        EXPECT_NE(failure, "decoded") << c.text;
        // Checked both ways, so a malformed field reported as a wrong number of keys fails just as
        // the reverse does.
        EXPECT_EQ(failure == oneKey, c.isOneKeyFailure) << c.text << ": " << failure;
    }
}

TEST(RemoteInputEventTest, EncodesEveryValueUnderItsKey)
{
    EXPECT_EQ(encodeJson(event::Key{RemoteKey::return_, {}}), json::parse(R"({"key":{"_0":"return","modifiers":[]}})"));
    // The JSON library compares integers and floating-point numbers by value, so this does not fix
    // whether dy is written as 0 or 0.0.
    EXPECT_EQ(encodeJson(event::Scroll{1.5, 0}), json::parse(R"({"scroll":{"dx":1.5,"dy":0.0}})"));
    EXPECT_EQ(encodeJson(event::Click{RemotePointerButton::right, 2}), json::parse(R"({"click":{"_0":"right","count":2}})"));
    // JSON has no NaN or infinity, and the library would write them as null, which the decoder
    // refuses. The encoder therefore has to throw.
    EXPECT_THROW(encodeJson(event::Scroll{std::nan(""), 0}), EncodingError);
    EXPECT_THROW(encodeJson(event::PointerDelta{1, 0, std::numeric_limits<double>::infinity(), 1}), EncodingError);
}

TEST(RemoteInputEventTest, EveryCaseRoundTripsThroughText)
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const RemoteInputEvent events[] = {
        event::PointerGesture{max, false},
        event::PointerDelta{max, -0.1, 1e300, max},
        event::Button{RemotePointerButton::left, true},
        event::Click{RemotePointerButton::right, std::numeric_limits<std::int64_t>::max()},
        event::Scroll{-3.25, 7},
        event::Text{""},
        event::Text{"line\n\"quoted\"\t\u00e9\U0001F600"},
        event::Key{RemoteKey::return_, {}},
        event::KeyDown{RemoteKey::function12,
                       {RemoteModifier::function, RemoteModifier::shift, RemoteModifier::control, RemoteModifier::option,
                        RemoteModifier::command}},
        event::KeyUp{RemoteKey::rightArrow, {RemoteModifier::option}},
        event::SystemKey{RemoteSystemKey::brightnessDown},
    };
    for (const RemoteInputEvent &original : events) {
        // Going through dump and parse, rather than handing the json value over, also tests the
        // text: escapes in strings, and doubles such as -0.1 that must come back bit for bit under
        // exact equality.
        const RemoteInputEvent decoded = decodeEvent(encodeJson(original).dump());
        EXPECT_EQ(decoded, original) << encodeJson(original).dump();
        // Equal events must hash alike, or a hashed container would fail to find one that had been
        // decoded.
        EXPECT_EQ(std::hash<RemoteInputEvent>{}(decoded), std::hash<RemoteInputEvent>{}(original));
    }
}

TEST(RemoteInputEventTest, ModifierSetsCompareAsSets)
{
    // Neither order nor repetition counts: both sides are the set of shift and command.
    EXPECT_EQ(decodeEvent(R"({"key":{"_0":"c","modifiers":["command","shift"]}})"),
              decodeEvent(R"({"key":{"_0":"c","modifiers":["shift","command","command"]}})"));
    // The fields are the same here, so only the case, key against keyDown, can tell them apart.
    EXPECT_NE(decodeEvent(R"({"key":{"_0":"c","modifiers":["command"]}})"),
              decodeEvent(R"({"keyDown":{"_0":"c","modifiers":["command"]}})"));
}

} // namespace
} // namespace quorvel::transport
