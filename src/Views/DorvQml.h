#pragma once

#include <QString>
#include <QUrl>

class QQmlApplicationEngine;
class QQmlEngine;

// Registers the "Dorv" module's C++ types (once per process) and lets the engine import it.
void registerDorvQml(QQmlEngine &engine);
// The address of one of the module's QML files or resources, such as "Main.qml".
QUrl dorvQmlUrl(const QString &file);
// Before the engine goes: finishes what it is still making, then deletes its windows and what
// they handed to deleteLater (a Loader's last screen), so that no view outlives the engine.
void closeDorvQml(QQmlApplicationEngine &engine);
