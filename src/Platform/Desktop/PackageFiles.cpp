/*
 * Finds the package that ships given files by narrowing on package names first and reading file
 * lists second. A query takes the lock, refreshes the index from package name to list file if the
 * folder changed, then walks that index from each hint and tests the paths against the list's
 * cached set. Both caches are mutable members under one mutex, which lets the query be const.
 */
#include "Platform/Desktop/PackageFiles.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Modification time in nanoseconds, or -1 when stat fails: 2 s and 5 ns give 2000000005. Callers
// test only for a difference, so a time set back counts as a change too.
qint64 changeTime(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

} // namespace

PackageFiles::PackageFiles(QString infoFolder, std::chrono::milliseconds recheckInterval)
    : m_infoFolder(std::move(infoFolder)), m_recheckInterval(recheckInterval)
{
}

std::shared_ptr<const PackageFiles> PackageFiles::system()
{
    static const auto shared = std::make_shared<const PackageFiles>();
    return shared;
}

void PackageFiles::readFolderIfChanged() const
{
    const auto now = std::chrono::steady_clock::now();
    // While the stored time is -1, at the start or after a failed stat, the interval is not
    // applied and the folder is tried at once.
    if (m_folderChanged != -1 && now - m_lastCheck < m_recheckInterval)
        return;
    m_lastCheck = now;
    const QByteArray folder = QFile::encodeName(m_infoFolder);
    // Lists are replaced by renames into the folder, which changes it.
    const qint64 changed = changeTime(folder);
    if (changed == m_folderChanged && changed != -1)
        return;
    m_folderChanged = changed;
    m_listFiles.clear();
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return;
    while (const dirent *entry = ::readdir(listing)) {
        QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(QLatin1String(".list")))
            continue;
        const QString file = m_infoFolder + QLatin1Char('/') + name;
        name.chop(int(qstrlen(".list")));
        // "libfoo:amd64" on a multi-architecture system.
        name = name.section(QLatin1Char(':'), 0, 0);
        m_listFiles.emplace(name, file);
    }
    ::closedir(listing);
}

const QSet<QString> &PackageFiles::filesOf(const QString &listFile) const
{
    // A first request creates an entry with time -1, so a list that can't be found compares equal
    // below and yields the empty set.
    List &list = m_lists[listFile];
    const qint64 changed = changeTime(QFile::encodeName(listFile));
    if (changed == list.changed)
        return list.files;
    // Taken before the file is read: a list replaced meanwhile has another time at the next query
    // and is read again.
    list.changed = changed;
    list.files.clear();
    QFile file(listFile);
    if (!file.open(QIODevice::ReadOnly))
        return list.files;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('/'))
            list.files.insert(QFile::decodeName(line));
    }
    return list.files;
}

std::optional<QString> PackageFiles::packageShipping(const QStringList &paths, const QStringList &nameHints) const
{
    if (paths.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    readFolderIfChanged();
    for (const QString &hint : nameHints) {
        if (hint.isEmpty())
            continue;
        // The map is sorted, so names sharing the prefix sit together and the walk stops at the
        // first one without it. For google-chrome, google-chrome-stable is tried but
        // google-chromex is passed over.
        for (auto it = m_listFiles.lower_bound(hint); it != m_listFiles.end() && it->first.startsWith(hint); ++it) {
            const QString &package = it->first;
            if (package != hint && !package.startsWith(hint + QLatin1Char('-')))
                continue;
            const QSet<QString> &files = filesOf(it->second);
            // Dropping four characters removes "/usr", so /usr/bin/foo is also looked up as
            // /bin/foo.
            const bool shipsAll = std::all_of(paths.cbegin(), paths.cend(), [&files](const QString &path) {
                // dpkg lists some packages' files under /bin or /lib, which the merged /usr links.
                return files.contains(path) ||
                       (path.startsWith(QLatin1String("/usr/")) && files.contains(path.mid(4)));
            });
            if (shipsAll)
                return package;
        }
    }
    return std::nullopt;
}
