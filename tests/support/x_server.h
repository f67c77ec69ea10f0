#pragma once

#include "support/child_process.h"

#include <memory>
#include <string>

namespace quorvel::testing {

// A private Xorg server with the dummy driver (16 outputs, DUMMY0..DUMMY15, growable screen),
// optionally with openbox managing its windows. Started in the constructor, stopped by PID in
// the destructor. Needs root, as Xorg does.
class XorgDummyServer {
public:
    struct Options {
        bool windowManager = false;
    };
    explicit XorgDummyServer(Options options);
    XorgDummyServer() : XorgDummyServer(Options{}) {}
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer &) = delete;
    XorgDummyServer &operator=(const XorgDummyServer &) = delete;

    // ":N", for DISPLAY or xcb_connect.
    const std::string &display() const { return display_; }
    // Also sets DISPLAY in this process's environment, for code that reads it.
    void exportDisplay() const;

private:
    std::string display_;
    std::string stateDir_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
};

// A private Xvfb of one 1920x1080 screen: RandR 1.5, but a framebuffer that cannot grow.
// Started in the constructor, stopped by PID in the destructor.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // ":N", for DISPLAY or xcb_connect.
    const std::string &display() const { return display_; }

private:
    std::string display_;
    std::unique_ptr<ChildProcess> server_;
};

} // namespace quorvel::testing
