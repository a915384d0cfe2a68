/*
 * Checks the quoting helpers for three different readers: the shell, AppleScript and sudoers. The
 * shell helpers are proved by letting a real /bin/sh print the value back; the others are compared
 * with the exact expected text. The administrator script is also taken apart again to show that
 * wrapping and unwrapping agree.
 */
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptQuoting.h"

#include <gtest/gtest.h>

using namespace ScriptQuoting;

TEST(ScriptQuoting, ShellQuotedValuesReachTheShellUnchanged)
{
    QtProcessRunner runner;
    for (const QString &value :
         {QStringLiteral("plain"), QString(), QStringLiteral("it's"), QStringLiteral("''"), QStringLiteral("a \"b\""),
          QStringLiteral("$(echo injected) `echo injected` $HOME"), QStringLiteral("back\\slash"),
          QStringLiteral("line\nfeed"), QStringLiteral("* ? [a]"), QStringLiteral("-n")}) {
        // Both helpers face the same values, since shellWord may leave a value bare and has to
        // recognise when that would change it. printf adds no line feed, so the output can be
        // compared exactly.
        for (const QString &quoted : {shellQuoted(value), shellWord(value)}) {
            ProcessRequest request;
            request.program = QStringLiteral("/bin/sh");
            request.arguments = {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + quoted};
            const ProcessResult result = runner.run(request);
            ASSERT_TRUE(result.succeeded()) << quoted.toStdString();
            EXPECT_EQ(QString::fromUtf8(result.standardOutput), value) << quoted.toStdString();
        }
    }
}

TEST(ScriptQuoting, ShellWordLeavesPlainPathsBare)
{
    EXPECT_EQ(shellWord(QStringLiteral("/etc/pf.anchors/com.dorv")), QStringLiteral("/etc/pf.anchors/com.dorv"));
    EXPECT_EQ(shellWord(QStringLiteral("root:wheel")), QStringLiteral("root:wheel"));
    EXPECT_EQ(shellWord(QStringLiteral("/a b")), QStringLiteral("'/a b'"));
    // A letter outside ASCII is enough to get a path quoted.
    EXPECT_EQ(shellWord(QStringLiteral("/é")), QStringLiteral("'/é'"));
    // A single quote cannot occur inside single quotes, so the quoting closes, adds an escaped
    // quote and opens again.
    EXPECT_EQ(shellQuoted(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
}

TEST(ScriptQuoting, AppleScriptStringsEscapeBackslashThenQuote)
{
    // Backslashes have to be doubled before quotes are escaped. The other way round, the backslash
    // added before a quote would itself be doubled and the quote would end the string.
    EXPECT_EQ(appleScriptEscaped(QStringLiteral("a\"b\\c")), QStringLiteral("a\\\"b\\\\c"));
    // A backslash and a quote, two characters, become four.
    EXPECT_EQ(appleScriptEscaped(QStringLiteral("\\\"")), QStringLiteral("\\\\\\\""));
}

TEST(ScriptQuoting, AdministratorScriptCarriesItsShellTextBack)
{
    const QString shell = QStringLiteral("\n    echo \"$X\" 'a\\b'\n");
    const QString source = administratorScript(shell);
    EXPECT_EQ(source,
              QStringLiteral("do shell script \"\n    echo \\\"$X\\\" 'a\\\\b'\n\" with administrator privileges"));
    QString back;
    ASSERT_TRUE(shellTextOfAdministratorScript(source, &back));
    EXPECT_EQ(back, shell);
    // In turn: a bare quote inside the text, a backslash that swallows the closing quote, an
    // escape other than a backslash or a quote, and a different command altogether.
    for (const QString &bad : {QStringLiteral("do shell script \"a\"b\" with administrator privileges"),
                               QStringLiteral("do shell script \"a\\\" with administrator privileges"),
                               QStringLiteral("do shell script \"a\\n\" with administrator privileges"),
                               QStringLiteral("display dialog \"a\"")})
        EXPECT_FALSE(shellTextOfAdministratorScript(bad, &back)) << bad.toStdString();
}

TEST(ScriptQuoting, SudoersCommandsEscapeTheirSpecialCharacters)
{
    EXPECT_EQ(sudoersEscaped(QStringLiteral("/usr/local/bin/dorv-helper")),
              QStringLiteral("/usr/local/bin/dorv-helper"));
    // The space, comma, colon, equals sign and backslash each gain a backslash in front, while
    // slashes and letters stay as they are.
    EXPECT_EQ(sudoersEscaped(QStringLiteral("/a b,c:d=e\\f")), QStringLiteral("/a\\ b\\,c\\:d\\=e\\\\f"));
}
