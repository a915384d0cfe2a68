#pragma once

#include <QString>
#include <QtGlobal>

// An 8-byte file rewritten in place through a shared mapping: each `store` is one aligned
// 8-byte write to the file's page, seen by every reader of the file, with no system call.
// Created (or cut to 8 bytes) on opening; the mapping ends with the object, the file stays.
class MappedStampFile {
public:
    // Empty when the file cannot be created or mapped.
    explicit MappedStampFile(const QString &path);
    ~MappedStampFile();
    MappedStampFile(const MappedStampFile &) = delete;
    MappedStampFile &operator=(const MappedStampFile &) = delete;

    bool isOpen() const { return m_word != nullptr; }
    const QString &path() const { return m_path; }
    // The 8 bytes as they lie in the file.
    void store(const char (&bytes)[8]);

private:
    QString m_path;
    quint64 *m_word = nullptr;
};
