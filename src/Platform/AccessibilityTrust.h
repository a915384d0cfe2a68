#pragma once

#include <atomic>

// Whether the operating system trusts this process for Accessibility (needed to watch input
// sent to other applications). The plain check: it never prompts.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isProcessTrusted() const = 0;
};

// Trust the test grants and withdraws. Linux has no such grant, and nothing there watches
// other applications' input, so the program also runs on this one, never trusted.
class SimulatedAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit SimulatedAccessibilityTrust(bool trusted = false) : m_trusted(trusted) {}

    bool isProcessTrusted() const override { return m_trusted.load(); }
    void setTrusted(bool trusted) { m_trusted.store(trusted); }

private:
    std::atomic<bool> m_trusted;
};
