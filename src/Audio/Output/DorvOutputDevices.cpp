/*
 * Lists the outputs a route may play on and looks them up by their unique id, which is the sink's
 * server name. The list and the lookups share one filter, so an output that is not offered cannot
 * be found either; the default output's name bypasses it.
 */
#include "Audio/Output/DorvOutputDevices.h"

#include "Platform/Audio/AudioSystem.h"

namespace {
// Our own null outputs must stay out, or a route could be sent to another route's tap.
bool isListed(const AudioOutputSink &sink)
{
    return !sink.name.isEmpty() && !sink.description.isEmpty() && !sink.name.startsWith(QLatin1String("com.jqv.dorv."));
}
} // namespace

std::vector<AudioDeviceInfo> listOutputDevices(AudioStreamRouting &routing)
{
    std::vector<AudioDeviceInfo> devices;
    for (const AudioOutputSink &sink : routing.outputSinks()) {
        if (!isListed(sink))
            continue;
        const QString name = sink.isAirPlay ? sink.description + QStringLiteral(" (AirPlay)") : sink.description;
        devices.push_back({sink.index, sink.name, name, false, true});
    }
    return devices;
}

std::optional<AudioOutputSink> outputSinkForUID(AudioStreamRouting &routing, const QString &uid)
{
    return outputSinkForUID(routing.outputSinks(), uid);
}

std::optional<AudioOutputSink> outputSinkForUID(const std::vector<AudioOutputSink> &sinks, const QString &uid)
{
    // The first match is returned as a copy, so it outlives the list.
    for (const AudioOutputSink &sink : sinks) {
        if (isListed(sink) && sink.name == uid)
            return sink;
    }
    return std::nullopt;
}

std::optional<quint32> deviceIDForUID(AudioStreamRouting &routing, const QString &uid)
{
    const std::optional<AudioOutputSink> sink = outputSinkForUID(routing, uid);
    if (!sink)
        return std::nullopt;
    return sink->index;
}

std::optional<QString> defaultOutputDeviceUID(AudioStreamRouting &routing)
{
    const std::optional<QString> name = routing.defaultSinkName();
    if (!name || name->isEmpty())
        return std::nullopt;
    return name;
}
