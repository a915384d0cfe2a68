/*
 * Checks the wording of five engine errors, each read as a QString through localizedDescription()
 * and as a C string through what(). Both must give the same text, including the detail that
 * processingFailed puts after its colon, as in "frame 3".
 */
#include "Audio/Noise/DorvNoiseEngine.h"

#include <gtest/gtest.h>

TEST(DorvNoiseEngineError, DescriptionsAreTheUsersTexts)
{
    const std::pair<DorvNoiseEngineError, const char *> cases[] = {
        {DorvNoiseEngineError::processingFailed(QStringLiteral("frame 3")), "Audio processing failed: frame 3"},
        {DorvNoiseEngineError::engineNotInitialized(), "Dorv Noise engine not initialized"},
        {DorvNoiseEngineError::invalidSampleRate(), "Invalid sample rate specified"},
        {DorvNoiseEngineError::audioFormatMismatch(), "Audio format mismatch between input and engine"},
        {DorvNoiseEngineError::deviceNotFound(), "Audio device not found"},
    };
    for (const auto &[error, text] : cases) {
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(text));
        EXPECT_STREQ(error.what(), text);
    }
}
