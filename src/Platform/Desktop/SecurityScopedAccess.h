#pragma once

#include <QSet>
#include <QString>

// Access to a file the user chose in a panel: started before reading it, stopped after.
// Linux keeps no such scope, so access is always granted there.
class SecurityScopedAccess {
public:
    virtual ~SecurityScopedAccess() = default;
    // False when the file may not be read.
    virtual bool startAccessing(const QString &file) = 0;
    virtual void stopAccessing(const QString &file) = 0;
};

class GrantedSecurityScopedAccess final : public SecurityScopedAccess {
public:
    bool startAccessing(const QString &) override { return true; }
    void stopAccessing(const QString &) override {}
};

// Refuses the files it is told; counts the scopes still open.
class SimulatedSecurityScopedAccess final : public SecurityScopedAccess {
public:
    void refuse(const QString &file) { m_refused.insert(file); }
    bool startAccessing(const QString &file) override
    {
        if (m_refused.contains(file))
            return false;
        ++m_open;
        return true;
    }
    void stopAccessing(const QString &) override { --m_open; }
    int openScopes() const { return m_open; }

private:
    QSet<QString> m_refused;
    int m_open = 0;
};
