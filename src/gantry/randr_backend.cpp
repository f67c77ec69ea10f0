#include "gantry/randr_backend.h"

#include "gantry/randr_screen.h"

#include <thread>

namespace quorvel::gantry {

VirtualDisplayBackend::Clock::time_point RandrBackend::now()
{
    return Clock::now();
}

void RandrBackend::runFor(std::chrono::milliseconds slice)
{
    if (RandrScreen *screen = virtualDisplayScreen())
        screen->runFor(slice);
    else
        std::this_thread::sleep_for(slice);
}

bool RandrBackend::isOnline(std::uint32_t displayID)
{
    RandrScreen *screen = virtualDisplayScreen();
    return screen && screen->isOnline(displayID);
}

std::optional<std::vector<DisplayTag>> RandrBackend::onlineDisplayTags()
{
    RandrScreen *screen = virtualDisplayScreen();
    return screen ? screen->onlineDisplayTags() : std::vector<DisplayTag>{};
}

DisplayBounds RandrBackend::mainDisplayBounds()
{
    RandrScreen *screen = virtualDisplayScreen();
    return screen ? screen->mainDisplayBounds() : DisplayBounds{};
}

void RandrBackend::clearAbandonedDisplays()
{
    if (RandrScreen *screen = virtualDisplayScreen())
        screen->clearAbandoned();
}

QXVirtualDisplayHandle *RandrBackend::create(const DisplayRequest &request, std::uint32_t *displayID,
                                             char *errorBuffer, std::uint32_t errorBufferSize)
{
    return QXVirtualDisplayCreate(request.name, request.serialNumber, request.width, request.height, request.originX,
                                  request.originY, request.refreshRate, displayID, errorBuffer, errorBufferSize);
}

void RandrBackend::destroy(QXVirtualDisplayHandle *handle)
{
    QXVirtualDisplayDestroy(handle);
}

} // namespace quorvel::gantry
