// The words the user reads for each way a capture fails, byte for byte as the backends wrote
// them before they reported kinds.
#include "desktop/capture_failure_text.h"
#include "platform/virtual_display_tag.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel::desktop {
namespace {

using platform::CaptureError;
using platform::DesktopServiceFailure;
using platform::DisplayInfo;
using Kind = CaptureError::Kind;

// The id is the same for each name, so the name alone makes the difference in the expected text.
DisplayInfo named(const std::string &name) { return DisplayInfo{.id = 7, .name = name}; }

// Carries the tag of the right extension display. Its name must not show up in the text: the tag
// wins, and the user reads the display's role instead of "Virtual-2".
DisplayInfo rightExtension()
{
    return DisplayInfo{
        .id = 9, .vendor = virtual_display_tag::vendor, .model = virtual_display_tag::rightModel, .name = "Virtual-2"};
}

TEST(CaptureFailureText, EachKindReadsAsTheUserAlwaysReadIt)
{
    struct Case {
        CaptureError error;
        std::string text;
    };
    // A display is worded by what is known of it: its role if it is tagged or the main one, else
    // its name in quotes, and nothing more if it has no name, as in the first displayNotFound
    // case. The number reads as a colour depth for one kind and as an X error code for another,
    // and the extension names are joined in the order given, so "DAMAGE" and "XFixes" become
    // "DAMAGE、XFixes".
    const Case cases[] = {
        {CaptureError(Kind::alreadyStarted), "屏幕采集已经开始"},
        {CaptureError(Kind::cannotStart), "无法开始屏幕采集"},
        {CaptureError(Kind::startTimedOut), "屏幕采集启动超时"},
        {CaptureError::ofDisplay(Kind::displayNotFound, {}), "找不到要采集的显示器"},
        {CaptureError::ofDisplay(Kind::displayNotFound, named("DUMMY5")), "找不到要采集的显示器“DUMMY5”"},
        {CaptureError::ofDisplay(Kind::displayGone, rightExtension()), "右扩展屏已断开"},
        {CaptureError::ofDisplay(Kind::displayGone, named("DUMMY1")), "显示器“DUMMY1”已断开"},
        {CaptureError::ofDisplay(Kind::displayGone, DisplayInfo{.id = 3, .isMain = true, .name = "eDP-1"}),
         "主显示器已断开"},
        {CaptureError(Kind::displayServerUnreachable), "无法连接 X 服务器"},
        {CaptureError(Kind::displayServerLost), "与 X 服务器的连接已断开"},
        {CaptureError(Kind::extensionsMissing, {.extensions = {"MIT-SHM", "RandR"}}),
         "X 服务器缺少屏幕采集所需的扩展（MIT-SHM、RandR）"},
        {CaptureError(Kind::extensionsMissing, {.extensions = {"DAMAGE", "XFixes"}}),
         "X 服务器缺少屏幕采集所需的扩展（DAMAGE、XFixes）"},
        {CaptureError(Kind::unsupportedPixelFormat, {.number = 16}), "不支持的屏幕像素格式（色深 16）"},
        {CaptureError(Kind::sharedMemoryUnavailable), "无法分配屏幕采集的共享内存"},
        {CaptureError(Kind::sharedMemoryRefused), "X 服务器无法使用屏幕采集的共享内存"},
        {CaptureError(Kind::grabFailed, {.number = 8}), "无法抓取显示器画面（X 错误 8）"},
        {CaptureError(Kind::stoppedFromDesktop), "屏幕共享已在桌面上停止"},
        {CaptureError(Kind::recordingRefused, {.serviceFailure = DesktopServiceFailure::accessDenied}),
         "无法开始屏幕录制：GNOME 桌面拒绝了请求"},
        {CaptureError(Kind::recordingRefused, {.serviceFailure = DesktopServiceFailure::other}),
         "无法开始屏幕录制：GNOME 桌面没有完成请求"},
        {CaptureError(Kind::recordingWithoutPicture), "屏幕录制没有给出画面"},
        {CaptureError(Kind::pipeWireUnreachable), "无法连接 PipeWire"},
        {CaptureError(Kind::pipeWireNodeUnreachable), "无法连接屏幕录制的 PipeWire 节点"},
        {CaptureError::ofDisplay(Kind::pipeWireStreamFailed, rightExtension()),
         "屏幕录制出错：PipeWire 停止了右扩展屏的画面"},
        {CaptureError(Kind::unsupportedDesktop),
         "当前 Wayland 桌面不支持屏幕采集和远程控制；请在 GNOME 桌面或 X11 会话中使用"},
    };
    for (const Case &c : cases) {
        // Names the failing case by the error's own what(), as the table has no names.
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(captureFailureText(c.error), c.text);
        // This is the entry for callers that hold just some exception; it has to recognise a
        // CaptureError and give the user's words rather than what().
        EXPECT_EQ(failureText(c.error), c.text) << "caught as any exception, it reads the same";
    }
}

// A start that fails in the encoder, not the capture, says so in the encoder's words.
TEST(CaptureFailureText, AnyOtherFailureKeepsItsOwnWords)
{
    // No CaptureError, so the message comes back whole, with the code in its brackets, and without
    // a prefix that would blame the capture.
    EXPECT_EQ(failureText(std::runtime_error("无法创建硬件 H.264 编码器（-12）")), "无法创建硬件 H.264 编码器（-12）");
}

} // namespace
} // namespace quorvel::desktop
