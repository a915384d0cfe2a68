#pragma once

#include "Views/Kit/SoundServerWatch.h"
#include "Views/Noise/NoiseScreenServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class VoiceProfileWizardSheet;

// The noise tab's frame: the four sections, the selected one (none shows General), the model
// of the shown section, made anew each time it is shown, and the voice-profile wizard sheet,
// with a new wizard model each time it opens. Main thread only.
class DorvNoiseSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    // A section's title, or "" for none.
    Q_PROPERTY(QString selectedSection READ selectedSectionTitle WRITE selectSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString shownSection READ shownSectionTitle NOTIFY selectedSectionChanged)
    Q_PROPERTY(QObject *sectionModel READ sectionModel NOTIFY selectedSectionChanged)
    Q_PROPERTY(bool showVoiceProfileWizard READ showVoiceProfileWizard NOTIFY showVoiceProfileWizardChanged)
    Q_PROPERTY(QObject *wizard READ wizardObject NOTIFY showVoiceProfileWizardChanged)
    Q_PROPERTY(QString soundServerMessage READ soundServerMessage NOTIFY soundServerChanged)

public:
    enum class SettingsSection { general, voiceProfile, devices, testing };
    Q_ENUM(SettingsSection)

    static QString rawValue(SettingsSection section);
    static QString icon(SettingsSection section);
    static const QList<SettingsSection> &allCases();
    static std::optional<SettingsSection> section(const QString &rawValue);
    // The tab a selection shows: none gives General.
    static SettingsSection shown(std::optional<SettingsSection> selection);

    // On the program's shared managers.
    explicit DorvNoiseSettingsViewModel(QObject *parent = nullptr);
    explicit DorvNoiseSettingsViewModel(NoiseScreenServices services, QObject *parent = nullptr);
    ~DorvNoiseSettingsViewModel() override;

    QVariantList sections() const;
    std::optional<SettingsSection> selectedSection() const { return m_selectedSection; }
    void setSelectedSection(std::optional<SettingsSection> section);
    QString selectedSectionTitle() const;
    void selectSection(const QString &title);
    SettingsSection shownSection() const { return shown(m_selectedSection); }
    QString shownSectionTitle() const { return rawValue(shownSection()); }
    QObject *sectionModel() const { return m_sectionModel; }

    bool showVoiceProfileWizard() const { return m_wizard != nullptr; }
    VoiceProfileWizardSheet *wizard() const { return m_wizard; }
    QObject *wizardObject() const;
    Q_INVOKABLE void openVoiceProfileWizard();
    // Closes the sheet as its own "Cancel" does.
    Q_INVOKABLE void closeVoiceProfileWizard();

    QString soundServerMessage() const { return m_soundServer.message(); }

signals:
    void soundServerChanged();
    void selectedSectionChanged();
    void showVoiceProfileWizardChanged();

private:
    void makeSectionModel();
    void wizardDismissed();

    NoiseScreenServices m_services;
    SoundServerWatch m_soundServer;
    std::optional<SettingsSection> m_selectedSection = SettingsSection::general;
    std::optional<SettingsSection> m_modelSection;
    QPointer<QObject> m_sectionModel;
    QPointer<VoiceProfileWizardSheet> m_wizard;
};
