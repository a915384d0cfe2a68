#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

// Where the program keeps its files, and its information list.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    // The user's application-support folder (features add their own folder inside it);
    // none when the system reports none.
    virtual std::optional<QString> applicationSupportDirectory() const = 0;
    // The container shared with the camera extension program; none when it cannot be had.
    virtual std::optional<QString> appGroupContainer(const QString &groupIdentifier) const = 0;
    // The program's information list (service keys such as "AppGroupIdentifier").
    virtual QVariantMap infoList() const = 0;
    // The folder of the program's optional model files; none when the program has none.
    virtual std::optional<QString> modelDirectory() const { return std::nullopt; }
};

// The user's data folder on Linux; the information list bundled with the program.
class StandardAppPaths final : public AppPaths {
public:
    std::optional<QString> applicationSupportDirectory() const override;
    std::optional<QString> appGroupContainer(const QString &groupIdentifier) const override;
    QVariantMap infoList() const override;
    // share/dorv/models beside the program's bin folder (/usr/share/dorv/models for /usr/bin/dorv).
    std::optional<QString> modelDirectory() const override;
};

// Everything below one temporary root, with an information list the test sets.
class SimulatedAppPaths final : public AppPaths {
public:
    explicit SimulatedAppPaths(QString root, QVariantMap infoList = {});

    std::optional<QString> applicationSupportDirectory() const override;
    std::optional<QString> appGroupContainer(const QString &groupIdentifier) const override;
    QVariantMap infoList() const override { return m_infoList; }
    // <root>/Models
    std::optional<QString> modelDirectory() const override;

    void setInfoList(QVariantMap infoList) { m_infoList = std::move(infoList); }
    void setHasApplicationSupport(bool has) { m_hasApplicationSupport = has; }
    void setHasAppGroupContainer(bool has) { m_hasAppGroupContainer = has; }
    QString root() const { return m_root; }

private:
    QString m_root;
    QVariantMap m_infoList;
    bool m_hasApplicationSupport = true;
    bool m_hasAppGroupContainer = true;
};
