#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Which installed Debian package ships a set of files, from dpkg's file lists. A browser's entry
// often runs a wrapper script that starts the real program from the same package
// (chromium.desktop runs /usr/bin/chromium, which execs /usr/lib/chromium/chromium): the package
// ties the two. Only the lists of the packages named like a hint are read (the hint itself, or
// the hint and a "-" suffix, as google-chrome-stable for google-chrome), not the whole database;
// each list is read again once it changed. The folder is looked at no more often than
// `recheckInterval`. Thread-safe.
class PackageFiles {
public:
    explicit PackageFiles(QString infoFolder = QStringLiteral("/var/lib/dpkg/info"),
                          std::chrono::milliseconds recheckInterval = std::chrono::seconds(2));
    // The system's database, shared by every reader in the process.
    static std::shared_ptr<const PackageFiles> system();

    // The package, among those named like one of `nameHints`, that ships every one of `paths`
    // (absolute, as the kernel gives them; dpkg's /bin and /lib names of the merged /usr count).
    std::optional<QString> packageShipping(const QStringList &paths, const QStringList &nameHints) const;

private:
    struct List {
        qint64 changed = -1;
        QSet<QString> files;
    };
    // With the lock held.
    void readFolderIfChanged() const;
    const QSet<QString> &filesOf(const QString &listFile) const;

    QString m_infoFolder;
    std::chrono::milliseconds m_recheckInterval;
    mutable std::mutex m_mutex;
    mutable std::chrono::steady_clock::time_point m_lastCheck;
    mutable qint64 m_folderChanged = -1;
    mutable std::map<QString, QString> m_listFiles;
    mutable std::map<QString, List> m_lists;
};
