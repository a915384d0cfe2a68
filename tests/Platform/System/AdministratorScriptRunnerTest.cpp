/*
 * Checks what a run of an administrator script reports: whether its source compiled, the error
 * text if there is one, and how often the user was asked. ScriptQuoting turns a shell text into a
 * script source, and the simulated runner answers the prompt itself. Where the text has to run,
 * the runner is given a real process runner, so the marker file and the error output come from a
 * real shell.
 */
#include "Platform/System/AdministratorScriptRunner.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptQuoting.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(AdministratorScriptRunner, AcceptedScriptRunsItsShellText)
{
    TestFolder folder;
    QtProcessRunner processes;
    SimulatedAdministratorScriptRunner runner(&processes);
    // The space in this name, and the quotes and newlines around it in the shell text, have to
    // survive quoting for the shell and again for the script.
    const QString marker = folder.file(QStringLiteral("it ran"));
    const auto outcome = runner.run(ScriptQuoting::administratorScript(
        QStringLiteral("\n    echo \"done\" > ") + ScriptQuoting::shellQuoted(marker) + QLatin1Char('\n')));
    EXPECT_TRUE(outcome.compiled);
    EXPECT_FALSE(outcome.errorDescription.has_value());
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("done\n"));
    EXPECT_EQ(runner.promptCount(), 1);
}

TEST(AdministratorScriptRunner, FailingShellTextGivesItsOutputAsErrorInformation)
{
    QtProcessRunner processes;
    SimulatedAdministratorScriptRunner runner(&processes);
    auto outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("echo 'cp: denied' >&2; exit 1")));
    ASSERT_TRUE(outcome.errorDescription.has_value());
    // echo ends its line with a newline and the expected text has none, so the output is trimmed.
    EXPECT_EQ(*outcome.errorDescription, QStringLiteral("cp: denied"));
    // Without any output the error text falls back to the exit status.
    outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("exit 3")));
    EXPECT_EQ(outcome.errorDescription.value_or(QString()),
              QStringLiteral("The administrator script ended with status 3."));
}

TEST(AdministratorScriptRunner, DeclinedPromptRunsNothing)
{
    TestFolder folder;
    QtProcessRunner processes;
    SimulatedAdministratorScriptRunner runner(&processes);
    runner.setAnswer(SimulatedAdministratorScriptRunner::Answer::Decline);
    const QString marker = folder.file(QStringLiteral("marker"));
    const auto outcome =
        runner.run(ScriptQuoting::administratorScript(QStringLiteral("touch ") + ScriptQuoting::shellQuoted(marker)));
    // A declined prompt is not a compile failure: the source was good, and the refusal is told
    // through the error text.
    EXPECT_TRUE(outcome.compiled);
    EXPECT_EQ(outcome.errorDescription.value_or(QString()), QStringLiteral("User canceled."));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(AdministratorScriptRunner, SourceThatMakesNoScriptIsNotRunAndAsksNothing)
{
    SimulatedAdministratorScriptRunner runner;
    // The quote after a closes the string early and leaves b behind it, so the source does not
    // parse.
    const auto outcome = runner.run(QStringLiteral("do shell script \"a\"b\" with administrator privileges"));
    EXPECT_FALSE(outcome.compiled);
    EXPECT_EQ(runner.promptCount(), 0);
    // The source is recorded even though it was refused.
    EXPECT_EQ(runner.sources().size(), 1u);
}
