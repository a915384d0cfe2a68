#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

// A test-only window inspector: when the program starts with DORV_INSPECT_SOCKET naming a path,
// it listens there (this user only) and answers each connection with one JSON line describing
// every Qt Quick window and its live items: type, text, geometry on the screen, visibility, and
// the popups with their open state; and the desktop's menus and dialogs that are open, with
// their rows, buttons and texts.
// Nothing listens without the variable.
class QuickInspector final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *socketVariable = "DORV_INSPECT_SOCKET";

    // Listens at the path the variable names; none when it is unset or the socket cannot listen.
    static QuickInspector *startFromEnvironment(QObject *parent);

    QuickInspector(const QString &path, QObject *parent);
    bool isListening() const;

    // The description of every window, as sent.
    static QByteArray describeWindows();

private:
    QLocalServer *m_server = nullptr;
};
