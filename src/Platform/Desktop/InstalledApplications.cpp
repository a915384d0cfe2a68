/*
 * Produces application lists in one fixed order, either from a list that was set or from the
 * visible desktop entries. Both sources build a list of their own for the caller and pass it
 * through the same sort.
 */
#include "Platform/Desktop/InstalledApplications.h"

#include "Platform/Desktop/DesktopEntries.h"

#include <algorithm>

void sortInstalledApplications(QList<InstalledApplication> &applications)
{
    std::stable_sort(applications.begin(), applications.end(),
                     [](const InstalledApplication &a, const InstalledApplication &b) {
                         // Names that differ only in case compare equal here, so "Files" and
                         // "files" are ordered by their identifiers, which are compared
                         // case-sensitively.
                         const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
                         return byName != 0 ? byName < 0 : a.bundleIdentifier < b.bundleIdentifier;
                     });
}

QList<InstalledApplication> SimulatedInstalledApplications::installedApplications() const
{
    std::lock_guard lock(m_mutex);
    // The copy is sorted, not the member, so m_applications keeps the order it was given.
    QList<InstalledApplication> sorted = m_applications;
    sortInstalledApplications(sorted);
    return sorted;
}

void SimulatedInstalledApplications::setApplications(QList<InstalledApplication> applications)
{
    std::lock_guard lock(m_mutex);
    m_applications = std::move(applications);
}

LinuxInstalledApplications::LinuxInstalledApplications(std::shared_ptr<const DesktopEntries> entries)
    : m_entries(std::move(entries))
{
}

QList<InstalledApplication> LinuxInstalledApplications::installedApplications() const
{
    QList<InstalledApplication> applications;
    for (const DesktopEntry &entry : m_entries->entries()) {
        if (!entry.isVisibleApplication())
            continue;
        applications.append({entry.name, entry.id, m_entries->iconFile(entry.icon)});
    }
    sortInstalledApplications(applications);
    return applications;
}
