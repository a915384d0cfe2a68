/*
 * Checks the shell texts that install the helper, apply the rules directly and remove them again,
 * once they are wrapped as AppleScript that runs with administrator privileges. The first tests
 * compare text only: standard paths go in, and the complete script must come out character for
 * character. The later ones write real temporary files, run the scripts against a simulated system
 * and inspect what is left on disk. There the order matters, since each script consumes the
 * temporary files it is given and the direct removal follows an earlier apply.
 */
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Platform/System/ScriptQuoting.h"
#include "Platform/System/SimulatedSystem.h"

#include <QDir>
#include <QFile>

namespace {

// Enough for tests that only ask for text: no main loop is supplied, and nothing built from this
// object is executed. The paths come from the standard layout, which is why the expected scripts
// can spell them out.
std::shared_ptr<WebsiteDorver> standardDorver()
{
    WebsiteDorverServices services;
    services.makeRedirectQueue = [](const QString &label) { return std::make_unique<ManualSerialQueue>(label); };
    services.layout = SystemLayout::standard();
    return WebsiteDorver::create(services);
}

} // namespace

// The installation script below embeds this same entry as SUDOERS_LINE, so a change to it must be
// made in both expectations.
TEST(AdministratorScripts, SudoersLineAllowsTheHelperAlone)
{
    EXPECT_EQ(standardDorver()->sudoersLine(),
              QStringLiteral("%admin ALL=(root) NOPASSWD: /usr/local/bin/dorv-helper"));
}

TEST(AdministratorScripts, InstallationScriptIsByteForByte)
{
    // The path is only quoted into the text, so no such file has to exist. The digest expected
    // below belongs to the second argument, so other helper text needs another digest.
    const QString source = ScriptQuoting::administratorScript(
        standardDorver()->installationShellText(QStringLiteral("/var/folders/xy/T/dorv-helper-0000"), "helper text"));
    // The raw string keeps the AppleScript escapes visible: \"$STAGE\" reaches the shell as
    // "$STAGE". The digest is taken from the staged copy, not the source, so a later change to the
    // source cannot matter. Staging in the target directory makes mv a rename, with mode and owner
    // already set. The sudoers temporary has a dot in its name, which sudo skips when it reads
    // that directory, so an unchecked entry is not picked up before visudo has passed it.
    EXPECT_EQ(source, QStringLiteral(R"AS(do shell script "
    mkdir -p /usr/local/bin || exit 1
    STAGE=$(mktemp '/usr/local/bin/.dorv-helper.XXXXXX') || exit 1
    cat '/var/folders/xy/T/dorv-helper-0000' > \"$STAGE\" || { rm -f \"$STAGE\"; exit 1; }
    # Install only the text this program rendered, whatever happened to the file meanwhile
    if [ \"$(shasum -a 256 < \"$STAGE\" | cut -d ' ' -f 1)\" != '168eb001ac7aceea863ab407214d104802984ba3ae4537ac782a6b4f5f51cf73' ]; then
        rm -f \"$STAGE\"
        echo 'The helper changed on disk before it could be installed.' >&2
        exit 1
    fi
    if ! { chmod 755 \"$STAGE\" && chown root:wheel \"$STAGE\" && mv -f \"$STAGE\" '/usr/local/bin/dorv-helper'; }; then
        rm -f \"$STAGE\"
        exit 1
    fi
    rm -f '/var/folders/xy/T/dorv-helper-0000'

    # Add sudoers entry to allow running helper without password
    SUDOERS_LINE='%admin ALL=(root) NOPASSWD: /usr/local/bin/dorv-helper'
    SUDOERS_FILE='/etc/sudoers.d/dorv-helper'
    SUDOERS_TEMP=$(mktemp '/etc/sudoers.d/.dorv-helper.XXXXXX') || exit 1
    echo \"$SUDOERS_LINE\" > \"$SUDOERS_TEMP\" || { rm -f \"$SUDOERS_TEMP\"; exit 1; }
    if ! visudo -cf \"$SUDOERS_TEMP\" > /dev/null; then
        rm -f \"$SUDOERS_TEMP\"
        echo 'The sudoers entry did not pass visudo.' >&2
        exit 1
    fi
    if ! { chmod 440 \"$SUDOERS_TEMP\" && chown root:wheel \"$SUDOERS_TEMP\" && mv -f \"$SUDOERS_TEMP\" \"$SUDOERS_FILE\"; }; then
        rm -f \"$SUDOERS_TEMP\"
        exit 1
    fi
" with administrator privileges)AS"));
}

TEST(AdministratorScripts, DirectApplyScriptIsByteForByte)
{
    const QString source = ScriptQuoting::administratorScript(standardDorver()->directApplyShellText(
        QStringLiteral("/var/folders/xy/T/dorv_hosts_A"), QStringLiteral("/var/folders/xy/T/dorv_pf_B")));
    // Backslashes are doubled for AppleScript, so awk sees [ \t] and printf sees '%s\n'. has_line
    // trims blanks and compares the whole line: an indented anchor line counts as present, while
    // one starting with # does not. If only the load line is missing, only that one is appended.
    // The empty echo comes first so that a pf.conf without a final newline does not get the new
    // text glued to its last line.
    EXPECT_EQ(source, QStringLiteral(R"AS(do shell script "
    # Update hosts file
    cp '/var/folders/xy/T/dorv_hosts_A' /etc/hosts || exit 1
    rm '/var/folders/xy/T/dorv_hosts_A'

    # Create pf anchor
    cp '/var/folders/xy/T/dorv_pf_B' /etc/pf.anchors/com.dorv || exit 1
    rm '/var/folders/xy/T/dorv_pf_B'
    chmod 644 /etc/pf.anchors/com.dorv || exit 1

    # Add anchor to pf.conf if not present (a commented line does not count)
    ANCHOR_LINE='anchor \"com.dorv\"'
    LOAD_LINE='load anchor \"com.dorv\" from \"/etc/pf.anchors/com.dorv\"'
    has_line() {
        WANT=\"$1\" awk '{ sub(/^[ \\t]+/, \"\"); sub(/[ \\t]+$/, \"\") } $0 == ENVIRON[\"WANT\"] { found = 1 } END { exit !found }' /etc/pf.conf 2>/dev/null
    }
    if ! has_line \"$ANCHOR_LINE\" || ! has_line \"$LOAD_LINE\"; then
        echo '' >> /etc/pf.conf || exit 1
        has_line \"$ANCHOR_LINE\" || printf '%s\\n' \"$ANCHOR_LINE\" >> /etc/pf.conf || exit 1
        has_line \"$LOAD_LINE\" || printf '%s\\n' \"$LOAD_LINE\" >> /etc/pf.conf || exit 1
    fi

    # Flush DNS cache
    dscacheutil -flushcache
    killall -HUP mDNSResponder 2>/dev/null || true

    # Enable the packet filter and load the configuration with the anchor
    pfctl -E -f /etc/pf.conf -F states 2>&1 || exit 1

    # Force load the anchor directly and flush states again
    pfctl -a com.dorv -f /etc/pf.anchors/com.dorv -F states 2>&1 || exit 1
" with administrator privileges)AS"));
}

TEST(AdministratorScripts, DirectRemovalScriptIsByteForByte)
{
    const QString source = ScriptQuoting::administratorScript(
        standardDorver()->directRemovalShellText(QStringLiteral("/var/folders/xy/T/dorv_hosts_A")));
    // The anchor file is emptied rather than deleted because the load line stays in pf.conf, and
    // the reload that follows still has to find the file it names.
    EXPECT_EQ(source, QStringLiteral(R"AS(do shell script "
    # Restore hosts file
    cp '/var/folders/xy/T/dorv_hosts_A' /etc/hosts || exit 1
    rm '/var/folders/xy/T/dorv_hosts_A'

    # Clear pf anchor and flush states to drop existing dorved connections
    echo '' > /etc/pf.anchors/com.dorv || exit 1
    pfctl -a com.dorv -F all 2>/dev/null || exit 1
    pfctl -f /etc/pf.conf -F states 2>/dev/null || exit 1

    # Flush DNS cache
    dscacheutil -flushcache
    killall -HUP mDNSResponder 2>/dev/null || true
" with administrator privileges)AS"));
}

// Every script, run for real on a simulated system whose folder name needs quoting both in
// the shell and in AppleScript.
TEST(AdministratorScripts, PathsWithQuotesAndBlanksSurviveBothQuotings)
{
    TestFolder folder;
    // The apostrophe would end a single-quoted shell word, the double quotes and the backslash
    // need escaping in AppleScript, and the blanks would split an unquoted path.
    const QString root = folder.file(QStringLiteral("it's a \"mac\" \\ here"));
    const auto layout = SimulatedSystem::install(root);
    ASSERT_TRUE(layout.has_value());
    // Later objects hold pointers to earlier ones (loop to clock, administrator to processes), so
    // this declaration order lets the users be destroyed first.
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    QtProcessRunner processes;
    SimulatedAdministratorScriptRunner administrator(&processes, layout->administratorShell);
    WebsiteDorverServices services;
    services.mainLoop = &loop;
    services.makeRedirectQueue = [](const QString &label) { return std::make_unique<ManualSerialQueue>(label); };
    services.layout = *layout;
    const auto dorver = WebsiteDorver::create(services);

    const QByteArray text = dorver->helperScriptText().toUtf8();
    const QString temporary = layout->userTemporaryFolder + QStringLiteral("/dorv-helper-X");
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the buffer, so the script's cat and digest see the whole text.
    file.close();
    auto outcome =
        administrator.run(ScriptQuoting::administratorScript(dorver->installationShellText(temporary, text)));
    ASSERT_TRUE(outcome.compiled);
    ASSERT_FALSE(outcome.errorDescription.has_value()) << outcome.errorDescription->toStdString();
    EXPECT_TRUE(dorver->isHelperCurrent());
    EXPECT_FALSE(QFile::exists(temporary));

    const QString hostsPart = layout->userTemporaryFolder + QStringLiteral("/dorv_hosts_X");
    const QString rulesPart = layout->userTemporaryFolder + QStringLiteral("/dorv_pf_X");
    for (const QString &path : {hostsPart, rulesPart}) {
        QFile part(path);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        // Each part is closed by its destructor at the end of the pass, before the script copies
        // it.
        part.write("# BEGIN DORV DORV\n# END DORV DORV\n");
    }
    outcome = administrator.run(ScriptQuoting::administratorScript(dorver->directApplyShellText(hostsPart, rulesPart)));
    ASSERT_FALSE(outcome.errorDescription.has_value()) << outcome.errorDescription->toStdString();
    QFile conf(layout->pfConfFile);
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    // The leading newline proves that the load line starts a line of its own, and the path must
    // appear raw, with no leftover quoting.
    EXPECT_TRUE(conf.readAll().endsWith("\nload anchor \"com.dorv\" from \"" + layout->pfAnchorFile.toUtf8() + "\"\n"));
    EXPECT_FALSE(QFile::exists(rulesPart));

    // The apply script removed this file after copying it, so opening it for writing creates it
    // anew.
    QFile hosts(hostsPart);
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    hosts.write("127.0.0.1\tlocalhost\n");
    hosts.close();
    outcome = administrator.run(ScriptQuoting::administratorScript(dorver->directRemovalShellText(hostsPart)));
    ASSERT_FALSE(outcome.errorDescription.has_value()) << outcome.errorDescription->toStdString();
    QFile result(layout->hostsFile);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), QByteArray("127.0.0.1\tlocalhost\n"));
}

TEST_F(SimulatedMacTest, InstallationRefusesAHelperFileChangedAfterRendering)
{
    const auto dorver = makeDorver();
    const QByteArray text = dorver->helperScriptText().toUtf8();
    const QString temporary = layout.userTemporaryFolder + QStringLiteral("/dorv-helper-X");
    // This differs from the rendered text whose digest the script carries, so the comparison fails
    // after staging.
    write(temporary, QStringLiteral("#!/bin/bash\nid\n"));
    const auto outcome =
        administrator->run(ScriptQuoting::administratorScript(dorver->installationShellText(temporary, text)));
    EXPECT_EQ(outcome.errorDescription.value_or(QString()),
              QStringLiteral("The helper changed on disk before it could be installed."));
    EXPECT_FALSE(QFile::exists(layout.helperScript));
    // The staged copy must be gone as well, not just the final helper.
    EXPECT_TRUE(filesIn(layout.helperDirectory()).isEmpty());
    EXPECT_FALSE(QFile::exists(layout.sudoersFile));
}

TEST_F(SimulatedMacTest, InstallationWritesNoSudoersEntryThatVisudoRejects)
{
    // Replaces the simulated visudo with one that rejects everything, whatever the entry says.
    write(root + QStringLiteral("/tools/visudo"), QStringLiteral("#!/bin/sh\necho 'syntax error' >&2\nexit 1\n"));
    const auto dorver = makeDorver();
    const QByteArray text = dorver->helperScriptText().toUtf8();
    const QString temporary = layout.userTemporaryFolder + QStringLiteral("/dorv-helper-X");
    // Matching text passes the digest check, so the run gets as far as the sudoers part.
    write(temporary, QString::fromUtf8(text));
    const auto outcome =
        administrator->run(ScriptQuoting::administratorScript(dorver->installationShellText(temporary, text)));
    // Only visudo's standard output is discarded, so its own 'syntax error' may precede the
    // script's message; hence the match on the end.
    EXPECT_TRUE(outcome.errorDescription.value_or(QString()).endsWith(
        QStringLiteral("The sudoers entry did not pass visudo.")));
    EXPECT_TRUE(filesIn(layout.sudoersDirectory()).isEmpty());
    // The helper itself was already moved into place by then, so its presence alone must not count
    // as current.
    EXPECT_FALSE(dorver->isHelperCurrent());
}
