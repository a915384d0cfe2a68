#pragma once

#include <QList>
#include <QObject>
#include <QString>

class AppPaths;

// One face model as the Face Swap tab lists it.
struct ModelInfo {
    QString name;
    // The model's file inside the models folder; identifies the row.
    QString fileName;
    qint64 expectedSizeMB = 0;

    bool operator==(const ModelInfo &) const = default;
    // The three models, in the tab's order.
    static const QList<ModelInfo> &all();
};

// Knows the models folder and makes it on request; downloads nothing.
class ModelDownloadManager : public QObject {
    Q_OBJECT

public:
    explicit ModelDownloadManager(const AppPaths &paths, QObject *parent = nullptr);
    static ModelDownloadManager &shared();

    // Application Support "com.jqv.dorv/Models/DorvCamera", created with its parents (a
    // failure is ignored and the path is returned all the same).
    Q_INVOKABLE QString modelsFolder() const;
    // Whether a file or folder of the model's name exists there.
    Q_INVOKABLE bool isInstalled(const QString &fileName) const;

private:
    const AppPaths &m_paths;
};
