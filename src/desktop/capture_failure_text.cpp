/*
 * Chooses the Chinese message for a failed capture. failureText looks at the exception's dynamic
 * type and hands capture errors to captureFailureText, which switches on the kind and adds details
 * such as the display, an error number or the missing extensions where the message has room for
 * them.
 */
#include "desktop/capture_failure_text.h"

#include "desktop/desktop_service_failure_text.h"
#include "desktop/display_title.h"
#include "desktop/unsupported_desktop_text.h"

namespace quorvel::desktop {

std::string captureFailureText(const platform::CaptureError &error)
{
    using Kind = platform::CaptureError::Kind;
    const auto &detail = error.detail();
    switch (error.kind()) {
    case Kind::alreadyStarted: return "屏幕采集已经开始";
    case Kind::cannotStart: return "无法开始屏幕采集";
    case Kind::startTimedOut: return "屏幕采集启动超时";
    // displayTitle returns a std::string, which makes the + a concatenation; for the main display
    // the result is "找不到要采集的主显示器".
    case Kind::displayNotFound: return "找不到要采集的" + displayTitle(detail.display);
    case Kind::displayGone: return displayTitle(detail.display) + "已断开";
    case Kind::displayServerUnreachable: return "无法连接 X 服务器";
    case Kind::displayServerLost: return "与 X 服务器的连接已断开";
    case Kind::extensionsMissing: {
        // The separator is empty before the first name, so two extensions A and B read "A、B".
        std::string names;
        for (const auto &extension : detail.extensions)
            names += (names.empty() ? "" : "、") + extension;
        return "X 服务器缺少屏幕采集所需的扩展（" + names + "）";
    }
    case Kind::unsupportedPixelFormat: return "不支持的屏幕像素格式（色深 " + std::to_string(detail.number) + "）";
    case Kind::sharedMemoryUnavailable: return "无法分配屏幕采集的共享内存";
    case Kind::sharedMemoryRefused: return "X 服务器无法使用屏幕采集的共享内存";
    case Kind::grabFailed: return "无法抓取显示器画面（X 错误 " + std::to_string(detail.number) + "）";
    case Kind::stoppedFromDesktop: return "屏幕共享已在桌面上停止";
    case Kind::recordingRefused: return "无法开始屏幕录制：" + desktopServiceFailureText(detail.serviceFailure);
    case Kind::recordingWithoutPicture: return "屏幕录制没有给出画面";
    case Kind::pipeWireUnreachable: return "无法连接 PipeWire";
    case Kind::pipeWireNodeUnreachable: return "无法连接屏幕录制的 PipeWire 节点";
    case Kind::pipeWireStreamFailed: return "屏幕录制出错：PipeWire 停止了" + displayTitle(detail.display) + "的画面";
    case Kind::unsupportedDesktop: return unsupportedWaylandText;
    case Kind::described: return detail.description;
    }
    // Reached only by a value outside the cases above; it reads the same as cannotStart.
    return "无法开始屏幕采集";
}

std::string failureText(const std::exception &error)
{
    // The pointer form of the cast gives null for other exceptions instead of throwing, so they
    // fall through to what().
    if (const auto *capture = dynamic_cast<const platform::CaptureError *>(&error))
        return captureFailureText(*capture);
    return error.what();
}

} // namespace quorvel::desktop
