#include "Platform/PlatformServices.h"

#include <cstdio>
#include <cstdlib>

// The fuzz programs link only the readers, not the services of the running program: a reader
// that reached for the shared services would end the run here, naming the fault.
PlatformServices &PlatformServices::defaults()
{
    std::fprintf(stderr, "a fuzz target reached the program's shared platform services\n");
    std::abort();
}
