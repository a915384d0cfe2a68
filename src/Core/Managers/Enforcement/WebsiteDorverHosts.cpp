// The program's section of the hosts file, read apart from the rest of WebsiteDorver so that
// the fuzz programs link it alone.
#include "Core/Managers/Enforcement/WebsiteDorver.h"

#include <QStringView>
#include <algorithm>

namespace {

const QString kHeader = QStringLiteral("# BEGIN DORV DORV");
const QString kFooter = QStringLiteral("# END DORV DORV");

} // namespace

QString WebsiteDorver::stripDorvSection(const QString &text)
{
    // Markers count only as whole lines; a header pairs with the next footer after it, and a
    // header without one stays. A section goes with the line feed that ends it, so the lines
    // around it, blank ones and the final line feed included, stay as they were.
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype open = -1;
    qsizetype lineStart = 0;
    while (lineStart < text.size()) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
        const qsizetype next = std::min(lineEnd + 1, text.size());
        if (line == kHeader) {
            open = lineStart;
        } else if (line == kFooter && open >= 0) {
            result += QStringView(text).mid(copied, open - copied);
            copied = next;
            open = -1;
        }
        lineStart = next;
    }
    result += QStringView(text).mid(copied);
    return result;
}
