/*
 * Finds menu rows by tag and provides a tray item that stores what it is given instead of drawing
 * it. The stored handlers run when a test plays the user's click, choice or menu opening; one that
 * is not set is skipped.
 */
#include "Platform/Desktop/StatusItem.h"

StatusMenuItem StatusMenuItem::separator()
{
    StatusMenuItem item;
    item.isSeparator = true;
    return item;
}

StatusMenuItem *StatusMenu::itemWithTag(int tag)
{
    for (StatusMenuItem &item : items) {
        // Rows without a tag carry 0, so asking for 0 finds nothing; among equal tags the first
        // row wins.
        if (tag != 0 && item.tag == tag)
            return &item;
    }
    return nullptr;
}

const StatusMenuItem *StatusMenu::itemWithTag(int tag) const
{
    return const_cast<StatusMenu *>(this)->itemWithTag(tag);
}

void SimulatedStatusItem::setImage(const QString &imageResource, const QString &fallbackSymbol,
                                   const QString &accessibilityDescription)
{
    m_image = imageResource;
    m_symbol = fallbackSymbol;
    m_description = accessibilityDescription;
}

void SimulatedStatusItem::setMenu(const StatusMenu &menu, ActionHandler handler)
{
    m_menu = menu;
    m_handler = std::move(handler);
    m_hasMenu = true;
}

void SimulatedStatusItem::updateMenu(const StatusMenu &menu)
{
    m_menu = menu;
    ++m_updates;
}

void SimulatedStatusItem::choose(const QString &action)
{
    if (m_handler)
        m_handler(action);
}

void SimulatedStatusItem::click()
{
    if (m_activationHandler)
        m_activationHandler();
}

void SimulatedStatusItem::setMenuOpen(bool open)
{
    // Stored first, so the handler already sees the new state in isMenuOpen().
    m_open = open;
    if (m_visibilityHandler)
        m_visibilityHandler(open);
}

std::unique_ptr<StatusItem> SimulatedStatusBar::makeStatusItem()
{
    auto item = std::make_unique<SimulatedStatusItem>(m_trayAvailable);
    // Not owned: the pointer is good only while the caller keeps the item.
    m_last = item.get();
    ++m_made;
    return item;
}
