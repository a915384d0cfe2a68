#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The state of the two duration sheets: hours and minutes chosen from their menus or the
// four presets. Each sheet opens at 0 h 30 min; confirming is possible while the total is
// above 0.
class DurationSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int selectedHours READ selectedHours WRITE setSelectedHours NOTIFY selectionChanged)
    Q_PROPERTY(int selectedMinutes READ selectedMinutes WRITE setSelectedMinutes NOTIFY selectionChanged)
    Q_PROPERTY(QList<int> hours READ hours CONSTANT)
    Q_PROPERTY(QList<int> minutes READ minutes WRITE setMinutes NOTIFY minutesChanged)
    Q_PROPERTY(double totalSeconds READ totalSeconds NOTIFY selectionChanged)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY selectionChanged)
    // {title, hours, minutes} for "15 min", "30 min", "1 hour" and "2 hours".
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)

public:
    using QObject::QObject;

    static const QList<int> &defaultHours();
    static const QList<int> &defaultMinutes();

    int selectedHours() const { return m_selectedHours; }
    void setSelectedHours(int hours);
    int selectedMinutes() const { return m_selectedMinutes; }
    void setSelectedMinutes(int minutes);
    const QList<int> &hours() const { return defaultHours(); }
    const QList<int> &minutes() const { return m_minutes; }
    void setMinutes(const QList<int> &minutes);
    double totalSeconds() const { return double(m_selectedHours) * 3600 + double(m_selectedMinutes) * 60; }
    bool canConfirm() const { return totalSeconds() != 0; }
    QVariantList presets() const;

    // Sets both selections; does not confirm.
    Q_INVOKABLE void applyPreset(int hours, int minutes);

signals:
    void selectionChanged();
    void minutesChanged();

private:
    int m_selectedHours = 0;
    int m_selectedMinutes = 30;
    QList<int> m_minutes = defaultMinutes();
};
