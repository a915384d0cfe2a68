/*
 * Turns the voice-profile store and the noise manager's settings into the texts, colour and flags
 * the tab binds to. Nothing is cached: each getter reads its source again, and signals from both
 * sources are passed on as the single changed signal, at which QML reads the properties anew.
 * Setting up a profile goes to a callback given at construction, while deleting goes straight to
 * the store.
 */
#include "Views/Noise/VoiceProfileSection.h"

#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/VoiceProfile/VoiceIsolationEngine.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Views/Noise/NoiseStyle.h"

#include <QLocale>

VoiceProfileSection::VoiceProfileSection(NoiseScreenServices services, std::function<void()> showVoiceProfileWizard,
                                         QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_showVoiceProfileWizard(std::move(showVoiceProfileWizard))
{
    connect(m_services.voiceProfiles, &VoiceProfileManager::profileStatusChanged, this, &VoiceProfileSection::changed);
    connect(m_services.voiceProfiles, &VoiceProfileManager::currentProfileChanged, this, &VoiceProfileSection::changed);
    // sensitivity() is worked out from the settings' suppressionStrength, so a settings change has
    // to refresh the bindings as well.
    connect(m_services.manager, &DorvNoiseManager::settingsChanged, this, &VoiceProfileSection::changed);
}

bool VoiceProfileSection::hasProfile() const
{
    return m_services.voiceProfiles->hasProfile();
}

QString VoiceProfileSection::headline() const
{
    return hasProfile() ? QStringLiteral("Voice Profile Ready") : QStringLiteral("Voice Profile Not Set Up");
}

QString VoiceProfileSection::statusText() const
{
    return m_services.voiceProfiles->profileStatus().displayText();
}

bool VoiceProfileSection::hasDetails() const
{
    return m_services.voiceProfiles->currentProfile().has_value();
}

QString VoiceProfileSection::createdText() const
{
    const auto &profile = m_services.voiceProfiles->currentProfile();
    if (!profile)
        return {};
    // The day is taken after conversion to local time, since it can differ from the UTC day: 02:00
    // UTC on Mar 3 reads as "Mar 2" five hours west.
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(profile->createdAt.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

QString VoiceProfileSection::qualityText() const
{
    const auto &profile = m_services.voiceProfiles->currentProfile();
    return profile ? QString::number(NoiseStyle::percent(profile->qualityScore)) + QLatin1Char('%') : QString();
}

QColor VoiceProfileSection::qualityColor() const
{
    const auto &profile = m_services.voiceProfiles->currentProfile();
    // Without a profile the colour is the one for score 0, where the texts can stay empty.
    return NoiseStyle::profileQualityColor(profile ? profile->qualityScore : 0);
}

QString VoiceProfileSection::samplesText() const
{
    const auto &profile = m_services.voiceProfiles->currentProfile();
    return profile ? QString::number(profile->sampleCount) + QStringLiteral(" phrases") : QString();
}

double VoiceProfileSection::sensitivity() const
{
    return VoiceIsolationEngine::thresholdForStrength(m_services.manager->settings().suppressionStrength);
}

void VoiceProfileSection::setUpProfile()
{
    if (m_showVoiceProfileWizard)
        m_showVoiceProfileWizard();
}

void VoiceProfileSection::deleteProfile()
{
    try {
        m_services.voiceProfiles->deleteProfile();
    } catch (...) {
    }
    // Sent even after a failed delete, so the page reads the store's real state again.
    emit changed();
}
