/*
 * Translates connection messages to JSON and back, and hashes them through that JSON. Encoding
 * pairs the name of the message's case with a body built by MessageBodyWriter; decoding looks the
 * name up, then reads the body with the matching branch. The place of a type in the variant serves
 * as its index in the case-name table, so the two must keep the same order. A case's single
 * unnamed value is filed under "_0", and writer and reader of a case must agree on each key.
 */
#include "transport/connection_message.h"

#include "transport/json_reader.h"

namespace quorvel::transport {

namespace {

using nlohmann::json;
namespace message = connection_message;

// Optional members without a value are left out rather than written as null; readStatus() reads
// the same two as optional fields.
json statusJson(const ExtensionDisplayStatus &status)
{
    json object{{"slot", json_write::enumeration(status.slot)}, {"availability", json_write::enumeration(status.availability)}};
    if (status.displayID)
        object["displayID"] = *status.displayID;
    if (status.message)
        object["message"] = *status.message;
    return object;
}

json applicationJson(const RemoteShortcutApplication &application)
{
    json object{{"id", application.id}, {"name", application.name}};
    if (application.bundleIdentifier)
        object["bundleIdentifier"] = *application.bundleIdentifier;
    // Binary data has no JSON form of its own, so the icon travels as base64 text and
    // readApplication() turns it back into bytes.
    if (application.iconPNGData)
        object["iconPNGData"] = json_write::base64(*application.iconPNGData);
    return object;
}

// The case number of a message type: its place in the variant, and in the case-name table.
template <typename Case, typename Variant = TessaroConnectionMessage, std::size_t index = 0>
constexpr std::size_t caseOf()
{
    // Walks the variant at compile time: for the third alternative, indices 0 and 1 do not match
    // and 2 is returned. A type that is not in the variant runs past its end and fails to compile,
    // so a wrong case number cannot come out of it.
    if constexpr (std::is_same_v<std::variant_alternative_t<index, Variant>, Case>)
        return index;
    else
        return caseOf<Case, Variant, index + 1>();
}

template <typename T, typename Write>
json arrayJson(const std::vector<T> &values, Write write)
{
    // Started as an array explicitly, because a default-made json value is null and an empty list
    // has to be written as [].
    json array = json::array();
    for (const T &value : values)
        array.push_back(write(value));
    return array;
}

// Has one overload for each case, and std::visit does not compile if one is missing, so a new
// message type cannot be forgotten here. The keys, however, are matched with those in decode()
// only by hand.
struct MessageBodyWriter {
    json operator()(const message::ClientHello &m) const
    {
        return {{"protocolVersion", m.protocolVersion}, {"deviceName", m.deviceName}};
    }
    // The doubled braces matter: a list of name-value pairs becomes an object, {"hostName": ...},
    // while single braces would give an array of two strings.
    json operator()(const message::PairingAccepted &m) const { return {{"hostName", m.hostName}}; }
    json operator()(const message::PairingRejected &m) const { return {{"reason", m.reason}}; }
    // An empty object rather than null, since decode() requires an object as the body even of a
    // case without values.
    json operator()(const message::StartStreaming &) const { return json::object(); }
    json operator()(const message::StopStreaming &) const { return json::object(); }
    json operator()(const message::StreamingState &m) const { return {{"_0", json_write::enumeration(m.state)}}; }
    json operator()(const message::ControlPermission &m) const { return {{"isGranted", m.isGranted}}; }
    json operator()(const message::ScreenCapturePermission &m) const { return {{"isGranted", m.isGranted}}; }
    json operator()(const message::ExtensionDisplayCommand &m) const
    {
        return {{"slot", json_write::enumeration(m.slot)}, {"isEnabled", m.isEnabled}};
    }
    json operator()(const message::ExtensionDisplayStatus &m) const { return {{"_0", arrayJson(m.statuses, statusJson)}}; }
    json operator()(const message::ShortcutApplications &m) const
    {
        return {{"_0", arrayJson(m.applications, applicationJson)}};
    }
    json operator()(const message::LaunchShortcut &m) const
    {
        return {{"id", m.id}, {"target", json_write::enumeration(m.target)}};
    }
    json operator()(const message::ShortcutLaunchResult &m) const
    {
        // The result is nested one level deeper than the values of other cases: "_0" holds an
        // object with three members, which readLaunchResult() opens with a reader of its own.
        return {{"_0", {{"shortcutID", m.result.shortcutID}, {"isSuccess", m.result.isSuccess}, {"message", m.result.message}}}};
    }
    json operator()(const message::InputTargetChanged &m) const { return {{"_0", json_write::enumeration(m.target)}}; }
    // The event has its own JSON form, made by encodeJson() and read back by
    // decodeRemoteInputEvent(), so a change to one needs the other.
    json operator()(const message::Input &m) const { return {{"_0", encodeJson(m.event)}}; }
    json operator()(const message::Disconnect &) const { return json::object(); }
};

ExtensionDisplayStatus readStatus(const json &value, const JsonPath &path)
{
    using namespace json_read;
    const ObjectReader object(value, path);
    // The values fill the struct by position, so their order must follow its declaration, not
    // merely the names of the fields.
    return ExtensionDisplayStatus{object.field("slot", enumeration<ExtensionDisplaySlot>),
                                  object.field("availability", enumeration<ExtensionDisplayAvailability>),
                                  object.optionalField("displayID", uint32), object.optionalField("message", string)};
}

RemoteShortcutApplication readApplication(const json &value, const JsonPath &path)
{
    using namespace json_read;
    const ObjectReader object(value, path);
    // The id and the name are both read as strings, so swapping them would still compile and mix
    // them up silently.
    return RemoteShortcutApplication{object.field("id", string), object.field("name", string),
                                     object.optionalField("bundleIdentifier", string),
                                     object.optionalField("iconPNGData", base64)};
}

ShortcutLaunchResult readLaunchResult(const json &value, const JsonPath &path)
{
    using namespace json_read;
    const ObjectReader object(value, path);
    return ShortcutLaunchResult{object.field("shortcutID", string), object.field("isSuccess", boolean),
                                object.field("message", string)};
}

// Turns a reader for one element into a reader for a list with the same two parameters, so that
// field() can take it like the readers for plain values. The element reader is captured by copy
// because the returned function outlives this call.
template <typename Read>
auto readArray(Read read)
{
    return [read](const json &value, const JsonPath &path) {
        std::vector<decltype(read(value, path))> values;
        // Each element is read with a path of its own, not with that of the whole array.
        json_read::forEachElement(value, path, [&](const json &element, const JsonPath &at) {
            values.push_back(read(element, at));
        });
        return values;
    };
}

} // namespace

json MessageCoding<TessaroConnectionMessage>::encode(const TessaroConnectionMessage &message)
{
    // The name is looked up by the variant's index, so reordering the variant without the table
    // would send messages under another case's name.
    return json_write::oneCase(connectionMessageCaseNames[message.index()], std::visit(MessageBodyWriter{}, message));
}

TessaroConnectionMessage MessageCoding<TessaroConnectionMessage>::decode(const json &document)
{
    using namespace json_read;
    const JsonPath root;
    // The content is a pointer to the case's body, and the index counts in the table: a document
    // naming the third entry gives 2.
    const auto [index, content] = selectCase(document, connectionMessageCaseNames, root);
    const JsonPath at(root, connectionMessageCaseNames[index]);
    // The cases without values read nothing from their object, but it must be one.
    const ObjectReader body(*content, at);
    // The labels are computed from the variant, so they move along when it is reordered. They meet
    // the right name only while the table has the same order.
    switch (index) {
    case caseOf<message::ClientHello>(): return message::ClientHello{body.field("protocolVersion", int64), body.field("deviceName", string)};
    case caseOf<message::PairingAccepted>(): return message::PairingAccepted{body.field("hostName", string)};
    case caseOf<message::PairingRejected>(): return message::PairingRejected{body.field("reason", string)};
    case caseOf<message::StartStreaming>(): return message::StartStreaming{};
    case caseOf<message::StopStreaming>(): return message::StopStreaming{};
    case caseOf<message::StreamingState>(): return message::StreamingState{body.field("_0", enumeration<RemoteDesktopState>)};
    case caseOf<message::ControlPermission>(): return message::ControlPermission{body.field("isGranted", boolean)};
    case caseOf<message::ScreenCapturePermission>(): return message::ScreenCapturePermission{body.field("isGranted", boolean)};
    case caseOf<message::ExtensionDisplayCommand>():
        return message::ExtensionDisplayCommand{body.field("slot", enumeration<ExtensionDisplaySlot>),
                                                body.field("isEnabled", boolean)};
    case caseOf<message::ExtensionDisplayStatus>(): return message::ExtensionDisplayStatus{body.field("_0", readArray(readStatus))};
    case caseOf<message::ShortcutApplications>(): return message::ShortcutApplications{body.field("_0", readArray(readApplication))};
    case caseOf<message::LaunchShortcut>(): return message::LaunchShortcut{body.field("id", string), body.field("target", enumeration<RemoteInputTarget>)};
    case caseOf<message::ShortcutLaunchResult>(): return message::ShortcutLaunchResult{body.field("_0", readLaunchResult)};
    case caseOf<message::InputTargetChanged>(): return message::InputTargetChanged{body.field("_0", enumeration<RemoteInputTarget>)};
    case caseOf<message::Input>(): return message::Input{body.field("_0", decodeRemoteInputEvent)};
    case caseOf<message::Disconnect>(): return message::Disconnect{};
    }
    // selectCase returns only indices of the case-name table.
    throw DecodingError("unknown message case");
}

} // namespace quorvel::transport

// Has to agree with equality: two equal messages must give the same hash, or lookups in hashed
// containers would miss entries.
std::size_t std::hash<quorvel::transport::TessaroConnectionMessage>::operator()(
    const quorvel::transport::TessaroConnectionMessage &message) const noexcept
{
    // Equal messages have equal JSON; a message that cannot be written still needs some hash.
    try {
        return std::hash<nlohmann::json>{}(quorvel::transport::MessageCoding<quorvel::transport::TessaroConnectionMessage>::encode(message));
    } catch (const quorvel::transport::EncodingError &) {
        // The operator is noexcept, so the failure becomes a value here. Unwritable messages of
        // one case then share a hash, which costs only collisions, as equality still tells them
        // apart.
        return message.index();
    }
}
