/*
 * Validates and dispatches the tool calls of a model's response, and plays scripted responses
 * through the same dispatch. A streamed response takes the model's next script and advances one
 * step at a time through posted main-loop turns; a step with tool calls pauses it until callTools
 * reports the outputs. Scripted sessions record prompts and outputs in the model they refer to,
 * which must outlive them.
 */
#include "Platform/System/LanguageModel.h"

#include "Platform/Runtime/MainLoop.h"

std::optional<QString> toolArgumentsError(const QList<ToolParameter> &parameters, const QJsonObject &arguments)
{
    // The first mismatch in declared order decides the text. Arguments that no parameter names are
    // not looked at, and an explicit null counts as missing.
    for (const ToolParameter &parameter : parameters) {
        const QJsonValue value = arguments.value(parameter.name);
        if (value.isUndefined() || value.isNull())
            return QStringLiteral("keyNotFound: no value for \"%1\"").arg(parameter.name);
        const bool matches = parameter.type == ToolParameter::Type::text ? value.isString() : value.isBool();
        if (!matches)
            return QStringLiteral("typeMismatch: expected %1 for \"%2\"")
                .arg(parameter.type == ToolParameter::Type::text ? QStringLiteral("a string")
                                                                 : QStringLiteral("a Boolean"),
                     parameter.name);
    }
    return std::nullopt;
}

LanguageModelSession::LanguageModelSession(MainLoop &mainLoop, std::vector<std::shared_ptr<LanguageModelTool>> tools,
                                           Transcript transcript)
    : m_mainLoop(mainLoop), m_tools(std::move(tools)), m_transcript(std::move(transcript))
{
}

LanguageModelSession::~LanguageModelSession() = default;

void LanguageModelSession::callTools(const QList<ToolCallRequest> &requests,
                                     std::function<void(const QStringList &outputs)> done)
{
    struct Pending {
        QStringList outputs;
        int remaining = 0;
        std::function<void(const QStringList &)> done;
    };
    auto pending = std::make_shared<Pending>();
    // Slots and count are set for all requests before the first call, since a tool may answer
    // inside call. With two requests, an immediate first answer takes remaining from 2 to 1 and
    // done still waits for the second.
    pending->outputs = QStringList(requests.size());
    pending->remaining = int(requests.size());
    pending->done = std::move(done);
    // With no requests nothing would ever bring the count to zero, so done is posted here.
    if (requests.isEmpty()) {
        m_mainLoop.post([pending] { pending->done(pending->outputs); });
        return;
    }
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const ToolCallRequest &request = requests.at(i);
        // Writes by index, so late answers keep request order. The plain counter relies on each
        // tool answering once and on the main thread.
        auto answer = [this, pending, i](const QString &output) {
            pending->outputs[i] = output;
            if (--pending->remaining == 0)
                m_mainLoop.post([pending] { pending->done(pending->outputs); });
        };
        std::shared_ptr<LanguageModelTool> tool;
        // The loop does not stop at a match: of tools sharing a name, the last one is called.
        for (const auto &candidate : m_tools)
            if (candidate->definition().name == request.toolName)
                tool = candidate;
        if (!tool) {
            answer(QStringLiteral("error: no tool named \"%1\"").arg(request.toolName));
            continue;
        }
        if (const std::optional<QString> error = toolArgumentsError(tool->definition().parameters, request.arguments)) {
            answer(*error);
            continue;
        }
        tool->call(request.arguments, answer);
    }
}

class ScriptedLanguageModel::Session final : public LanguageModelSession {
public:
    Session(ScriptedLanguageModel &model, std::vector<std::shared_ptr<LanguageModelTool>> tools, Transcript transcript)
        : LanguageModelSession(model.m_mainLoop, std::move(tools), std::move(transcript)), m_model(model)
    {
    }

    void streamResponse(const QString &prompt, SnapshotHandler onSnapshot, EndHandler onEnd) override
    {
        m_model.m_prompts.append(prompt);
        if (!m_model.m_responses.empty()) {
            m_steps = m_model.m_responses.front();
            m_model.m_responses.erase(m_model.m_responses.begin());
        }
        m_onSnapshot = std::move(onSnapshot);
        m_onEnd = std::move(onEnd);
        mainLoop().post([this] { next(); });
    }

private:
    void next()
    {
        if (m_steps.isEmpty()) {
            m_onEnd(std::nullopt);
            return;
        }
        const Step step = m_steps.takeFirst();
        switch (step.kind) {
        case Step::Kind::snapshot:
            m_onSnapshot(step.text);
            mainLoop().post([this] { next(); });
            return;
        case Step::Kind::failure:
            m_onEnd(step.text);
            return;
        case Step::Kind::toolCalls:
            // The callback goes on to the next step without another post, because callTools
            // already runs it in a main-loop turn of its own.
            callTools(step.calls, [this](const QStringList &outputs) {
                m_model.m_toolOutputs.append(outputs);
                next();
            });
            return;
        }
    }

    ScriptedLanguageModel &m_model;
    QList<Step> m_steps;
    SnapshotHandler m_onSnapshot;
    EndHandler m_onEnd;
};

ScriptedLanguageModel::ScriptedLanguageModel(MainLoop &mainLoop) : m_mainLoop(mainLoop)
{
}

std::unique_ptr<LanguageModelSession>
ScriptedLanguageModel::makeSession(std::vector<std::shared_ptr<LanguageModelTool>> tools, Transcript transcript)
{
    // Copied before the move below empties it.
    m_transcripts.append(transcript);
    return std::make_unique<Session>(*this, std::move(tools), std::move(transcript));
}
