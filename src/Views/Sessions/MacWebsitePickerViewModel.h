#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The schedule form's website picker: a typed website or one of four suggestions joins the
// form's own list, edited live (`selectedWebsitesEdited` hands every change to the form,
// which writes it back into `selectedWebsites`). Main thread only.
class MacWebsitePickerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList selectedWebsites READ selectedWebsites WRITE setSelectedWebsites NOTIFY
                   selectedWebsitesChanged)
    Q_PROPERTY(QString newWebsite READ newWebsite WRITE setNewWebsite NOTIFY newWebsiteChanged)
    // The plus button: enabled while the field holds any character.
    Q_PROPERTY(bool canAddWebsite READ canAddWebsite NOTIFY newWebsiteChanged)
    // "Enter a website such as youtube.com" after a refused entry, else empty.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // "Enter domain (e.g., youtube.com)"
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    // {domain, enabled} per suggestion, in order.
    Q_PROPERTY(QVariantList suggestions READ suggestionRows NOTIFY selectedWebsitesChanged)

public:
    using QObject::QObject;

    const QStringList &selectedWebsites() const { return m_selectedWebsites; }
    void setSelectedWebsites(const QStringList &websites);
    const QString &newWebsite() const { return m_newWebsite; }
    void setNewWebsite(const QString &text);
    bool canAddWebsite() const { return !m_newWebsite.isEmpty(); }
    const QString &errorMessage() const { return m_errorMessage; }
    QString placeholder() const;
    QVariantList suggestionRows() const;

    // Adds the normalised field unless it is listed, and empties the field; a refused entry
    // adds nothing, keeps the field and sets `errorMessage`.
    Q_INVOKABLE void addWebsite();
    // Appends the suggestion unless it is listed.
    Q_INVOKABLE void addSuggestedWebsite(const QString &domain);
    // Removes every equal entry.
    Q_INVOKABLE void removeWebsite(const QString &domain);

signals:
    void selectedWebsitesChanged();
    void selectedWebsitesEdited(const QStringList &selectedWebsites);
    void newWebsiteChanged();
    void errorMessageChanged();

private:
    void edit(const QStringList &websites);
    void setErrorMessage(const QString &message);

    QStringList m_selectedWebsites;
    QString m_newWebsite;
    QString m_errorMessage;
};
