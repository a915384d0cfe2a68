/*
 * Backs a website picker whose entries come from a typed field or from suggestions. Additions and
 * removals both go through `edit`, which stores the list and then reports it, while the form
 * writes through `setSelectedWebsites`, which does not report back.
 */
#include "Views/Sessions/MacWebsitePickerViewModel.h"

#include "Core/Managers/Enforcement/WebsiteNormalizer.h"

void MacWebsitePickerViewModel::setSelectedWebsites(const QStringList &websites)
{
    if (websites == m_selectedWebsites)
        return;
    m_selectedWebsites = websites;
    emit selectedWebsitesChanged();
}

void MacWebsitePickerViewModel::setNewWebsite(const QString &text)
{
    if (text == m_newWebsite)
        return;
    m_newWebsite = text;
    emit newWebsiteChanged();
    // Editing the field withdraws the message about the entry refused before.
    setErrorMessage(QString());
}

QString MacWebsitePickerViewModel::placeholder() const
{
    return QStringLiteral("Enter domain (e.g., %1)").arg(WebsiteNormalizer::example());
}

QVariantList MacWebsitePickerViewModel::suggestionRows() const
{
    QVariantList rows;
    for (const QString &domain : WebsiteNormalizer::suggestions())
        rows.append(QVariantMap{{QStringLiteral("domain"), domain},
                                {QStringLiteral("enabled"), !m_selectedWebsites.contains(domain)}});
    return rows;
}

void MacWebsitePickerViewModel::addWebsite()
{
    const std::optional<QString> website = WebsiteNormalizer::normalized(m_newWebsite);
    if (!website) {
        setErrorMessage(WebsiteNormalizer::refusedMessage());
        return;
    }
    // A listed website causes no edit, but the field is still emptied.
    if (!m_selectedWebsites.contains(*website))
        edit(m_selectedWebsites + QStringList{*website});
    setNewWebsite(QString());
}

void MacWebsitePickerViewModel::addSuggestedWebsite(const QString &domain)
{
    if (!m_selectedWebsites.contains(domain))
        edit(m_selectedWebsites + QStringList{domain});
}

void MacWebsitePickerViewModel::removeWebsite(const QString &domain)
{
    QStringList websites = m_selectedWebsites;
    // Without a match the form is not told of an edit.
    if (websites.removeAll(domain) > 0)
        edit(websites);
}

void MacWebsitePickerViewModel::edit(const QStringList &websites)
{
    // An equal list stops here without a change signal, so the form's write-back cannot loop.
    setSelectedWebsites(websites);
    emit selectedWebsitesEdited(m_selectedWebsites);
}

void MacWebsitePickerViewModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
