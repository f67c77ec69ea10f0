#include "shell/desktop_entry_reader.h"

#include "platform/workspace.h"

// GIO names a struct field after Qt's "signals" keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>

namespace quorvel::app {

namespace {

// The theme names of the entry's icon, most specific first; empty when it has none.
QStringList themeIconNames(const QString &path)
{
    QStringList names;
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(path.toUtf8().constData());
    if (!info)
        return names;
    if (GIcon *icon = g_app_info_get_icon(G_APP_INFO(info))) {
        if (G_IS_THEMED_ICON(icon)) {
            for (const gchar *const *name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name)
                names.append(QString::fromUtf8(*name));
        } else if (G_IS_FILE_ICON(icon)) {
            if (char *file = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
                names.append(QString::fromUtf8(file));
                g_free(file);
            }
        }
    }
    g_object_unref(info);
    return names;
}

QIcon iconFor(const QStringList &names)
{
    for (const QString &name : names) {
        QIcon icon = name.startsWith(u'/') ? QIcon(name) : QIcon::fromTheme(name);
        if (!icon.isNull())
            return icon;
    }
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

} // namespace

std::optional<ApplicationEntry> DesktopEntryReader::read(const QString &path)
{
    const std::optional<platform::DesktopApplication> application = workspace_.application(path.toStdString());
    if (!application)
        return std::nullopt;
    return ApplicationEntry{QString::fromStdString(application->id), QString::fromStdString(application->name)};
}

std::optional<QByteArray> DesktopEntryReader::iconPNG(const QString &path, int size)
{
    const QIcon icon = iconFor(themeIconNames(path));
    if (icon.isNull())
        return std::nullopt;
    // Drawn source-over onto a transparent square of exactly the asked size.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        icon.paint(&painter, QRect(0, 0, size, size));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace quorvel::app
