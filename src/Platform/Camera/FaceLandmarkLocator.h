#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PixelBuffer;

// The landmark regions of one face, each point normalised to the face box with y growing
// upwards. Each region's points come in a fixed order callers rely on: an eye has point 1 on
// the upper lid above point 5 on the lower lid; a brow has its middle at n/2; the nose has its
// tip at n/2; the outer lips start at one corner, have the other at n/2 and the lower lip's
// centre at 3n/4; the inner lips start at the lower lip's inner centre.
struct FaceLandmarkRegions {
    std::vector<QPointF> leftEye;
    std::vector<QPointF> rightEye;
    std::vector<QPointF> leftEyebrow;
    std::vector<QPointF> rightEyebrow;
    std::vector<QPointF> nose;
    std::vector<QPointF> outerLips;
    std::vector<QPointF> innerLips;
};

// One face: its box normalised to the frame with the origin at the lower-left corner, the head
// angles in radians where known, and the landmarks where found. "Left" is the person's left.
struct FaceObservation {
    QRectF boundingBox;
    std::optional<double> roll;
    std::optional<double> yaw;
    std::optional<FaceLandmarkRegions> landmarks;
};

struct FaceLocatorResult {
    // Set when the search could not run; `faces` is then empty.
    std::optional<QString> error;
    std::vector<FaceObservation> faces;
};

// Finds faces and their landmarks in BGRA frames. One locator follows one camera: it may keep
// what it found in the previous frame. Used by one queue at a time.
class FaceLandmarkLocator {
public:
    virtual ~FaceLandmarkLocator() = default;
    virtual FaceLocatorResult locate(const PixelBuffer &frame) = 0;
};

using FaceLandmarkLocatorFactory = std::function<std::unique_ptr<FaceLandmarkLocator>()>;

// Answers from a script the test writes: queued results first, then the standing one.
class SimulatedFaceLandmarkLocator final : public FaceLandmarkLocator {
public:
    struct Script {
        std::mutex mutex;
        std::deque<FaceLocatorResult> queued;
        FaceLocatorResult standing;
        int calls = 0;
    };

    explicit SimulatedFaceLandmarkLocator(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    FaceLocatorResult locate(const PixelBuffer &) override
    {
        std::lock_guard lock(m_script->mutex);
        ++m_script->calls;
        if (!m_script->queued.empty()) {
            FaceLocatorResult result = std::move(m_script->queued.front());
            m_script->queued.pop_front();
            return result;
        }
        return m_script->standing;
    }

    static FaceLandmarkLocatorFactory factory(std::shared_ptr<Script> script)
    {
        return [script]() { return std::make_unique<SimulatedFaceLandmarkLocator>(script); };
    }

private:
    std::shared_ptr<Script> m_script;
};
