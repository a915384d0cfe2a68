#include "Platform/Media/ModelRunner.h"

#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

namespace {

class OpenCvModel final : public NeuralModel {
public:
    explicit OpenCvModel(cv::dnn::Net net) : m_net(std::move(net)) {}

    std::optional<std::vector<float>> run(const std::string &inputName, const std::vector<int> &shape,
                                          std::span<const float> values, const std::string &outputName) override
    {
        if (m_net.getLayerId(outputName) < 0)
            return std::nullopt;
        try {
            // The blob only borrows the values for the duration of forward().
            cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F, const_cast<float *>(values.data()));
            if (blob.total() != values.size())
                throw ModelRunError(QStringLiteral("Input holds %1 values, its shape %2")
                                        .arg(values.size())
                                        .arg(blob.total()));
            m_net.setInput(blob, inputName);
            cv::Mat out = m_net.forward(outputName);
            if (out.depth() != CV_32F)
                out.convertTo(out, CV_32F);
            if (!out.isContinuous())
                out = out.clone();
            const float *begin = out.ptr<float>();
            return std::vector<float>(begin, begin + out.total());
        } catch (const cv::Exception &e) {
            throw ModelRunError(QString::fromStdString(e.what()).trimmed());
        }
    }

private:
    cv::dnn::Net m_net;
};

} // namespace

std::unique_ptr<NeuralModel> OpenCvModelRunner::load(const QString &path, QString *error)
{
    static const bool quiet = [] {
        // Failures reach the caller as errors; OpenCV would also print them on standard error.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        return true;
    }();
    (void)quiet;
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("The file \"%1\" couldn't be opened because there is no such file.")
                         .arg(QFileInfo(path).fileName());
        return nullptr;
    }
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(path.toStdString());
        if (net.empty()) {
            if (error)
                *error = QStringLiteral("The model file \"%1\" holds no network.").arg(QFileInfo(path).fileName());
            return nullptr;
        }
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::make_unique<OpenCvModel>(std::move(net));
    } catch (const cv::Exception &e) {
        if (error)
            *error = QString::fromStdString(e.what()).trimmed();
        return nullptr;
    }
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
    std::shared_ptr<std::atomic<int>> m_runs;
};

void SimulatedModelRunner::script(const QString &path, Script script)
{
    std::lock_guard lock(m_mutex);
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
