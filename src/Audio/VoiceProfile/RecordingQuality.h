#pragma once

#include <QString>
#include <span>

struct RecordingQuality {
    QString message;
    float score = 0;  // the sum of the passed checks' increments, 0 to 1
};

class AudioPCMBuffer;

// ("Invalid audio data", 0) for a buffer without float samples; otherwise its first channel as below.
RecordingQuality assessRecordingQuality(const AudioPCMBuffer &buffer);
// Judges one enrolment recording (the first channel's samples): level, clipping, background
// noise, and a mix of speech and pauses. No samples count as digital silence.
RecordingQuality assessRecordingQuality(std::span<const float> samples);
// dB between the mean of the loudest and of the quietest tenth of the squared samples; 60 when
// the quietest tenth is silent or there are no samples.
float estimateSNR(std::span<const float> samples);
// The root mean square of the samples; 0 for none.
float rootMeanSquare(std::span<const float> samples);
// The share of consecutive 480-sample windows above -40 dB; 0 below one window.
float speechFrameRatio(std::span<const float> samples);
