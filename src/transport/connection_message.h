#pragma once

#include "transport/json_coding.h"
#include "transport/peer_values.h"
#include "transport/remote_input_event.h"

#include <functional>
#include <variant>
#include <vector>

namespace quorvel::transport {

// The cases of the control channel's message; each struct is named after its case, which is
// also its JSON key.
namespace connection_message {
struct ClientHello {
    std::int64_t protocolVersion = 0;
    std::string deviceName;
    bool operator==(const ClientHello &) const = default;
};
struct PairingAccepted {
    std::string hostName;
    bool operator==(const PairingAccepted &) const = default;
};
struct PairingRejected {
    std::string reason;
    bool operator==(const PairingRejected &) const = default;
};
struct StartStreaming {
    bool operator==(const StartStreaming &) const = default;
};
struct StopStreaming {
    bool operator==(const StopStreaming &) const = default;
};
struct StreamingState {
    RemoteDesktopState state = RemoteDesktopState::idle;
    bool operator==(const StreamingState &) const = default;
};
struct ControlPermission {
    bool isGranted = false;
    bool operator==(const ControlPermission &) const = default;
};
struct ScreenCapturePermission {
    bool isGranted = false;
    bool operator==(const ScreenCapturePermission &) const = default;
};
struct ExtensionDisplayCommand {
    ExtensionDisplaySlot slot = ExtensionDisplaySlot::left;
    bool isEnabled = false;
    bool operator==(const ExtensionDisplayCommand &) const = default;
};
struct ExtensionDisplayStatus {
    std::vector<transport::ExtensionDisplayStatus> statuses;
    bool operator==(const ExtensionDisplayStatus &) const = default;
};
struct ShortcutApplications {
    std::vector<RemoteShortcutApplication> applications;
    bool operator==(const ShortcutApplications &) const = default;
};
struct LaunchShortcut {
    std::string id; // a shortcut's id
    RemoteInputTarget target = RemoteInputTarget::mainDisplay;
    bool operator==(const LaunchShortcut &) const = default;
};
struct ShortcutLaunchResult {
    transport::ShortcutLaunchResult result;
    bool operator==(const ShortcutLaunchResult &) const = default;
};
struct InputTargetChanged {
    RemoteInputTarget target = RemoteInputTarget::mainDisplay;
    bool operator==(const InputTargetChanged &) const = default;
};
struct Input {
    RemoteInputEvent event;
    bool operator==(const Input &) const = default;
};
struct Disconnect {
    bool operator==(const Disconnect &) const = default;
};
} // namespace connection_message

// Every request, reply and notification between the Mac and the headset that is not video.
using TessaroConnectionMessage =
    std::variant<connection_message::ClientHello, connection_message::PairingAccepted, connection_message::PairingRejected,
                 connection_message::StartStreaming, connection_message::StopStreaming, connection_message::StreamingState,
                 connection_message::ControlPermission, connection_message::ScreenCapturePermission,
                 connection_message::ExtensionDisplayCommand, connection_message::ExtensionDisplayStatus,
                 connection_message::ShortcutApplications, connection_message::LaunchShortcut,
                 connection_message::ShortcutLaunchResult, connection_message::InputTargetChanged,
                 connection_message::Input, connection_message::Disconnect>;

// The case names, which are the JSON keys, in the order of the variant.
inline constexpr std::array<std::string_view, 16> connectionMessageCaseNames{
    "clientHello",       "pairingAccepted",      "pairingRejected",         "startStreaming",
    "stopStreaming",     "streamingState",       "controlPermission",       "screenCapturePermission",
    "extensionDisplayCommand", "extensionDisplayStatus", "shortcutApplications", "launchShortcut",
    "shortcutLaunchResult",    "inputTargetChanged",     "input",                "disconnect"};
static_assert(connectionMessageCaseNames.size() == std::variant_size_v<TessaroConnectionMessage>);

// {"<case>": {<labelled values, "_0" for an unlabelled one>}}; absent optionals are left out and
// byte buffers are base64 strings. Unknown keys are ignored when decoding, at every level.
template <>
struct MessageCoding<TessaroConnectionMessage> {
    static nlohmann::json encode(const TessaroConnectionMessage &message); // throws EncodingError
    static TessaroConnectionMessage decode(const nlohmann::json &document); // throws DecodingError
};

} // namespace quorvel::transport

template <>
struct std::hash<quorvel::transport::TessaroConnectionMessage> {
    std::size_t operator()(const quorvel::transport::TessaroConnectionMessage &message) const noexcept;
};
