#include "transport/media_send_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quorvel::transport::Bytes;
using quorvel::transport::MediaSendQueue;

TEST(MediaSendQueue, SourceComesOnlyFromAVersion2Header)
{
    struct Case {
        std::string name;
        Bytes packet;
        MediaSendQueue::Source source;
    };
    const std::vector<Case> cases{
        {"version 2, right extension", {'Q', 'X', 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"version 2, exactly five bytes", {'Q', 'X', 2, 1, 1}, 1},
        {"version 2, four bytes", {'Q', 'X', 2, 1}, 0},
        {"version 1, whose fifth byte is part of the sequence", {'Q', 'X', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 7}, 0},
        {"no magic", {'Q', 'Y', 2, 2, 1, 0}, 0},
        {"empty", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaSendQueue::sourceOf(c.packet), c.source);
    }
}
