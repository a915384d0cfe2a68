/*
 * Exposes one custom voice to a QML form as properties that read and write a private copy. The
 * editable properties share a single change signal, so any accepted edit makes bound controls read
 * their values again, while the titles and preset names are constant. The copy reaches the manager
 * as a preview during editing and as a voice to keep only through save(). An object serves one
 * opening of the sheet, since its closed state is never reset.
 */
#pragma once

#include "Audio/Voice/DorvVoiceManager.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The custom-voice editor's rules over its working copy: every change is previewed on the
// running effect, Save trims the name and hands the copy to the manager, and closing the
// sheet puts the selected voice back.
class DorvVoiceEditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString saveTitle READ saveTitle CONSTANT)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(QString footnote READ footnote NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(double pitchCents READ pitchCents WRITE setPitchCents NOTIFY changed)
    Q_PROPERTY(QString pitchText READ pitchText NOTIFY changed)
    // Index into "None" followed by the choices.
    Q_PROPERTY(int distortionIndex READ distortionIndex WRITE setDistortionIndex NOTIFY changed)
    Q_PROPERTY(double distortionMix READ distortionMix WRITE setDistortionMix NOTIFY changed)
    Q_PROPERTY(bool highPassOn READ highPassOn WRITE setHighPassOn NOTIFY changed)
    Q_PROPERTY(double highPassHz READ highPassHz WRITE setHighPassHz NOTIFY changed)
    Q_PROPERTY(bool lowPassOn READ lowPassOn WRITE setLowPassOn NOTIFY changed)
    Q_PROPERTY(double lowPassHz READ lowPassHz WRITE setLowPassHz NOTIFY changed)
    Q_PROPERTY(bool echoOn READ echoOn WRITE setEchoOn NOTIFY changed)
    Q_PROPERTY(double delayTime READ delayTime WRITE setDelayTime NOTIFY changed)
    Q_PROPERTY(double delayFeedback READ delayFeedback WRITE setDelayFeedback NOTIFY changed)
    Q_PROPERTY(double delayMix READ delayMix WRITE setDelayMix NOTIFY changed)
    Q_PROPERTY(int reverbIndex READ reverbIndex WRITE setReverbIndex NOTIFY changed)
    Q_PROPERTY(double reverbMix READ reverbMix WRITE setReverbMix NOTIFY changed)
    Q_PROPERTY(QStringList distortionNames READ distortionNames CONSTANT)
    Q_PROPERTY(QStringList reverbNames READ reverbNames CONSTANT)

public:
    // isNew affects only the two titles; saving takes the same path for new and existing voices.
    DorvVoiceEditorViewModel(DorvVoiceManager *manager, const DorvVoiceCustomVoice &voice, bool isNew,
                             QObject *parent = nullptr);
    // Starts from a default voice without a manager.
    explicit DorvVoiceEditorViewModel(QObject *parent = nullptr);

    // Pairs of shown name and stored raw number. The reference is to a static list that lives
    // until the program ends.
    static const std::vector<std::pair<QString, int>> &distortionChoices();
    static const std::vector<std::pair<QString, int>> &reverbChoices();
    static QString wholeText(double value, const QString &suffix);

    QString title() const;
    QString saveTitle() const;
    bool saveEnabled() const;
    QString footnote() const;
    // A reference to the working copy, so it shows later edits too.
    const DorvVoiceCustomVoice &voice() const { return m_voice; }

    QString name() const { return m_voice.name; }
    void setName(const QString &name);
    double pitchCents() const { return m_voice.pitchCents; }
    void setPitchCents(double cents);
    QString pitchText() const;
    int distortionIndex() const;
    void setDistortionIndex(int index);
    double distortionMix() const { return m_voice.distortionMix; }
    void setDistortionMix(double mix);
    // The optional is the switch: a filter is on exactly when it has a frequency.
    bool highPassOn() const { return m_voice.highPassHz.has_value(); }
    void setHighPassOn(bool on);
    // While the filter is off this reads 300, the same value that switching it on starts from.
    double highPassHz() const { return m_voice.highPassHz.value_or(300); }
    void setHighPassHz(double hz);
    bool lowPassOn() const { return m_voice.lowPassHz.has_value(); }
    void setLowPassOn(bool on);
    // Likewise 3000 while off, matching the starting value of the low-pass switch.
    double lowPassHz() const { return m_voice.lowPassHz.value_or(3000); }
    void setLowPassHz(double hz);
    // Derived from the mix, so the two can't disagree.
    bool echoOn() const { return m_voice.delayMix > 0; }
    void setEchoOn(bool on);
    double delayTime() const { return m_voice.delayTime; }
    void setDelayTime(double seconds);
    double delayFeedback() const { return m_voice.delayFeedback; }
    void setDelayFeedback(double percent);
    double delayMix() const { return m_voice.delayMix; }
    // Values below 1 are raised to 1, so this setter can't switch the echo off, but it does switch
    // on one that is off.
    void setDelayMix(double percent);
    int reverbIndex() const;
    void setReverbIndex(int index);
    double reverbMix() const { return m_voice.reverbMix; }
    void setReverbMix(double mix);
    QStringList distortionNames() const;
    QStringList reverbNames() const;

    // Fractions are dropped in both of these texts: 12.7 gives "12%".
    Q_INVOKABLE QString percentText(double value) const { return wholeText(value, QStringLiteral("%")); }
    Q_INVOKABLE QString hertzText(double value) const { return wholeText(value, QStringLiteral(" Hz")); }
    Q_INVOKABLE QString secondsText(double value) const;
    // Does nothing while saveEnabled() is false.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    // The sheet went away, however it was closed.
    Q_INVOKABLE void closed();

signals:
    // Also sent when the effect starts or stops, for the footnote.
    void changed();
    // Asks the sheet to go away; it is sent before closed() runs, so a handler may call closed()
    // itself.
    void dismiss();

private:
    // Setters pass a full changed copy through here, never writing m_voice directly, or the signal
    // and preview would be missed.
    void edit(const DorvVoiceCustomVoice &next);
    // Becomes null when the manager is destroyed, so each use tests it first.
    QPointer<DorvVoiceManager> m_manager;
    // Holds the name as typed, surrounding spaces included.
    DorvVoiceCustomVoice m_voice;
    bool m_isNew = true;
    // Set once and never cleared.
    bool m_closed = false;
};
