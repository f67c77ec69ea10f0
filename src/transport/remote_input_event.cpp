/*
 * Converts input events to and from JSON objects keyed by case name. Encoding takes the name from
 * the variant index and the body from a visitor; decoding finds the index by name and switches on
 * it to read the fields. The variant, the name table and the switch must therefore keep one order.
 * The hash is built on the encoder, so it follows the JSON form.
 */
#include "transport/remote_input_event.h"

#include "transport/json_reader.h"

namespace quorvel::transport {

namespace {

using nlohmann::json;
namespace event = remote_input_event;

// The set iterates in enumerator order, so equal sets give equal arrays: command inserted before
// shift is still written after it.
json modifiersJson(const RemoteModifiers &modifiers)
{
    json array = json::array();
    for (RemoteModifier modifier : modifiers)
        array.push_back(json_write::enumeration(modifier));
    return array;
}

// A modifier listed twice is inserted once, and an empty array gives an empty set.
RemoteModifiers readModifiers(const json &value, const JsonPath &path)
{
    RemoteModifiers modifiers;
    json_read::forEachElement(value, path, [&](const json &element, const JsonPath &at) {
        modifiers.insert(json_read::enumeration<RemoteModifier>(element, at));
    });
    return modifiers;
}

// One overload for each variant alternative; std::visit does not compile if an alternative has
// none. The field names here must match those read in decodeRemoteInputEvent().
struct InputEventBodyWriter {
    json operator()(const event::PointerGesture &e) const { return {{"id", e.id}, {"isActive", e.isActive}}; }
    json operator()(const event::PointerDelta &e) const
    {
        return {{"gestureID", e.gestureID},
                {"dx", json_write::number(e.dx)},
                {"dy", json_write::number(e.dy)},
                {"sequence", e.sequence}};
    }
    json operator()(const event::Button &e) const { return {{"_0", json_write::enumeration(e.button)}, {"isDown", e.isDown}}; }
    json operator()(const event::Click &e) const { return {{"_0", json_write::enumeration(e.button)}, {"count", e.count}}; }
    json operator()(const event::Scroll &e) const { return {{"dx", json_write::number(e.dx)}, {"dy", json_write::number(e.dy)}}; }
    json operator()(const event::Text &e) const { return {{"_0", e.text}}; }
    json operator()(const event::Key &e) const { return keyBody(e.key, e.modifiers); }
    json operator()(const event::KeyDown &e) const { return keyBody(e.key, e.modifiers); }
    json operator()(const event::KeyUp &e) const { return keyBody(e.key, e.modifiers); }
    json operator()(const event::SystemKey &e) const { return {{"_0", json_write::enumeration(e.key)}}; }

    // Key, KeyDown and KeyUp share this body, so only the outer case name tells them apart.
    static json keyBody(RemoteKey key, const RemoteModifiers &modifiers)
    {
        return {{"_0", json_write::enumeration(key)}, {"modifiers", modifiersJson(modifiers)}};
    }
};

// Fills the event by position, so KeyEvent must declare its key before its modifiers. Braced
// initialisers run left to right, so a bad key is reported before bad modifiers.
template <typename KeyEvent>
KeyEvent readKeyEvent(const json_read::ObjectReader &body)
{
    return KeyEvent{body.field("_0", json_read::enumeration<RemoteKey>), body.field("modifiers", readModifiers)};
}

} // namespace

json encodeJson(const RemoteInputEvent &event)
{
    return json_write::oneCase(remoteInputEventCaseNames[event.index()], std::visit(InputEventBodyWriter{}, event));
}

RemoteInputEvent decodeRemoteInputEvent(const json &value, const JsonPath &path)
{
    using namespace json_read;
    const auto [index, content] = selectCase(value, remoteInputEventCaseNames, path);
    // Extends the path with the case name, so the body's fields are read under that case.
    const JsonPath at(path, remoteInputEventCaseNames[index]);
    const ObjectReader body(*content, at);
    // The labels are positions in remoteInputEventCaseNames: "click" is 3 and "keyUp" is 8. The
    // default takes the last one, 9; a new case added to the table needs its own label, or it
    // would be read as a SystemKey.
    switch (index) {
    case 0: return event::PointerGesture{body.field("id", uint64), body.field("isActive", boolean)};
    case 1:
        return event::PointerDelta{body.field("gestureID", uint64), body.field("dx", number), body.field("dy", number),
                                   body.field("sequence", uint64)};
    case 2: return event::Button{body.field("_0", enumeration<RemotePointerButton>), body.field("isDown", boolean)};
    case 3: return event::Click{body.field("_0", enumeration<RemotePointerButton>), body.field("count", int64)};
    case 4: return event::Scroll{body.field("dx", number), body.field("dy", number)};
    case 5: return event::Text{body.field("_0", string)};
    case 6: return readKeyEvent<event::Key>(body);
    case 7: return readKeyEvent<event::KeyDown>(body);
    case 8: return readKeyEvent<event::KeyUp>(body);
    default: return event::SystemKey{body.field("_0", enumeration<RemoteSystemKey>)};
    }
}

} // namespace quorvel::transport

std::size_t std::hash<quorvel::transport::RemoteInputEvent>::operator()(
    const quorvel::transport::RemoteInputEvent &event) const noexcept
{
    // Equal events have equal JSON; an event that cannot be written still needs some hash.
    try {
        return std::hash<nlohmann::json>{}(quorvel::transport::encodeJson(event));
    } catch (const quorvel::transport::EncodingError &) {
        // The index keeps equal events on equal hashes: every Scroll with an infinite distance
        // hashes to 4. Such events collide, and operator== still tells them apart.
        return event.index();
    }
}
