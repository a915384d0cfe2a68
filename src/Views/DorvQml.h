#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

// Registers the "Dorv" module's C++ types (once per process) and lets the engine import it.
void registerDorvQml(QQmlEngine &engine);
// The address of one of the module's QML files or resources, such as "Main.qml".
QUrl dorvQmlUrl(const QString &file);
