/*
 * Installs translators on the application object, two loaded from Qt's catalogs and one written by
 * hand. Qt asks the translator installed last first and goes on to the next when it gets a null
 * string, so the handwritten one answers for its two labels and lets everything else through to
 * the catalogs.
 */
#include "ui/shell/qt_chinese_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcQtTexts, "com.quorvel.desktop.QtTexts")

namespace quorvel::ui {
namespace {

// The labels of Qt Quick's file picker, which Qt's Chinese catalogs leave in English.
class QuickFilePickerTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;
    // The base class goes by loaded catalog data, and none is loaded here.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "FileDialog") != 0)
            return {};
        if (qstrcmp(sourceText, "Filter") == 0)
            return QStringLiteral("筛选");
        if (qstrcmp(sourceText, "File name") == 0)
            return QStringLiteral("文件名");
        return {};
    }
};

} // namespace

void installQtChineseTexts()
{
    static bool installed = false;
    // A call before the application object exists leaves the flag unset, so a later call can still
    // install the texts.
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalog : {"qtbase", "qtdeclarative"}) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // The parts join to names such as qtbase_zh_CN.qm. A missing catalog is logged and the
        // loop goes on.
        if (translator->load(chinese, QString::fromLatin1(catalog), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            qCWarning(lcQtTexts, "Qt's Chinese catalog %s is not in %s", catalog, qUtf8Printable(folder));
    }
    QCoreApplication::installTranslator(new QuickFilePickerTexts(QCoreApplication::instance()));
}

} // namespace quorvel::ui
