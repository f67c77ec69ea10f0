/*
 * Turns desktop entry files into application records, either by scanning folders or from one path
 * picked by hand. The folder list is built from the XDG environment variables; the scan asks the
 * entry reader about each file with the right suffix and sorts the records by name. Nothing is
 * kept between calls, so each scan reads the folders afresh.
 */
#include "shell/application_discovery.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace quorvel::shell {
namespace {

constexpr const char *discoveredSubtitle = "系统应用";
constexpr const char *manualSubtitle = "手动添加";
constexpr const char *placeholderSymbol = "app.fill";

} // namespace

QStringList applicationFolders()
{
    QStringList bases;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME is not an absolute path, so all three cases fall
    // back to the home directory.
    bases << (QDir::isAbsolutePath(dataHome) ? dataHome : QDir::homePath() + QStringLiteral("/.local/share"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const QString &dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            bases << dir;

    QStringList folders;
    for (const QString &base : bases) {
        const QString folder = QDir::cleanPath(base + QStringLiteral("/applications"));
        // cleanPath has already dropped doubled and trailing slashes, so "/usr/share/" and
        // "/usr/share" both give "/usr/share/applications" and the later one is skipped.
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

std::vector<accounts::ManagedApp> discoverApplications(const QStringList &folders, const QString &suffix,
                                                       ApplicationEntryReader &reader)
{
    std::vector<accounts::ManagedApp> found;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!QFileInfo(folder).isDir())
            continue;
        const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            if (!name.endsWith(suffix, Qt::CaseSensitive))
                continue;
            const QString path = folder + u'/' + name;
            // The key is the whole path: a folder passed twice adds nothing the second time, while
            // the same file name in two folders gives two records.
            if (seen.contains(path))
                continue;
            seen.insert(path);
            // Only what can be launched and what menus offer: an entry that does not load (broken,
            // or its program not installed) or that menus leave out is no application to pick.
            const std::optional<ApplicationEntry> entry = reader.read(path);
            if (!entry || !entry->shown)
                continue;
            QString fallbackName = name;
            fallbackName.remove(suffix, Qt::CaseSensitive);
            found.push_back({entry->desktopId, entry->name.isEmpty() ? fallbackName : entry->name,
                             QString::fromUtf8(discoveredSubtitle), path, QString::fromLatin1(placeholderSymbol)});
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(found.begin(), found.end(), [&](const accounts::ManagedApp &a, const accounts::ManagedApp &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return found;
}

accounts::ManagedApp pickedApplication(const QString &path, ApplicationEntryReader &reader)
{
    const std::optional<ApplicationEntry> entry = reader.read(path);
    const QFileInfo file(path);
    const QString fileName = file.fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "org.example.App.desktop" gives "org.example.App"; ".desktop" has its only dot at 0 and
    // stays whole, so the name does not become empty.
    const QString fallbackName = dot > 0 ? fileName.left(dot) : fileName;
    // Unlike the scan, an unreadable file still gets a record, with its path as the id, and the
    // entry's shown flag is not consulted.
    return {entry ? entry->desktopId : path, entry && !entry->name.isEmpty() ? entry->name : fallbackName,
            QString::fromUtf8(manualSubtitle), path, QString::fromLatin1(placeholderSymbol)};
}

} // namespace quorvel::shell
