/*
 * Checks the JSON form of the connection messages in both directions: which documents decode and
 * to what value, how the others fail, and what encoding writes. Most tests are tables whose rows
 * run through decode, which takes the same byte entry point as a whole control document, so syntax
 * and content are tested together. Failures are told apart by the description and coding path of
 * DecodingError. The last tests turn to the document itself, with broken bytes, nesting depth and
 * strict base64. The tests share constants and helpers but no changing state, so their order does
 * not matter.
 */
#include "transport/connection_message.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel::transport {
namespace {

namespace message = connection_message;
namespace event = remote_input_event;
using nlohmann::json;
using Coding = MessageCoding<TessaroConnectionMessage>;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

TessaroConnectionMessage decode(std::string_view text)
{
    return decodeControlMessage<TessaroConnectionMessage>(bytesOf(text));
}

// The failure's description, or "decoded".
std::string failureOf(std::string_view text)
{
    // Catches DecodingError alone. An exception of another type leaves the helper and fails the
    // test, so bad input cannot pass with the wrong kind of error.
    try {
        decode(text);
    } catch (const DecodingError &error) {
        return error.description();
    }
    return "decoded";
}

// The description used when an object that selects a case does not hold exactly one known key.
// Unknown keys do not count: {"startStreaming":{},"unknown":7} decodes.
const std::string oneKey(invalidNumberOfKeysDescription);

TEST(PeerValuesTest, RawValuesNamesAndSlots)
{
    // The order of the cases is checked too. The parentheses around the arrays keep the macro from
    // splitting its arguments at the commas in the braces.
    EXPECT_EQ(allCases<ExtensionDisplaySlot>(), (std::array{ExtensionDisplaySlot::left, ExtensionDisplaySlot::right}));
    EXPECT_EQ(allCases<RemoteInputTarget>(), (std::array{RemoteInputTarget::mainDisplay, RemoteInputTarget::leftExtension,
                                                         RemoteInputTarget::rightExtension}));
    EXPECT_EQ(toRaw(ExtensionDisplayAvailability::unavailable), "unavailable");
    EXPECT_EQ(fromRaw<RemoteDesktopState>("streaming"), RemoteDesktopState::streaming);
    // Raw names are matched by exact case, and an unknown name gives nullopt and not some default.
    EXPECT_EQ(fromRaw<RemoteDesktopState>("Streaming"), std::nullopt);
    EXPECT_EQ(fromRaw<RemoteInputTarget>("LeftExtension"), std::nullopt);
    EXPECT_EQ(fromRaw<ExtensionDisplaySlot>(""), std::nullopt);

    EXPECT_EQ(extensionSlot(RemoteInputTarget::mainDisplay), std::nullopt);
    // Goes from slot to target and back. The main display has no slot, so only the extension
    // targets take part.
    for (ExtensionDisplaySlot slot : allCases<ExtensionDisplaySlot>())
        EXPECT_EQ(extensionSlot(*fromExtensionSlot<RemoteInputTarget>(slot)), slot);

    EXPECT_EQ(localizedChineseName(RemoteInputTarget::mainDisplay), "电脑主屏");
    EXPECT_EQ(localizedChineseName(RemoteInputTarget::leftExtension), "左扩展屏");
    EXPECT_EQ(localizedChineseName(RemoteInputTarget::rightExtension), "右扩展屏");
    EXPECT_EQ(localizedChineseName(ExtensionDisplaySlot::left), "左扩展屏");
    EXPECT_EQ(localizedChineseName(ExtensionDisplaySlot::right), "右扩展屏");
}

TEST(TessaroConnectionMessageTest, DecodesDocuments)
{
    // Unknown keys are skipped at the top level and inside a payload, and null for an optional
    // field equals leaving it out. The numbers sit on the edges of their types: both ends of the
    // signed 64-bit range for protocolVersion and 4294967295, the largest unsigned 32-bit value,
    // for displayID. The icon text iVBORw== stands for the four bytes 89 50 4E 47.
    const std::pair<std::string_view, TessaroConnectionMessage> cases[] = {
        {R"({"startStreaming":{}})", message::StartStreaming{}},
        {R"({"startStreaming":{"x":1}})", message::StartStreaming{}},
        {R"({"startStreaming":{},"unknown":7})", message::StartStreaming{}},
        {R"({"disconnect":{"anything":[1,{"deep":null}]}})", message::Disconnect{}},
        {R"({"clientHello":{"protocolVersion":5,"deviceName":"Vision Pro","extra":true}})", message::ClientHello{5, "Vision Pro"}},
        {R"({"clientHello":{"protocolVersion":-9223372036854775808,"deviceName":""}})",
         message::ClientHello{std::numeric_limits<std::int64_t>::min(), ""}},
        {R"({"clientHello":{"protocolVersion":9223372036854775807,"deviceName":"x"}})",
         message::ClientHello{std::numeric_limits<std::int64_t>::max(), "x"}},
        {R"({"extensionDisplayCommand":{"slot":"right","isEnabled":true}})",
         message::ExtensionDisplayCommand{ExtensionDisplaySlot::right, true}},
        {R"({"launchShortcut":{"id":"org.example.App","target":"leftExtension"}})",
         message::LaunchShortcut{"org.example.App", RemoteInputTarget::leftExtension}},
        {R"({"extensionDisplayStatus":{"_0":[{"slot":"left","availability":"inactive","displayID":null,"message":null},
            {"slot":"right","availability":"active","displayID":4294967295,"message":"就绪","color":"blue"}]}})",
         message::ExtensionDisplayStatus{{{ExtensionDisplaySlot::left, ExtensionDisplayAvailability::inactive, {}, {}},
                                          {ExtensionDisplaySlot::right, ExtensionDisplayAvailability::active, 4294967295u, "就绪"}}}},
        {R"({"shortcutApplications":{"_0":[{"id":"a","name":"A","bundleIdentifier":null,"iconPNGData":"iVBORw=="}]}})",
         message::ShortcutApplications{{{"a", "A", {}, Bytes{0x89, 'P', 'N', 'G'}}}}},
        {R"({"input":{"_0":{"scroll":{"dx":1.5,"dy":0}}}})", message::Input{event::Scroll{1.5, 0}}},
        {R"({"inputTargetChanged":{"_0":"rightExtension"}})", message::InputTargetChanged{RemoteInputTarget::rightExtension}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(decode(text), expected) << text;
}

TEST(TessaroConnectionMessageTest, RejectsInvalidDocuments)
{
    // The flag separates a wrong choice of case, with none or two known keys, from errors in the
    // shape or the values of a document.
    struct Case {
        std::string_view text;
        bool isOneKeyFailure;
    };
    // Several rows lie one step outside a limit: 9223372036854775808 is one more than a signed
    // 64-bit integer holds, 4294967296 one more than an unsigned 32-bit one, and iVBORw= lacks one
    // padding sign. A shortcut result without its message fails, although the message of a display
    // status may be left out.
    const Case cases[] = {
        {R"({})", true},
        {R"({"hello":{}})", true},
        {R"({"StartStreaming":{}})", true},
        {R"({"startStreaming":{},"stopStreaming":{}})", true},
        {R"({"input":{"_0":{}}})", true},
        {R"({"input":{"_0":{"click":{"_0":"left","count":1},"scroll":{"dx":1,"dy":1}}}})", true},
        {R"([{"startStreaming":{}}])", false},
        {R"("startStreaming")", false},
        {R"({"startStreaming":true})", false},
        {R"({"startStreaming":null})", false},
        {R"({"startStreaming":[]})", false},
        {R"({"launchShortcut":{"id":"a","target":"LeftExtension"}})", false},
        {R"({"clientHello":{"protocolVersion":"5","deviceName":"x"}})", false},
        {R"({"clientHello":{"deviceName":"x"}})", false},
        {R"({"clientHello":{"protocolVersion":null,"deviceName":"x"}})", false},
        {R"({"clientHello":{"protocolVersion":9223372036854775808,"deviceName":"x"}})", false},
        {R"({"clientHello":{"protocolVersion":5.5,"deviceName":"x"}})", false},
        {R"({"clientHello":{"protocolVersion":5,"deviceName":["x"]}})", false},
        {R"({"streamingState":{"_0":"paused"}})", false},
        {R"({"controlPermission":{"isGranted":"true"}})", false},
        {R"({"extensionDisplayStatus":{"_0":{"slot":"left","availability":"active"}}})", false},
        {R"({"extensionDisplayStatus":{"_0":[{"slot":"left"}]}})", false},
        {R"({"extensionDisplayStatus":{"_0":[{"slot":"left","availability":"active","displayID":4294967296}]}})", false},
        {R"({"extensionDisplayStatus":{"_0":[{"slot":"left","availability":"active","displayID":-1}]}})", false},
        {R"({"extensionDisplayStatus":{"_0":[{"slot":"left","availability":"active","message":5}]}})", false},
        {R"({"shortcutApplications":{"_0":[{"id":"a"}]}})", false},
        {R"({"shortcutApplications":{"_0":[{"id":"a","name":"A","iconPNGData":[1,2]}]}})", false},
        {R"({"shortcutApplications":{"_0":[{"id":"a","name":"A","iconPNGData":"iVBORw="}]}})", false},
        {R"({"shortcutLaunchResult":{"_0":{"shortcutID":"a","isSuccess":true}}})", false},
        {R"({"input":{"_0":{"key":{"_0":"Return","modifiers":[]}}}})", false},
        {R"({"input":{}})", false},
    };
    for (const Case &c : cases) {
        const std::string failure = failureOf(c.text);
        EXPECT_NE(failure, "decoded") << c.text;
        // Compares in both directions, so a row also fails when it is refused with the one-key
        // description for what should be another reason.
        EXPECT_EQ(failure == oneKey, c.isOneKeyFailure) << c.text << ": " << failure;
    }
}

TEST(TessaroConnectionMessageTest, FailuresNameWhereTheyHappened)
{
    // Keys are joined by dots and array positions are given in brackets from zero, so the bad slot
    // of the second entry is at _0[1].slot. A missing field is reported at the object that lacks
    // it: without deviceName the path is clientHello. A failure at the top has an empty path.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", ""},
        {R"({"input":{"_0":{}}})", "input._0"},
        {R"({"extensionDisplayStatus":{"_0":[{"slot":"left","availability":"active"},{"slot":"up","availability":"active"}]}})",
         "extensionDisplayStatus._0[1].slot"},
        {R"({"clientHello":{"protocolVersion":5}})", "clientHello"},
    };
    for (const auto &[text, path] : cases) {
        try {
            decode(text);
            // Without this a document that decodes would pass unnoticed, since the check on the
            // path runs only in the handler.
            ADD_FAILURE() << "decoded " << text;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.codingPath(), path) << text;
        }
    }
}

TEST(TessaroConnectionMessageTest, WritesTheDocumentedForm)
{
    // Optional fields without a value are left out and not written as null, though decoding
    // accepts both. The icon bytes FF 00 10 split into the six-bit groups 63, 48, 0 and 16, which
    // base64 writes as /wAQ.
    const std::pair<TessaroConnectionMessage, std::string_view> cases[] = {
        {message::StartStreaming{}, R"({"startStreaming":{}})"},
        {message::StreamingState{RemoteDesktopState::streaming}, R"({"streamingState":{"_0":"streaming"}})"},
        {message::Input{event::Scroll{1.5, 0}}, R"({"input":{"_0":{"scroll":{"dx":1.5,"dy":0.0}}}})"},
        {message::ExtensionDisplayStatus{{{ExtensionDisplaySlot::left, ExtensionDisplayAvailability::inactive, {}, {}},
                                          {ExtensionDisplaySlot::right, ExtensionDisplayAvailability::active, 7u, "ok"}}},
         R"({"extensionDisplayStatus":{"_0":[{"slot":"left","availability":"inactive"},
             {"slot":"right","availability":"active","displayID":7,"message":"ok"}]}})"},
        {message::ShortcutApplications{{{"a", "A", {}, {}}, {"b", "B", "org.b", Bytes{0xFF, 0x00, 0x10}}}},
         R"({"shortcutApplications":{"_0":[{"id":"a","name":"A"},
             {"id":"b","name":"B","bundleIdentifier":"org.b","iconPNGData":"/wAQ"}]}})"},
        {message::ShortcutLaunchResult{{"a", false, "未找到应用"}},
         R"({"shortcutLaunchResult":{"_0":{"shortcutID":"a","isSuccess":false,"message":"未找到应用"}}})"},
        {message::LaunchShortcut{"a", RemoteInputTarget::rightExtension}, R"({"launchShortcut":{"id":"a","target":"rightExtension"}})"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(Coding::encode(value), json::parse(text)) << text;
}

TEST(TessaroConnectionMessageTest, EveryCaseRoundTripsThroughBytes)
{
    // The largest 64-bit value has no exact double, so a timestamp or id that passed through
    // floating point on its way would come back changed.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    Bytes icon(20'000);
    for (std::size_t i = 0; i < icon.size(); ++i)
        icon[i] = static_cast<std::uint8_t>(i * 31);
    // Empty values have to stay apart from absent ones: display ID 0, an empty message and an
    // empty icon must come back as present.
    const TessaroConnectionMessage messages[] = {
        message::ClientHello{5, "Apple Vision Pro \"客厅\""},
        message::PairingAccepted{"my-host"},
        message::PairingRejected{"协议版本不匹配"},
        message::StartStreaming{},
        message::StopStreaming{},
        message::StreamingState{RemoteDesktopState::unavailable},
        message::ControlPermission{true},
        message::ScreenCapturePermission{false},
        message::ExtensionDisplayCommand{ExtensionDisplaySlot::left, false},
        message::ExtensionDisplayStatus{},
        message::ExtensionDisplayStatus{{{ExtensionDisplaySlot::right, ExtensionDisplayAvailability::failed, 0u, ""}}},
        message::ShortcutApplications{{{"id", "名称", "bundle", icon}, {"e", "", {}, Bytes{}}}},
        message::LaunchShortcut{"id", RemoteInputTarget::mainDisplay},
        message::ShortcutLaunchResult{{"id", true, ""}},
        message::InputTargetChanged{RemoteInputTarget::leftExtension},
        message::Input{event::PointerGesture{max, true}},
        message::Input{event::PointerDelta{max, -0.5, 1e-300, max}},
        message::Input{event::KeyUp{RemoteKey::delete_, {RemoteModifier::control, RemoteModifier::shift}}},
        message::Disconnect{},
    };
    for (const TessaroConnectionMessage &original : messages) {
        const Bytes bytes = encodeControlMessage(original);
        const auto decoded = decodeControlMessage<TessaroConnectionMessage>(bytes);
        // Cut to 200 bytes because the icon of 20,000 bytes alone becomes 26,668 characters of
        // base64.
        EXPECT_EQ(decoded, original) << std::string(bytes.begin(), bytes.end()).substr(0, 200);
        // Equal messages must have equal hashes, or lookups in hashed containers would miss them.
        EXPECT_EQ(std::hash<TessaroConnectionMessage>{}(decoded), std::hash<TessaroConnectionMessage>{}(original));
    }
}

TEST(TessaroConnectionMessageTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters)
{
    // The byte FF cannot occur in UTF-8. Encoding neither throws nor passes it on but writes
    // U+FFFD, so the document stays readable to the peer, while the decoded text differs from the
    // original.
    const Bytes bytes = encodeControlMessage(TessaroConnectionMessage{message::PairingAccepted{"host\xff"}});
    EXPECT_EQ(decode(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size())),
              TessaroConnectionMessage{message::PairingAccepted{"host\uFFFD"}});
}

TEST(ControlDocumentTest, BadBytesAreDecodingFailures)
{
    // 100,000 open brackets must end in a DecodingError and not in an exhausted stack.
    const std::string deep(100'000, '[');
    // Covers cut-off and trailing input, syntax that JSON does not have, such as comments and
    // single quotes, and strings with a lone surrogate, broken UTF-8 or a raw control character.
    // The numbers 1e400 and -1e400 exceed the range of a double and fail the document even under a
    // key that would otherwise be ignored.
    const std::string_view cases[] = {
        "",
        " ",
        "{",
        R"({"startStreaming":{})",
        R"({"startStreaming":{}} {})",
        R"({"startStreaming":{}}x)",
        R"({'startStreaming':{}})",
        R"({"startStreaming":{},})",
        R"({"pairingAccepted":{"hostName":"\ud800"}})",
        "{\"pairingAccepted\":{\"hostName\":\"\xc3\x28\"}}",
        "{\"pairingAccepted\":{\"hostName\":\"a\x01b\"}}",
        R"({"controlPermission":{"isGranted":tru}})",
        R"({"x":1e400,"startStreaming":{}})",
        R"({"x":-1e400,"startStreaming":{}})",
        R"(/* comment */ {"startStreaming":{}})",
        deep,
    };
    for (std::string_view text : cases)
        EXPECT_THROW(decode(text), DecodingError) << text.substr(0, 60);
}

TEST(ControlDocumentTest, NestingIsLimited)
{
    // Puts depth arrays inside one object, so the document is depth + 1 levels deep: nested(2)
    // ends in "x":[[]]}. The key x is unknown to the message, which shows that ignored parts count
    // towards the limit too.
    auto nested = [](std::size_t depth) {
        return std::string(R"({"startStreaming":{},"x":)") + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The message object itself is one level.
    EXPECT_EQ(decode(nested(maxControlDocumentDepth - 1)), TessaroConnectionMessage{message::StartStreaming{}});
    // One array more than above makes maxControlDocumentDepth + 1 levels, the first depth that is
    // refused.
    EXPECT_THROW(decode(nested(maxControlDocumentDepth)), DecodingError);
}

TEST(ControlDocumentTest, ByteBuffersAreStrictBase64)
{
    // Wraps the text in the smallest document that carries an icon. The text goes into a JSON
    // string as it is, so escapes in it are resolved before base64 is read.
    auto icon = [](std::string_view base64) {
        const auto decoded = decode(std::string(R"({"shortcutApplications":{"_0":[{"id":"a","name":"A","iconPNGData":")") +
                                    std::string(base64) + R"("}]}})");
        return std::get<message::ShortcutApplications>(decoded).applications.at(0).iconPNGData.value();
    };
    EXPECT_EQ(icon(""), Bytes{});
    EXPECT_EQ(icon("AA=="), Bytes{0});
    EXPECT_EQ(icon("AAE="), (Bytes{0, 1}));
    EXPECT_EQ(icon("AAEC"), (Bytes{0, 1, 2}));
    // Uses the two signs that differ in the URL-safe alphabet; the same bytes written as -_-_ are
    // refused below.
    EXPECT_EQ(icon("+/+/"), (Bytes{0xFB, 0xFF, 0xBF}));
    // Besides wrong lengths and misplaced padding, unused bits must be zero. In AB== the B is
    // 000001: two bits complete the single byte and the remaining 0001 is left over, so the text
    // is refused, while AA== gives the byte 0. In AAF= the last two bits of the F are left over in
    // the same way. The row with \\n becomes a line feed once the JSON is parsed.
    for (std::string_view bad : {"A", "AA", "AA=", "AAA", "A===", "====", "AA=A", "=AAA", "AA==AAAA", "AB==", "AAF=",
                                 "AA\\nA", "AA A", "-_-_", "AA.="})
        EXPECT_THROW(icon(bad), DecodingError) << bad;
}

} // namespace
} // namespace quorvel::transport
