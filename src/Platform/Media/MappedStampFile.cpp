#include "Platform/Media/MappedStampFile.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

MappedStampFile::MappedStampFile(const QString &path) : m_path(path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::ftruncate(fd, 8) == 0) {
        void *page = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page != MAP_FAILED)
            m_word = static_cast<quint64 *>(page);
    }
    // The mapping keeps the file open.
    ::close(fd);
}

MappedStampFile::~MappedStampFile()
{
    if (m_word)
        ::munmap(m_word, 8);
}

void MappedStampFile::store(const char (&bytes)[8])
{
    if (!m_word)
        return;
    quint64 word;
    std::memcpy(&word, bytes, sizeof word);
    // One store: a reader sees the old stamp or the new one.
    std::atomic_ref<quint64>(*m_word).store(word, std::memory_order_relaxed);
}
