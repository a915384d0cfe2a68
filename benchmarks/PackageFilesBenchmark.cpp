// The first look at this machine's package lists, as the identity makes it once (and again after
// a package is installed or removed) to tie a program started by its package's wrapper script to
// the package's desktop entry: the folder listed, the lists of the packages named like the hints
// read.

#include "Platform/Desktop/PackageFiles.h"

#include <benchmark/benchmark.h>

namespace {

void BM_PackageListsOfThisMachine(benchmark::State &state)
{
    for (auto _ : state) {
        const PackageFiles packages;
        benchmark::DoNotOptimize(packages.packageShipping(
            {QStringLiteral("/usr/lib/chromium/chromium"), QStringLiteral("/usr/bin/chromium")},
            {QStringLiteral("chromium"), QStringLiteral("chromium"), QStringLiteral("chromium")}));
    }
}

} // namespace

BENCHMARK(BM_PackageListsOfThisMachine)->Unit(benchmark::kMillisecond);
