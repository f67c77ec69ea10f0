#include "ui/shell/application_icon_provider.h"

#include "ui/shell/main_window_source.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace quorvel::ui {

namespace {
Q_LOGGING_CATEGORY(iconLog, "com.nimbel.tessaro.Icons", QtInfoMsg)
}

ApplicationIconProvider::ApplicationIconProvider(MainWindowSource &source)
    : QQuickImageProvider(QQuickImageProvider::Image), source_(source)
{
}

QImage ApplicationIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 128;
    QImage image;
    if (auto png = source_.applicationIconPNG(path, side))
        image.loadFromData(*png, "PNG");
    if (image.isNull()) {
        const std::lock_guard lock(mutex_);
        if (!loggedWithoutIcon_.contains(path)) {
            loggedWithoutIcon_.insert(path);
            qCInfo(iconLog, "No icon for %s; its symbol stands in", qPrintable(path));
        }
    }
    if (size)
        *size = image.size();
    return image;
}

QString ApplicationIconProvider::iconSource(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1String(providerId), QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

} // namespace quorvel::ui
