#pragma once

#include "Audio/Output/DorvAudioDiscovery.h"

#include <QFile>

// The tests' players are paplay runs that differ only in their --client-name: a player named
// NAME belongs to the app "org.example.NAME".
class ClientNameFacts final : public DorvProcessFacts {
public:
    static QString app(const QString &clientName) { return QStringLiteral("org.example.") + clientName; }

    QByteArray commandLine(qint64 pid) const override
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::function<qint64(qint64)> responsibility() const override
    {
        return [](qint64 pid) { return pid; };
    }
    std::optional<QString> applicationID(qint64 pid) const override
    {
        for (const QString &argument : processArguments(commandLine(pid))) {
            if (argument.startsWith(QLatin1String("--client-name=")))
                return app(argument.mid(14));
        }
        return std::nullopt;
    }
    QString homePath() const override { return {}; }
};
