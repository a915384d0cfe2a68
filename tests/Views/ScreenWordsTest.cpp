// The screens' own texts name this computer's places, never another system's.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(ScreenWords, NoScreenTextNamesAnotherSystemsPlaces)
{
    // Matches are case-sensitive and may lie anywhere in a text, so one listed phrase inside a
    // longer sentence is enough.
    const QRegularExpression foreign(
        QStringLiteral("your Mac|this Mac|on the Mac|Mac app|Mac-only|Mac's|Control Center|"
                       "System Settings|Applications folder|menu bar|trackpad|AirPlay|Safari|Mission Control"));
    // Captures what stands between double quotes on one line. A backslash is taken together with
    // the character after it, so an escaped quote does not end the text.
    const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    int files = 0;
    QStringList found;
    QDirIterator it(QStringLiteral(":/qt/qml/Dorv"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        int number = 0;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            ++number;
            const QString code = line.trimmed();
            // Comments and object names are for developers and tests.
            if (code.startsWith(QLatin1String("//")) || code.startsWith(QLatin1String("objectName:")))
                continue;
            for (auto match = literal.globalMatch(code); match.hasNext();) {
                const QString text = match.next().captured(1);
                // The bare word counts only when it is the whole text; inside a longer one only
                // the listed phrases do, so a name such as "MacAddScheduleView" passes.
                if (text == QLatin1String("Mac") || foreign.match(text).hasMatch())
                    found << QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(text);
            }
        }
    }
    // With a wrong resource path the loop would not run and the empty list below would pass, so a
    // minimum number of files is required.
    EXPECT_GT(files, 50);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
