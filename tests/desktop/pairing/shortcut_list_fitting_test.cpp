// The configured-application list squeezed into one control frame by its icons.
#include "desktop/shortcut_list_fitting.h"

#include "transport/connection_message.h"
#include "transport/control_framing.h"
#include "transport/json_coding.h"

#include "support/noise_image.h"

#include <QImage>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using transport::Bytes;
using transport::RemoteShortcutApplication;

// Builds numbered applications whose icons are noise images with a different seed each. Noise
// hardly compresses as PNG, so the icons dominate the length of the list.
std::vector<RemoteShortcutApplication> applicationsWithIcons(int count, int side)
{
    std::vector<RemoteShortcutApplication> applications;
    for (int i = 0; i < count; ++i)
        applications.push_back({"app-" + std::to_string(i), "应用 " + std::to_string(i),
                                "org.example.App" + std::to_string(i) + ".desktop", [&] { const QByteArray png = noisePng(side, quint32(i + 1)); return Bytes(png.begin(), png.end()); }()});
    return applications;
}

// Measures the complete encoded control message, not the sum of the icons, because the frame limit
// applies to the message with its names, identifiers and JSON around them.
std::size_t encodedLength(const std::vector<RemoteShortcutApplication> &applications)
{
    return transport::encodeControlMessage(transport::TessaroConnectionMessage{
                                               transport::connection_message::ShortcutApplications{applications}})
        .size();
}

// Fitting may alter icons but must not drop, reorder or rename applications. The size is asserted
// first, since the loop indexes both lists by the same position.
void expectSameApplicationsApartFromIcons(const std::vector<RemoteShortcutApplication> &fitted,
                                          const std::vector<RemoteShortcutApplication> &original)
{
    ASSERT_EQ(fitted.size(), original.size());
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(fitted[i].id, original[i].id);
        EXPECT_EQ(fitted[i].name, original[i].name);
        EXPECT_EQ(fitted[i].bundleIdentifier, original[i].bundleIdentifier);
    }
}

TEST(ShortcutListFitting, FortyIncompressibleIconsShrinkUntilTheListFitsAFrame)
{
    const auto original = applicationsWithIcons(40, 96);
    // Checks the premise: if the list already fitted, the rest of the test would say nothing about
    // shrinking.
    ASSERT_GT(encodedLength(original), transport::maxControlFrameLength) << "the list as chosen cannot be framed";

    const auto fitted = desktop::fitIntoControlFrame(original, transport::maxControlFrameLength);
    EXPECT_LE(encodedLength(fitted), transport::maxControlFrameLength);
    expectSameApplicationsApartFromIcons(fitted, original);
    for (const auto &application : fitted) {
        // Asserted rather than expected, because the next line dereferences the optional. It also
        // rules out meeting the limit by discarding icons.
        ASSERT_TRUE(application.iconPNGData) << application.id << " keeps an icon";
        const auto &png = *application.iconPNGData;
        const QImage icon = QImage::fromData(png.data(), int(png.size()), "PNG");
        EXPECT_FALSE(icon.isNull()) << application.id;
        // Every icon must have become smaller than its original 96 pixels, not just enough of them
        // to fit, and the equal sides below show that its proportions were kept.
        EXPECT_LT(icon.width(), 96) << application.id;
        EXPECT_EQ(icon.width(), icon.height()) << application.id;
    }
}

TEST(ShortcutListFitting, AListThatFitsGoesUnchanged)
{
    // Equality covers the icon bytes too, so re-encoding an icon that needed no shrinking would
    // fail here.
    const auto original = applicationsWithIcons(3, 96);
    EXPECT_EQ(desktop::fitIntoControlFrame(original, transport::maxControlFrameLength), original);
}

// Names alone over the limit, or icons that cannot be read and so cannot shrink: the icons go,
// the applications stay.
TEST(ShortcutListFitting, IconsGoWhenShrinkingCannotMakeTheListFit)
{
    auto original = applicationsWithIcons(4, 32);
    original[1].iconPNGData = Bytes(50'000, 0x5a); // not an image
    // The limit is the exact length of the same list without icons, so one remaining icon would
    // exceed it. The three readable icons therefore have to go together with the unreadable one.
    const std::size_t withoutIcons = [&] {
        auto bare = original;
        for (auto &application : bare)
            application.iconPNGData.reset();
        return encodedLength(bare);
    }();

    const auto fitted = desktop::fitIntoControlFrame(original, withoutIcons);
    expectSameApplicationsApartFromIcons(fitted, original);
    EXPECT_LE(encodedLength(fitted), withoutIcons);
    for (const auto &application : fitted)
        EXPECT_FALSE(application.iconPNGData) << application.id;
}

} // namespace
} // namespace quorvel::testing
