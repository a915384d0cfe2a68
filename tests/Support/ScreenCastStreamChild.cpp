// Offers a video source stream from a process of its own until standard input closes: arguments
// are its node name and its role (none when empty; "Screen" when not given). Prints "ready" once
// the server has the stream.

#include "Support/ScreenCastStream.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char *argv[])
{
    ScreenCastStream stream(argc > 1 ? argv[1] : "fixture-screen-cast", argc > 2 ? argv[2] : "Screen");
    while (!stream.isReady())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::puts("ready");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
