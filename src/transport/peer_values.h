#pragma once

// The small values that control messages carry and the desktop side uses throughout.

#include "network/bytes.h"
#include "transport/extension_display_slot.h"
#include "transport/raw_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::transport {

// The streaming state the Mac reports.
enum class RemoteDesktopState { idle, preparing, streaming, unavailable };

template <>
struct EnumNames<RemoteDesktopState> {
    static constexpr std::array<std::string_view, 4> names{"idle", "preparing", "streaming", "unavailable"};
};

// The display that remote input, and a launched application's window, go to.
enum class RemoteInputTarget { mainDisplay, leftExtension, rightExtension };

template <>
struct EnumNames<RemoteInputTarget> {
    static constexpr std::array<std::string_view, 3> names{"mainDisplay", "leftExtension", "rightExtension"};
};

constexpr std::optional<ExtensionDisplaySlot> extensionSlot(RemoteInputTarget target)
{
    switch (target) {
    case RemoteInputTarget::mainDisplay: return std::nullopt;
    case RemoteInputTarget::leftExtension: return ExtensionDisplaySlot::left;
    case RemoteInputTarget::rightExtension: return ExtensionDisplaySlot::right;
    }
    return std::nullopt;
}

template <>
inline std::optional<RemoteInputTarget> fromExtensionSlot<RemoteInputTarget>(ExtensionDisplaySlot slot)
{
    return slot == ExtensionDisplaySlot::left ? RemoteInputTarget::leftExtension : RemoteInputTarget::rightExtension;
}

constexpr std::string_view localizedChineseName(RemoteInputTarget target)
{
    switch (target) {
    case RemoteInputTarget::mainDisplay: return "电脑主屏";
    case RemoteInputTarget::leftExtension: return "左扩展屏";
    case RemoteInputTarget::rightExtension: return "右扩展屏";
    }
    return {};
}

enum class ExtensionDisplayAvailability { inactive, creating, active, closing, unavailable, failed };

template <>
struct EnumNames<ExtensionDisplayAvailability> {
    static constexpr std::array<std::string_view, 6> names{"inactive", "creating", "active", "closing", "unavailable", "failed"};
};

// The state of one extension display as reported to the headset; identified by its slot.
struct ExtensionDisplayStatus {
    ExtensionDisplaySlot slot = ExtensionDisplaySlot::left;
    ExtensionDisplayAvailability availability = ExtensionDisplayAvailability::inactive;
    std::optional<std::uint32_t> displayID; // the display's system identifier
    std::optional<std::string> message;     // an explanation to show

    ExtensionDisplaySlot id() const { return slot; }
    bool operator==(const ExtensionDisplayStatus &) const = default;
};

// A desktop application offered to the headset; identified by `id`.
struct RemoteShortcutApplication {
    std::string id;
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<Bytes> iconPNGData;

    bool operator==(const RemoteShortcutApplication &) const = default;
};

// The outcome of launching an offered application.
struct ShortcutLaunchResult {
    std::string shortcutID;
    bool isSuccess = false;
    std::string message;

    bool operator==(const ShortcutLaunchResult &) const = default;
};

} // namespace quorvel::transport
