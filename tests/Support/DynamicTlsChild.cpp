// A child program for the sanitized build's leak check: it loads the module given (a library with
// thread-local storage), has glibc place the main thread's block of it at 16 bytes into a page and
// ends. Run with the allocator's quarantine off, so that the chunk freed here is the next one
// malloc hands out. Usage: dorv_dynamic_tls_child <module>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>

int main(int argc, char **argv)
{
    void *module = argc == 2 ? ::dlopen(argv[1], RTLD_NOW) : nullptr;
    auto *blockOf = module ? reinterpret_cast<void *(*)()>(::dlsym(module, "dorvDynamicTlsBlock")) : nullptr;
    if (!blockOf) {
        std::fprintf(stderr, "no module: %s\n", ::dlerror());
        return 2;
    }
    // Kept: the leak check ends the program cleanly only when there is nothing to report.
    static void *kept[1 << 16];
    void *spot = nullptr;
    for (std::size_t i = 0; i < std::size(kept) && !spot; ++i) {
        kept[i] = std::malloc(8);
        if ((reinterpret_cast<std::uintptr_t>(kept[i]) & 4095) == 16) {
            spot = kept[i];
            kept[i] = nullptr;
        }
    }
    const auto spotAddress = reinterpret_cast<std::uintptr_t>(spot);
    std::free(spot);
    void *block = blockOf();
    if (reinterpret_cast<std::uintptr_t>(block) != spotAddress) {
        std::fprintf(stderr, "the block is at %p, not at %#zx\n", block, std::size_t(spotAddress));
        return 3;
    }
    std::printf("dynamic TLS block at 16 bytes into a page\n");
    return 0;
}
