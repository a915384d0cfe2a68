#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Every reader of bytes that come from another device, a file or a peer, each wrapped so that
// any input is fed to it: the libFuzzer programs (fuzz/) and the corpus replay test share them.
// A target returns normally for every input; a broken invariant aborts with a message.
struct FuzzTarget {
    const char *name;
    void (*run)(const uint8_t *data, size_t size);
};

std::span<const FuzzTarget> fuzzTargets();
const FuzzTarget *findFuzzTarget(const char *name);

// Aborts, naming the target and the invariant, when `condition` is false.
void fuzzCheck(bool condition, const char *target, const char *what);
