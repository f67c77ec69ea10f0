#include "input_contract.h"

#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/xtest_input_sink.h"
#include "platform/x_input_recorder.h"
#include "support/x_server.h"

#include <algorithm>
#include <cctype>

namespace {

using quorvel::testing::XInputRecorder;
using Kind = XInputRecorder::Event::Kind;

// The recorder is the application: a window over the whole screen with the keyboard's focus,
// which also types what its keys make. The server has no text field of its own.
class X11InputSubject final : public quorvel::testing::InputSubject {
public:
    quorvel::platform::InputSink &sink() override { return sink_; }
    quorvel::platform::DisplayDirectory &displays() override { return displays_; }

    void openRecorder() override {}
    void openTextField() override {}

    std::vector<std::string> received() override
    {
        const auto events = everythingSent();
        std::vector<std::string> log = recorder_.keyLog();
        static const char *const wheel[] = {"scroll up", "scroll down", "scroll left", "scroll right"};
        for (const auto &e : events) {
            if ((e.kind == Kind::buttonPress || e.kind == Kind::buttonRelease) && (e.button == 1 || e.button == 3))
                log.push_back(std::string(e.kind == Kind::buttonPress ? "+" : "-")
                              + (e.button == 1 ? "left" : "right"));
            if (e.kind == Kind::buttonPress && e.button >= 4 && e.button <= 7) // a click of the wheel
                log.push_back(wheel[e.button - 4]);
        }
        return log;
    }

    bool pointerComesTo(quorvel::platform::Rect area) override
    {
        const auto events = everythingSent();
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->kind == Kind::motion && !isMarker(*e))
                return area.contains({double(e->x), double(e->y)});
        return false;
    }

    std::string textShown(const std::string &) override
    {
        everythingSent();
        return recorder_.typedText();
    }

private:
    // A pointer motion posted after everything else, to a place of its own each time: the server
    // handles one client's input in order, so all that came before it has arrived once it has.
    std::vector<XInputRecorder::Event> everythingSent()
    {
        ++markers_;
        sink_.movePointer({double(markerX + markers_), markerY});
        return recorder_.upToMarker(markerX + markers_, markerY);
    }
    static bool isMarker(const XInputRecorder::Event &e)
    {
        return e.y == markerY && e.x > markerX && e.x < markerX + 200;
    }
    static constexpr int markerX = 7, markerY = 9;

    quorvel::testing::XorgDummyServer server_;
    XInputRecorder recorder_{server_.display()};
    quorvel::platform::XTestInputSink sink_{server_.display()};
    quorvel::platform::RandrDisplayDirectory displays_{server_.display()};
    int markers_ = 0;
};

} // namespace

std::unique_ptr<quorvel::testing::InputSubject> quorvel::testing::makeInputSubject()
{
    return std::make_unique<X11InputSubject>();
}
