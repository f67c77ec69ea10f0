/*
 * Defines the exception for a failed encoder setup, which carries the failure both as a variant to
 * inspect and as a text to show. The two factory functions build the matching alternative, and the
 * constructor derives the text from it once, so what() and value() describe the same failure.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace quorvel::desktop {

// Why an H.264 encoder could not be made; the status is the codec library's.
class VideoEncoderError : public std::runtime_error {
public:
    struct CreationFailed {
        std::int32_t status = 0;
        bool operator==(const CreationFailed &) const = default;
    };
    struct ConfigurationFailed {
        std::string propertyKey;
        std::int32_t status = 0;
        bool operator==(const ConfigurationFailed &) const = default;
    };
    using Case = std::variant<CreationFailed, ConfigurationFailed>;

    // The base class is initialised before value_, so describe reads the value before it is moved
    // from.
    explicit VideoEncoderError(Case value) : std::runtime_error(describe(value)), value_(std::move(value)) {}
    static VideoEncoderError creationFailed(std::int32_t status) { return VideoEncoderError(CreationFailed{status}); }
    static VideoEncoderError configurationFailed(std::string key, std::int32_t status)
    {
        return VideoEncoderError(ConfigurationFailed{std::move(key), status});
    }

    const Case &value() const { return value_; }
    std::string description() const { return what(); }

private:
    // Static because it runs while the base is still being built. A status of -5 from
    // creationFailed ends the text with “（-5）”.
    static std::string describe(const Case &value)
    {
        if (const auto *creation = std::get_if<CreationFailed>(&value))
            return "无法创建硬件 H.264 编码器（" + std::to_string(creation->status) + "）";
        // Relies on there being just two alternatives; with a third one, std::get would throw
        // here.
        const auto &configuration = std::get<ConfigurationFailed>(value);
        return "无法配置视频编码器 " + configuration.propertyKey + "（" + std::to_string(configuration.status) + "）";
    }
    Case value_;
};

} // namespace quorvel::desktop
