#include "Platform/SystemLog.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SystemLog::shared().write(QStringLiteral("com.jqv.dorv.camera-extension"), QStringLiteral("extension"),
                              SystemLog::Type::Default, QStringLiteral("Dorv camera extension started"));
    return 0;
}
