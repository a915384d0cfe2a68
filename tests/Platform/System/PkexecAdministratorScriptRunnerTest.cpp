#include "Platform/System/AdministratorScriptRunner.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptQuoting.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

// pkexec stands in as a script that records its arguments and answers as polkit would: 126
// when the prompt is dismissed, else the shell text's own status.
TEST(PkexecAdministratorScriptRunner, RunsTheShellTextAsRootThroughPkexecAndReadsADismissalAsCancel)
{
    TestFolder folder;
    const QString log = folder.file(QStringLiteral("pkexec.log"));
    const QString dismissed = folder.file(QStringLiteral("dismissed"));
    const QString pkexec = folder.file(QStringLiteral("pkexec"));
    QFile script(pkexec);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/bash\nprintf '%s|' \"$@\" >> '" + log.toUtf8() + "'\necho >> '" + log.toUtf8() + "'\n[ -e '" +
                 dismissed.toUtf8() + "' ] && exit 126\nexec \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QtProcessRunner processes;
    PkexecAdministratorScriptRunner runner(processes, pkexec);
    auto outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("echo 'it is \"quoted\"'")));
    EXPECT_TRUE(outcome.compiled);
    EXPECT_FALSE(outcome.errorDescription.has_value());
    outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("echo 'cp: denied'; exit 4")));
    EXPECT_EQ(outcome.errorDescription.value_or(QString()), QStringLiteral("cp: denied"));
    QFile(dismissed).open(QIODevice::WriteOnly);
    outcome = runner.run(ScriptQuoting::administratorScript(QStringLiteral("true")));
    EXPECT_EQ(outcome.errorDescription.value_or(QString()), QStringLiteral("User canceled."));
    EXPECT_FALSE(runner.run(QStringLiteral("display dialog \"hi\"")).compiled);

    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("/bin/sh|-c|echo 'it is \"quoted\"'|\n"
                                            "/bin/sh|-c|echo 'cp: denied'; exit 4|\n"
                                            "/bin/sh|-c|true|\n"));
}
