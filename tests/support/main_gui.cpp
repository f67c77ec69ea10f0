#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>

#include <gtest/gtest.h>

#include <cstdlib>

// GoogleTest main for views: an offscreen QGuiApplication with the app's font and style.
int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
