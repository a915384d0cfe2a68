#pragma once

#include <atomic>

// Whether the operating system trusts this process for Accessibility (needed to watch input
// sent to other applications). The plain check: it never prompts.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isProcessTrusted() const = 0;
    // The check with the prompt option: the system may show its own request to grant trust.
    // Where the system keeps no such grant, the prompt changes nothing.
    virtual bool isProcessTrustedWithPrompt() { return isProcessTrusted(); }
};

// Trust the test grants and withdraws. Linux has no such grant, and nothing there watches
// other applications' input, so the program also runs on this one, never trusted.
class SimulatedAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit SimulatedAccessibilityTrust(bool trusted = false) : m_trusted(trusted) {}

    bool isProcessTrusted() const override { return m_trusted.load(); }
    bool isProcessTrustedWithPrompt() override
    {
        ++m_prompts;
        return m_trusted.load();
    }
    void setTrusted(bool trusted) { m_trusted.store(trusted); }
    int promptCount() const { return m_prompts.load(); }

private:
    std::atomic<bool> m_trusted;
    std::atomic<int> m_prompts{0};
};
