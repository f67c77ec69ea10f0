/*
 * Repackages an Annex B byte stream into length-prefixed form. splitAnnexB cuts the stream into
 * views, toLengthPrefixed sorts those by unit type and copies them, and configurationPayload
 * serialises parameter sets. The views point into the caller's buffer, which must outlive them.
 */
#include "desktop/annex_b.h"

namespace quorvel::desktop {

namespace {

constexpr std::uint8_t sequenceParameterSet = 7;
constexpr std::uint8_t pictureParameterSet = 8;
constexpr std::uint8_t accessUnitDelimiter = 9;

// Where the next 00 00 01 begins at or after `from`, or the end.
std::size_t findStartCode(std::span<const std::uint8_t> stream, std::size_t from)
{
    // Adding to i, rather than subtracting from the unsigned size, keeps streams under three bytes
    // from wrapping round.
    for (std::size_t i = from; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            return i;
    }
    return stream.size();
}

void appendBigEndian(transport::Bytes &out, std::uint64_t value, int bytes)
{
    // Most significant byte first: 5 in four bytes becomes 00 00 00 05.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

} // namespace

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream)
{
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t start = findStartCode(stream, 0);
    while (start < stream.size()) {
        const std::size_t begin = start + 3;
        const std::size_t next = findStartCode(stream, begin);
        // In 00 00 00 01 67 AA 00 00 00 01 68, begin is 4 and next is 7; trimming moves end to 6,
        // leaving 67 AA.
        std::size_t end = next;
        // The zero byte of a 4-byte start code, and any trailing zeros, belong to no unit.
        while (end > begin && stream[end - 1] == 0)
            --end;
        // Dropping empty units lets toLengthPrefixed read the first byte unchecked.
        if (end > begin)
            units.push_back(stream.subspan(begin, end - begin));
        start = next;
    }
    return units;
}

LengthPrefixedAccessUnit toLengthPrefixed(std::span<const std::uint8_t> annexB)
{
    LengthPrefixedAccessUnit unit;
    std::vector<transport::Bytes> pictureSets;
    for (const auto nal : splitAnnexB(annexB)) {
        // The low five bits hold the type: 0x67 gives 7.
        const std::uint8_t type = nal[0] & 0x1f;
        if (type == sequenceParameterSet)
            unit.parameterSets.emplace_back(nal.begin(), nal.end());
        else if (type == pictureParameterSet)
            pictureSets.emplace_back(nal.begin(), nal.end());
        else if (type != accessUnitDelimiter) {
            appendBigEndian(unit.frame, nal.size(), nalLengthSize);
            unit.frame.insert(unit.frame.end(), nal.begin(), nal.end());
        }
    }
    // Appended last, so the SPS units lead even when the stream interleaves the two kinds.
    for (auto &set : pictureSets)
        unit.parameterSets.push_back(std::move(set));
    return unit;
}

std::optional<transport::Bytes> configurationPayload(const std::vector<transport::Bytes> &parameterSets,
                                                     std::uint8_t lengthSize)
{
    transport::Bytes payload{lengthSize};
    for (const auto &set : parameterSets) {
        // A size of 65536 would be written as 0 in two bytes, so the whole payload is refused.
        if (set.size() > 0xffff)
            return std::nullopt;
        appendBigEndian(payload, set.size(), 2);
        payload.insert(payload.end(), set.begin(), set.end());
    }
    return payload;
}

} // namespace quorvel::desktop
