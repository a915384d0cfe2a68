#pragma once

#include "Platform/System/LanguageModel.h"

#include <QString>
#include <QStringList>

class Clock;

// The program's model on Linux, where no language-model runtime is packaged: it answers from
// the instructions entry as a model would. A question gets the best help article's answer; a
// request to end a session runs the ending rules as a dialogue, one step per turn, read back
// from its own earlier replies in the history.
class RuleBasedLanguageModel final : public LanguageModel {
public:
    RuleBasedLanguageModel(MainLoop &mainLoop, const Clock &clock);

    Availability availability() const override { return {true, {}}; }
    std::unique_ptr<LanguageModelSession> makeSession(std::vector<std::shared_ptr<LanguageModelTool>> tools,
                                                      Transcript transcript) override;

    // A reason is concrete with at least this many meaningful words.
    static constexpr int concreteReasonWords = 4;
    static constexpr int strictReasons = 3;
    // Words a reply never uses: they describe the machinery, not the product.
    static const QStringList forbiddenWords;
    static bool isConcreteReason(const QString &text);
    static bool isClearYes(const QString &text);

private:
    class Session;
    MainLoop &m_mainLoop;
    const Clock &m_clock;
};
