/*
 * Runs each fuzz target inside GoogleTest, without libFuzzer. The suite takes its parameters from
 * the table behind fuzzTargets(); each test looks its target up by name, loads the seeds, runs
 * them unchanged and then runs mutated copies of them. A broken invariant ends the whole process
 * through fuzzCheck, so a test passes by returning from the last input. Generator state passes
 * from one mutation to the next, so an input depends on those made before it.
 */
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <random>

// Each fuzz target's seed corpus (tests/Fuzz/corpus/<target>/), then inputs made from it by a
// seeded mutator, so the sanitizer build runs every decoder on odd input at each test run.
// DORV_FUZZ_REPLAY_INPUTS sets how many are made per target (default 400); the long runs are
// scripts/fuzz.sh's.

namespace {

struct Input {
    QString name;
    QByteArray bytes;
};

QList<Input> corpus(const char *target)
{
    QList<Input> inputs;
    QDirIterator it(QStringLiteral(DORV_FUZZ_CORPUS "/") + QLatin1String(target), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            inputs.append({QFileInfo(path).fileName(), file.readAll()});
    }
    // Directory iteration promises no order, and mutate() picks seeds by index. Sorting by name
    // keeps the same corpus giving the same inputs.
    std::sort(inputs.begin(), inputs.end(), [](const Input &a, const Input &b) { return a.name < b.name; });
    return inputs;
}

// Pieces that make a mutation reach past the first syntax check of each format.
const char *const kTokens[] = {
    "{", "}", "[", "]", "\"", ":", ",", "null", "true", "false", "0", "-1", "1e308", "-1e308", "1.5",
    "9223372036854775807", "-9223372036854775808", "18446744073709551616", "\"\\u0000\"", "\"\\ud800\"",
    "<array>", "</array>", "<dict>", "</dict>", "<key>", "</key>", "<string>", "<integer>", "<real>",
    "<date>", "<data>", "<true/>", "\n", "\r\n", "%", "%2", "#", "&", "=", "\xc3", "\xff", "\xe2\x80",
    "[Desktop Entry]", "Exec=", "Hidden=true", "xn--", ".", "-", "# Dorv", "\"t\":\"data\"", "\"v\":",
    "\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"", "\"startTime\":", "\"type\":\"t\",\"value\":",
};

QByteArray mutate(std::mt19937_64 &random, const QList<Input> &seeds)
{
    // Gives an index from 0 to n - 1, or 0 when n is 0, which avoids a division by zero on empty
    // input.
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    QByteArray out = seeds.isEmpty() ? QByteArray() : seeds[qsizetype(pick(size_t(seeds.size())))].bytes;
    const int steps = 1 + int(pick(6));
    for (int step = 0; step < steps; ++step) {
        // The extra 1 lets the position equal the size, so insertions can also append; with empty
        // bytes it is 0.
        const qsizetype at = qsizetype(pick(size_t(out.size()) + 1));
        switch (pick(6)) {
        case 0: // flip a bit
            if (!out.isEmpty())
                out[qsizetype(pick(size_t(out.size())))] ^= char(1 << pick(8));
            break;
        case 1: // insert a token
            out.insert(at, kTokens[pick(std::size(kTokens))]);
            break;
        // Takes out 1 to 16 bytes. QByteArray cuts the range off at the end, so a position at the
        // very end removes nothing.
        case 2: // drop a range
            out.remove(at, qsizetype(pick(16)) + 1);
            break;
        // Copies up to 32 bytes and inserts them 1 to 8 times, so one step adds 256 bytes at most.
        case 3: // repeat a range
            out.insert(at, out.mid(at, qsizetype(pick(32)) + 1).repeated(int(pick(8)) + 1));
            break;
        case 4: // splice in part of another seed
            if (!seeds.isEmpty()) {
                const QByteArray &other = seeds[qsizetype(pick(size_t(seeds.size())))].bytes;
                out.insert(at, other.mid(qsizetype(pick(size_t(other.size()) + 1)), qsizetype(pick(64)) + 1));
            }
            break;
        default: // a random byte
            out.insert(at, char(pick(256)));
            break;
        }
    }
    return out;
}

class FuzzReplay : public testing::TestWithParam<const char *> {};

TEST_P(FuzzReplay, SeedCorpusAndMutationsDecodeWithoutFault)
{
    const FuzzTarget *target = findFuzzTarget(GetParam());
    ASSERT_NE(target, nullptr);
    const QList<Input> seeds = corpus(target->name);
    // An empty or misplaced corpus folder fails here; otherwise the seed loop would pass without
    // running anything.
    ASSERT_FALSE(seeds.isEmpty()) << "no seed corpus for " << target->name;
    for (const Input &input : seeds) {
        SCOPED_TRACE(input.name.toStdString());
        target->run(reinterpret_cast<const uint8_t *>(input.bytes.constData()), size_t(input.bytes.size()));
    }
    bool ok = false;
    // An unset variable or one that is not an integer clears ok and gives the default. A value of
    // 0 is accepted and runs the seeds alone.
    int count = qEnvironmentVariableIntValue("DORV_FUZZ_REPLAY_INPUTS", &ok);
    if (!ok)
        count = 400;
    // The target's name is part of the seed, so targets get different sequences that do not depend
    // on which tests ran before.
    std::mt19937_64 random(0x5eed0000u + qHash(QByteArray(target->name)));
    for (int i = 0; i < count; ++i) {
        const QByteArray input = mutate(random, seeds);
        target->run(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    }
}

// The names point to the string literals of the target table, so they stay valid after this vector
// is gone.
std::vector<const char *> targetNames()
{
    std::vector<const char *> names;
    for (const FuzzTarget &target : fuzzTargets())
        names.push_back(target.name);
    return names;
}

// The target's name becomes the end of the test's name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(targetNames()),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
