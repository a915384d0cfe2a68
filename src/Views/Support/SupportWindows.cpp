#include "Views/Support/SupportWindows.h"

#include "Core/Managers/SentryManager.h"
#include "Core/Services/DorvLogger.h"
#include "Views/DorvQml.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

SupportWindowModel::SupportWindowModel(std::function<QString()> exportLog,
                                       std::function<bool(const QString &, const QString &)> submit, QObject *parent)
    : QObject(parent), m_exportLog(std::move(exportLog)), m_submit(std::move(submit))
{
}

QString SupportWindowModel::logText() const
{
    return m_exportLog ? m_exportLog() : QString();
}

bool SupportWindowModel::submitFeedback(const QString &title, const QString &description)
{
    return m_submit && m_submit(title, description);
}

SupportWindows::SupportWindows(QQmlEngine &engine)
    : SupportWindows(engine, new SupportWindowModel([] { return DorvLogger::shared().exportText(); },
                                                    [](const QString &title, const QString &description) {
                                                        return SentryManager::shared().submitFeedback(title,
                                                                                                      description, {});
                                                    },
                                                    &engine))
{
}

SupportWindows::SupportWindows(QQmlEngine &engine, SupportWindowModel *model) : m_engine(engine), m_model(model) {}

SupportWindows::~SupportWindows()
{
    delete m_log;
    delete m_feedback;
}

QWindow *SupportWindows::show(QPointer<QWindow> &window, const QString &file)
{
    if (!window) {
        QQmlComponent component(&m_engine, dorvQmlUrl(file));
        QObject *created =
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(m_model)}});
        window = qobject_cast<QWindow *>(created);
        if (!window) {
            qWarning("%s", qPrintable(component.errorString()));
            delete created;
            return nullptr;
        }
    }
    window->show();
    window->raise();
    window->requestActivate();
    return window;
}

void SupportWindows::showLogs()
{
    show(m_log, QStringLiteral("LogViewerWindow.qml"));
}

void SupportWindows::showFeedback()
{
    show(m_feedback, QStringLiteral("FeedbackWindow.qml"));
}
