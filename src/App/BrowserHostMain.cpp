// Dorv's native-messaging host: the browser starts it for Dorv's extension and talks to it on
// its standard input and output.
#include "Platform/Browser/BrowserHost.h"
#include "Platform/Browser/LinuxBrowserService.h"

#include <csignal>
#include <unistd.h>

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    return runBrowserHost(STDIN_FILENO, STDOUT_FILENO, LinuxBrowserService::standardSocketPath().value_or(QString()));
}
