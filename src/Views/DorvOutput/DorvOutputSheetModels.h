/*
 * Declares the state behind both sheets, which share one pattern: a weak manager pointer, a cached
 * list and a single changed() signal for the properties. Constructing a model fetches nothing, so
 * load() has to run before the list holds entries. The setters for the lists take their data as
 * arguments and need no manager.
 */
#pragma once

#include "Core/Managers/DorvOutput/DorvOutputManager.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The add-an-app picker: the installed apps the manager offers, filtered by name.
class DorvOutputAppPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *manager READ managerObject WRITE setManagerObject NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QVariantList filteredApps READ filteredAppRows NOTIFY changed)

public:
    explicit DorvOutputAppPickerModel(QObject *parent = nullptr);
    DorvOutputManager *manager() const;
    void setManager(DorvOutputManager *manager);
    // Null while no manager is set, even though manager() then returns the shared one.
    QObject *managerObject() const { return m_manager.data(); }
    // An object of another type casts to null, which selects the shared manager.
    void setManagerObject(QObject *manager) { setManager(qobject_cast<DorvOutputManager *>(manager)); }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QVariantList filteredAppRows() const;

    Q_INVOKABLE void load();
    // Hands the choice to the manager; the picker's own list and search text do not change.
    Q_INVOKABLE void select(const QString &bundleIdentifier);

    // Names containing the text (case-insensitive, untrimmed); all for an empty text.
    static QList<DorvOutputInstalledApp> filteredApps(const QList<DorvOutputInstalledApp> &apps, const QString &text);
    // Replaces the whole list; the search text stays and applies to the new apps.
    void setApps(QList<DorvOutputInstalledApp> apps);

signals:
    void changed();

private:
    QPointer<DorvOutputManager> m_manager;
    QString m_searchText;
    QList<DorvOutputInstalledApp> m_apps;
};

// The new browser instance sheet: a copy source, a name, and the creation's progress.
class DorvChromeProfileSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *manager READ managerObject WRITE setManagerObject NOTIFY changed)
    Q_PROPERTY(QVariantList sourceRows READ sourceRows NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)

public:
    explicit DorvChromeProfileSheetModel(QObject *parent = nullptr);
    DorvOutputManager *manager() const;
    void setManager(DorvOutputManager *manager);
    QObject *managerObject() const { return m_manager.data(); }
    void setManagerObject(QObject *manager) { setManager(qobject_cast<DorvOutputManager *>(manager)); }
    QVariantList sourceRows() const;
    QString name() const { return m_name; }
    void setName(const QString &name);
    // The position in the loaded sources, matching the "index" field of the rows.
    int selectedIndex() const { return m_selected; }
    QString errorMessage() const { return m_errorMessage; }
    bool isWorking() const { return m_isWorking; }
    // False while a creation runs, which lets the button follow both the name and the progress.
    bool canAdd() const;

    Q_INVOKABLE void load();
    void setSources(QList<DorvChromeSourceProfile> sources);
    // -1 is the empty profile.
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void create();
    // For screenshots: the sheet's own state as a creation shows it.
    Q_INVOKABLE void showState(bool working, const QString &error);

signals:
    void changed();
    // Emitted when a creation ends without an error; after a failure the sheet stays open with
    // errorMessage set.
    void dismissRequested();

private:
    QPointer<DorvOutputManager> m_manager;
    QList<DorvChromeSourceProfile> m_sources;
    QString m_name;
    int m_selected = -1;
    // Cleared when a creation starts, so the text of an earlier failure does not stand beside a
    // running attempt.
    QString m_errorMessage;
    bool m_isWorking = false;
};
