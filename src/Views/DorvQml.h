#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <thread>

class QQmlApplicationEngine;
class QQmlEngine;

// Registers the "Dorv" module's C++ types (once per process) and lets the engine import it.
void registerDorvQml(QQmlEngine &engine);
// The address of one of the module's QML files or resources, such as "Main.qml".
QUrl dorvQmlUrl(const QString &file);
// Before the engine goes: finishes what it is still making, then deletes its windows and what
// they handed to deleteLater (a Loader's last screen), so that no view outlives the engine.
void closeDorvQml(QQmlApplicationEngine &engine);
// Runs `work` once on the main thread when the engine's first window has drawn its first frame,
// or after `limit` if it draws none (a window never shown).
void afterFirstFrame(QQmlApplicationEngine &engine, std::function<void()> work, std::chrono::milliseconds limit);

// Loads Qt Quick, its controls with their style and the window module on a thread of its own while
// the program sets itself up: their plugins and types belong to the process, so the first window's
// engine finds them loaded. `finish` waits for it; the program does so before it makes its own engine, so the two
// engines never load modules at the same time.
class QmlModuleWarmUp {
public:
    QmlModuleWarmUp();
    ~QmlModuleWarmUp();
    void finish();
    QmlModuleWarmUp(const QmlModuleWarmUp &) = delete;
    QmlModuleWarmUp &operator=(const QmlModuleWarmUp &) = delete;

private:
    std::thread m_thread;
};
