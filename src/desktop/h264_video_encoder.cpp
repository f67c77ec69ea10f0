/*
 * Drives a platform video encoder and repackages its output for the transport. encode() settles
 * whether a frame must be a key frame, applies a pending bit rate and submits the frame; the
 * session hands back Annex B pictures, which handleEncodedFrame() converts to length-prefixed
 * units and passes to the packet sink. Requests from other threads arrive through two atomics that
 * encode() empties at its next frame.
 */
#include "desktop/h264_video_encoder.h"

#include "desktop/annex_b.h"
#include "runtime/monotonic_clock.h"

#include <QLoggingCategory>

namespace quorvel::desktop {

namespace {
// Per-frame lines are debug, off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(encoderLog, "com.nimbel.tessaro.H264Encoder", QtInfoMsg)
constexpr std::uint64_t frameLogInterval = 120;
} // namespace

H264VideoEncoder::H264VideoEncoder(platform::VideoEncoderFactory &factory, int width, int height,
                                   transport::RemoteVideoSource source, PacketSink onPacket,
                                   const platform::StreamPolicy &policy)
    : keyFrameIntervalNanoseconds_(policy.keyFrameInterval().count())
    , source_(source)
    , onPacket_(std::move(onPacket))
{
    try {
        session_ = factory.makeEncoder(platform::VideoEncoderSettings::of(policy, width, height));
    } catch (const platform::VideoEncoderSetupError &error) {
        if (error.stage == platform::VideoEncoderSetupError::Stage::configuration)
            throw VideoEncoderError::configurationFailed(error.key, error.status);
        throw VideoEncoderError::creationFailed(error.status);
    }
    if (!session_)
        throw VideoEncoderError::creationFailed(0);
    headerParameterSets_ = toLengthPrefixed(session_->parameterSets()).parameterSets;
    qCInfo(encoderLog, "H.264 encoder (%s) ready at %dx%d", session_->name().c_str(), width, height);
}

void H264VideoEncoder::encode(const platform::CapturedFrame &frame)
{
    // The first frame is due at once. With an interval of 2 s and a key frame grabbed at 10 s, a
    // frame grabbed at 12 s is due and one at 11.9 s is not.
    const bool keyFrameDue = !lastKeyFrameNanoseconds_
                             || frame.grabTimeNanoseconds - *lastKeyFrameNanoseconds_ >= keyFrameIntervalNanoseconds_;
    // The exchange stands first so that it runs even when the interval is up; otherwise the
    // request would survive and force a second key frame.
    const bool keyFrame = keyFrameRequested_.exchange(false) || keyFrameDue;
    if (const std::int64_t bitRate = requestedBitRate_.exchange(0))
        session_->setAverageBitRate(bitRate);
    // The callback refers to frame, so it must run before the call returns. The time is noted when
    // a key frame really comes out, so an overdue one that was lost stays due.
    const int status = session_->encode(frame, keyFrame, [&](const platform::EncodedPicture &picture) {
        if (picture.keyFrame)
            lastKeyFrameNanoseconds_ = frame.grabTimeNanoseconds;
        handleEncodedFrame(picture);
    });
    if (status != 0)
        qCCritical(encoderLog, "H.264 frame submission failed: %d", status);
}

void H264VideoEncoder::handleEncodedFrame(const platform::EncodedPicture &picture)
{
    LengthPrefixedAccessUnit unit = toLengthPrefixed(picture.annexB);
    // A unit with no frame data uses up no sequence number.
    if (unit.frame.empty())
        return;
    ++sequence_;
    const auto captureTime = runtime::monotonicNanoseconds();
    if (picture.keyFrame) {
        // Sets repeated in the stream are the newest; otherwise those of the global header.
        const auto &sets = unit.parameterSets.empty() ? headerParameterSets_ : unit.parameterSets;
        if (sets.size() < 2 || sets.front().empty()) {
            qCCritical(encoderLog, "Unable to read H.264 parameter sets from key frame");
        } else if (auto payload = configurationPayload(sets, nalLengthSize)) {
            qCDebug(encoderLog, "Sending H.264 configuration packet at frame %llu", (unsigned long long)sequence_);
            onPacket_({transport::RemoteVideoPacket::Kind::h264Configuration, source_, sequence_, captureTime,
                       std::move(*payload)});
        }
    }
    // Read here because the next statement moves the frame away.
    const std::size_t frameBytes = unit.frame.size();
    onPacket_({transport::RemoteVideoPacket::Kind::h264Frame, source_, sequence_, captureTime, std::move(unit.frame)});
    if (sequence_ % frameLogInterval == 0)
        qCDebug(encoderLog, "Encoded and queued frame %llu, %zu bytes", (unsigned long long)sequence_, frameBytes);
}

} // namespace quorvel::desktop
