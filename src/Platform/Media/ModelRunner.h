#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A failure while running a loaded model; the text is the runner's own description.
struct ModelRunError : std::runtime_error {
    explicit ModelRunError(const QString &description) : std::runtime_error(description.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};

// A neural network loaded from a file, computing in 32-bit float on the CPU. One model is not
// safe for concurrent use: callers hold a lock of their own around `run`.
class NeuralModel {
public:
    virtual ~NeuralModel() = default;
    // Feeds `values` (row-major, of the given shape) to the input `inputName` and returns the
    // output `outputName` flattened. None when the model has no output of that name; throws
    // ModelRunError when the model cannot run on this input (a shape it does not take, say).
    virtual std::optional<std::vector<float>> run(const std::string &inputName, const std::vector<int> &shape,
                                                  std::span<const float> values,
                                                  const std::string &outputName) = 0;
};

// Loads model files.
class ModelRunner {
public:
    virtual ~ModelRunner() = default;
    // Null, with the failure's description in `error`, when the file is missing or is not a
    // model this runner can load.
    virtual std::unique_ptr<NeuralModel> load(const QString &path, QString *error) = 0;
};

// ONNX files through OpenCV's DNN module, in the vision module; without it every load fails.
class OpenCvModelRunner final : public ModelRunner {
public:
    std::unique_ptr<NeuralModel> load(const QString &path, QString *error) override;
};

// Models that tests script: each path answers with a function of the input; a path without a
// script fails to load. Thread-safe.
class SimulatedModelRunner final : public ModelRunner {
public:
    // Returns the output, or none for a missing output name; may throw ModelRunError.
    using Script = std::function<std::optional<std::vector<float>>(std::span<const float> values,
                                                                 const std::string &outputName)>;

    void script(const QString &path, Script script);
    void failLoading(const QString &path, const QString &description);
    int runCount() const;

    std::unique_ptr<NeuralModel> load(const QString &path, QString *error) override;

private:
    class Model;
    mutable std::mutex m_mutex;
    std::map<QString, Script> m_scripts;
    std::map<QString, QString> m_loadFailures;
    std::shared_ptr<std::atomic<int>> m_runs = std::make_shared<std::atomic<int>>(0);
};
