/*
 * Makes the application list fit in one control frame by giving up icon quality, then the icons
 * themselves. The size is measured by encoding the whole message, once for the list as it came and
 * again after each smaller icon size. Each pass scales from the images decoded at the start.
 */
#include "desktop/shortcut_list_fitting.h"

#include "desktop/pairing_logging.h"
#include "transport/connection_message.h"
#include "transport/json_coding.h"

#include <QBuffer>
#include <QImage>

#include <optional>

namespace quorvel::desktop {

namespace {

// The sides an icon is scaled down to, in turn; the headset shows them small anyway.
constexpr int iconSides[] = {64, 48, 32, 24, 16};

// Encodes the real message instead of adding up icon sizes, so that names, field names and the
// encoding's own overhead count too.
std::size_t encodedLength(const std::vector<transport::RemoteShortcutApplication> &applications)
{
    return transport::encodeControlMessage(
               transport::TessaroConnectionMessage{transport::connection_message::ShortcutApplications{applications}})
        .size();
}

// The icon no larger than side × side, as PNG; none when the icon cannot be read.
std::optional<transport::Bytes> scaledIcon(const QImage &image, int side)
{
    if (image.isNull())
        return std::nullopt;
    // Small icons are never enlarged. At side 32, a 128 × 64 icon becomes 32 × 16 and a 20 × 20
    // one keeps its size, though it is still written anew as PNG.
    const QImage scaled = image.width() > side || image.height() > side
                              ? image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              : image;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG"))
        return std::nullopt;
    return transport::Bytes(png.begin(), png.end());
}

} // namespace

std::vector<transport::RemoteShortcutApplication>
fitIntoControlFrame(std::vector<transport::RemoteShortcutApplication> applications, std::size_t frameLimit)
{
    if (encodedLength(applications) <= frameLimit)
        return applications;
    std::vector<QImage> originals;
    // An application without an icon gets a null image, so that both lists share their indices.
    for (const auto &application : applications) {
        const auto &icon = application.iconPNGData;
        originals.push_back(icon ? QImage::fromData(icon->data(), int(icon->size()), "PNG") : QImage());
    }
    for (const int side : iconSides) {
        // Scaling from the original keeps the blur of one step out of the next. An icon that
        // cannot be decoded is dropped in the first pass and skipped afterwards.
        for (std::size_t i = 0; i < applications.size(); ++i)
            if (applications[i].iconPNGData)
                applications[i].iconPNGData = scaledIcon(originals[i], side);
        if (encodedLength(applications) <= frameLimit) {
            qCInfo(lcPairing, "Icons of the application list scaled to %d px so that it fits in a control frame", side);
            return applications;
        }
    }
    qCWarning(lcPairing, "The application list goes without icons: it does not fit in a control frame with them");
    // The list is not measured again after this: there is nothing further to take away from it.
    for (auto &application : applications)
        application.iconPNGData.reset();
    return applications;
}

} // namespace quorvel::desktop
