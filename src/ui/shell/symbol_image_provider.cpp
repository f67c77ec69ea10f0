/*
 * Serves images to QML: a symbol's SVG is read from the resources, its black is replaced in the
 * text by the wanted colour, and the result is drawn on a transparent image. An unknown symbol
 * gives a blank image of the requested size.
 */
#include "ui/shell/symbol_image_provider.h"

#include "ui/shell/application_icon_provider.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>
#include <QUrl>

namespace quorvel::ui {

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    const qsizetype slash = decoded.lastIndexOf(QLatin1Char('/'));
    // Without a slash, left(-1) keeps the whole text as the name, and the symbol is drawn in
    // black.
    const QString name = decoded.left(slash);
    const QColor color(slash < 0 ? QString() : decoded.mid(slash + 1));
    const QSize side = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(48, 48);

    QImage image(side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QFile file(QStringLiteral(":/qt/qml/Quorvel/Shell/icons/%1.svg").arg(name));
    // Symbol names are ours; a name with a path in it is never one.
    if (!name.contains(QLatin1Char('/')) && !name.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly)) {
        QByteArray svg = file.readAll();
        // An SVG fill takes no alpha here, so it is split off: #80ff0000 fills with #ff0000 and is
        // painted at opacity 128/255, about half.
        const QByteArray fill = (color.isValid() ? color : QColor(Qt::black)).name(QColor::HexRgb).toLatin1();
        svg.replace("#000", fill);
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        painter.setOpacity(color.isValid() ? color.alphaF() : 1.0);
        renderer.render(&painter);
    }
    if (size)
        *size = image.size();
    return image;
}

void installMainWindowImageProviders(QQmlEngine &engine, MainWindowSource &source)
{
    // The engine takes ownership of both providers.
    engine.addImageProvider(QString::fromLatin1(SymbolImageProvider::providerId), new SymbolImageProvider);
    engine.addImageProvider(QString::fromLatin1(ApplicationIconProvider::providerId), new ApplicationIconProvider(source));
}

} // namespace quorvel::ui
