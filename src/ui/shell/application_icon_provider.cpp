#include "ui/shell/application_icon_provider.h"

#include "runtime/thread_context.h"
#include "ui/shell/main_window_source.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace quorvel::ui {

namespace {
Q_LOGGING_CATEGORY(iconLog, "com.nimbel.tessaro.Icons", QtInfoMsg)

// One icon on its way from the main thread to the loader thread. Qt deletes it only after
// finished(), so the main thread may hold it until then.
class IconResponse final : public QQuickImageResponse {
public:
    QQuickTextureFactory *textureFactory() const override
    {
        const std::lock_guard lock(mutex_);
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }

    QString errorString() const override
    {
        const std::lock_guard lock(mutex_);
        return image_.isNull() ? QStringLiteral("no icon") : QString();
    }

    // Loader thread: the view no longer wants the icon, so the main thread skips drawing it.
    void cancel() override { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

    // Main thread; the last use of this object there.
    void finish(QImage image)
    {
        {
            const std::lock_guard lock(mutex_);
            image_ = std::move(image);
        }
        emit finished();
    }

private:
    mutable std::mutex mutex_;
    QImage image_;
    std::atomic_bool cancelled_ = false;
};

} // namespace

ApplicationIconProvider::ApplicationIconProvider(MainWindowSource &source)
    : source_(source), loggedWithoutIcon_(std::make_shared<QSet<QString>>())
{
}

QQuickImageResponse *ApplicationIconProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new IconResponse;
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 128;
    runtime::postTo(
        &source_,
        [response, path, side, &source = source_, logged = loggedWithoutIcon_] {
            QImage image;
            if (!response->isCancelled()) {
                if (auto png = source.applicationIconPNG(path, side))
                    image.loadFromData(*png, "PNG");
                if (image.isNull() && !logged->contains(path)) {
                    logged->insert(path);
                    qCInfo(iconLog, "No icon for %s; its symbol stands in", qPrintable(path));
                }
            }
            response->finish(std::move(image));
        });
    return response;
}

QString ApplicationIconProvider::iconSource(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1String(providerId), QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

} // namespace quorvel::ui
