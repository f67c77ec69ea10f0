#pragma once

#include "platform/display_directory.h"
#include "platform/screen_capture_stream.h"
#include "platform/video_encoder.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// Displays as a test lists them; a read throws while `failure` is set.
struct ListedDisplays final : platform::DisplayDirectory {
    std::vector<platform::DisplayInfo> displays;
    std::optional<std::string> failure;
    int reads = 0;

    std::vector<platform::DisplayInfo> onlineDisplays() override
    {
        ++reads;
        if (failure)
            throw std::runtime_error(*failure);
        return displays;
    }
    std::optional<platform::DisplayInfo> mainDisplay() override
    {
        for (const auto &d : onlineDisplays())
            if (d.isMain)
                return d;
        return std::nullopt;
    }
    std::optional<platform::DisplayInfo> display(std::uint32_t id) override
    {
        for (const auto &d : onlineDisplays())
            if (d.id == id)
                return d;
        return std::nullopt;
    }
};

// A failure of the test's own words.
inline platform::CaptureError described(const std::string &text)
{
    return platform::CaptureError(platform::CaptureError::Kind::described, {.description = text});
}

// A stream whose start and stop end as the test says; frames and system stops are pushed in.
// Shared by the test and the handle the service holds, so it outlives the service's use.
struct ScriptedStream {
    platform::ScreenCaptureConfiguration configuration;
    platform::ScreenCaptureStream::FrameHandler onFrame;
    platform::ScreenCaptureStream::StopHandler onStop;
    std::optional<std::string> startFailure, stopFailure;
    bool holdStart = false; // the start stays pending until releaseStart()
    bool holdStop = false;  // the stop stays pending until it is set false
    bool started = false, stopped = false;
    bool closed = false; // by its owner, which went
    int stopCalls = 0;
    int frameRequests = 0;
    std::vector<bool> holds; // every setHeld(), in order

    QCoro::Task<> startCapture();
    QCoro::Task<> stopCapture();
    void releaseStart() { holdStart = false; }

    // From another thread, as the system would.
    void stopBySystem(const std::string &text)
    {
        std::thread([this, text] { onStop(described(text)); }).join();
    }
    void deliver(const platform::CapturedFrame &frame) { onFrame(frame); }
};

struct ScriptedStreamHandle final : platform::ScreenCaptureStream {
    std::shared_ptr<ScriptedStream> stream;
    explicit ScriptedStreamHandle(std::shared_ptr<ScriptedStream> stream) : stream(std::move(stream)) {}
    QCoro::Task<> startCapture() override { return stream->startCapture(); }
    QCoro::Task<> stopCapture() override { return stream->stopCapture(); }
    void requestFrame() override { ++stream->frameRequests; }
    void setHeld(bool held) override { stream->holds.push_back(held); }
    void close() override { stream->closed = true; }
};

struct ScriptedCaptureSystem final : platform::ScreenCaptureSystem {
    std::vector<std::shared_ptr<ScriptedStream>> streams;
    // Applied to the next stream made.
    std::optional<std::string> nextStartFailure, nextStopFailure;
    bool holdNextStart = false;

    std::unique_ptr<platform::ScreenCaptureStream>
    makeStream(const platform::ScreenCaptureConfiguration &configuration,
               platform::ScreenCaptureStream::FrameHandler onFrame,
               platform::ScreenCaptureStream::StopHandler onStop) override
    {
        auto stream = std::make_shared<ScriptedStream>();
        stream->configuration = configuration;
        stream->onFrame = std::move(onFrame);
        stream->onStop = std::move(onStop);
        stream->startFailure = std::exchange(nextStartFailure, std::nullopt);
        stream->stopFailure = std::exchange(nextStopFailure, std::nullopt);
        stream->holdStart = std::exchange(holdNextStart, false);
        streams.push_back(stream);
        return std::make_unique<ScriptedStreamHandle>(stream);
    }
};

// An encoder that hands out the pictures a test queued, one per frame.
struct ScriptedEncoder final : platform::VideoEncoder {
    std::vector<std::uint8_t> header;
    std::deque<platform::EncodedPicture> pictures;
    std::deque<int> statuses; // the result of each encode() call; 0 when empty
    int frames = 0;
    std::vector<bool> keyFramesAsked; // per encode() call
    platform::VideoEncoderSettings settings;
    std::vector<std::int64_t> bitRates; // every rate set after creation, in order

    const std::vector<std::uint8_t> &parameterSets() const override { return header; }
    std::string name() const override { return "scripted"; }
    int encode(const platform::CapturedFrame &, bool keyFrame, const Output &output) override
    {
        ++frames;
        keyFramesAsked.push_back(keyFrame);
        const int status = statuses.empty() ? 0 : statuses.front();
        if (!statuses.empty())
            statuses.pop_front();
        if (status != 0)
            return status;
        if (!pictures.empty()) {
            const platform::EncodedPicture picture = pictures.front();
            pictures.pop_front();
            output(picture);
        }
        return 0;
    }
    void setAverageBitRate(std::int64_t bitsPerSecond) override { bitRates.push_back(bitsPerSecond); }
};

// Annex B fixtures: a 25-byte SPS and a 4-byte PPS in the header, IDR and non-IDR slices.
inline std::vector<std::uint8_t> fixtureSps()
{
    std::vector<std::uint8_t> sps(25, 0x11);
    const std::uint8_t header[] = {0x67, 0x42, 0xc0, 0x1f};
    std::copy(std::begin(header), std::end(header), sps.begin());
    return sps;
}
inline std::vector<std::uint8_t> fixturePps() { return {0x68, 0xce, 0x3c, 0x80}; }
inline std::vector<std::uint8_t> withStartCode(const std::vector<std::uint8_t> &nal)
{
    std::vector<std::uint8_t> coded(4 + nal.size());
    coded[3] = 1;
    std::copy(nal.begin(), nal.end(), coded.begin() + 4);
    return coded;
}
inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline platform::EncodedPicture keyPicture() { return {withStartCode({0x65, 0x88, 0x84}), true}; }
inline platform::EncodedPicture deltaPicture() { return {withStartCode({0x41, 0x9a, 0x02}), false}; }

struct ScriptedEncoderFactory final : platform::VideoEncoderFactory {
    std::optional<platform::VideoEncoderSetupError> failure;
    std::vector<ScriptedEncoder *> encoders; // valid while their H264VideoEncoder lives
    // Every encoder made hands out a key frame and then this many delta frames.
    int deltaFrames = 3;

    std::unique_ptr<platform::VideoEncoder> makeEncoder(const platform::VideoEncoderSettings &settings) override
    {
        if (failure)
            throw *failure;
        auto encoder = std::make_unique<ScriptedEncoder>();
        encoder->settings = settings;
        encoder->header = concat({withStartCode(fixtureSps()), withStartCode(fixturePps())});
        encoder->pictures.push_back(keyPicture());
        for (int i = 0; i < deltaFrames; ++i)
            encoder->pictures.push_back(deltaPicture());
        encoders.push_back(encoder.get());
        return encoder;
    }
};

} // namespace quorvel::testing
