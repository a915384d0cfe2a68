#pragma once

#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

// A WebsiteDorver's browser-script queue with its count of queued and running scripts. Each
// queued script holds the channel, so the queue outlives the WebsiteDorver until it is idle.
struct WebsiteDorver::RedirectChannel {
    std::unique_ptr<SerialQueue> redirectQueue;
    std::mutex redirectStateLock;
    qint64 pendingRedirectScripts = 0;
};

// The text with every @NAME@ replaced by its value, in one pass (values are not searched).
QString filledTemplate(const char *text, const QHash<QString, QString> &values);
