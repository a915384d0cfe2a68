#pragma once

#include <atomic>

// Puts the displays to sleep at once. Main thread.
class DisplaySleep {
public:
    virtual ~DisplaySleep() = default;
    // False when the system refused or has no such control; callers ignore it.
    virtual bool sleepDisplaysNow() = 0;
};

class SimulatedDisplaySleep final : public DisplaySleep {
public:
    bool sleepDisplaysNow() override
    {
        ++m_requests;
        return true;
    }
    int requestCount() const { return m_requests.load(); }

private:
    std::atomic<int> m_requests{0};
};
