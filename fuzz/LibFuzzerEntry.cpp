/*
 * Hands each libFuzzer input to one fuzz target, which is looked up by name on the first input and
 * kept for the whole run.
 */
#include "Fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

// One libFuzzer program per target; DORV_FUZZ_TARGET names it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const FuzzTarget *target = [] {
        const FuzzTarget *found = findFuzzTarget(DORV_FUZZ_TARGET);
        if (!found) {
            std::fprintf(stderr, "no fuzz target %s\n", DORV_FUZZ_TARGET);
            std::abort();
        }
        return found;
    }();
    target->run(data, size);
    return 0;
}
