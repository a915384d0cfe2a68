#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MainLoop;

// One property of a tool's arguments record, in the order the record declares them.
struct ToolParameter {
    enum class Type { text, boolean };
    QString name;
    Type type = Type::text;
    QString description;
    friend bool operator==(const ToolParameter &, const ToolParameter &) = default;
};

// What the model is shown of a tool.
struct ToolDefinition {
    QString name;
    QString description;
    QList<ToolParameter> parameters;
    friend bool operator==(const ToolDefinition &, const ToolDefinition &) = default;
};

// A tool the model may call during a response. `call` runs on the main thread and answers
// once, with the text the model reads as the tool's output; it receives only arguments that
// match the schema.
class LanguageModelTool {
public:
    virtual ~LanguageModelTool() = default;
    virtual ToolDefinition definition() const = 0;
    virtual void call(const QJsonObject &arguments, std::function<void(const QString &output)> done) = 0;
};

// Checks the arguments against the parameters: every property present and of its type.
// Gives the decoding error's text, or none when they match.
std::optional<QString> toolArgumentsError(const QList<ToolParameter> &parameters, const QJsonObject &arguments);

struct TranscriptEntry {
    enum class Kind { instructions, prompt, response };
    Kind kind = Kind::prompt;
    QString id;
    QString text;
    // Instructions only.
    QList<ToolDefinition> toolDefinitions;
    friend bool operator==(const TranscriptEntry &, const TranscriptEntry &) = default;
};
using Transcript = QList<TranscriptEntry>;

struct ToolCallRequest {
    QString toolName;
    QJsonObject arguments;
};

// One response's conversation with the model. Snapshots carry the whole text so far; the end
// handler runs once, with an error's description when the response failed. Everything is
// delivered on the main loop, after `streamResponse` has returned.
class LanguageModelSession {
public:
    using SnapshotHandler = std::function<void(const QString &snapshot)>;
    using EndHandler = std::function<void(const std::optional<QString> &errorDescription)>;

    LanguageModelSession(MainLoop &mainLoop, std::vector<std::shared_ptr<LanguageModelTool>> tools,
                         Transcript transcript);
    virtual ~LanguageModelSession();

    virtual void streamResponse(const QString &prompt, SnapshotHandler onSnapshot, EndHandler onEnd) = 0;

    const Transcript &transcript() const { return m_transcript; }
    const std::vector<std::shared_ptr<LanguageModelTool>> &tools() const { return m_tools; }

protected:
    // Starts every call at once; a call to an unknown tool or with arguments that do not match
    // its schema is answered with the error text without reaching a tool. `done` gets the
    // outputs in request order once all have answered.
    void callTools(const QList<ToolCallRequest> &requests, std::function<void(const QStringList &outputs)> done);
    MainLoop &mainLoop() const { return m_mainLoop; }

private:
    MainLoop &m_mainLoop;
    std::vector<std::shared_ptr<LanguageModelTool>> m_tools;
    Transcript m_transcript;
};

// The device's language model: whether it can run (and why not) and sessions on it.
class LanguageModel {
public:
    struct Availability {
        bool available = false;
        // Why not, when not available.
        QString reason;
    };

    virtual ~LanguageModel() = default;
    virtual Availability availability() const = 0;
    virtual std::unique_ptr<LanguageModelSession> makeSession(std::vector<std::shared_ptr<LanguageModelTool>> tools,
                                                              Transcript transcript) = 0;
};

// A model whose responses a test scripts: each response is a list of steps (a snapshot, a set
// of tool calls made at once, a failure) played one per main-loop turn. It records every
// session's transcript, every prompt and every tool output. A response with no script left
// ends at once without text.
class ScriptedLanguageModel final : public LanguageModel {
public:
    struct Step {
        enum class Kind { snapshot, toolCalls, failure };
        Kind kind = Kind::snapshot;
        QString text;
        QList<ToolCallRequest> calls;

        static Step snapshot(const QString &text) { return {Kind::snapshot, text, {}}; }
        static Step toolCalls(const QList<ToolCallRequest> &calls) { return {Kind::toolCalls, {}, calls}; }
        static Step failure(const QString &description) { return {Kind::failure, description, {}}; }
    };

    explicit ScriptedLanguageModel(MainLoop &mainLoop);

    Availability availability() const override { return m_availability; }
    std::unique_ptr<LanguageModelSession> makeSession(std::vector<std::shared_ptr<LanguageModelTool>> tools,
                                                      Transcript transcript) override;

    void setAvailability(Availability availability) { m_availability = std::move(availability); }
    void addResponse(const QList<Step> &steps) { m_responses.push_back(steps); }
    const QList<Transcript> &transcripts() const { return m_transcripts; }
    const QStringList &prompts() const { return m_prompts; }
    const QStringList &toolOutputs() const { return m_toolOutputs; }

private:
    class Session;

    MainLoop &m_mainLoop;
    Availability m_availability{true, {}};
    std::vector<QList<Step>> m_responses;
    QList<Transcript> m_transcripts;
    QStringList m_prompts;
    QStringList m_toolOutputs;
};
