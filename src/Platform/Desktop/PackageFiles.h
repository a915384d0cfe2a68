#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// The files of the installed Debian packages that ship a desktop entry, from dpkg's file lists:
// which package put a program on this computer, and which entries came with it. A browser's
// entry often runs a wrapper script that starts the real program from the same package
// (chromium.desktop runs /usr/bin/chromium, which execs /usr/lib/chromium/chromium). The lists
// are read when first asked and again once the package database changed, which is looked at no
// more often than `recheckInterval`. Thread-safe.
class PackageFiles {
public:
    explicit PackageFiles(QString infoFolder = QStringLiteral("/var/lib/dpkg/info"),
                          std::chrono::milliseconds recheckInterval = std::chrono::seconds(2));
    // The system's database, shared by every reader in the process.
    static std::shared_ptr<const PackageFiles> system();

    // The package that ships this file (an absolute path as dpkg lists it) and a desktop entry;
    // none for a file of another package or of none.
    std::optional<QString> packageOf(const QString &path) const;
    // The desktop files (".desktop" under an "applications" folder) that package ships.
    QStringList desktopFiles(const QString &package) const;

private:
    struct Index;
    std::shared_ptr<const Index> index() const;

    QString m_infoFolder;
    std::chrono::milliseconds m_recheckInterval;
    mutable std::mutex m_mutex;
    mutable std::chrono::steady_clock::time_point m_lastCheck;
    mutable std::shared_ptr<const Index> m_index;
};
