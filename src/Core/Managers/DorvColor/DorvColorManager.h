#pragma once

#include <QObject>

// The grayscale manager. Not yet here: changing the display itself and the grayscale schedule;
// it keeps and publishes the state only.
class DorvColorManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGrayscale READ isGrayscale NOTIFY isGrayscaleChanged)

public:
    explicit DorvColorManager(QObject *parent = nullptr);

    static DorvColorManager &shared();

    bool isGrayscale() const { return m_isGrayscale; }
    Q_INVOKABLE void setGrayscale(bool on);

signals:
    void isGrayscaleChanged();

private:
    bool m_isGrayscale = false;
};
