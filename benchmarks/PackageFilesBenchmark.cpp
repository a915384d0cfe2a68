// The first look at this machine's package lists, as the identity makes it once (and again after
// a package is installed or removed) to tie a program started by its package's wrapper script to
// the package's desktop entry: every list read, those of the packages that ship an entry kept.

#include "Platform/Desktop/PackageFiles.h"

#include <benchmark/benchmark.h>

namespace {

void BM_PackageListsOfThisMachine(benchmark::State &state)
{
    for (auto _ : state) {
        const PackageFiles packages;
        benchmark::DoNotOptimize(packages.packageOf(QStringLiteral("/usr/lib/chromium/chromium")));
    }
}

} // namespace

BENCHMARK(BM_PackageListsOfThisMachine)->Unit(benchmark::kMillisecond);
