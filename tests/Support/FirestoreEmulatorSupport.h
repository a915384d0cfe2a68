#pragma once

#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Support/DocumentDatabaseTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <unistd.h>

// The Firestore emulator that scripts/test.sh starts: its host:port in FIRESTORE_EMULATOR_HOST,
// none where the machine has no emulator (those tests report skipped).
namespace FirestoreEmulator {

inline std::optional<QString> host()
{
    const QString value = qEnvironmentVariable("FIRESTORE_EMULATOR_HOST");
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

inline const char *skipReason()
{
    return "no Firestore emulator (FIRESTORE_EMULATOR_HOST is not set; scripts/test.sh starts one)";
}

// Every test works in a project of its own, so no test sees another's documents.
inline QString uniqueProjectId(const QString &prefix = QStringLiteral("test"))
{
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// The emulator's administrator token passes every security rule.
inline FirestoreDocumentDatabase::Options ownerOptions(const QString &hostPort, const QString &projectId)
{
    auto options = FirestoreDocumentDatabase::emulator(hostPort, projectId,
                                                       [] { return std::optional<QString>(QStringLiteral("owner")); });
    // Fast retries keep the reconnection tests short; the program keeps 1 s to 60 s.
    options.initialBackoff = std::chrono::milliseconds(200);
    options.maxBackoff = std::chrono::milliseconds(2000);
    return options;
}

inline std::optional<int> freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return std::nullopt;
    return server.serverPort();
}

// An HTTP request to the emulator's REST face; the reply's status, 0 when it failed.
inline int httpRequest(const QString &hostPort, const QByteArray &verb, const QString &path, const QByteArray &body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://") + hostPort + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer owner");
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// Puts the security rules in force for the project.
inline bool loadRules(const QString &hostPort, const QString &projectId, const QString &rulesFile)
{
    QFile file(rulesFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject body{
        {QStringLiteral("rules"),
         QJsonObject{{QStringLiteral("files"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("firestore.rules")},
                                             {QStringLiteral("content"), QString::fromUtf8(file.readAll())}}}}}}};
    return httpRequest(hostPort, "PUT", QStringLiteral("/emulator/v1/projects/%1:securityRules").arg(projectId),
                       QJsonDocument(body).toJson(QJsonDocument::Compact))
           == 200;
}

// An emulator of the test's own that it can stop and start again on the same port. The emulator
// keeps its data in memory only, so a project's documents are exported before it stops and
// seed it when it starts again. Needs DORV_FIRESTORE_EMULATOR, the emulator program, which
// scripts/test.sh sets.
class OwnEmulator {
public:
    static std::optional<QString> program()
    {
        const QString value = qEnvironmentVariable("DORV_FIRESTORE_EMULATOR");
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }

    OwnEmulator(QString program, int port, QString exportFolder)
        : m_program(std::move(program)), m_port(port), m_exportFolder(std::move(exportFolder))
    {
    }

    ~OwnEmulator() { stop(); }

    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // Starts it, with the documents exported at the last stop.
    bool start()
    {
        QStringList arguments{QStringLiteral("start"), QStringLiteral("--host=127.0.0.1"),
                              QStringLiteral("--port=%1").arg(m_port)};
        if (!m_seed.isEmpty())
            arguments << QStringLiteral("--seed_from_export=%1").arg(m_seed);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_exportFolder + QStringLiteral("/emulator.log"), QIODevice::Append);
        // Its own process group, so that stopping it also stops the Java program it runs.
        m_process->setChildProcessModifier([] { ::setsid(); });
        m_process->start(m_program, arguments);
        if (!m_process->waitForStarted(30000))
            return false;
        return waitUntilServing();
    }

    // Exports the project's documents, then stops it and waits until every process of its
    // group has ended, so that the port is free again.
    void stop(const QString &exportProject = QString())
    {
        if (!m_process)
            return;
        if (!exportProject.isEmpty()) {
            const QString folder = m_exportFolder + QStringLiteral("/export");
            QDir().mkpath(folder);
            const QJsonObject body{
                {QStringLiteral("database"), QStringLiteral("projects/%1/databases/(default)").arg(exportProject)},
                {QStringLiteral("export_directory"), folder}};
            if (httpRequest(hostPort(), "POST", QStringLiteral("/emulator/v1/projects/%1:export").arg(exportProject),
                            QJsonDocument(body).toJson(QJsonDocument::Compact))
                == 200) {
                QDirIterator it(folder, {QStringLiteral("*.overall_export_metadata")}, QDir::Files,
                                QDirIterator::Subdirectories);
                while (it.hasNext())
                    m_seed = it.next();
            }
        }
        const pid_t group = pid_t(m_process->processId());
        if (group > 0) {
            ::kill(-group, SIGTERM);
            // The group's leader stays in it as a zombie until QProcess reaps it: wait on it.
            for (int poll = 0; poll < 600 && ::kill(-group, 0) == 0; ++poll) {
                if (m_process->state() != QProcess::NotRunning)
                    m_process->waitForFinished(100);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (::kill(-group, 0) == 0)
                ::kill(-group, SIGKILL);
        }
        m_process->waitForFinished(10000);
        m_process.reset();
    }

private:
    // Polls until the emulator answers a read, at most about a minute.
    bool waitUntilServing() const
    {
        auto options = ownerOptions(hostPort(), QStringLiteral("probe"));
        options.callDeadline = std::chrono::milliseconds(2000);
        FirestoreDocumentDatabase probe(options);
        // Java starts slowly on a busy machine; the limit only ends a server that never serves.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < limit) {
            const auto result = DocumentSync::get(probe, QStringLiteral("probe/probe"));
            if (!result.error)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    QString m_program;
    int m_port;
    QString m_exportFolder;
    QString m_seed;
    std::unique_ptr<QProcess> m_process;
};

} // namespace FirestoreEmulator
