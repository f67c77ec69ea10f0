/*
 * Gives each section its fixed sidebar title; a value outside the enum's five falls past the
 * switch and gives a null string.
 */
#include "ui/shell/main_window_source.h"

namespace quorvel::ui {

QString sectionTitle(Section section)
{
    switch (section) {
    case Section::dashboard: return QStringLiteral("投屏连接");
    case Section::apps: return QStringLiteral("桌面应用");
    case Section::stickers: return QStringLiteral("表情包");
    case Section::account: return QStringLiteral("账户与个人资料");
    case Section::about: return QStringLiteral("关于");
    }
    return {};
}

} // namespace quorvel::ui
