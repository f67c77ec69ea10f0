#include "ui/shell/application_icon_provider.h"

#include "fake_main_window_source.h"
#include "support/event_loop.h"

#include <QBuffer>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel::ui {
namespace {

using testing::FakeMainWindowSource;

const QString filesEntry = QStringLiteral("/usr/share/applications/files.desktop");

QByteArray png(Qt::GlobalColor color)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString imageId(const QString &path) { return QString::fromLatin1(QUrl::toPercentEncoding(path)); }

using Response = std::unique_ptr<QQuickImageResponse>;

// Counts the responses that finished, from whichever thread finished them.
Response counted(QQuickImageResponse *response, std::atomic_int &finished)
{
    QObject::connect(response, &QQuickImageResponse::finished, [&finished] { ++finished; });
    return Response(response);
}

QImage imageOf(const QQuickImageResponse &response)
{
    const std::unique_ptr<QQuickTextureFactory> texture(response.textureFactory());
    return texture ? texture->image() : QImage();
}

// Qt's image loader asks from a thread of its own while the list of applications changes on the
// main thread: every icon is still drawn on the main thread, from the icons of that moment.
TEST(ApplicationIconProviderTest, IconsAskedFromTheLoaderThreadAreDrawnOnTheMainThreadWhileTheListChanges)
{
    FakeMainWindowSource source;
    const QByteArray green = png(Qt::green);
    const QByteArray blue = png(Qt::blue);
    source.icons[filesEntry] = green;
    ApplicationIconProvider provider(source);

    constexpr int requests = 64;
    std::atomic_int finished = 0;
    std::atomic_bool allAsked = false;
    std::vector<QImage> images;
    std::thread loader([&] {
        std::vector<Response> responses;
        for (int i = 0; i < requests; ++i)
            responses.push_back(counted(provider.requestImageResponse(imageId(filesEntry), QSize(48, 48)), finished));
        allAsked = true;
        // Each answer is read here, where Qt's loader reads it.
        if (!testing::eventually([&] { return finished == requests; }))
            return;
        for (const Response &response : responses) {
            EXPECT_TRUE(response->errorString().isEmpty());
            images.push_back(imageOf(*response));
        }
    });
    for (int change = 0; !allAsked; ++change)
        source.icons[filesEntry] = change % 2 ? blue : green;
    source.icons[filesEntry] = blue;
    EXPECT_TRUE(testing::runUntil([&] { return finished == requests; }));
    loader.join();

    EXPECT_EQ(source.iconRequestsOffItsThread, 0);
    EXPECT_EQ(source.iconRequests.size(), requests);
    ASSERT_EQ(images.size(), size_t(requests));
    for (const QImage &image : images)
        EXPECT_EQ(image.pixelColor(16, 16), QColor(Qt::blue)) << "drawn from the icons when the main thread served it";
}

// What a response carries: the icon, or an error that makes the view draw the symbol; a request
// that the view gave up still finishes, so Qt can free it, without drawing.
TEST(ApplicationIconProviderTest, AResponseCarriesTheIconOrAnErrorAndACancelledOneStillFinishes)
{
    const QString noIcon = QStringLiteral("/usr/share/applications/no-icon.desktop");
    const struct {
        const char *what;
        QString path;
        bool cancelled;
        bool drawn;
        bool asked;
    } cases[] = {
        {"an entry with an icon", filesEntry, false, true, true},
        {"an entry without one", noIcon, false, false, true},
        {"a cancelled request", filesEntry, true, false, false},
    };
    for (const auto &c : cases) {
        FakeMainWindowSource source;
        source.icons[filesEntry] = png(Qt::green);
        ApplicationIconProvider provider(source);
        std::atomic_int finished = 0;
        const Response response = counted(provider.requestImageResponse(imageId(c.path), QSize(48, 48)), finished);
        if (c.cancelled)
            response->cancel();
        ASSERT_TRUE(testing::runUntil([&] { return finished == 1; })) << c.what;

        EXPECT_EQ(source.iconRequests.contains(c.path), c.asked) << c.what;
        EXPECT_EQ(response->errorString().isEmpty(), c.drawn) << c.what;
        const QImage image = imageOf(*response);
        EXPECT_EQ(!image.isNull(), c.drawn) << c.what;
        if (c.drawn) {
            EXPECT_EQ(image.pixelColor(16, 16), QColor(Qt::green)) << c.what;
        }
    }
}

} // namespace
} // namespace quorvel::ui
