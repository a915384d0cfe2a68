#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The block page's look. Every key is required when reading, so a stored look that lacks one
// does not decode.
struct DorvScreenCustomization {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(QString textColor MEMBER textColor)

public:
    QString title;
    QString message;
    QString backgroundColor;
    QString textColor;

    static DorvScreenCustomization fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    friend bool operator==(const DorvScreenCustomization &, const DorvScreenCustomization &) = default;
};

Q_DECLARE_METATYPE(DorvScreenCustomization)
