#pragma once

#include "Platform/Browser/LinuxBrowsers.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

// Which of Linux's browsers are on this computer, which have Dorv's extension connected, and
// how to add it to the others. Read from QML as `BrowserExtensions`; every screen that asks for
// browser consent lists its `browsers` and opens `howTo(id)` in a sheet.
class BrowserExtensionGuide : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrowserExtensions)
    QML_SINGLETON

    Q_PROPERTY(QVariantList browsers READ browsers NOTIFY changed)
    Q_PROPERTY(QStringList missingNames READ missingNames NOTIFY changed)
    Q_PROPERTY(bool anyMissing READ anyMissing NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString installCommand READ installCommand NOTIFY changed)
    // The home screen's and the sharing screen's banner texts, naming the browsers without it.
    Q_PROPERTY(QString tabsMessage READ tabsMessage NOTIFY changed)
    Q_PROPERTY(QString maskingMessage READ maskingMessage NOTIFY changed)
    // Names of the browsers found here, in list order.
    Q_PROPERTY(QStringList foundNames READ foundNames NOTIFY changed)
    // What onboarding's Browser Automation row asks next once "Grant" was clicked.
    Q_PROPERTY(QString grantHint READ grantHint NOTIFY changed)

public:
    // Where the answers come from; the program sets these once at start, tests their own.
    struct Sources {
        // Desktop-entry ids of the applications installed here.
        std::function<QStringList()> installedIds;
        // Desktop-entry ids of the browsers whose extension is connected now.
        std::function<QStringList()> connectedIds;
        // Desktop-entry ids of the applications running now; unset: every browser found counts
        // as running.
        std::function<QStringList()> runningIds;
        // Calls the listener (on any thread) whenever a browser's extension connects or goes;
        // answers the call that stops it.
        std::function<std::function<void()>(std::function<void()>)> followConnections;
        // Opens a folder or file in the desktop's file manager.
        std::function<bool(const QUrl &)> openURL;
        // The unpacked extension for the Chromium family, and the add-on file for Firefox.
        QString chromiumFolder;
        QString firefoxFile;
        // The program's version; the package is offered only to a program run from a build.
        QString version;
        bool fromBuildTree = false;
        // The extension's version, as the browsers' extension pages show it.
        QString extensionVersion;
    };

    using Browser = LinuxBrowser;

    explicit BrowserExtensionGuide(Sources sources, QObject *parent = nullptr);
    ~BrowserExtensionGuide() override;
    // The QML singleton reads the sources set for the program.
    static BrowserExtensionGuide *create(QQmlEngine *, QJSEngine *);
    static void setProgramSources(Sources sources);

    // Each: id, name, connected (bool), status: "Extension connected", "Extension not added" (it
    // runs without it) or "Not open" (whether it has the extension shows once it runs). The same
    // truth as onboarding's Browser Automation row, which asks the running browsers.
    QVariantList browsers() const;
    // Names of the running browsers without the extension, in list order.
    QStringList missingNames() const;
    bool anyMissing() const { return !missingNames().isEmpty(); }
    QString summary() const;
    QString installCommand() const;
    QString tabsMessage() const;
    QString maskingMessage() const;
    QStringList foundNames() const;
    QString grantHint() const;
    // "A", "A and B", "A, B and C" (`conjunction` "or": "A, B or C").
    static QString joinedNames(const QStringList &names, const QString &conjunction = QStringLiteral("and"));

    // The package's install line, for a program run from a build; empty for an installed one.
    // The sheet's texts for one browser: name, title, steps (list, the last one what the user sees
    // when it is done), path, pathLabel, note, installIntro and installCommand (both empty for an
    // installed program); empty for an unknown id.
    Q_INVOKABLE QVariantMap howTo(const QString &id) const;
    // Opens the folder (Chromium family) or the folder holding the add-on file (Firefox).
    Q_INVOKABLE bool openFolder(const QString &id);
    // Reads the installed and connected browsers again.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    struct Row {
        const Browser *browser;
        bool connected;
        bool running;
    };

    void follow();

    Sources m_sources;
    bool m_followsProgram = false;
    std::function<void()> m_unfollow;
    QList<Row> m_rows;
};
