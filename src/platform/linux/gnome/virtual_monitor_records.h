#pragma once

#include "platform/virtual_display_tag.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <string>

// The helper's records of the virtual monitors it holds on GNOME (virtual_display_tag.h has the
// format), read by the app's display directory and written by the helper. Header-only, since the
// helper links nothing of the app.
namespace quorvel::platform::gnome {

// $XDG_RUNTIME_DIR/quorvel; empty when the session has no runtime folder.
inline std::filesystem::path virtualMonitorRecordFolder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    return std::filesystem::path(runtime) / virtual_display_tag::gnomeRecordFolder;
}

inline bool processRuns(std::int64_t pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The slot's record, when there is one and the helper that wrote it still runs.
inline std::optional<virtual_display_tag::GnomeMonitorRecord> readVirtualMonitorRecord(std::uint16_t model)
{
    const auto folder = virtualMonitorRecordFolder();
    if (folder.empty())
        return std::nullopt;
    std::ifstream file(folder / virtual_display_tag::gnomeRecordFileName(model));
    if (!file)
        return std::nullopt;
    std::string text(512, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    auto record = virtual_display_tag::parseGnomeMonitorRecord(text);
    if (!record || !processRuns(record->helperPid))
        return std::nullopt;
    return record;
}

// The model of our virtual monitor with this connector and serial; absent for any other monitor.
inline std::optional<std::uint16_t> virtualMonitorModel(const std::string &connector, const std::string &serial)
{
    for (const auto model : {virtual_display_tag::leftModel, virtual_display_tag::rightModel}) {
        const auto record = readVirtualMonitorRecord(model);
        if (record && record->connector == connector && record->serial == serial)
            return model;
    }
    return std::nullopt;
}

// Replaces the slot's record whole (written beside it, then renamed), in a folder only the user
// can enter.
inline bool writeVirtualMonitorRecord(std::uint16_t model, const virtual_display_tag::GnomeMonitorRecord &record)
{
    const auto folder = virtualMonitorRecordFolder();
    if (folder.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    const auto path = folder / virtual_display_tag::gnomeRecordFileName(model);
    auto partial = path;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::trunc);
        file << virtual_display_tag::formatGnomeMonitorRecord(record);
        if (!file.flush())
            return false;
    }
    std::filesystem::rename(partial, path, error);
    return !error;
}

inline void removeVirtualMonitorRecord(std::uint16_t model)
{
    const auto folder = virtualMonitorRecordFolder();
    if (folder.empty())
        return;
    std::error_code error;
    std::filesystem::remove(folder / virtual_display_tag::gnomeRecordFileName(model), error);
}

} // namespace quorvel::platform::gnome
