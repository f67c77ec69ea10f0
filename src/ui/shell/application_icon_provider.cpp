#include "ui/shell/application_icon_provider.h"

#include "ui/shell/main_window_source.h"

#include <QFileInfo>
#include <QUrl>

namespace quorvel::ui {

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
