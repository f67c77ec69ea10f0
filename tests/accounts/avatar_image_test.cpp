#include "accounts/avatar_image.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::accounts {
namespace {

// A picture made of bands, so that each probe of the result tells which part of it survived.
struct Band {
    QRect area;
    QColor color;
};

struct Probe {
    QPoint at;
    QColor expected;
};

struct AvatarCase {
    const char *name;
    QSize size;
    std::vector<Band> bands;
    std::vector<Probe> probes;
};

void PrintTo(const AvatarCase &c, std::ostream *out)
{
    *out << c.name;
}

const QColor red(255, 0, 0), green(0, 200, 0), blue(0, 0, 255), black(0, 0, 0), white(255, 255, 255);

class AvatarImage : public ::testing::TestWithParam<AvatarCase> {
protected:
    QUrl writePng(const QImage &image, const QString &name)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }

    static QImage decoded(const QByteArray &jpeg)
    {
        QImage image;
        EXPECT_TRUE(image.loadFromData(jpeg, "JPEG"));
        return image;
    }

    QTemporaryDir folder;
};

// JPEG blurs colours a little; every probe sits well inside its band, away from 16-pixel blocks
// that straddle a band edge.
void expectNear(const QImage &image, const Probe &probe)
{
    const QColor actual = image.pixelColor(probe.at);
    const auto near = [](int a, int b) { return std::abs(a - b) <= 16; };
    EXPECT_TRUE(near(actual.red(), probe.expected.red()) && near(actual.green(), probe.expected.green())
                && near(actual.blue(), probe.expected.blue()))
        << "at (" << probe.at.x() << ", " << probe.at.y() << ") got " << actual.name().toStdString() << ", wanted "
        << probe.expected.name().toStdString();
}

TEST_P(AvatarImage, FillsTheSquareWithTheCentreOfThePicture)
{
    const AvatarCase &c = GetParam();
    QImage picture(c.size, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (const Band &band : c.bands)
        painter.fillRect(band.area, band.color);
    painter.end();

    const auto jpeg = avatarJPEGData(writePng(picture, "picture.png"));
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
    const QImage avatar = decoded(*jpeg);
    ASSERT_EQ(avatar.size(), QSize(512, 512));
    for (const Probe &probe : c.probes)
        expectNear(avatar, probe);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, AvatarImage,
    ::testing::Values(
        // Unscaled, drawn at x = -256: the two middle quarters remain, the outer ones are cut.
        AvatarCase{"Wide",
                   {1024, 512},
                   {{{0, 0, 256, 512}, red}, {{256, 0, 256, 512}, green}, {{512, 0, 256, 512}, blue},
                    {{768, 0, 256, 512}, black}},
                   {{{4, 4}, green}, {{240, 500}, green}, {{272, 4}, blue}, {{507, 507}, blue}, {{128, 256}, green}}},
        // Scaled by 5.12 to 512 × 2048 at y = -768: source rows 150 to 250 fill the square.
        AvatarCase{"Tall",
                   {100, 400},
                   {{{0, 0, 100, 150}, red}, {{0, 150, 100, 50}, green}, {{0, 200, 100, 50}, blue},
                    {{0, 250, 100, 150}, black}},
                   {{{4, 4}, green}, {{507, 240}, green}, {{4, 272}, blue}, {{507, 507}, blue}, {{256, 128}, green}}},
        // A square of the right size lands unscaled at the origin.
        AvatarCase{"Square",
                   {512, 512},
                   {{{0, 0, 256, 512}, red}, {{256, 0, 256, 512}, blue}},
                   {{{4, 4}, red}, {{240, 507}, red}, {{272, 4}, blue}, {{507, 507}, blue}}},
        // Transparent pixels come out white; the opaque middle keeps its colour.
        AvatarCase{"TransparentPng",
                   {200, 200},
                   {{{50, 50, 100, 100}, red}},
                   {{{8, 8}, white}, {{503, 503}, white}, {{256, 256}, red}, {{160, 160}, red}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AvatarImage, GivesNothingForWhatIsNotAPicture)
{
    const QString text = folder.filePath("notes.png");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a picture\n");
    file.close();
    QFile empty(folder.filePath("empty.jpg"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    EXPECT_FALSE(avatarJPEGData(QUrl::fromLocalFile(text)));
    EXPECT_FALSE(avatarJPEGData(QUrl::fromLocalFile(empty.fileName())));
    EXPECT_FALSE(avatarJPEGData(QUrl::fromLocalFile(folder.filePath("missing.png"))));
    EXPECT_FALSE(avatarJPEGData(QUrl(QStringLiteral("https://example.com/avatar.png"))));
}

} // namespace
} // namespace quorvel::accounts
