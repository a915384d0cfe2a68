#pragma once

#include <QByteArray>
#include <QString>

// Appends one line to a private trace file: created 0600, never through a symbolic link, and
// moved aside to "<path>.1" (replacing the previous one) once it has grown past `limitBytes`.
// False when the line could not be written.
bool appendToTraceFile(const QString &path, const QByteArray &line, qint64 limitBytes = 1024 * 1024);
