/*
 * Reads file dialog name filters, applies them to chosen files, and picks the folders where
 * dialogs open. matchingLocalFiles relies on matchesNameFilters, which in turn takes its patterns
 * from namePatterns.
 */
#include "ui/shell/file_picker_filters.h"

#include "shell/application_discovery.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace quorvel::ui {

QStringList namePatterns(const QStringList &nameFilters)
{
    // The greedy start makes the last parenthesised group count: "Images (old) (*.png *.jpg)"
    // yields "*.png" and "*.jpg". A filter without a closing group is split at blanks as it
    // stands.
    static const QRegularExpression labelled(QStringLiteral("^.*\\(([^()]*)\\)\\s*$"));
    QStringList patterns;
    for (const QString &filter : nameFilters) {
        const QRegularExpressionMatch match = labelled.match(filter);
        const QString list = match.hasMatch() ? match.captured(1) : filter;
        patterns << list.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    return patterns;
}

bool matchesNameFilters(const QStringList &nameFilters, const QString &fileName)
{
    for (const QString &pattern : namePatterns(nameFilters)) {
        // fromWildcard anchors the pattern, so "*.desktop" accepts "a.desktop" but not
        // "a.desktop.bak". With no patterns at all, nothing matches.
        if (QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive).match(fileName).hasMatch())
            return true;
    }
    return false;
}

QStringList matchingLocalFiles(const QStringList &nameFilters, const QList<QUrl> &files)
{
    QStringList paths;
    for (const QUrl &file : files) {
        // A URL that is not a local file has no path to return, so it is dropped silently.
        if (!file.isLocalFile())
            continue;
        const QString path = file.toLocalFile();
        if (matchesNameFilters(nameFilters, QFileInfo(path).fileName()))
            paths << path;
    }
    return paths;
}

QStringList applicationPickerNameFilters()
{
    return {QStringLiteral("桌面应用 (*.desktop)")};
}

QUrl applicationPickerFolder()
{
    const QStringList folders = shell::applicationFolders();
    for (const QString &folder : folders)
        if (QFileInfo(folder).isDir())
            return QUrl::fromLocalFile(folder);
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl picturesFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // writableLocation may return an empty string or name a folder that does not exist, hence both
    // checks.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return QUrl::fromLocalFile(pictures);
    return QUrl::fromLocalFile(QDir::homePath());
}

} // namespace quorvel::ui
