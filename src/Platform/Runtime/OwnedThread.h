#pragma once

#include <functional>
#include <thread>
#include <utility>

// A thread that an object owns and ends when it goes. Ending joins it, except on that very
// thread (a task or callback of its own released the owner): there it is let go, and it ends
// by itself once it is back in its loop and sees it should stop. Its function must therefore
// hold what it still uses (a state it shares), never the owner.
class OwnedThread {
public:
    OwnedThread() = default;
    explicit OwnedThread(std::function<void()> body) : m_thread(std::move(body)) {}
    OwnedThread(OwnedThread &&other) noexcept = default;
    OwnedThread &operator=(OwnedThread &&other) noexcept
    {
        if (this != &other) {
            end();
            m_thread = std::move(other.m_thread);
        }
        return *this;
    }
    OwnedThread(const OwnedThread &) = delete;
    OwnedThread &operator=(const OwnedThread &) = delete;
    ~OwnedThread() { end(); }

    bool isRunning() const { return m_thread.joinable(); }
    // True when called on this thread.
    bool isCurrent() const { return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id(); }
    // Waits for the thread to end; on the thread itself, lets it go instead.
    void end()
    {
        if (!m_thread.joinable())
            return;
        if (isCurrent())
            m_thread.detach();
        else
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Runs `work` on a new thread that ends with it: for an owner released on one of its own threads,
// whose ending (which waits for that thread) must run elsewhere.
template <class Work> void endOnAnotherThread(Work work)
{
    std::thread(std::move(work)).detach();
}
