#pragma once

#include "Views/Noise/NoiseScreenServices.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The Voice Profile tab: the card's heading (the file on disk), status line (the store's
// status) and details (the loaded profile), read independently; the fixed sensitivity the
// engine uses. Main thread only.
class VoiceProfileSection : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VoiceProfileSectionModel)
    QML_UNCREATABLE("made by the noise settings screen")

    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool hasDetails READ hasDetails NOTIFY changed)
    Q_PROPERTY(QString createdText READ createdText NOTIFY changed)
    Q_PROPERTY(QString qualityText READ qualityText NOTIFY changed)
    Q_PROPERTY(QColor qualityColor READ qualityColor NOTIFY changed)
    Q_PROPERTY(QString samplesText READ samplesText NOTIFY changed)
    Q_PROPERTY(double sensitivity READ sensitivity NOTIFY changed)

public:
    VoiceProfileSection(NoiseScreenServices services, std::function<void()> showVoiceProfileWizard,
                        QObject *parent = nullptr);

    bool hasProfile() const;
    QString headline() const;
    QString statusText() const;
    bool hasDetails() const;
    // The date in the medium style of en_US: "Mar 2, 2026".
    QString createdText() const;
    QString qualityText() const;
    QColor qualityColor() const;
    QString samplesText() const;
    // The similarity threshold the engine uses for the stored suppression strength.
    double sensitivity() const;

    Q_INVOKABLE void setUpProfile();
    // Deletes at once; a failure is not shown.
    Q_INVOKABLE void deleteProfile();

signals:
    void changed();

private:
    NoiseScreenServices m_services;
    std::function<void()> m_showVoiceProfileWizard;
};
