/*
 * Forwards to the application's clipboard and does nothing when Qt gives none, so callers need no
 * check.
 */
#include "Platform/Desktop/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

void QtPasteboard::clearContents()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->clear();
}

void QtPasteboard::setString(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}
