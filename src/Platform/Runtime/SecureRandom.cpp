/*
 * Random bytes come either from the kernel or, for tests, from a repeating pattern. Both sources
 * give the full count or nothing.
 */
#include "Platform/Runtime/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

std::optional<QByteArray> SystemSecureRandom::randomBytes(int count)
{
    if (count < 0)
        return std::nullopt;
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    // One call may return fewer bytes than asked: if 256 of 300 arrive, the next round asks for 44
    // at offset 256.
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, std::size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        filled += got;
    }
    return bytes;
}

SystemSecureRandom &SystemSecureRandom::shared()
{
    static SystemSecureRandom instance;
    return instance;
}

std::optional<QByteArray> FixedSecureRandom::randomBytes(int count)
{
    std::lock_guard lock(m_mutex);
    // Failed reads count too.
    ++m_reads;
    // An empty pattern must stop here, since the modulo below would divide by zero.
    if (m_failing || m_pattern.isEmpty() || count < 0)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(count);
    for (int i = 0; i < count; ++i) {
        bytes.append(m_pattern.at(m_position));
        // With pattern AB, a read of 3 gives ABA and the next read starts at B.
        m_position = (m_position + 1) % m_pattern.size();
    }
    return bytes;
}

void FixedSecureRandom::setFailing(bool failing)
{
    std::lock_guard lock(m_mutex);
    m_failing = failing;
}

int FixedSecureRandom::readCount() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}
