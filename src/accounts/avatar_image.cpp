/*
 * Turns a chosen picture file into JPEG bytes held in memory. loadPicture reads the file,
 * squareOnWhite draws it onto a fixed square canvas, and avatarJPEGData encodes that canvas. A
 * failed stage ends the chain with an empty optional, so no partial JPEG is returned.
 */
#include "accounts/avatar_image.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace quorvel::accounts {
namespace {

constexpr int avatarSide = 512;
constexpr int jpegQuality = 86;

std::optional<QImage> loadPicture(const QUrl &file)
{
    if (!file.isLocalFile())
        return std::nullopt;
    QImageReader reader(file.toLocalFile());
    // A photo shows the way its camera meant it to, as the system's image views show it.
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return std::nullopt;
    return picture;
}

QImage squareOnWhite(const QImage &picture)
{
    const double width = picture.width();
    const double height = picture.height();
    // The larger ratio makes both sides cover the canvas. A 1024 × 768 picture has ratios 0.5 and
    // 0.667, so it is drawn about 682.7 × 512 with its left edge near -85.3.
    const double scale = std::max(avatarSide / width, avatarSide / height);
    const QSizeF drawnSize(width * scale, height * scale);
    const QPointF origin((avatarSide - drawnSize.width()) * 0.5, (avatarSide - drawnSize.height()) * 0.5);

    // A new QImage has undefined pixels and this format has no alpha, so the white fill must come
    // before drawing.
    QImage canvas(avatarSide, avatarSide, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(origin, drawnSize), picture);
    painter.end();
    return canvas;
}

} // namespace

std::optional<QByteArray> avatarJPEGData(const QUrl &file)
{
    const std::optional<QImage> picture = loadPicture(file);
    if (!picture)
        return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(squareOnWhite(*picture)))
        return std::nullopt;
    return jpeg;
}

} // namespace quorvel::accounts
