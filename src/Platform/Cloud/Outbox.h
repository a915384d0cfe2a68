#pragma once

#include <QByteArray>
#include <QString>

// A folder of files kept for a service that is never contacted: folders are made 0700 and
// files 0600, whole files are written atomically.
class Outbox {
public:
    explicit Outbox(QString root) : m_root(std::move(root)) {}

    QString root() const { return m_root; }
    // Makes the folder (relative to the root) and its parents inside the root; false on failure.
    bool makeFolder(const QString &relative) const;
    bool writeFile(const QString &relative, const QByteArray &bytes) const;
    // Appends one line (a line feed is added); false on failure.
    bool appendLine(const QString &relative, const QByteArray &line) const;

private:
    QString m_root;
};
