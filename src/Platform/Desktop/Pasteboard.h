#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The general pasteboard: cleared, then given plain text. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const QString &text) = 0;
};

// The desktop's clipboard through QClipboard.
class QtPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    void setString(const QString &text) override;
};

// Keeps what was put on it; `history` lists "clear" for every clear and each text put.
class SimulatedPasteboard final : public Pasteboard {
public:
    void clearContents() override
    {
        m_text.reset();
        m_history.append(QStringLiteral("clear"));
    }
    void setString(const QString &text) override
    {
        m_text = text;
        m_history.append(text);
    }
    std::optional<QString> string() const { return m_text; }
    QStringList history() const { return m_history; }

private:
    std::optional<QString> m_text;
    QStringList m_history;
};
