/*
 * Checks readEdidTag and the text form of a GNOME monitor record against tables of good and
 * malformed input. The EDID cases build their bytes with edid(); the record case formats and
 * parses one record back, then feeds the parser texts it must refuse.
 */
#include "platform/virtual_display_tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using quorvel::virtual_display_tag::EdidTag;
using quorvel::virtual_display_tag::readEdidTag;

namespace {

std::vector<std::uint8_t> edid(std::uint8_t b8, std::uint8_t b9, std::uint8_t b10, std::uint8_t b11,
                               std::size_t size = 128)
{
    std::vector<std::uint8_t> bytes(size, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    // Copies no more of the header than the buffer holds, so a size below 8 writes nothing past
    // the end.
    std::copy(header, header + std::min<std::size_t>(8, size), bytes.begin());
    // At size 12 the indexes 8 to 11 just fit; at size 11 the tag stays unwritten and the reader
    // gets a good header with too few bytes.
    if (size >= 12) {
        bytes[8] = b8;
        bytes[9] = b9;
        bytes[10] = b10;
        bytes[11] = b11;
    }
    return bytes;
}

} // namespace

TEST(EdidTag, ReadsManufacturerBigEndianAndProductLittleEndian)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<EdidTag> expected;
    };
    auto badHeader = edid(0x51, 0x56, 1, 0);
    badHeader[0] = 0x01;
    // The bytes 0x10, 0xac read as 0x10ac, high byte first, while 0x34, 0x12 read as 0x1234, low
    // byte first.
    const Case cases[] = {
        {edid(0x51, 0x56, 0x01, 0x00), EdidTag{0x5156, 1}},
        {edid(0x51, 0x56, 0x02, 0x00), EdidTag{0x5156, 2}},
        {edid(0x10, 0xac, 0x34, 0x12), EdidTag{0x10ac, 0x1234}},
        {edid(0x51, 0x56, 0x01, 0x00, 12), EdidTag{0x5156, 1}},
        {edid(0x51, 0x56, 0x01, 0x00, 11), std::nullopt},
        {{}, std::nullopt},
        {badHeader, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readEdidTag(c.bytes), c.expected) << "EDID of " << c.bytes.size() << " bytes";
}

TEST(GnomeMonitorRecord, ReadsOnlyWellFormedRecordsBack)
{
    using quorvel::virtual_display_tag::GnomeMonitorRecord;
    using quorvel::virtual_display_tag::parseGnomeMonitorRecord;
    const GnomeMonitorRecord record{"Meta-1", "0x000001", 4242};
    EXPECT_EQ(parseGnomeMonitorRecord(quorvel::virtual_display_tag::formatGnomeMonitorRecord(record)), record);
    for (const char *text : {"", "Meta-1|0x000001", "|0x1|42", "Meta-1|0x1|", "Meta-1|0x1|0", "Meta-1|0x1|-3",
                             "Meta-1|0x1|42x", "Meta-1|0x1|42\n\n", "../x|0x1|42", "Meta-1|0x1|99999999999999999999"})
        EXPECT_FALSE(parseGnomeMonitorRecord(text)) << text;
    EXPECT_FALSE(parseGnomeMonitorRecord("Meta-1|" + std::string(300, 's') + "|42"));
}
