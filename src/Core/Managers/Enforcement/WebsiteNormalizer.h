#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Every screen that takes a typed website turns it into a host name through here, so only
// names the blocking rules accept ever reach a list.
namespace WebsiteNormalizer {

// Trims blanks and line breaks, strips one leading "http://" or "https://" and then one
// leading "www." (any letter case), drops everything from the first "/", "?" or "#", and keeps
// the result only when it is a valid host name (DomainNames::normalized) of at least two
// labels. None for anything else, an empty result included.
std::optional<QString> normalized(const QString &typed);

// The example every website field shows: "youtube.com".
QString example();
// The line shown under a field whose entry was refused.
QString refusedMessage();
// The suggested websites, in the order the pickers show them.
QStringList suggestions();

} // namespace WebsiteNormalizer
