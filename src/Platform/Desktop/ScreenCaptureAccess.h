#pragma once

#include <atomic>

// The system's consent to record the screen.
class ScreenCaptureAccess {
public:
    virtual ~ScreenCaptureAccess() = default;
    // Whether access is granted now; never prompts.
    virtual bool preflight() const = 0;
    // Asks the system for access (it may show its own request) and says whether it is granted.
    virtual bool request() = 0;
};

// Linux keeps no such consent: an X11 display lets any client capture the screen, others
// (Wayland, none) do not. A request changes nothing.
class LinuxScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool preflight() const override;
    bool request() override { return preflight(); }
};

// Access the test grants; each request is counted and answers with the state the test set
// for requests (by default the current one).
class SimulatedScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool preflight() const override { return m_granted.load(); }
    bool request() override
    {
        ++m_requests;
        if (m_grantOnRequest.load())
            m_granted.store(true);
        return m_granted.load();
    }

    void setGranted(bool granted) { m_granted.store(granted); }
    void setGrantOnRequest(bool grant) { m_grantOnRequest.store(grant); }
    int requestCount() const { return m_requests.load(); }

private:
    std::atomic<bool> m_granted{false};
    std::atomic<bool> m_grantOnRequest{false};
    std::atomic<int> m_requests{0};
};
