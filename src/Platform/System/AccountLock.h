#pragma once

#include <QString>

// A lock every Dorv of this account finds at one path, whatever its home folder: a Dorv that
// owns something the account shares (its website rules) holds it, shared with the others that
// do; one that would remove what nobody owns first asks whether anyone holds it. A hold ends
// with its process, so what a killed Dorv owned has no owner.
class AccountLock {
public:
    explicit AccountLock(QString path);
    ~AccountLock();
    AccountLock(const AccountLock &) = delete;
    AccountLock &operator=(const AccountLock &) = delete;

    // Takes a shared hold (the file is made 0600 when missing); true when held.
    bool hold();
    void release();
    bool isHeld() const { return m_fd >= 0; }
    // Whether any holder lives, this one included.
    bool isHeldByAnyone() const;
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};
