#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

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
