#pragma once

#include <QString>
#include <ostream>

// The voice-profile wizard's pages; two steps are equal when they are the same case with
// equal payloads.
class WizardStep {
public:
    enum class Kind { introduction, environmentCheck, phraseRecording, processing, complete, error };

    static WizardStep introduction() { return {Kind::introduction, 0, {}}; }
    static WizardStep environmentCheck() { return {Kind::environmentCheck, 0, {}}; }
    static WizardStep phraseRecording(int index) { return {Kind::phraseRecording, index, {}}; }
    static WizardStep processing() { return {Kind::processing, 0, {}}; }
    static WizardStep complete() { return {Kind::complete, 0, {}}; }
    static WizardStep error(QString message) { return {Kind::error, 0, std::move(message)}; }

    Kind kind() const { return m_kind; }
    // The index into the training phrases, for phraseRecording.
    int phraseIndex() const { return m_phraseIndex; }
    // The message shown, for error.
    const QString &message() const { return m_message; }

    friend bool operator==(const WizardStep &, const WizardStep &) = default;

private:
    WizardStep(Kind kind, int phraseIndex, QString message)
        : m_kind(kind), m_phraseIndex(phraseIndex), m_message(std::move(message))
    {
    }

    Kind m_kind;
    int m_phraseIndex;
    QString m_message;
};

// Test and log output: "phraseRecording(2)", "error(<message>)".
inline void PrintTo(const WizardStep &step, std::ostream *out)
{
    static const char *const names[] {"introduction", "environmentCheck", "phraseRecording", "processing", "complete",
                                      "error"};
    *out << names[static_cast<int>(step.kind())];
    if (step.kind() == WizardStep::Kind::phraseRecording)
        *out << '(' << step.phraseIndex() << ')';
    if (step.kind() == WizardStep::Kind::error)
        *out << '(' << step.message().toStdString() << ')';
}
