/*
 * Keeps a mutex-guarded list of undo steps and runs them at quit on a worker thread. The list is
 * emptied under the lock but executed outside it, so a step may itself add or remove steps without
 * deadlock.
 */
#include "Audio/AudioQuitCleanup.h"

#include "Platform/Runtime/Console.h"

#include <QString>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Steps {
    std::mutex lock;
    std::map<int, std::function<void()>> steps;
    int next = 1;
};

Steps &steps()
{
    // Allocated once and never freed, so the list stays usable from static destructors at exit.
    static Steps *instance = new Steps;
    return *instance;
}

} // namespace

int AudioQuitCleanup::add(std::function<void()> step)
{
    Steps &all = steps();
    std::lock_guard guard(all.lock);
    const int id = all.next++;
    all.steps.emplace(id, std::move(step));
    return id;
}

void AudioQuitCleanup::remove(int id)
{
    Steps &all = steps();
    std::lock_guard guard(all.lock);
    all.steps.erase(id);
}

bool AudioQuitCleanup::run(std::chrono::milliseconds limit)
{
    std::vector<std::function<void()>> pending;
    {
        Steps &all = steps();
        std::lock_guard guard(all.lock);
        // The map is ordered by id, so the oldest step runs first.
        for (auto &[id, step] : all.steps)
            pending.push_back(std::move(step));
        all.steps.clear();
    }
    if (pending.empty())
        return true;
    struct Progress {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared with the worker, since run may return on a timeout while a step is still blocked.
    auto progress = std::make_shared<Progress>();
    // Detached: a server that hangs keeps only this thread, never the quit.
    std::thread([progress, pending = std::move(pending)] {
        for (const auto &step : pending)
            step();
        std::lock_guard guard(progress->lock);
        progress->finished = true;
        progress->done.notify_all();
    }).detach();
    std::unique_lock guard(progress->lock);
    // The predicate covers a worker that finishes before the wait begins.
    if (progress->done.wait_for(guard, limit, [&] { return progress->finished; }))
        return true;
    consoleLog(QStringLiteral("⚠️ [Audio] The sound server did not answer in time at quit; some streams may stay on "
                              "dorv's outputs until the next start"));
    return false;
}
