/*
 * Runs the noise settings screen: it keeps the chosen section, the model of the section on show
 * and, while it is open, the voice profile wizard. A choice arrives as a title, is turned into a
 * section, and replaces the model only when a different section is to be shown. Two of the section
 * models are given a callback that opens the wizard, and the wizard's dismiss action leads back
 * here, where the sheet is let go and deleted.
 */
#include "Views/Noise/DorvNoiseSettingsViewModel.h"

#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"
#include "Views/Noise/DevicesSection.h"
#include "Views/Noise/GeneralSection.h"
#include "Views/Noise/TestingSection.h"
#include "Views/Noise/VoiceProfileSection.h"
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include <QVariantMap>

// The text is both the title on show and the key by which section() finds the case again, so
// titles must differ from one another.
QString DorvNoiseSettingsViewModel::rawValue(SettingsSection section)
{
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("General");
    case SettingsSection::voiceProfile:
        return QStringLiteral("Voice Profile");
    case SettingsSection::devices:
        return QStringLiteral("Devices");
    case SettingsSection::testing:
        return QStringLiteral("Testing");
    }
    return {};
}

QString DorvNoiseSettingsViewModel::icon(SettingsSection section)
{
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("waveform.badge.mic");
    case SettingsSection::voiceProfile:
        return QStringLiteral("person.wave.2");
    case SettingsSection::devices:
        return QStringLiteral("speaker.wave.2");
    case SettingsSection::testing:
        return QStringLiteral("waveform");
    }
    return {};
}

const QList<DorvNoiseSettingsViewModel::SettingsSection> &DorvNoiseSettingsViewModel::allCases()
{
    // The order here is the order of the rows. section() searches this list too, so a case left
    // out could be neither listed nor selected by title.
    static const QList<SettingsSection> cases{SettingsSection::general, SettingsSection::voiceProfile,
                                              SettingsSection::devices, SettingsSection::testing};
    return cases;
}

std::optional<DorvNoiseSettingsViewModel::SettingsSection> DorvNoiseSettingsViewModel::section(const QString &rawValue)
{
    for (const SettingsSection candidate : allCases()) {
        if (DorvNoiseSettingsViewModel::rawValue(candidate) == rawValue)
            return candidate;
    }
    return std::nullopt;
}

// No selection shows General, yet the selection itself stays empty.
DorvNoiseSettingsViewModel::SettingsSection DorvNoiseSettingsViewModel::shown(std::optional<SettingsSection> selection)
{
    return selection.value_or(SettingsSection::general);
}

DorvNoiseSettingsViewModel::DorvNoiseSettingsViewModel(QObject *parent)
    : DorvNoiseSettingsViewModel(NoiseScreenServices::shared(), parent)
{
}

DorvNoiseSettingsViewModel::DorvNoiseSettingsViewModel(NoiseScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    m_soundServer.attach(m_services.soundServer, this, &DorvNoiseSettingsViewModel::soundServerChanged);
    // Made at once, so the screen has a model before anything is selected.
    makeSectionModel();
}

DorvNoiseSettingsViewModel::~DorvNoiseSettingsViewModel()
{
    // Closed in the destructor's body, while the members that wizardDismissed uses still exist; as
    // a child, the sheet would otherwise be deleted only by the QObject base, after they are gone.
    if (m_wizard)
        m_wizard->close();
}

QVariantList DorvNoiseSettingsViewModel::sections() const
{
    QVariantList rows;
    // The title goes out under this key and comes back through selectSection.
    for (const SettingsSection section : allCases())
        rows.append(QVariantMap{{QStringLiteral("title"), rawValue(section)}, {QStringLiteral("icon"), icon(section)}});
    return rows;
}

void DorvNoiseSettingsViewModel::setSelectedSection(std::optional<SettingsSection> section)
{
    // Compares the selections, not the sections shown: going from none to General is a change and
    // is signalled, though the model stays.
    if (m_selectedSection == section)
        return;
    m_selectedSection = section;
    if (shown(section) != m_modelSection)
        makeSectionModel();
    // Sent after the model is replaced, so a listener that reads it gets the new one.
    emit selectedSectionChanged();
}

QString DorvNoiseSettingsViewModel::selectedSectionTitle() const
{
    return m_selectedSection ? rawValue(*m_selectedSection) : QString();
}

void DorvNoiseSettingsViewModel::selectSection(const QString &title)
{
    // A title that matches no section clears the selection, and General is shown.
    setSelectedSection(section(title));
}

void DorvNoiseSettingsViewModel::makeSectionModel()
{
    // Deleted later, not at once: the call may come from QML code still using the old model, which
    // lives on until control returns to the event loop.
    if (m_sectionModel)
        m_sectionModel->deleteLater();
    const SettingsSection section = shownSection();
    m_modelSection = section;
    // Captures this object, which is also the parent of the models that hold the callback.
    const auto openWizard = [this] { openVoiceProfileWizard(); };
    switch (section) {
    case SettingsSection::general:
        m_sectionModel = new GeneralSection(m_services, openWizard, this);
        break;
    case SettingsSection::voiceProfile:
        m_sectionModel = new VoiceProfileSection(m_services, openWizard, this);
        break;
    case SettingsSection::devices:
        m_sectionModel = new DevicesSection(m_services, this);
        break;
    case SettingsSection::testing:
        m_sectionModel = new TestingSection(m_services, this);
        break;
    }
}

QObject *DorvNoiseSettingsViewModel::wizardObject() const
{
    return m_wizard.data();
}

void DorvNoiseSettingsViewModel::openVoiceProfileWizard()
{
    // One wizard at a time: a second request while one is open does nothing.
    if (m_wizard)
        return;
    // These services are dereferenced here, so they must be set by the time the wizard opens. The
    // sheet takes over the model.
    auto model = std::make_unique<VoiceProfileWizardViewModel>(*m_services.wizardMicrophone, *m_services.mainLoop,
                                                               *m_services.clock, *m_services.voiceProfiles,
                                                               *m_services.embeddingExtractor);
    VoiceProfileWizardSheet::Actions actions;
    actions.dismiss = [this] { wizardDismissed(); };
    m_wizard = new VoiceProfileWizardSheet(std::move(model), std::move(actions), this);
    m_wizard->watchSoundServer(m_services.soundServer);
    // Sent last, so that QML finds a sheet that already watches the sound server.
    emit showVoiceProfileWizardChanged();
}

void DorvNoiseSettingsViewModel::closeVoiceProfileWizard()
{
    // Only asks the sheet to close; m_wizard is cleared in wizardDismissed, which the sheet's
    // dismiss action calls.
    if (m_wizard)
        m_wizard->close();
}

void DorvNoiseSettingsViewModel::wizardDismissed()
{
    // The pointer is kept aside and the member cleared first, so listeners to the signal below
    // find no wizard. The sheet is deleted later because its own dismiss action is what runs this
    // method, and deleting it now would destroy the caller in mid-call.
    VoiceProfileWizardSheet *sheet = m_wizard;
    m_wizard.clear();
    if (sheet)
        sheet->deleteLater();
    emit showVoiceProfileWizardChanged();
}
