/*
 * Creates and removes virtual displays over one lazily opened X connection, which both entry
 * points share under a mutex. Creation checks the connection and the RandR extension, has the
 * screen enable a display, and keeps the resulting number in a heap handle. Destruction hands that
 * number back to disable the display, then frees the handle. A failed enable yields a typed
 * failure that failureText() words for the user.
 */
#include "gantry/virtual_display_bridge.h"

#include "gantry/randr_screen.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

struct QXVirtualDisplayHandle {
    std::uint32_t output = 0;
};

namespace quorvel::gantry {
namespace {

using namespace std::chrono_literals;

// The helper's one X connection, made on first use.
RandrScreen *sharedScreen()
{
    // Initialised once: a null from connect() is kept as well, so later calls return null without
    // trying to connect again.
    static const std::unique_ptr<RandrScreen> screen = RandrScreen::connect();
    return screen.get();
}

// Both functions change the one connection's state; a call from another thread waits for the
// call in progress.
std::mutex &bridgeMutex()
{
    static std::mutex mutex;
    return mutex;
}

void writeError(char *buffer, std::uint32_t size, const std::string &text)
{
    if (!buffer || size == 0)
        return;
    // The text goes in as an argument, so a percent sign in it is not read as a format. A size of
    // 8 keeps 7 bytes and the NUL.
    std::snprintf(buffer, size, "%s", text.c_str());
}

// The text with the error's code; a code of 0 is no code, and the text then says only what failed.
std::string withCode(const char *what, int code)
{
    return std::string(what) + (code != 0 ? "（错误 " + std::to_string(code) + "）" : std::string()) + "。";
}

} // namespace

std::string failureText(const RandrScreen::Failure &failure)
{
    using Step = RandrScreen::Failure::Step;
    switch (failure.step) {
    case Step::noMonitors:
        return "X 服务器没有空闲的显示输出 " + failure.outputName + "，也不支持无输出的 RandR 1.5 显示器，无法创建虚拟扩展屏。";
    case Step::cannotGrow: {
        const auto size = [](ScreenSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
        std::string text = "X 服务器没有空闲的显示输出 " + failure.outputName + "，屏幕帧缓冲区也无法扩大到 " +
                           size(failure.needed) + "（最大 " + size(failure.largest);
        if (failure.code != 0)
            text += "，错误 " + std::to_string(failure.code);
        return text + "），无法创建虚拟扩展屏。";
    }
    case Step::refused:
        return "X 服务器拒绝创建虚拟显示器。";
    case Step::notOnline:
        return "虚拟显示器未能在规定时间内上线。";
    case Step::begin: return withCode("无法开始显示器配置", failure.code);
    case Step::position: return withCode("无法定位虚拟显示器", failure.code);
    case Step::commit: return withCode("无法提交显示器配置", failure.code);
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new step is not handled.
    return "X 服务器拒绝创建虚拟显示器。";
}

RandrScreen *virtualDisplayScreen()
{
    return sharedScreen();
}

} // namespace quorvel::gantry

using quorvel::gantry::RandrScreen;

extern "C" QXVirtualDisplayHandle *QXVirtualDisplayCreate(const char *name, uint32_t serialNumber, uint32_t width,
                                                          uint32_t height, int32_t originX, int32_t originY,
                                                          double refreshRate, uint32_t *displayID, char *errorBuffer,
                                                          uint32_t errorBufferSize)
{
    using namespace quorvel::gantry;
    // Held throughout enable(), so a destroy on another thread waits until this creation has
    // finished.
    const std::lock_guard lock(bridgeMutex());
    // Cleared before the first early return, so that every failure path leaves 0.
    if (displayID)
        *displayID = 0;
    RandrScreen *screen = sharedScreen();
    if (!screen) {
        writeError(errorBuffer, errorBufferSize, "无法连接 X 服务器，不能创建虚拟扩展屏。");
        return nullptr;
    }
    if (!screen->hasRandr()) {
        writeError(errorBuffer, errorBufferSize, "当前 X 服务器不提供所需的 RandR 扩展。");
        return nullptr;
    }
    // Allocated before the display exists: running out of memory afterwards would leave a display
    // on with no handle to remove it. The nothrow form turns that failure into a null result for C
    // callers.
    auto *handle = new (std::nothrow) QXVirtualDisplayHandle;
    if (!handle) {
        writeError(errorBuffer, errorBufferSize, "内存不足，无法创建虚拟显示器。");
        return nullptr;
    }
    RandrScreen::DisplaySpec spec;
    // Keeps the low 16 bits, so serial 65537 gives model 1; spec.serial carries the full number.
    spec.model = std::uint16_t(serialNumber);
    spec.name = name ? name : "Tessaro 扩展屏";
    spec.serial = serialNumber;
    spec.width = width;
    spec.height = height;
    spec.refreshRate = refreshRate;
    spec.x = originX;
    spec.y = originY;
    const auto result = screen->enable(spec, 2000ms);
    if (const auto *failure = std::get_if<RandrScreen::Failure>(&result)) {
        delete handle;
        writeError(errorBuffer, errorBufferSize, quorvel::gantry::failureText(*failure));
        return nullptr;
    }
    handle->output = std::get<std::uint32_t>(result);
    if (displayID)
        *displayID = handle->output;
    return handle;
}

extern "C" void QXVirtualDisplayDestroy(QXVirtualDisplayHandle *handle)
{
    using namespace quorvel::gantry;
    if (!handle)
        return;
    {
        // The lock covers only the shared connection; the handle belongs to the caller and is
        // freed after the lock is released.
        const std::lock_guard lock(bridgeMutex());
        if (RandrScreen *screen = sharedScreen())
            screen->disable(handle->output);
    }
    delete handle;
}
