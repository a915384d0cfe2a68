#ifdef DORV_TEST_OWN_DISPLAY
#include "Support/PrivateXServer.h"
#endif

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
#ifdef DORV_TEST_OWN_DISPLAY
    // An X display of this run's own, managed by a window manager: the windows made here are real
    // ones beside those of the programs the tests start. Without one the tests run offscreen.
    PrivateXServer display(PrivateXServer::Kind::xvfb);
    if (display.isRunning() && display.startWindowManager()) {
        qputenv("DISPLAY", display.name().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home and XDG folders of this run's own: what the code writes by default never reaches the
    // user's files, runtime folder or sound server, nor those of another run beside this one.
    QTemporaryDir home;
    if (home.isValid()) {
        const QDir root(home.path());
        const QList<std::pair<const char *, QString>> folders{{"HOME", QStringLiteral("home")},
                                                              {"XDG_CONFIG_HOME", QStringLiteral("config")},
                                                              {"XDG_DATA_HOME", QStringLiteral("data")},
                                                              {"XDG_CACHE_HOME", QStringLiteral("cache")},
                                                              {"XDG_STATE_HOME", QStringLiteral("state")},
                                                              {"XDG_RUNTIME_DIR", QStringLiteral("runtime")}};
        for (const auto &[variable, name] : folders) {
            root.mkpath(name);
            QFile::setPermissions(root.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(variable, QFile::encodeName(root.filePath(name)));
        }
        // Without the test sound server the audio code finds none, and starts none.
        QFile clientConfig(root.filePath(QStringLiteral("pulse-client.conf")));
        if (clientConfig.open(QIODevice::WriteOnly))
            clientConfig.write("autospawn = no\n");
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(clientConfig.fileName()));
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
