/*
 * Turns the editor's control values into changes of a working copy of one voice. Each setter
 * copies the voice, alters one field and passes the copy to edit(), which drops a change that
 * makes no difference and otherwise stores it, signals it and previews it on the manager. Preset
 * lists are shown by position but stored by raw number, and two helpers convert between them with
 * position 0 meaning no preset. Saving and cancelling both end in closed(), which makes the
 * manager apply its live state once. Without a manager the editing still works, but nothing is
 * previewed or saved.
 */
#include "Views/DorvVoice/DorvVoiceEditorViewModel.h"

#include <cmath>
#include <limits>

namespace {

// Cuts toward zero, so 99.9 gives 99 and -0.5 gives 0. Infinite and NaN values give 0, and the
// clamp keeps the conversion within int, since converting a double outside that range is
// undefined.
int wholeNumber(double value)
{
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

// Position in the list the user sees, where 0 is "None" and the choices start at 1. A raw number
// that is not among the choices also reads as 0, but it stays in the voice until an index is set.
int indexOfRaw(const std::vector<std::pair<QString, int>> &choices, const std::optional<int> &raw)
{
    if (!raw)
        return 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].second == *raw)
            return int(i) + 1;
    }
    return 0;
}

// The inverse of indexOfRaw. An index outside the choices means no preset: with 12 choices, 12
// gives the last one, and 0, -1 and 13 give none.
std::optional<int> rawOfIndex(const std::vector<std::pair<QString, int>> &choices, int index)
{
    if (index <= 0 || index > int(choices.size()))
        return std::nullopt;
    return choices[size_t(index - 1)].second;
}

} // namespace

// The voice is copied, so the caller's one is untouched by editing. The manager may be null.
DorvVoiceEditorViewModel::DorvVoiceEditorViewModel(DorvVoiceManager *manager, const DorvVoiceCustomVoice &voice,
                                                   bool isNew, QObject *parent)
    : QObject(parent), m_manager(manager), m_voice(voice), m_isNew(isNew)
{
    // The footnote depends on whether the effect is running, so the manager's signal is passed on
    // as this object's own.
    if (m_manager)
        connect(m_manager, &DorvVoiceManager::isActiveChanged, this, &DorvVoiceEditorViewModel::changed);
}

DorvVoiceEditorViewModel::DorvVoiceEditorViewModel(QObject *parent) : QObject(parent)
{
}

// The order is that of the menu, not of the raw numbers. Raw 0 is a real preset: "Bit Brush" is
// stored as 0 and shown at index 11, which is why having no preset needs an empty optional.
const std::vector<std::pair<QString, int>> &DorvVoiceEditorViewModel::distortionChoices()
{
    static const std::vector<std::pair<QString, int>> choices{
        {QStringLiteral("Alien Chatter"), 17},
        {QStringLiteral("Cosmic Interference"), 18},
        {QStringLiteral("Golden Pi"), 19},
        {QStringLiteral("Radio Tower"), 20},
        {QStringLiteral("Waves"), 21},
        {QStringLiteral("Broken Speaker"), 3},
        {QStringLiteral("Cellphone Concert"), 4},
        {QStringLiteral("Decimated"), 6},
        {QStringLiteral("Distorted Funk"), 9},
        {QStringLiteral("Everything Is Broken"), 16},
        {QStringLiteral("Bit Brush"), 0},
        {QStringLiteral("LoFi"), 2},
    };
    return choices;
}

// Order and stored number differ here too: "Medium Chamber" is index 6 and raw 6, but "Plate" is
// index 7 and raw 5.
const std::vector<std::pair<QString, int>> &DorvVoiceEditorViewModel::reverbChoices()
{
    static const std::vector<std::pair<QString, int>> choices{
        {QStringLiteral("Small Room"), 0},  {QStringLiteral("Medium Room"), 1}, {QStringLiteral("Large Room"), 2},
        {QStringLiteral("Medium Hall"), 3}, {QStringLiteral("Large Hall"), 4},  {QStringLiteral("Medium Chamber"), 6},
        {QStringLiteral("Plate"), 5},       {QStringLiteral("Cathedral"), 8},
    };
    return choices;
}

// The fraction is cut, not rounded: 49.9 with "%" gives "49%".
QString DorvVoiceEditorViewModel::wholeText(double value, const QString &suffix)
{
    return QString::number(wholeNumber(value)) + suffix;
}

QString DorvVoiceEditorViewModel::title() const
{
    return m_isNew ? QStringLiteral("New Voice") : QStringLiteral("Edit Voice");
}

QString DorvVoiceEditorViewModel::saveTitle() const
{
    return m_isNew ? QStringLiteral("Save Voice") : QStringLiteral("Save Changes");
}

// A name made only of spaces counts as empty.
bool DorvVoiceEditorViewModel::saveEnabled() const
{
    return !m_voice.name.trimmed().isEmpty();
}

QString DorvVoiceEditorViewModel::footnote() const
{
    return m_manager && m_manager->isActive()
               ? QStringLiteral("Changes play live while Dorv Voice is running.")
               : QStringLiteral("Turn on Dorv Voice to hear changes live while you tweak.");
}

// Zero and positive values get a plus sign and negative ones bring their own. The sign follows the
// cut value, so -0.4 shows as "+0".
QString DorvVoiceEditorViewModel::pitchText() const
{
    const int whole = wholeNumber(m_voice.pitchCents);
    return (whole >= 0 ? QStringLiteral("+") : QString()) + QString::number(whole) + QStringLiteral(" \u00a2");
}

// Rounded to two decimals, unlike the whole-number texts: 0.256 gives "0.26 s".
QString DorvVoiceEditorViewModel::secondsText(double value) const
{
    return QString::number(std::isfinite(value) ? value : 0, 'f', 2) + QStringLiteral(" s");
}

int DorvVoiceEditorViewModel::distortionIndex() const
{
    return indexOfRaw(distortionChoices(), m_voice.distortionPresetRaw);
}

int DorvVoiceEditorViewModel::reverbIndex() const
{
    return indexOfRaw(reverbChoices(), m_voice.reverbPresetRaw);
}

// "None" must stay first, as the index conversions count on it taking position 0.
QStringList DorvVoiceEditorViewModel::distortionNames() const
{
    QStringList names{QStringLiteral("None")};
    for (const auto &choice : distortionChoices())
        names << choice.first;
    return names;
}

QStringList DorvVoiceEditorViewModel::reverbNames() const
{
    QStringList names{QStringLiteral("None")};
    for (const auto &choice : reverbChoices())
        names << choice.first;
    return names;
}

// The one way the setters change the voice. An equal voice returns early, so a control writing
// back the value it was given causes neither a signal nor a preview.
void DorvVoiceEditorViewModel::edit(const DorvVoiceCustomVoice &next)
{
    if (next == m_voice)
        return;
    m_voice = next;
    // The copy is stored first, so that listeners and the preview both see the new values.
    emit changed();
    if (m_manager)
        m_manager->previewParameters(m_voice.parameters());
}

void DorvVoiceEditorViewModel::setName(const QString &name)
{
    DorvVoiceCustomVoice next = m_voice;
    next.name = name;
    edit(next);
}

void DorvVoiceEditorViewModel::setPitchCents(double cents)
{
    DorvVoiceCustomVoice next = m_voice;
    next.pitchCents = cents;
    edit(next);
}

void DorvVoiceEditorViewModel::setDistortionIndex(int index)
{
    DorvVoiceCustomVoice next = m_voice;
    next.distortionPresetRaw = rawOfIndex(distortionChoices(), index);
    edit(next);
}

void DorvVoiceEditorViewModel::setDistortionMix(double mix)
{
    DorvVoiceCustomVoice next = m_voice;
    next.distortionMix = mix;
    edit(next);
}

// Switching on starts at 300 unless a frequency is already set, which is kept. Switching off
// discards the frequency, so the next switch on starts at 300 again.
void DorvVoiceEditorViewModel::setHighPassOn(bool on)
{
    DorvVoiceCustomVoice next = m_voice;
    next.highPassHz = on ? std::optional<double>(300) : std::nullopt;
    if (on && m_voice.highPassHz)
        next.highPassHz = m_voice.highPassHz;
    edit(next);
}

// Setting a frequency also turns the filter on, because the filter counts as on when it holds a
// value.
void DorvVoiceEditorViewModel::setHighPassHz(double hz)
{
    DorvVoiceCustomVoice next = m_voice;
    next.highPassHz = hz;
    edit(next);
}

// Works like the high-pass switch, with 3000 as the starting frequency.
void DorvVoiceEditorViewModel::setLowPassOn(bool on)
{
    DorvVoiceCustomVoice next = m_voice;
    next.lowPassHz = on ? std::optional<double>(3000) : std::nullopt;
    if (on && m_voice.lowPassHz)
        next.lowPassHz = m_voice.lowPassHz;
    edit(next);
}

void DorvVoiceEditorViewModel::setLowPassHz(double hz)
{
    DorvVoiceCustomVoice next = m_voice;
    next.lowPassHz = hz;
    edit(next);
}

// The echo has no flag of its own: it is on while its mix is above 0. The early return keeps a
// chosen amount, say 55, from being reset to 30 when the switch reports on again; off and on does
// bring it to 30.
void DorvVoiceEditorViewModel::setEchoOn(bool on)
{
    if (on == echoOn())
        return;
    DorvVoiceCustomVoice next = m_voice;
    next.delayMix = on ? 30 : 0;
    edit(next);
}

void DorvVoiceEditorViewModel::setDelayTime(double seconds)
{
    DorvVoiceCustomVoice next = m_voice;
    next.delayTime = seconds;
    edit(next);
}

void DorvVoiceEditorViewModel::setDelayFeedback(double percent)
{
    DorvVoiceCustomVoice next = m_voice;
    next.delayFeedback = percent;
    edit(next);
}

void DorvVoiceEditorViewModel::setDelayMix(double percent)
{
    // The amount row stops at 1: only the switch turns the echo off.
    DorvVoiceCustomVoice next = m_voice;
    next.delayMix = std::max(percent, 1.0);
    edit(next);
}

void DorvVoiceEditorViewModel::setReverbIndex(int index)
{
    DorvVoiceCustomVoice next = m_voice;
    next.reverbPresetRaw = rawOfIndex(reverbChoices(), index);
    edit(next);
}

void DorvVoiceEditorViewModel::setReverbMix(double mix)
{
    DorvVoiceCustomVoice next = m_voice;
    next.reverbMix = mix;
    edit(next);
}

// With a blank name nothing happens and the sheet stays open. The name is trimmed in a copy, so
// the edited text itself does not change.
void DorvVoiceEditorViewModel::save()
{
    if (!saveEnabled())
        return;
    DorvVoiceCustomVoice saved = m_voice;
    saved.name = saved.name.trimmed();
    if (m_manager)
        m_manager->saveCustomVoice(saved);
    emit dismiss();
    // Comes after the voice is handed over, so the manager has the saved voice before it applies
    // its live state.
    closed();
}

void DorvVoiceEditorViewModel::cancel()
{
    emit dismiss();
    closed();
}

// Reached from save(), from cancel() and from the sheet itself. The flag lets only the first call
// through, so one closing applies the live state once.
void DorvVoiceEditorViewModel::closed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_manager)
        m_manager->applyLive();
}
