#include "input_contract.h"

#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "support/gnome_session.h"
#include "support/wait.h"
#include "support/wayland/wayland_client_process.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace {

using quorvel::testing::HeadlessGnomeSession;
using quorvel::testing::WaylandClientProcess;

struct ExportedInputSession : HeadlessGnomeSession {
    ExportedInputSession() { exportEnvironment(); }
};

constexpr quorvel::platform::KeySymbol shiftKey = 0xffe1, markerKey = 'z';
constexpr auto longWait = std::chrono::minutes(2); // a text of thousands of keys, one bus call each

// The recorder is the fullscreen test surface, the text field a GTK entry; both log what they
// receive on their standard output.
class GnomeInputSubject final : public quorvel::testing::InputSubject {
public:
    quorvel::platform::InputSink &sink() override { return sink_; }
    quorvel::platform::DisplayDirectory &displays() override { return displays_; }

    void openRecorder() override
    {
        surface_.emplace(QUORVEL_TEST_WAYLAND_SURFACE, gnome_.environment());
        expect(surface_->waitForLineStartingWith("ready") == "ready 1920 1080", "the surface did not start");
        // The session's devices appear as it starts, and the surface takes them a moment later (a
        // keyboard's focus comes with its modifiers); the pointer enters once it moves.
        sink_.movePointer({960, 540});
        expect(!surface_->waitForLineStartingWith("modifiers").empty(), "the surface got no keyboard");
        sink_.movePointer({900, 500});
        expect(!surface_->waitForLineStartingWith("enter").empty(), "the pointer did not enter the surface");
        sink_.key(shiftKey, true);
        sink_.key(shiftKey, false);
        expect(!surface_->waitForLine([](const std::string &l) { return l == "key 42 released Shift_L"; }).empty(),
               "the surface got no key");
        // While the compositor still zooms the surface in as it maps, the surface gets the
        // coordinates of its scaled picture: moved until it sees the pointer where it is.
        expect(quorvel::testing::eventually([&] {
                   sink_.movePointer({901, 500});
                   sink_.movePointer({900, 500});
                   return !surface_
                               ->waitForLine(
                                   [&, skip = surface_->lines().size(),
                                    index = std::size_t(0)](const std::string &l) mutable {
                                       double x = 0, y = 0;
                                       return index++ >= skip && std::sscanf(l.c_str(), "motion %lf %lf", &x, &y) == 2
                                              && std::abs(x - 900) < 0.05 && std::abs(y - 500) < 0.05;
                                   },
                                   std::chrono::milliseconds(500))
                               .empty();
               }),
               "the surface did not see the pointer where it is");
        logStart_ = pointerMark_ = surface_->lines().size();
    }

    std::vector<std::string> received() override
    {
        std::vector<std::string> log;
        for (const auto &line : linesUpToMarker()) {
            unsigned code = 0;
            char state[16] = {}, name[64] = {};
            if (std::sscanf(line.c_str(), "key %u %15s %63s", &code, state, name) == 3) {
                std::string key = name;
                if (key.size() == 1)
                    key[0] = char(std::tolower(key[0])); // the key's unshifted name
                log.push_back((std::string(state) == "pressed" ? "+" : "-") + key);
            } else if (double value = 0; std::sscanf(line.c_str(), "axis %15s %lf", state, &value) == 2 && value != 0) {
                // Wayland's axes grow downwards and to the right.
                const bool vertical = std::string(state) == "vertical";
                log.push_back(vertical ? (value < 0 ? "scroll up" : "scroll down")
                                       : (value < 0 ? "scroll left" : "scroll right"));
            } else if (std::sscanf(line.c_str(), "button %u %15s", &code, state) == 2 && (code == 272 || code == 273)) {
                log.push_back((std::string(state) == "pressed" ? "+" : "-")
                              + std::string(code == 272 ? "left" : "right"));
            }
        }
        return log;
    }

    // The compositor sends pointer motion with its next frame, keys at once, and motion it merged
    // shows where it passed: so the log is watched for the place, not for a marker.
    bool pointerComesTo(quorvel::platform::Rect area) override
    {
        const std::size_t from = pointerMark_;
        const bool came = !surface_
                               ->waitForLine(
                                   [&, index = std::size_t(0)](const std::string &line) mutable {
                                       double x = 0, y = 0;
                                       return index++ >= from
                                              && (std::sscanf(line.c_str(), "motion %lf %lf", &x, &y) == 2
                                                  || std::sscanf(line.c_str(), "enter %lf %lf", &x, &y) == 2)
                                              && area.contains({x, y});
                                   },
                                   quorvel::testing::generousWait)
                               .empty();
        if (!came) {
            std::cerr << "the surface saw the pointer:";
            for (std::size_t i = from; i < surface_->lines().size(); ++i)
                if (surface_->lines()[i].starts_with("motion") || surface_->lines()[i].starts_with("enter"))
                    std::cerr << " " << surface_->lines()[i].substr(surface_->lines()[i].find(' ') + 1) << ";";
            std::cerr << "\n";
        }
        pointerMark_ = surface_->lines().size();
        return came;
    }

    void openTextField() override
    {
        // A headless seat has a keyboard, and a window its focus, once the session has started.
        expect(session_.ensureStarted(), "the remote desktop session did not start");
        field_.emplace(QUORVEL_TEST_TEXT_FIELD, gnome_.environment());
        expect(!field_->waitForLineStartingWith("ready").empty(), "the text field did not start");
    }

    // No wait for the sink here: the clients' logs are read only while this thread waits for a
    // line, and a client whose log fills the pipe stalls until the compositor drops it.
    std::string textShown(const std::string &expected) override
    {
        if (!field_->waitForLine([&](const std::string &l) { return l == "text " + expected; }, longWait).empty())
            return expected;
        std::string shown;
        for (const auto &line : field_->lines())
            if (line.starts_with("text "))
                shown = line.substr(5);
        std::ifstream log(gnome_.logPath("mutter"));
        const std::string compositor{std::istreambuf_iterator<char>(log), {}};
        std::cerr << "the text field shows " << shown.size() << " bytes; its errors: " << field_->errors()
                  << "\nthe compositor's log ends: "
                  << compositor.substr(compositor.size() > 3000 ? compositor.size() - 3000 : 0) << "\n";
        return shown;
    }

private:
    static void expect(bool holds, const char *what)
    {
        if (!holds)
            throw std::runtime_error(what);
    }

    // The surface's lines since it opened, up to a tap of the marker key sent after everything
    // else; the surface handles the seat's events in the order the compositor sends them.
    std::vector<std::string> linesUpToMarker()
    {
        ++markers_;
        sink_.key(markerKey, true);
        sink_.key(markerKey, false);
        const int wanted = markers_;
        surface_->waitForLine(
            [&, seen = 0](const std::string &l) mutable {
                return l.starts_with("key 44 released") && ++seen == wanted;
            },
            longWait);
        std::vector<std::string> lines;
        int releases = 0;
        const auto &all = surface_->lines();
        for (std::size_t i = logStart_; i < all.size() && releases < wanted; ++i) {
            if (all[i].starts_with("key 44 ")) {
                releases += all[i].starts_with("key 44 released");
                continue;
            }
            lines.push_back(all[i]);
        }
        return lines;
    }

    ExportedInputSession gnome_;
    quorvel::platform::gnome::MutterBus bus_;
    quorvel::platform::gnome::MutterDisplayDirectory displays_{bus_};
    quorvel::platform::gnome::MutterRemoteDesktop session_{bus_, displays_};
    quorvel::platform::gnome::MutterInputSink sink_{session_};
    std::optional<WaylandClientProcess> surface_, field_;
    std::size_t logStart_ = 0;
    std::size_t pointerMark_ = 0;
    int markers_ = 0;
};

} // namespace

std::unique_ptr<quorvel::testing::InputSubject> quorvel::testing::makeInputSubject()
{
    return std::make_unique<GnomeInputSubject>();
}
