#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// One row of a menu-bar menu. A row is found by its tag; 0 is no tag.
struct StatusMenuItem {
    QString title;
    int tag = 0;
    // The key that, with Ctrl, chooses the row; empty for none.
    QString keyEquivalent;
    // The delegate's action the row runs; empty for none.
    QString action;
    bool isEnabled = true;
    bool isHidden = false;
    int indentationLevel = 0;
    bool isSeparator = false;

    static StatusMenuItem separator();
    bool operator==(const StatusMenuItem &) const = default;
};

// The rows of a menu, top to bottom.
struct StatusMenu {
    QList<StatusMenuItem> items;

    // Null when no row has the tag.
    StatusMenuItem *itemWithTag(int tag);
    const StatusMenuItem *itemWithTag(int tag) const;
};

// The program's item in the menu bar (the desktop's system tray) with its menu.
class StatusItem {
public:
    using ActionHandler = std::function<void(const QString &action)>;

    virtual ~StatusItem() = default;
    // Whether the desktop shows the item at all; without a tray the menu is kept but not shown.
    virtual bool isAvailable() const = 0;
    // The button's image: a file among the resources; none found, the named symbol with its
    // accessible description.
    virtual void setImage(const QString &imageResource, const QString &fallbackSymbol,
                          const QString &accessibilityDescription) = 0;
    // Replaces the whole menu; the handler runs when the user chooses a row with an action.
    virtual void setMenu(const StatusMenu &menu, ActionHandler handler) = 0;
    // The rows' titles, enabled and hidden states changed; the rows themselves did not.
    virtual void updateMenu(const StatusMenu &menu) = 0;
    virtual bool hasMenu() const = 0;
    // Runs with true as the menu opens, before it is drawn, and with false once it has closed.
    virtual void setMenuVisibilityHandler(std::function<void(bool open)> handler) = 0;
    // Runs when the user clicks the item itself with the primary button; the menu stays on the
    // secondary button.
    virtual void setActivationHandler(std::function<void()> handler) = 0;
};

// The system status bar, which makes the items.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
};

// Keeps the menu as the program last set it; a test chooses rows by action.
class SimulatedStatusItem final : public StatusItem {
public:
    explicit SimulatedStatusItem(bool available = true) : m_available(available) {}

    bool isAvailable() const override { return m_available; }
    void setImage(const QString &imageResource, const QString &fallbackSymbol,
                  const QString &accessibilityDescription) override;
    void setMenu(const StatusMenu &menu, ActionHandler handler) override;
    void updateMenu(const StatusMenu &menu) override;
    bool hasMenu() const override { return m_hasMenu; }
    void setMenuVisibilityHandler(std::function<void(bool open)> handler) override
    {
        m_visibilityHandler = std::move(handler);
    }
    void setActivationHandler(std::function<void()> handler) override { m_activationHandler = std::move(handler); }

    const StatusMenu &menu() const { return m_menu; }
    QString imageResource() const { return m_image; }
    QString symbol() const { return m_symbol; }
    QString accessibilityDescription() const { return m_description; }
    int updateCount() const { return m_updates; }
    // Runs the handler as a click on the row with this action would.
    void choose(const QString &action);
    // The user opens or closes the menu.
    void setMenuOpen(bool open);
    // The user clicks the item itself.
    void click();
    bool isMenuOpen() const { return m_open; }

private:
    bool m_available;
    bool m_hasMenu = false;
    StatusMenu m_menu;
    ActionHandler m_handler;
    std::function<void(bool open)> m_visibilityHandler;
    std::function<void()> m_activationHandler;
    bool m_open = false;
    QString m_image;
    QString m_symbol;
    QString m_description;
    int m_updates = 0;
};

class SimulatedStatusBar final : public StatusBar {
public:
    explicit SimulatedStatusBar(bool trayAvailable = true) : m_trayAvailable(trayAvailable) {}
    std::unique_ptr<StatusItem> makeStatusItem() override;

    // The item made last; null before the first.
    SimulatedStatusItem *lastItem() const { return m_last; }
    int madeCount() const { return m_made; }

private:
    bool m_trayAvailable;
    SimulatedStatusItem *m_last = nullptr;
    int m_made = 0;
};
