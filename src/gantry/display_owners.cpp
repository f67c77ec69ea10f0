/*
 * Keeps one 32-bit CARDINAL property per model on the root window, holding a process id, and
 * judges from it whether that process still runs. Claiming overwrites whatever was there;
 * isAbandoned and release both read the record back and put it through helperRunning, where 0
 * stands for no owner.
 */
#include "gantry/display_owners.h"

#include "platform/linux/x11/xcb_handle.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quorvel::gantry {
namespace {

// Whether `pid` is a running helper: alive, and (where /proc tells) named like this program.
bool helperRunning(std::uint32_t pid)
{
    if (pid == 0)
        return false;
    if (pid == std::uint32_t(getpid()))
        return true;
    // Only ESRCH proves the process gone; EPERM means it exists under another user, so the check
    // goes on.
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    // An id can be reused after its owner died, so a live process with another name does not
    // count. When comm cannot be read, the id is taken as running.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name))
        return name == "Gantry";
    return true;
}

} // namespace

xcb_atom_t DisplayOwners::recordAtom(std::uint16_t model)
{
    return platform::xcb::internAtom(connection_, "_QUORVEL_GANTRY_PID_" + std::to_string(model));
}

std::uint32_t DisplayOwners::recordedOwner(std::uint16_t model)
{
    platform::xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, recordAtom(model), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

void DisplayOwners::claim(std::uint16_t model)
{
    const std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, recordAtom(model), XCB_ATOM_CARDINAL, 32, 1, &pid);
}

bool DisplayOwners::isAbandoned(std::uint16_t model)
{
    return !helperRunning(recordedOwner(model));
}

void DisplayOwners::release(std::uint16_t model)
{
    const std::uint32_t owner = recordedOwner(model);
    if (owner == std::uint32_t(getpid()) || !helperRunning(owner))
        xcb_delete_property(connection_, root_, recordAtom(model));
}

} // namespace quorvel::gantry
