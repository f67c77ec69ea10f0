/*
 * Keeps the user's application list in memory and writes it to the settings as one encoded value.
 * The constructor reads nothing, so load has to run before the first edit, or that edit overwrites
 * the stored list with one built from empty.
 */
#include "shell/managed_applications.h"

#include <QSet>
#include <QSettings>

#include <algorithm>

namespace quorvel::shell {
namespace {

QString canonical(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

ManagedApplications::ManagedApplications(QSettings &settings) : settings_(settings) {}

void ManagedApplications::load()
{
    const QVariant stored = settings_.value(QLatin1String(settingsKey));
    apps_.clear();
    // A missing setting comes back as an invalid variant, so this check covers it too.
    if (stored.typeId() != QMetaType::QByteArray)
        return;
    if (auto decoded = accounts::decodeManagedApps(stored.toByteArray()))
        apps_ = withoutDuplicatePaths(*decoded);
}

bool ManagedApplications::add(const ManagedApp &app)
{
    if (isManaged(app))
        return false;
    apps_.push_back(app);
    persist();
    return true;
}

void ManagedApplications::replace(const std::vector<ManagedApp> &apps)
{
    apps_ = withoutDuplicatePaths(apps);
    persist();
}

void ManagedApplications::remove(const ManagedApp &app)
{
    const QString id = canonical(app.id);
    // Removal goes by id while isManaged goes by path, so records with different paths but one id
    // leave together.
    std::erase_if(apps_, [&](const ManagedApp &each) { return canonical(each.id) == id; });
    persist();
}

bool ManagedApplications::isManaged(const ManagedApp &app) const
{
    const QString path = canonical(app.path);
    return std::any_of(apps_.begin(), apps_.end(), [&](const ManagedApp &each) { return canonical(each.path) == path; });
}

std::vector<ManagedApp> ManagedApplications::withoutDuplicatePaths(const std::vector<ManagedApp> &apps)
{
    std::vector<ManagedApp> kept;
    QSet<QString> seen;
    for (const ManagedApp &app : apps) {
        const QString path = canonical(app.path);
        // A composed "é" and an "e" with a combining accent count as one path; the kept record
        // retains its own spelling.
        if (seen.contains(path))
            continue;
        seen.insert(path);
        kept.push_back(app);
    }
    return kept;
}

void ManagedApplications::persist()
{
    settings_.setValue(QLatin1String(settingsKey), accounts::encodeManagedApps(apps_));
}

} // namespace quorvel::shell
