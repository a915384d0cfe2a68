#pragma once

#include "Core/Models/AudioDeviceInfo.h"

#include <optional>
#include <vector>

class AudioStreamRouting;
struct AudioOutputSink;

// The outputs a route may play on, in the server's order: never our own null outputs
// ("com.jqv.dorv." names); AirPlay outputs carry " (AirPlay)".
std::vector<AudioDeviceInfo> listOutputDevices(AudioStreamRouting &routing);
// The listed output with this unique id.
std::optional<AudioOutputSink> outputSinkForUID(AudioStreamRouting &routing, const QString &uid);
// The same among outputs already listed.
std::optional<AudioOutputSink> outputSinkForUID(const std::vector<AudioOutputSink> &sinks, const QString &uid);
std::optional<quint32> deviceIDForUID(AudioStreamRouting &routing, const QString &uid);
// Not filtered by the list's rules.
std::optional<QString> defaultOutputDeviceUID(AudioStreamRouting &routing);
