#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Website entries reach the hosts file, the resolver and browser scripts only in this form:
// lower case, international names in their ASCII form, dot-separated labels of 1 to 63
// letters, digits or hyphens that neither begin nor end with a hyphen, 253 characters at
// most, and nothing else (no trailing dot, blank or line feed).
namespace DomainNames {

std::optional<QString> normalized(const QString &domain);

// Every valid entry once, in first-seen order; the entries that fail go to `rejected`.
QStringList normalizedList(const QStringList &domains, QStringList *rejected = nullptr);

// An entry as a log line shows it: in double quotes, with control characters escaped.
QString quotedForLog(const QString &text);

} // namespace DomainNames
