// Launches its arguments as a child through QtChildProcesses, prints the child's process id and
// then ends abruptly, as a crashing program would.
#include "Platform/System/ChildProcesses.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QtChildProcesses children;
    ChildProcessRequest request;
    request.program = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i)
        request.arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    auto child = children.launch(request, &error);
    if (!child)
        return 1;
    std::printf("%lld\n", static_cast<long long>(child->processId()));
    std::fflush(stdout);
    ::_exit(0);
}
