/*
 * Looks up desktop entries through the workspace and renders their icons as PNG bytes. Both calls
 * start from the entry's path and ask the workspace anew, so neither needs the other to have run
 * first.
 */
#include "shell/desktop_entry_reader.h"

#include "platform/workspace.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>

namespace quorvel::shell {

namespace {

// The first of the names that the theme (or, for a path, the file) has.
QIcon iconFor(const std::vector<std::string> &names)
{
    for (const std::string &utf8 : names) {
        const QString name = QString::fromStdString(utf8);
        QIcon icon = name.startsWith(u'/') ? QIcon(name) : QIcon::fromTheme(name);
        if (!icon.isNull())
            return icon;
    }
    // The theme may lack this icon too; the result is then null, which iconPNG turns into no
    // value.
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

} // namespace

std::optional<ApplicationEntry> DesktopEntryReader::read(const QString &path)
{
    const std::optional<platform::DesktopApplication> application = workspace_.application(path.toStdString());
    if (!application)
        return std::nullopt;
    return ApplicationEntry{QString::fromStdString(application->id), QString::fromStdString(application->name),
                            application->shown};
}

std::optional<QByteArray> DesktopEntryReader::iconPNG(const QString &path, int size)
{
    const QIcon icon = iconFor(workspace_.iconNames(path.toStdString()));
    if (icon.isNull())
        return std::nullopt;
    // Drawn source-over onto a transparent square of exactly the asked size.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show through wherever the icon is
    // transparent.
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, which ends the painting before the image is saved.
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

} // namespace quorvel::shell
