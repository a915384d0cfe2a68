#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class DesktopEntries;

// An application the user can pick: its name, bundle identifier and icon file.
struct InstalledApplication {
    QString name;
    QString bundleIdentifier;
    std::optional<QString> iconPath;

    bool operator==(const InstalledApplication &other) const = default;
};

// The applications installed on this computer, as the app pickers offer them.
class InstalledApplications {
public:
    virtual ~InstalledApplications() = default;
    // Sorted by name (case-insensitive), then by identifier.
    virtual QList<InstalledApplication> installedApplications() const = 0;
};

// The list the test sets.
class SimulatedInstalledApplications final : public InstalledApplications {
public:
    QList<InstalledApplication> installedApplications() const override;
    void setApplications(QList<InstalledApplication> applications);

private:
    mutable std::mutex m_mutex;
    QList<InstalledApplication> m_applications;
};

// The visible application entries of the XDG data folders, named by the desktop-entry ids that
// the workspace gives running processes, so what a picker offers is what the blocker matches.
class LinuxInstalledApplications final : public InstalledApplications {
public:
    explicit LinuxInstalledApplications(std::shared_ptr<const DesktopEntries> entries);
    QList<InstalledApplication> installedApplications() const override;

private:
    std::shared_ptr<const DesktopEntries> m_entries;
};

// Sorts by name, case-insensitive, then by identifier.
void sortInstalledApplications(QList<InstalledApplication> &applications);
