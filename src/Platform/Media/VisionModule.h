#pragma once

#include "Platform/Camera/FaceLandmarkLocator.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <vector>

// What the vision module ("libdorv_vision.so", beside the program) offers: the model runner,
// the face landmarks, the face swap's image work, the camera's colour conversion and the voice
// profile's spectrum. Both sides are built from this header; the loader refuses a module whose
// version differs. Nothing here throws: failures come back as results and error texts.

// A loaded network. Not safe for concurrent use.
class VisionModel {
public:
    enum class RunResult { Ran, NoSuchOutput, Failed };
    virtual ~VisionModel() = default;
    // Feeds `count` values of the given shape to `inputName` and puts `outputName`, flattened,
    // in `output`; on Failed, `error` holds the runner's description.
    virtual RunResult run(const char *inputName, const int *shape, int dimensions, const float *values,
                          std::size_t count, const char *outputName, std::vector<float> *output, QString *error) = 0;
};

// Faces and their landmarks in BGRA frames; keeps what it found in the previous frame.
class VisionLandmarkLocator {
public:
    virtual ~VisionLandmarkLocator() = default;
    virtual FaceLocatorResult locate(const uchar *bgra, int width, int height, qsizetype bytesPerRow) = 0;
};

// The face swap's three networks and the image work around them. Frames are BGRA.
class VisionFaceSwap {
public:
    enum Model { Detection, Swapper, Enhancer };
    virtual ~VisionFaceSwap() = default;
    virtual bool load(Model model, const char *path, QString *error) = 0;
    virtual bool has(Model model) const = 0;
    // The embedding of the picture's centre square; false keeps the previous one.
    virtual bool setSource(const uchar *bgra, int width, int height, qsizetype bytesPerRow) = 0;
    virtual bool hasSource() const = 0;
    // Writes the frame with the swapped face pasted into the region into `out` (the frame's
    // size). False when there is nothing to paste; `error` is set when the prediction failed.
    virtual bool swap(const uchar *bgra, int width, int height, qsizetype bytesPerRow, int x, int y, int regionWidth,
                      int regionHeight, uchar *out, qsizetype outBytesPerRow, QString *error) = 0;
    // Writes the enhanced frame, at the frame's size, into `out`.
    virtual bool enhance(const uchar *bgra, int width, int height, qsizetype bytesPerRow, uchar *out,
                         qsizetype outBytesPerRow) = 0;
};

// The module logs through the program's console, as UTF-8 lines.
using VisionLog = void (*)(const char *line);

struct VisionFunctions {
    int version;
    // Null, with `error` set, when the file is not a network the module can load.
    VisionModel *(*loadModel)(const char *path, QString *error);
    VisionLandmarkLocator *(*createLandmarkLocator)(const char *predictorPath);
    VisionFaceSwap *(*createFaceSwap)();
    bool (*yuyvToBgra)(const uchar *yuyv, qsizetype yuyvBytesPerRow, int width, int height, uchar *bgra,
                       qsizetype bgraBytesPerRow);
    // The magnitudes of the DFT of `size` real values: size / 2 + 1 of them.
    bool (*dftMagnitudes)(const float *values, int size, float *magnitudes);
};

inline constexpr int visionFunctionsVersion = 1;

// The module's one exported entry.
using VisionModuleEntry = const VisionFunctions *(*)(VisionLog log);
inline constexpr char visionModuleEntryName[] = "dorvVisionFunctions";
