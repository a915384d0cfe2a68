#pragma once

#include <QRect>
#include <QString>
#include <optional>

class Preferences;

// A window's frame kept under its autosave name in the standard preferences (key
// "NSWindow Frame <name>", the text "x y width height"). A window applies the saved frame after
// it was centred, so a frame from an earlier run wins.
class FrameAutosave {
public:
    explicit FrameAutosave(Preferences &preferences) : m_preferences(preferences) {}

    static QString key(const QString &name);
    std::optional<QRect> savedFrame(const QString &name) const;
    void saveFrame(const QString &name, const QRect &frame);

private:
    Preferences &m_preferences;
};
