/*
 * Loads neural networks from a path and runs them behind one interface, with a real runner built
 * on the vision module and a simulated one driven by scripts. In both, load returns a model or
 * null with a reason in error, and the caller then calls run on the model. The simulated runner's
 * tables are guarded by a mutex, and its models share one run counter with it.
 */
#include "Platform/Media/ModelRunner.h"

#include "Platform/Media/Vision.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A network of the vision module behind the program's interface.
class OpenCvModel final : public NeuralModel {
public:
    explicit OpenCvModel(std::unique_ptr<VisionModel> model) : m_model(std::move(model)) {}

    std::optional<std::vector<float>> run(const std::string &inputName, const std::vector<int> &shape,
                                          std::span<const float> values, const std::string &outputName) override
    {
        std::vector<float> output;
        QString error;
        // Three outcomes stay distinct for the caller: a value when the network ran, an empty
        // result when it has no output of that name, and an exception carrying the module's
        // message when the run failed.
        switch (m_model->run(inputName.c_str(), shape.data(), static_cast<int>(shape.size()), values.data(),
                             values.size(), outputName.c_str(), &output, &error)) {
        case VisionModel::RunResult::Ran:
            return output;
        case VisionModel::RunResult::NoSuchOutput:
            return std::nullopt;
        case VisionModel::RunResult::Failed:
            break;
        }
        throw ModelRunError(error);
    }

private:
    std::unique_ptr<VisionModel> m_model;
};

} // namespace

std::unique_ptr<NeuralModel> OpenCvModelRunner::load(const QString &path, QString *error)
{
    // A directory fails this test too. The message names only the last part of the path.
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("The file \"%1\" couldn't be opened because there is no such file.")
                         .arg(QFileInfo(path).fileName());
        return nullptr;
    }
    QString failure;
    // The vision functions may be unavailable; the reason then goes to the caller just like a
    // failed load.
    const VisionFunctions *vision = visionFunctions(&failure);
    if (!vision) {
        if (error)
            *error = failure;
        return nullptr;
    }
    std::unique_ptr<VisionModel> model(vision->loadModel(QFile::encodeName(path).constData(), &failure));
    if (!model) {
        if (error)
            *error = failure;
        return nullptr;
    }
    return std::make_unique<OpenCvModel>(std::move(model));
}

class SimulatedModelRunner::Model final : public NeuralModel {
public:
    Model(Script script, std::shared_ptr<std::atomic<int>> runs) : m_script(std::move(script)), m_runs(std::move(runs))
    {
    }

    std::optional<std::vector<float>> run(const std::string &, const std::vector<int> &,
                                          std::span<const float> values, const std::string &outputName) override
    {
        ++*m_runs;
        return m_script(values, outputName);
    }

private:
    Script m_script;
    // Shared with the runner, so runs of all its models add up in one count, and a model can still
    // count after the runner is gone.
    std::shared_ptr<std::atomic<int>> m_runs;
};

void SimulatedModelRunner::script(const QString &path, Script script)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier script for the path, but models already loaded keep the copy they were
    // given.
    m_scripts[path] = std::move(script);
}

void SimulatedModelRunner::failLoading(const QString &path, const QString &description)
{
    std::lock_guard lock(m_mutex);
    m_loadFailures[path] = description;
}

int SimulatedModelRunner::runCount() const
{
    return m_runs->load();
}

std::unique_ptr<NeuralModel> SimulatedModelRunner::load(const QString &path, QString *error)
{
    std::lock_guard lock(m_mutex);
    // A registered failure is looked up first, so it wins over a script for the same path.
    if (auto failure = m_loadFailures.find(path); failure != m_loadFailures.end()) {
        if (error)
            *error = failure->second;
        return nullptr;
    }
    auto found = m_scripts.find(path);
    if (found == m_scripts.end()) {
        if (error)
            *error = QStringLiteral("No model at %1").arg(path);
        return nullptr;
    }
    return std::make_unique<Model>(found->second, m_runs);
}
