#include "Platform/System/AdministratorScriptRunner.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptQuoting.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// pkexec stands in as a script that records its arguments and answers as polkit would: 126
// when the prompt is dismissed, else the program's own status.
QString standInPkexec(const TestFolder &folder)
{
    const QString log = folder.file(QStringLiteral("pkexec.log"));
    const QString pkexec = folder.file(QStringLiteral("pkexec"));
    QFile script(pkexec);
    // The empty path tells the caller that the script could not be written; both tests stop on it.
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    // Each argument is logged with a bar after it and each call ends with a line feed, so argument
    // boundaries stay visible. Logging comes before the check for the dismissed file, so a
    // dismissed call is recorded as well. The final exec replaces the script, which hands the
    // program's own output and status to the runner.
    script.write("#!/bin/bash\nprintf '%s|' \"$@\" >> '" + log.toUtf8() + "'\necho >> '" + log.toUtf8() + "'\n[ -e '" +
                 folder.file(QStringLiteral("dismissed")).toUtf8() + "' ] && exit 126\nexec \"$@\"\n");
    // The file must be closed before it is run: the text has to be flushed, and Linux refuses to
    // execute a file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return pkexec;
}

} // namespace

TEST(PkexecAdministratorScriptRunner, RunsTheShellTextAsRootThroughPkexecAndReadsADismissalAsCancel)
{
    TestFolder folder;
    const QString log = folder.file(QStringLiteral("pkexec.log"));
    const QString dismissed = folder.file(QStringLiteral("dismissed"));
    const QString pkexec = standInPkexec(folder);
    ASSERT_FALSE(pkexec.isEmpty());

    QtProcessRunner processes;
    PkexecAdministratorScriptRunner runner(processes, pkexec);
    // The shell text is wrapped as AppleScript source and unwrapped again by the runner. Both
    // kinds of quotes must survive that, as the first log line shows.
    auto outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("echo 'it is \"quoted\"'")));
    EXPECT_TRUE(outcome.compiled);
    EXPECT_FALSE(outcome.errorDescription.has_value());
    outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("echo 'cp: denied'; exit 4")));
    // The message printed before the failing exit becomes the description, without its line feed;
    // status 4 does not appear in it.
    EXPECT_EQ(outcome.errorDescription.value_or(QString()), QStringLiteral("cp: denied"));
    QFile(dismissed).open(QIODevice::WriteOnly);
    outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("true")));
    EXPECT_EQ(outcome.errorDescription.value_or(QString()), QStringLiteral("User canceled."));
    // Source that is not an administrator shell script is turned down before pkexec is called,
    // which is why the log below has three lines for four runs.
    EXPECT_FALSE(runner.run(QStringLiteral("display dialog \"hi\"")).compiled);

    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("/bin/sh|-c|echo 'it is \"quoted\"'|\n"
                                            "/bin/sh|-c|echo 'cp: denied'; exit 4|\n"
                                            "/bin/sh|-c|true|\n"));
}

// With the installed administrator shell a request goes to it as its arguments alone, never as
// shell text; a request without arguments (or a runner without that shell) runs its source.
TEST(PkexecAdministratorScriptRunner, SendsTheProgramsRequestsToTheAdministratorShellAsArgumentsAlone)
{
    TestFolder folder;
    const QString pkexec = standInPkexec(folder);
    ASSERT_FALSE(pkexec.isEmpty());
    const QString shell = folder.file(QStringLiteral("dorv-admin-shell"));
    QFile script(shell);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // This shell accepts install as its first argument and refuses everything else on standard
    // error with status 3.
    script.write("#!/bin/sh\n[ \"$1\" = install ] || { echo \"dorv-admin-shell: refused: $1\" >&2; exit 3; }\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QtProcessRunner processes;
    PkexecAdministratorScriptRunner runner(processes, pkexec, shell);
    // Status 7 marks the fallback: it shows up as an error exactly when the source was run instead
    // of the administrator shell.
    const QString source = ScriptQuoting::administratorScript(QStringLiteral("exit 7"));
    EXPECT_FALSE(runner.runRequest({{QStringLiteral("install"), QStringLiteral("ab12")}, source}).errorDescription);
    // The apostrophe would break unquoted shell text. It arrives unchanged because the path
    // travels as an argument of its own.
    EXPECT_EQ(runner.runRequest({{QStringLiteral("apply"), QStringLiteral("/tmp/it's")}, source})
                  .errorDescription.value_or(QString()),
              QStringLiteral("dorv-admin-shell: refused: apply"));
    // The script prints nothing, so the description is made from its exit status.
    EXPECT_EQ(runner.runRequest({{}, source}).errorDescription.value_or(QString()),
              QStringLiteral("The administrator script ended with status 7."));
    PkexecAdministratorScriptRunner withoutShell(processes, pkexec);
    EXPECT_EQ(withoutShell.runRequest({{QStringLiteral("install"), QStringLiteral("ab12")}, source})
                  .errorDescription.value_or(QString()),
              QStringLiteral("The administrator script ended with status 7."));

    QFile written(folder.file(QStringLiteral("pkexec.log")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The first two lines begin with the administrator shell's path, the last two with /bin/sh,
    // one for the request without arguments and one for the runner without that shell.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), shell + QStringLiteral("|install|ab12|\n") + shell +
                                                        QStringLiteral("|apply|/tmp/it's|\n"
                                                                       "/bin/sh|-c|exit 7|\n"
                                                                       "/bin/sh|-c|exit 7|\n"));
}
