#include "Platform/Desktop/PackageFiles.h"

#include <QFile>
#include <QHash>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

struct PackageFiles::Index {
    // The folder's change time when it was read; lists are replaced by renames into it.
    timespec changed{};
    bool readable = false;
    QHash<QString, QString> packageOfPath;
    std::map<QString, QStringList> desktopFiles;
};

namespace {

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool isDesktopFile(QByteArrayView line)
{
    return line.endsWith(".desktop") && line.contains("/applications/");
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

std::shared_ptr<const PackageFiles::Index> PackageFiles::index() const
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (m_index && now - m_lastCheck < m_recheckInterval)
            return m_index;
    }
    const QByteArray path = QFile::encodeName(m_infoFolder);
    struct stat info {};
    const bool readable = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    {
        std::lock_guard lock(m_mutex);
        m_lastCheck = now;
        if (m_index && m_index->readable == readable && (!readable || sameTime(m_index->changed, info.st_mtim)))
            return m_index;
    }
    auto fresh = std::make_shared<Index>();
    fresh->readable = readable;
    fresh->changed = info.st_mtim;
    if (DIR *listing = readable ? ::opendir(path.constData()) : nullptr) {
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArrayView name(entry->d_name);
            if (!name.endsWith(".list"))
                continue;
            QFile list(QFile::decodeName(path + '/' + entry->d_name));
            const QByteArray text = list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
            // Only the packages that ship an entry matter: the rest is passed over unparsed.
            if (!text.contains(QByteArrayView(".desktop\n")))
                continue;
            QByteArrayView package = name.chopped(qsizetype(qstrlen(".list")));
            // "libfoo:amd64" on a multi-architecture system.
            if (const qsizetype colon = package.indexOf(':'); colon > 0)
                package = package.first(colon);
            QStringList desktopFiles;
            QStringList paths;
            qsizetype start = 0;
            while (start < text.size()) {
                qsizetype end = text.indexOf('\n', start);
                if (end < 0)
                    end = text.size();
                const QByteArrayView line(text.constData() + start, end - start);
                start = end + 1;
                if (line.isEmpty() || line.front() != '/')
                    continue;
                const QString file = QFile::decodeName(line.toByteArray());
                if (isDesktopFile(line))
                    desktopFiles << file;
                paths << file;
            }
            if (desktopFiles.isEmpty())
                continue;
            const QString owner = QString::fromUtf8(package);
            for (const QString &file : std::as_const(paths))
                fresh->packageOfPath.insert(file, owner);
            fresh->desktopFiles[owner] = desktopFiles;
        }
        ::closedir(listing);
    }
    std::lock_guard lock(m_mutex);
    m_index = fresh;
    return fresh;
}

std::optional<QString> PackageFiles::packageOf(const QString &path) const
{
    const auto current = index();
    const auto found = current->packageOfPath.constFind(path);
    if (found == current->packageOfPath.constEnd())
        return std::nullopt;
    return *found;
}

QStringList PackageFiles::desktopFiles(const QString &package) const
{
    const auto current = index();
    const auto found = current->desktopFiles.find(package);
    return found == current->desktopFiles.end() ? QStringList() : found->second;
}
