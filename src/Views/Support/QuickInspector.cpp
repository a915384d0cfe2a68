/*
 * Answers each connection to a local socket with one line of JSON that describes the program's
 * windows, then closes it; nothing is read from the client. The server exists only when an
 * environment variable names its path. describeWindows() gives each Qt Quick window to a
 * WindowDescription, which flattens the item tree into a list whose entries refer to each other by
 * index, and adds the visible widget windows. It reads live items and widgets, so it must run on
 * the GUI thread.
 */
#include "Views/Support/QuickInspector.h"

#include <QApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>

namespace {

// The class names from the object's own type up to the first Qt Quick base, without the
// suffixes the QML engine adds ("Sheet_QMLTYPE_12" is "Sheet").
QJsonArray typeNames(const QObject *object)
{
    // Matches a run of suffixes at the end of the name, so "Button_QMLTYPE_3_QML_7" becomes
    // "Button" in one pass.
    static const QRegularExpression suffix(QStringLiteral("(_QML(TYPE)?_[0-9]+)+$"));
    QJsonArray names;
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        const QString name = QString::fromLatin1(meta->className()).remove(suffix);
        if (name == QLatin1String("QObject"))
            break;
        names.append(name);
        // Tested after the append, so the Qt Quick base is itself listed: a Sheet built on a
        // rectangle gives "Sheet", "QQuickRectangle".
        if (name.startsWith(QLatin1String("QQuick")))
            break;
    }
    return names;
}

// Goes by class name along the whole base chain, because QQuickPopup has no public header to cast
// with.
bool inherits(const QObject *object, const char *className)
{
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

QJsonObject rectObject(const QRectF &rect)
{
    return QJsonObject{{QStringLiteral("x"), rect.x()},
                       {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()},
                       {QStringLiteral("height"), rect.height()}};
}

void addProperty(QJsonObject &entry, const QObject *object, const char *name)
{
    const int index = object->metaObject()->indexOfProperty(name);
    // An object without the property gets no key, which differs from an empty value.
    if (index < 0)
        return;
    const QVariant value = object->metaObject()->property(index).read(object);
    // Tested first, since a bool also converts to a string and would come out as "true" instead of
    // a JSON bool. A value that converts to neither is left out.
    if (value.typeId() == QMetaType::Bool)
        entry.insert(QLatin1String(name), value.toBool());
    else if (value.canConvert<QString>())
        entry.insert(QLatin1String(name), value.toString());
}

// Gathers one window's items and popups. The lists grow during the walk and are not reset, so each
// object serves a single describe() call.
class WindowDescription {
public:
    explicit WindowDescription(QQuickWindow *window) : m_window(window) {}

    QJsonObject describe()
    {
        // The root has no parent in the list, hence -1.
        if (QQuickItem *root = m_window->contentItem())
            addItem(root, -1);
        // Catches the popups that are not direct children of an item; those already met in the
        // walk are dropped by addPopup().
        for (QObject *object : m_window->findChildren<QObject *>())
            addPopup(object);
        // Described once every item has its index.
        for (QObject *popup : std::as_const(m_popupObjects))
            describePopup(popup);
        // winId() would create a native window where there is none, so it is asked only when a
        // handle exists, and 0 stands for no native window.
        QJsonObject window{{QStringLiteral("title"), m_window->title()},
                           {QStringLiteral("objectName"), m_window->objectName()},
                           {QStringLiteral("visible"), m_window->isVisible()},
                           {QStringLiteral("active"), m_window->isActive()},
                           {QStringLiteral("windowId"), m_window->handle() ? qint64(m_window->winId()) : 0},
                           {QStringLiteral("geometry"), rectObject(QRectF(m_window->geometry()))},
                           {QStringLiteral("items"), m_items},
                           {QStringLiteral("popups"), m_popups}};
        return window;
    }

private:
    void addItem(QQuickItem *item, qsizetype parent)
    {
        // The index is the entry's place in m_items, which holds only if the entry is appended
        // before any child is visited. A root with children A and B, where A has a child C, is
        // listed as root 0, A 1, C 2, B 3, with parents -1, 0, 1 and 0.
        const qsizetype index = m_items.size();
        m_indices.insert(item, index);
        // The bounding rectangle in window coordinates, with the item's scaling and rotation
        // applied.
        const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // The window's origin on the screen turns scene positions into screen ones: an item at
        // (10, 20) in a window at (100, 50) is at (110, 70).
        const QPointF origin = m_window->mapToGlobal(QPoint(0, 0));
        QJsonObject entry{{QStringLiteral("types"), typeNames(item)},
                          {QStringLiteral("parent"), parent},
                          {QStringLiteral("visible"), item->isVisible()},
                          {QStringLiteral("opacity"), item->opacity()},
                          {QStringLiteral("enabled"), item->isEnabled()},
                          {QStringLiteral("activeFocus"), item->hasActiveFocus()},
                          {QStringLiteral("clip"), item->clip()},
                          {QStringLiteral("scene"), rectObject(scene)},
                          {QStringLiteral("screen"), rectObject(scene.translated(origin))}};
        if (!item->objectName().isEmpty())
            entry.insert(QStringLiteral("objectName"), item->objectName());
        // Most item types have just a few of these; addProperty() skips the rest.
        for (const char *name : {"text", "title", "placeholderText", "checked", "highlighted", "currentText"})
            addProperty(entry, item, name);
        m_items.append(entry);
        // A popup declared inside an item is its QObject child but not a visual child, so
        // childItems() would miss it.
        for (QObject *child : item->children())
            addPopup(child);
        for (QQuickItem *child : item->childItems())
            addItem(child, index);
    }

    // Popups are found among the items' and the window's objects; their items are in the tree.
    void addPopup(QObject *object)
    {
        // The same popup can be reached from its item and from the window's search; it is taken
        // once.
        if (m_seenPopups.contains(object) || !inherits(object, "QQuickPopup"))
            return;
        m_seenPopups.insert(object);
        m_popupObjects.append(object);
    }

    void describePopup(QObject *popup)
    {
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        // The content item's visual parent is the popup's own frame item. Either index is -1 when
        // the item is not in this window's tree.
        QQuickItem *frame = content ? content->parentItem() : nullptr;
        QJsonObject entry{{QStringLiteral("types"), typeNames(popup)},
                          {QStringLiteral("opened"), popup->property("opened").toBool()},
                          {QStringLiteral("visible"), popup->property("visible").toBool()},
                          {QStringLiteral("item"), frame ? m_indices.value(frame, -1) : -1},
                          {QStringLiteral("content"), content ? m_indices.value(content, -1) : -1}};
        if (!popup->objectName().isEmpty())
            entry.insert(QStringLiteral("objectName"), popup->objectName());
        m_popups.append(entry);
    }

    QQuickWindow *m_window;
    QJsonArray m_items;
    QJsonArray m_popups;
    // Filled by addItem() and read by describePopup(), which is why popups are described after the
    // walk.
    QHash<QQuickItem *, qsizetype> m_indices;
    QSet<QObject *> m_seenPopups;
    // Keeps the order in which popups were found; the set beside it only answers whether one was
    // seen.
    QList<QObject *> m_popupObjects;
};

// The desktop's own menus (the tray item's) and dialogs (alerts), which are widgets, not Qt
// Quick items: their rows, buttons and texts.
QJsonArray describeWidgetWindows()
{
    QJsonArray described;
    // Widgets need a QApplication; under a plain QGuiApplication the list stays empty.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return described;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        QJsonArray rows;
        if (auto *menu = qobject_cast<QMenu *>(widget)) {
            for (QAction *action : menu->actions()) {
                // Separators and hidden actions are no rows a user could pick.
                if (action->isSeparator() || !action->isVisible())
                    continue;
                // The action's rectangle is relative to the menu, so it is moved by the menu's
                // place on the screen.
                const QRect rect = menu->actionGeometry(action).translated(menu->mapToGlobal(QPoint(0, 0)));
                rows.append(QJsonObject{{QStringLiteral("text"), action->text().trimmed()},
                                        {QStringLiteral("enabled"), action->isEnabled()},
                                        {QStringLiteral("screen"), rectObject(QRectF(rect))}});
            }
        }
        QJsonArray texts;
        for (QAbstractButton *button : widget->findChildren<QAbstractButton *>()) {
            if (!button->isVisible())
                continue;
            const QRect rect(button->mapToGlobal(QPoint(0, 0)), button->size());
            // Every "&" is dropped, as it marks the shortcut letter: "&Cancel" is listed as
            // "Cancel".
            rows.append(QJsonObject{{QStringLiteral("text"), button->text().remove(QLatin1Char('&'))},
                                    {QStringLiteral("enabled"), button->isEnabled()},
                                    {QStringLiteral("screen"), rectObject(QRectF(rect))}});
        }
        for (QLabel *label : widget->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->text().isEmpty())
                texts.append(label->text());
        }
        // internalWinId() gives 0 for a widget without a native window, where winId() would create
        // one.
        described.append(QJsonObject{{QStringLiteral("type"), QString::fromLatin1(widget->metaObject()->className())},
                                     {QStringLiteral("title"), widget->windowTitle()},
                                     {QStringLiteral("geometry"), rectObject(QRectF(widget->geometry()))},
                                     {QStringLiteral("windowId"), qint64(widget->internalWinId())},
                                     {QStringLiteral("rows"), rows},
                                     {QStringLiteral("texts"), texts}});
    }
    return described;
}

} // namespace

QuickInspector *QuickInspector::startFromEnvironment(QObject *parent)
{
    const QString path = qEnvironmentVariable(socketVariable);
    if (path.isEmpty())
        return nullptr;
    auto *inspector = new QuickInspector(path, parent);
    // A server that could not listen is deleted, so the caller gets either a working inspector or
    // null.
    if (!inspector->isListening()) {
        delete inspector;
        return nullptr;
    }
    return inspector;
}

QuickInspector::QuickInspector(const QString &path, QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    // Limits the socket to the user who runs the program; it has to be set before listen(), which
    // creates the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a run that crashed would make listen() fail.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            // The socket deletes itself once closed. It is also the context of the queued call
            // below, which is dropped if the socket goes first.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Popups' items are in the tree only after they were laid out: answer once the
            // events queued before the question have run.
            QMetaObject::invokeMethod(
                socket,
                [socket] {
                    socket->write(describeWindows());
                    // Compact JSON has no line breaks of its own, so this one marks the end of the
                    // answer.
                    socket->write("\n");
                    // Closes only after the buffered bytes have been written.
                    socket->disconnectFromServer();
                },
                Qt::QueuedConnection);
        }
    });
}

bool QuickInspector::isListening() const
{
    return m_server->isListening();
}

QByteArray QuickInspector::describeWindows()
{
    QJsonArray windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // The top-level windows also include those that back widgets; they are skipped here and
        // described separately.
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            windows.append(WindowDescription(quick).describe());
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}, {QStringLiteral("widgets"), describeWidgetWindows()}})
        .toJson(QJsonDocument::Compact);
}
