/*
 * Checks the administrator helper script that WebsiteDorver renders, first as text and then by
 * running it. The text tests compare the standard form with a complete copy kept here, look at the
 * quoting of a simulated form, and put the generated scripts through shellcheck where that is
 * installed. The run tests install the helper in a simulated system, write a hosts input and an
 * anchor input from buildRules, start the helper through the layout's sudo, and compare exit
 * status, output and files with the expected texts. The inputs have to be written before apply,
 * and apply leaves a background reset window running, so tests that look at the loaded anchor
 * afterwards wait for it. The refusal tests spoil one valid input each and expect status 3 with
 * the system files unchanged.
 */
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Platform/System/SimulatedSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <sys/stat.h>

namespace {

// The text is compared byte for byte, so a change to the rendered helper has to be made here too,
// blanks included. The SH delimiter is needed because the script itself contains a closing
// parenthesis followed by a quote, as in the tail call of ensure_final_line_feed, which would end
// a plain raw string. The literal starts directly at the shebang and stops right after esac, with
// no final line feed. Apply installs the copies that the checks wrote to $SECTION and $RULES, not
// the input files, and builds the hosts text completely in $NEW before it touches the live file.
const char *const kDefaultHelper = R"SH(#!/bin/bash
# dorv Helper Script - Manages website dorving
# This script runs with elevated privileges
# # DORV_HELPER_VERSION=6

HOSTS_FILE="/etc/hosts"
PF_ANCHOR="/etc/pf.anchors/com.dorv"
PF_CONF="/etc/pf.conf"
TEMP_DIR="/tmp"
OWNER="root:wheel"

PATH="/usr/bin:/bin:/usr/sbin:/sbin"
export PATH
LC_ALL=C
export LC_ALL
umask 022

HEADER="# BEGIN DORV DORV"
FOOTER="# END DORV DORV"
OLD_HEADER="# BEGIN DORV BLOCK"
OLD_FOOTER="# END DORV BLOCK"

NEW=""
SECTION=""
RULES=""
STAGED=""
trap 'rm -f "$NEW" "$SECTION" "$RULES" "$STAGED"' EXIT

# Exit statuses: 1 usage, 2 a step failed, 3 input refused. Nothing is changed before the
# inputs have been checked.
fail() {
    echo "dorv-helper: $*" >&2
    exit 2
}

refuse() {
    echo "dorv-helper: refused: $*" >&2
    exit 3
}

new_temp() {
    mktemp "$TEMP_DIR/dorv_$1.XXXXXX"
}

# An input must be a regular file of its own, not a link to another file, and hold no NUL
# byte: read drops those without a word, joining what stood around them.
check_input_file() {
    if [ -L "$1" ] || [ ! -f "$1" ]; then
        refuse "$1 is not a regular file"
    fi
    local size kept
    size=$(wc -c < "$1") || fail "cannot read $1"
    kept=$(tr -d '\000' < "$1" | wc -c) || fail "cannot read $1"
    [ "$((size))" -eq "$((kept))" ] || refuse "$1 holds a NUL byte"
}

# Writes to $2 the hosts input $1 with the markers $3 and $4, when it holds only the section
# header, at most 500000 lines of 0.0.0.0 or :: with a tab and a host name (with or without its
# final dot), and the section footer.
read_hosts_input() {
    local status=0
    awk -v header="$HEADER" -v footer="$FOOTER" -v own_header="$3" -v own_footer="$4" '
        function host_name(name,   labels, count, i) {
            sub(/[.]$/, "", name)
            if (name == "" || length(name) > 253)
                return 0
            count = split(name, labels, ".")
            for (i = 1; i <= count; i++) {
                if (length(labels[i]) > 63 || labels[i] !~ /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/)
                    return 0
            }
            return 1
        }
        function refuse(reason) {
            print "dorv-helper: refused: the hosts input " reason > "/dev/stderr"
            refused = 1
            exit
        }
        NR == 1 { if ($0 != header) refuse("does not begin with the section header"); print own_header; next }
        done { refuse("goes on after the section footer") }
        $0 == footer { done = 1; print own_footer; next }
        {
            tab = index($0, "\t")
            address = substr($0, 1, tab - 1)
            if (!tab || (address != "0.0.0.0" && address != "::") || !host_name(substr($0, tab + 1)))
                refuse("holds a line that is not a block entry")
            if (++names > 500000)
                refuse("holds more than 500000 names, the most the helper takes")
            print
        }
        END {
            if (refused)
                exit 3
            if (!done) {
                print "dorv-helper: refused: the hosts input has no section footer" > "/dev/stderr"
                exit 3
            }
        }
    ' "$1" > "$2" || status=$?
    case $status in
        0) ;;
        3) exit 3 ;;
        *) fail "cannot write $2" ;;
    esac
}

# Writes to $2 the anchor input $1, or with a table name $3 the nftables table of that name for
# it, when $1 holds only the fixed lines and at most 900000 block rules for IP addresses that are
# not this machine's own or its links' (unspecified, loopback, link-local, multicast, broadcast,
# and their IPv4-mapped forms), in at most 900100 lines. Loading the table replaces it in one step.
read_anchor_input() {
    local status=0
    awk -v table="${3:-}" '
        function refuse(reason) {
            print "dorv-helper: refused: " reason > "/dev/stderr"
            refused = 1
            exit
        }
        function octets(text, parts,   count, i) {
            count = split(text, parts, ".")
            if (count != 4)
                return 0
            for (i = 1; i <= 4; i++) {
                if (parts[i] !~ /^(0|[1-9][0-9]?[0-9]?)$/ || parts[i] + 0 > 255)
                    return 0
            }
            return 1
        }
        function own4(a, b, c, d) {
            return a == 0 || a == 127 || (a == 169 && b == 254) || (a >= 224 && a <= 239) ||
                   (a == 255 && b == 255 && c == 255 && d == 255)
        }
        function hex(text,   value, i) {
            value = 0
            text = tolower(text)
            for (i = 1; i <= length(text); i++)
                value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
            return value
        }
        # Puts the groups of "x:y:..." into out[1..]; their count, or -1 when one is no group.
        function groups(text, out,   parts, count, i) {
            if (text == "")
                return 0
            count = split(text, parts, ":")
            for (i = 1; i <= count; i++) {
                if (parts[i] !~ /^[0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?$/)
                    return -1
                out[i] = hex(parts[i])
            }
            return count
        }
        # Sets g[1..8] to the address groups; 0 when the text is no IPv6 address.
        function ipv6(text,   parts, count, last, v4, at, head, tail, h, t, hn, tn, i) {
            if (length(text) > 45 || index(text, ":") == 0)
                return 0
            count = split(text, parts, ":")
            last = parts[count]
            if (index(last, ".")) {
                if (!octets(last, v4))
                    return 0
                text = substr(text, 1, length(text) - length(last)) \
                       sprintf("%x:%x", v4[1] * 256 + v4[2], v4[3] * 256 + v4[4])
            }
            at = index(text, "::")
            if (at) {
                head = substr(text, 1, at - 1)
                tail = substr(text, at + 2)
                if (index(tail, "::"))
                    return 0
                hn = groups(head, h)
                tn = groups(tail, t)
                if (hn < 0 || tn < 0 || hn + tn > 7)
                    return 0
                for (i = 1; i <= 8; i++)
                    g[i] = 0
                for (i = 1; i <= hn; i++)
                    g[i] = h[i]
                for (i = 1; i <= tn; i++)
                    g[8 - tn + i] = t[i]
                return 1
            }
            if (groups(text, h) != 8)
                return 0
            for (i = 1; i <= 8; i++)
                g[i] = h[i]
            return 1
        }
        function own6() {
            if (g[1] >= 65280 || (g[1] >= 65152 && g[1] <= 65215))
                return 1
            if (g[1] || g[2] || g[3] || g[4] || g[5] || (g[6] && g[6] != 65535))
                return 0
            # Unspecified, loopback and IPv4-compatible or -mapped forms.
            return own4(int(g[7] / 256), g[7] % 256, int(g[8] / 256), g[8] % 256)
        }
        BEGIN {
            split("# Options|set block-policy return|set fingerprints \"/etc/pf.os\"|" \
                  "set ruleset-optimization basic|set skip on lo0|# dorv ruleset for dorving websites", fixed, "|")
            for (i in fixed)
                known[fixed[i]] = 1
            known[""] = 1
        }
        NR > 900100 { refuse("the anchor input holds more than 900100 lines, the most the helper takes") }
        table == "" { print }
        ($0 in known) { next }
        $0 == "block return out proto udp from any to any port 443" { quic = 1; next }
        {
            if ($0 !~ /^block return out proto (tcp|udp) from any to [0-9A-Fa-f:.]+ port (80|443)$/)
                refuse("the anchor input holds a line that is not a block rule")
            if (++rules > 900000)
                refuse("the anchor input holds more than 900000 rules, the most the helper takes")
            split($0, words, " ")
            address = words[9]
            # One array: each address text seen (an address stands in three rules), marked 4 or 6
            # when it is the first spelling of its address, and each IPv6 address by its groups.
            if (address in seen)
                next
            if (octets(address, parts)) {
                if (own4(parts[1] + 0, parts[2] + 0, parts[3] + 0, parts[4] + 0))
                    refuse(address " in the anchor input is an address of this machine or its links")
                seen[address] = 4
                count4++
            } else if (ipv6(address)) {
                if (own6())
                    refuse(address " in the anchor input is an address of this machine or its links")
                key = sprintf("%x:%x:%x:%x:%x:%x:%x:%x", g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8])
                if (key != address) {
                    if (key in seen) {
                        seen[address] = 0
                        next
                    }
                    seen[key] = 0
                }
                seen[address] = 6
                count6++
            } else {
                refuse(address " in the anchor input is not an IP address")
            }
        }
        function elements(kind, count,   address, i) {
            if (count == 0)
                return
            print "        elements = {"
            for (address in seen) {
                if (seen[address] == kind)
                    print "            " address (++i < count ? "," : "")
            }
            print "        }"
        }
        END {
            if (refused)
                exit 3
            if (table == "")
                exit 0
            print "table inet " table
            print "delete table inet " table
            print "table inet " table " {"
            print "    set blocked4 {"
            print "        type ipv4_addr"
            elements(4, count4)
            print "    }"
            print "    set blocked6 {"
            print "        type ipv6_addr"
            elements(6, count6)
            print "    }"
            print "    chain output {"
            print "        type filter hook output priority 0; policy accept;"
            if (quic)
                print "        udp dport 443 reject"
            print "        ip daddr @blocked4 tcp dport { 80, 443 } reject with tcp reset"
            print "        ip daddr @blocked4 udp dport 443 reject"
            print "        ip6 daddr @blocked6 tcp dport { 80, 443 } reject with tcp reset"
            print "        ip6 daddr @blocked6 udp dport 443 reject"
            print "    }"
            print "}"
        }
    ' "$1" > "$2" || status=$?
    case $status in
        0) ;;
        3) exit 3 ;;
        *) fail "cannot write $2" ;;
    esac
}

# Copies the hosts input to $SECTION when it passes the hosts check.
read_pf_hosts_input() {
    check_input_file "$1"
    SECTION=$(new_temp section) || fail "cannot create a temporary file"
    read_hosts_input "$1" "$SECTION" "$HEADER" "$FOOTER"
}

# Copies the anchor input to $RULES when it passes the anchor check.
read_pf_anchor_input() {
    check_input_file "$1"
    RULES=$(new_temp pf) || fail "cannot create a temporary file"
    read_anchor_input "$1" "$RULES"
}

# Writes the hosts file without its sections (current and earlier markers, matched as whole
# lines) to $NEW. A header without its footer stays where it is, with a warning.
strip_dorv_section() {
    local status=0
    NEW=$(new_temp hosts) || fail "cannot create a temporary file"
    [ -e "$HOSTS_FILE" ] || return 0
    awk -v h1="$HEADER" -v f1="$FOOTER" -v h2="$OLD_HEADER" -v f2="$OLD_FOOTER" '
        # The lines of an open section, kept one by one: a section may hold 100,000 lines.
        function keep(   i) { for (i = 1; i <= held; i++) print lines[i]; held = 0 }
        open == "" && ($0 == h1 || $0 == h2) { open = ($0 == h1) ? f1 : f2; held = 1; lines[1] = $0; next }
        open == "" { print; next }
        $0 == open { open = ""; held = 0; next }
        $0 == h1 || $0 == h2 { broken = 1; keep(); open = ($0 == h1) ? f1 : f2; held = 1; lines[1] = $0; next }
        { lines[++held] = $0 }
        END { if (open != "") { broken = 1; keep() } if (broken) exit 4 }
    ' "$HOSTS_FILE" > "$NEW" || status=$?
    case $status in
        0) ;;
        4) echo "dorv-helper: a section header without its footer was left in $HOSTS_FILE" >&2 ;;
        *) fail "cannot read $HOSTS_FILE" ;;
    esac
}

# Puts the stock header and loopback lines in front of $NEW when it has no 127.0.0.1 line.
ensure_hosts_sane() {
    local merged
    if ! grep -q '^127\.0\.0\.1[[:space:]]' "$NEW"; then
        merged=$(new_temp hosts) || fail "cannot create a temporary file"
        if ! { printf '##\n# Host Database\n#\n# localhost is used to configure the loopback interface\n# when the system is booting.  Do not change this entry.\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n::1             localhost\n' && cat "$NEW"; } > "$merged"; then
            rm -f "$merged"
            fail "cannot write $merged"
        fi
        mv -f "$merged" "$NEW" || fail "cannot write $NEW"
    fi
}

ensure_final_line_feed() {
    if [ -s "$NEW" ] && [ -n "$(tail -c 1 "$NEW")" ]; then
        echo >> "$NEW" || fail "cannot write $NEW"
    fi
}

# Puts the complete text of $1 in place of the file $2 in one step, owned by the
# administrator with mode 644, so that $2 is never seen cut short. A link is written through.
replace_file() {
    if [ -L "$2" ]; then
        cat "$1" > "$2" || fail "cannot write $2"
        chown "$OWNER" "$2" 2>/dev/null || true
        chmod 644 "$2" 2>/dev/null || true
        return 0
    fi
    STAGED=$(mktemp "$(dirname "$2")/.dorv.XXXXXX") || fail "cannot create a temporary file next to $2"
    cat "$1" > "$STAGED" || fail "cannot write $STAGED"
    chown "$OWNER" "$STAGED" 2>/dev/null || true
    chmod 644 "$STAGED" || fail "cannot set the mode of $STAGED"
    mv -f "$STAGED" "$2" || fail "cannot replace $2"
    STAGED=""
}

write_hosts() {
    [ -s "$NEW" ] || fail "refusing to leave $HOSTS_FILE empty"
    replace_file "$NEW" "$HOSTS_FILE"
}

# True when the configuration holds the line uncommented, blanks around it aside.
pf_conf_has_line() {
    WANT="$1" awk '{ sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") } $0 == ENVIRON["WANT"] { found = 1 } END { exit !found }' "$PF_CONF" 2>/dev/null
}

add_anchor_to_pf_conf() {
    local line
    local -a missing=()
    for line in 'anchor "com.dorv"' "load anchor \"com.dorv\" from \"$PF_ANCHOR\""; do
        pf_conf_has_line "$line" || missing+=("$line")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        { echo '' && printf '%s\n' "${missing[@]}"; } >> "$PF_CONF" || fail "cannot write $PF_CONF"
    fi
}

case "$1" in
    apply)
        if [ $# -ne 3 ]; then
            echo "Usage: $0 {apply|remove} [args]"
            exit 1
        fi
        read_pf_hosts_input "$2"
        read_pf_anchor_input "$3"
        strip_dorv_section
        ensure_hosts_sane
        ensure_final_line_feed
        cat "$SECTION" >> "$NEW" || fail "cannot write $NEW"
        write_hosts
        replace_file "$RULES" "$PF_ANCHOR"
        add_anchor_to_pf_conf
        dscacheutil -flushcache
        killall -HUP mDNSResponder 2>/dev/null || true
        pfctl -E -f "$PF_CONF" -F states 2>&1 || fail "pfctl could not load $PF_CONF"
        # For a few seconds every outgoing web connection is refused, so that
        # connections opened before the rules are torn down.
        RESET=$(new_temp pf) || fail "cannot create a temporary file"
        if ! { cat "$PF_ANCHOR" && echo 'block return out proto tcp from any to any port {80, 443}'; } > "$RESET"; then
            rm -f "$RESET"
            fail "cannot write $RESET"
        fi
        if ! pfctl -a com.dorv -f "$RESET" -F states 2>&1; then
            rm -f "$RESET"
            fail "pfctl could not load the reset rules"
        fi
        (
            trap - EXIT
            sleep 5
            pfctl -a com.dorv -f "$PF_ANCHOR" 2>/dev/null || true
            pfctl -F states 2>/dev/null || true
            rm -f "$RESET"
        ) < /dev/null > /dev/null 2>&1 &
        echo "Dorving applied"
        ;;
    remove)
        strip_dorv_section
        ensure_hosts_sane
        write_hosts
        if [ -d "$(dirname "$PF_ANCHOR")" ]; then
            echo '' > "$PF_ANCHOR" || fail "cannot write $PF_ANCHOR"
        fi
        pfctl -a com.dorv -F all 2>/dev/null || fail "pfctl could not flush the anchor"
        pfctl -f "$PF_CONF" -F states 2>/dev/null || fail "pfctl could not load $PF_CONF"
        dscacheutil -flushcache
        killall -HUP mDNSResponder 2>/dev/null || true
        echo "Dorving removed"
        ;;
    *)
        echo "Usage: $0 {apply|remove} [args]"
        exit 1
        ;;
esac)SH";

// Gives each test a fresh set of services with the standard layout. Callers that need another
// layout overwrite the layout member before create is called, as the simulated and Linux forms
// below do.
WebsiteDorverServices standardServices()
{
    WebsiteDorverServices services;
    // A factory rather than a queue, so each call with a label makes a queue owned by whoever
    // asked for it.
    services.makeRedirectQueue = [](const QString &label) { return std::make_unique<ManualSerialQueue>(label); };
    services.layout = SystemLayout::standard();
    return services;
}

// Runs shellcheck on a script text; empty when it passes.
QString shellcheckFindings(const TestFolder &folder, const QString &name, const QString &text,
                           const QStringList &options = {})
{
    // The name becomes the file name in the test's folder, so texts checked in the same test get
    // different names and stay apart.
    const QString path = folder.file(name);
    QFile file(path);
    // A write problem is returned as text, not as an empty string, so the caller's comparison with
    // QString() fails instead of passing for a script that was not checked.
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + path;
    file.write(text.toUtf8());
    // Closing flushes the buffered text to disk; shellcheck is a separate process and would
    // otherwise read an incomplete or empty file.
    file.close();
    QtProcessRunner runner;
    ProcessRequest request;
    // The path is empty when shellcheck is not installed, so callers look it up first and skip the
    // test in that case.
    request.program = QStandardPaths::findExecutable(QStringLiteral("shellcheck"));
    // Options come before the path. The helper needs none, because its shebang tells shellcheck
    // the dialect.
    request.arguments = options + QStringList{path};
    // With the channels merged, complaints on standard error reach the returned text as well as
    // the findings on standard output.
    request.mergeChannels = true;
    request.timeLimit = std::chrono::seconds(60);
    const ProcessResult result = runner.run(request);
    // A process that did not start has no exit status to judge, so the reason is returned as the
    // finding.
    if (!result.started)
        return result.errorString;
    // Shellcheck ends with 0 when it has nothing to report. QString() compares equal to an empty
    // string, which is what the tests expect.
    return result.exitStatus == 0 ? QString() : QString::fromUtf8(result.standardOutput);
}

} // namespace

// Guards the standard form as a whole. The narrower tests below say which property broke; this one
// catches a difference anywhere, even in a comment of the script.
TEST(HelperScript, DefaultTextIsTheRenderedHelperByteForByte)
{
    const auto dorver = WebsiteDorver::create(standardServices());
    EXPECT_EQ(dorver->helperScriptText(), QString::fromUtf8(kDefaultHelper));
}

TEST(HelperScript, FourthLineCarriesTheVersionAndTheFileEndsWithEsac)
{
    const auto dorver = WebsiteDorver::create(standardServices());
    const QString text = dorver->helperScriptText();
    // Splitting at line feeds counts from 0, so index 3 is the fourth line, after the shebang and
    // two comment lines. Using value instead of at gives an empty string for a shorter text, which
    // makes the comparison fail rather than stop the program.
    EXPECT_EQ(text.split(QLatin1Char('\n')).value(3), QStringLiteral("# # DORV_HELPER_VERSION=6"));
    // The leading line feed makes esac a line of its own, and endsWith also rules out a line feed
    // after it.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nesac")));
}

TEST(HelperScript, SimulatedFormPutsItsPathsAndToolsInQuotes)
{
    WebsiteDorverServices services = standardServices();
    // The root holds a blank and an apostrophe, the two characters that would split or end a
    // carelessly quoted shell word.
    services.layout = SystemLayout::simulated(QStringLiteral("/sim root/it's"));
    services.layout.administratorUser = QStringLiteral("me");
    services.layout.administratorGroup = QStringLiteral("staff");
    const auto simulated = WebsiteDorver::create(services);
    const QString text = simulated->helperScriptText();
    // A single-quoted shell word cannot hold an apostrophe, so the word is closed, an escaped
    // apostrophe is added, and the word is opened again: it's becomes it'\''s. The line feeds at
    // both ends make the match cover the complete assignment, so nothing may stand before or after
    // it.
    EXPECT_TRUE(text.contains(QStringLiteral("\nHOSTS_FILE='/sim root/it'\\''s/etc/hosts'\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nTEMP_DIR='/sim root/it'\\''s/tmp'\n")));
    // The owner goes to chown as user:group, here from the two names set in the layout in place of
    // the standard root:wheel.
    EXPECT_TRUE(text.contains(QStringLiteral("\nOWNER=\"me:staff\"\n")));
    // The tool is called by its quoted path inside the simulated root instead of by its bare name,
    // so the call does not reach the real pfctl of the machine that runs the tests. The argument
    // $PF_CONF stays a variable, as in the standard form.
    EXPECT_TRUE(
        text.contains(QStringLiteral("        '/sim root/it'\\''s/tools/pfctl' -E -f \"$PF_CONF\" -F states 2>&1")));
    // The quoted path found above does not rule out a second, standard assignment further down,
    // which would win because the shell keeps the last value.
    EXPECT_FALSE(text.contains(QStringLiteral("HOSTS_FILE=\"/etc/hosts\"")));
}

TEST(HelperScript, PassesShellcheckInBothForms)
{
    // A machine without shellcheck skips the test, which shows in the report, while a missing tool
    // would otherwise count as a finding.
    if (QStandardPaths::findExecutable(QStringLiteral("shellcheck")).isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestFolder folder;
    const auto standard = WebsiteDorver::create(standardServices());
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("helper"), standard->helperScriptText()), QString());
    WebsiteDorverServices services = standardServices();
    // Blanks and apostrophes get into the assignments and tool calls of this form, so shellcheck
    // parses the quoting itself and would report a word left open.
    services.layout = SystemLayout::simulated(QStringLiteral("/a root/with 'quotes'"));
    const auto simulated = WebsiteDorver::create(services);
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("simulated-helper"), simulated->helperScriptText()), QString());
}

TEST(HelperScript, AdministratorScriptsAndSimulatedToolsPassShellcheck)
{
    if (QStandardPaths::findExecutable(QStringLiteral("shellcheck")).isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestFolder folder;
    const auto dorver = WebsiteDorver::create(standardServices());
    // These texts are checked as plain sh, not bash, so shellcheck reports bash features such as
    // the arrays and local variables the helper uses.
    const QStringList sh{QStringLiteral("--shell=sh")};
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("install"),
                                 dorver->installationShellText(QStringLiteral("/tmp/x"), "text"), sh),
              QString());
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("apply"),
                                 dorver->directApplyShellText(QStringLiteral("/tmp/h"), QStringLiteral("/tmp/r")), sh),
              QString());
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("remove"),
                                 dorver->directRemovalShellText(QStringLiteral("/tmp/h")), sh),
              QString());
    // The simulated tools are scripts too, and a mistake in one would show up as a strange failure
    // of the run tests. They are checked without the sh option, and the tool's name is added to
    // the message because the loop shares one expectation.
    for (const QString &tool : SimulatedSystem::toolNames())
        EXPECT_EQ(shellcheckFindings(folder, tool, SimulatedSystem::toolScript(tool)), QString()) << tool.toStdString();

    WebsiteDorverServices services = standardServices();
    // The Linux layout renders its own helper and administrator texts, so the checks above say
    // nothing about them and each is made again. Their file names carry a prefix to keep them
    // apart from the earlier ones in the same folder.
    services.layout = SystemLayout::linuxSystem();
    const auto linux = WebsiteDorver::create(services);
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("linux-helper"), linux->helperScriptText()), QString());
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("linux-apply"),
                                 linux->directApplyShellText(QStringLiteral("/tmp/h"), QStringLiteral("/tmp/r")), sh),
              QString());
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("linux-remove"), linux->directRemovalShellText(QString()), sh),
              QString());
    EXPECT_EQ(shellcheckFindings(folder, QStringLiteral("linux-install"),
                                 linux->installationShellText(QStringLiteral("/tmp/x"), "text"), sh),
              QString());
}

// The rendered helper, installed in the simulated system, run through the simulated sudo.
class HelperSandboxTest : public SimulatedMacTest {
protected:
    // Prepares everything but the input files, whose paths are set here and whose text comes from
    // writeInputs. A test therefore calls writeInputs before an apply that is meant to succeed.
    void SetUp() override
    {
        // A fatal assertion in the base class leaves just that function and returns here, so the
        // check after it is needed to keep the rest from running on a half-built system.
        SimulatedMacTest::SetUp();
        if (HasFatalFailure())
            return;
        installHelper();
        // Fixed answers make the built rules the same on each run and independent of the network.
        // These two addresses are the ones that kExampleAnchor expects, three rules for each.
        resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv4,
                          {QStringLiteral("93.184.216.34")});
        resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv6,
                          {QStringLiteral("2606:2800:220:1:248:1893:25c8:1946")});
        // The inputs lie in the user's temporary folder, apart from the helper's own. Tests that
        // expect the helper's folder to be empty rely on that, since the inputs still exist at
        // that time.
        hostsInput = layout.userTemporaryFolder + QStringLiteral("/dorv_hosts_TEST");
        anchorInput = layout.userTemporaryFolder + QStringLiteral("/dorv_pf_TEST");
    }

    // Writes the pair of files that apply takes, built by the same code that builds them for a
    // real run. The helper's checks and the builder's format are thereby tested against each
    // other, and a line the builder adds without the helper knowing it ends in status 3.
    void writeInputs(const QStringList &domains)
    {
        const auto rules = makeDorver()->buildRules(domains);
        // The section gets exactly one line feed after its footer. A second one would make an
        // empty line after the footer, and the helper refuses whatever follows the footer.
        write(hostsInput, rules.hostsSection + QLatin1Char('\n'));
        write(anchorInput, rules.anchorRules);
    }

    // Runs the installed helper and returns its exit status: 0 for success, 1 for wrong usage, 2
    // for a failed step, 3 for a refused input. The output is handed over when a pointer is given,
    // replacing what the string held before.
    int helper(const QStringList &arguments, QString *output = nullptr)
    {
        ProcessRequest request;
        request.program = layout.sudo;
        // With -n sudo fails instead of asking for a password, so a run cannot wait for input that
        // no one will type.
        request.arguments = QStringList{QStringLiteral("-n"), layout.helperScript} + arguments;
        // Success and usage messages go to standard output, warnings and refusals to standard
        // error; merged, the tests can search one text for either.
        request.mergeChannels = true;
        request.timeLimit = std::chrono::seconds(30);
        // Apply's background part has its streams on /dev/null, so it does not hold the output
        // channel open and the run can end while the reset window is still waiting.
        const ProcessResult result = processes.run(request);
        // An ASSERT macro is possible just in functions that return nothing, so this is an EXPECT
        // and the function goes on to return a status.
        EXPECT_TRUE(result.started);
        if (output)
            *output = QString::fromUtf8(result.standardOutput);
        return result.exitStatus;
    }

    // The hosts input comes first and the anchor input second, as the helper reads them from $2
    // and $3. Swapped, the anchor text would be refused for not beginning with the section header.
    int apply(QString *output = nullptr) { return helper({QStringLiteral("apply"), hostsInput, anchorInput}, output); }

    // Paths of the two inputs, set in SetUp. They are plain paths, so a test can put a link, a
    // folder or spoiled text there before it runs apply.
    QString hostsInput;
    QString anchorInput;
};

namespace {

const QString kHelperStockHosts = SimulatedSystem::stockHosts();

const QString kExampleSection = QStringLiteral("# BEGIN DORV DORV\n"
                                               "0.0.0.0\texample.com\n"
                                               "0.0.0.0\texample.com.\n"
                                               "0.0.0.0\twww.example.com\n"
                                               "0.0.0.0\twww.example.com.\n"
                                               "::\texample.com\n"
                                               "::\texample.com.\n"
                                               "::\twww.example.com\n"
                                               "::\twww.example.com.\n"
                                               "# END DORV DORV\n");

// The fixed lines come first, then the rule that blocks UDP port 443 to any address, then three
// rules for each address: TCP 80, TCP 443 and UDP 443. The helper prints each line before it looks
// at it, so the installed file keeps the order and the empty lines of the input. A fixed line
// changed here or in the builder also has to be changed in the helper's list, or the input is
// refused.
const QString kExampleAnchor =
    QStringLiteral("# Options\n"
                   "set block-policy return\n"
                   "set fingerprints \"/etc/pf.os\"\n"
                   "set ruleset-optimization basic\n"
                   "set skip on lo0\n"
                   "\n"
                   "# dorv ruleset for dorving websites\n"
                   "\n"
                   "block return out proto udp from any to any port 443\n"
                   "\n"
                   "block return out proto tcp from any to 93.184.216.34 port 80\n"
                   "block return out proto tcp from any to 93.184.216.34 port 443\n"
                   "block return out proto udp from any to 93.184.216.34 port 443\n"
                   "block return out proto tcp from any to 2606:2800:220:1:248:1893:25c8:1946 port 80\n"
                   "block return out proto tcp from any to 2606:2800:220:1:248:1893:25c8:1946 port 443\n"
                   "block return out proto udp from any to 2606:2800:220:1:248:1893:25c8:1946 port 443\n");

const QString kUserLines = QStringLiteral("10.0.0.5\tnas.local\n# my own comment\n");

} // namespace

TEST_F(HelperSandboxTest, ApplyTwiceLeavesOneSectionAndTheConfigurationLinesOnce)
{
    // The user's lines stand between the stock text and the place where the section goes, so the
    // comparison below shows both that they survive and that the section is put at the end.
    write(layout.hostsFile, kHelperStockHosts + kUserLines);
    writeInputs({QStringLiteral("example.com")});
    QString output;
    ASSERT_EQ(apply(&output), 0) << output.toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("Dorving applied\n"))) << output.toStdString();
    // The second run takes out the section of the first before it adds its own, and finds its two
    // configuration lines already there. Without either step the file would grow with each apply.
    ASSERT_EQ(apply(&output), 0) << output.toStdString();

    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + kUserLines + kExampleSection);
    EXPECT_EQ(read(layout.pfAnchorFile), kExampleAnchor);
    const QString conf = read(layout.pfConfFile);
    // The leading line feed keeps the load line out of the count, since there the same words
    // follow "load " and not a line start.
    EXPECT_EQ(conf.count(QStringLiteral("\nanchor \"com.dorv\"\n")), 1);
    // The first of the two line feeds ends the text that stood there before, and the second is the
    // empty line the helper writes ahead of the lines it adds.
    EXPECT_TRUE(conf.endsWith(QStringLiteral("\n\nanchor \"com.dorv\"\nload anchor \"com.dorv\" from \"") +
                              layout.pfAnchorFile + QStringLiteral("\"\n")));
    // Both calls are needed for a changed hosts file to take effect at once: one empties the
    // cache, the other makes the running resolver start afresh.
    EXPECT_TRUE(toolCalls().contains(QStringLiteral("dscacheutil -flushcache")));
    EXPECT_TRUE(toolCalls().contains(QStringLiteral("killall -HUP mDNSResponder")));
    // The helper's own work files are gone, apart from the reset window's until it ends.
    for (const QString &name : filesIn(layout.helperTemporaryFolder))
        EXPECT_TRUE(name.startsWith(QStringLiteral("dorv_pf."))) << name.toStdString();
}

// Apply must not wait for the reset window: the stand-in pfctl holds every call after apply's
// own two, so the window cannot end before the test lets it.
TEST_F(HelperSandboxTest, ApplyReturnsBeforeTheResetWindowWhichThenLiftsItself)
{
    write(layout.hostsFile, kHelperStockHosts);
    writeInputs({QStringLiteral("example.com")});
    const QString hold = root + QStringLiteral("/var/db/pfctl-hold");
    // The file holds the number of pfctl calls that may still go through, counted from the start
    // of the log. With none logged so far it holds 2: loading the configuration and loading the
    // reset rules pass, and the third call, which would lift the reset, waits.
    write(hold, QString::number(toolCalls().filter(QRegularExpression(QStringLiteral("^pfctl "))).size() + 2));

    // This returns while the third pfctl call is still held, which is the proof that apply does
    // not wait for its background part.
    ASSERT_EQ(apply(), 0);
    // The loaded text is the anchor file with one more rule at its end, the one that refuses
    // outgoing web connections to any address.
    EXPECT_TRUE(loadedAnchor().endsWith(QStringLiteral("block return out proto tcp from any to any port {80, 443}\n")));
    // Removing the file lets the held calls go on. It is asserted because a hold left in place
    // would keep the condition below from coming true.
    ASSERT_TRUE(QFile::remove(hold));

    // Both conditions matter. The background part loads the anchor, drops the states and deletes
    // its file in that order, so an empty folder means that both pfctl calls are already logged
    // and the list read below is complete.
    EXPECT_TRUE(eventually([&] {
        return loadedAnchor() == kExampleAnchor && filesIn(layout.helperTemporaryFolder).isEmpty();
    }));
    // Repeats one half of the condition so that a failure prints the two texts, where the wait
    // alone would just report false.
    EXPECT_EQ(loadedAnchor(), kExampleAnchor);
    const QStringList calls = toolCalls().filter(QRegularExpression(QStringLiteral("^pfctl ")));
    // Guards the access to the last but one call, which would be out of range with fewer than two
    // entries.
    ASSERT_GE(calls.size(), 2);
    // The order counts: the regular rules are loaded first and the states dropped after that, so
    // connections are judged again by the lasting rules and not by those of the reset window.
    EXPECT_EQ(calls.at(calls.size() - 2), QStringLiteral("pfctl -a com.dorv -f ") + layout.pfAnchorFile);
    EXPECT_EQ(calls.last(), QStringLiteral("pfctl -F states"));
}

// A configuration that names the anchor only in comments loads no anchor: its two lines go in
// unless each already stands uncommented.
TEST_F(HelperSandboxTest, ConfigurationLinesCountOnlyWhereTheyStandUncommented)
{
    // The configuration as the fixture made it is the start of each case, so the cases do not
    // build on what an earlier apply added.
    const QString stock = read(layout.pfConfFile);
    const QString nl = QStringLiteral("\n");
    const QString anchorLine = QStringLiteral("anchor \"com.dorv\"");
    // Has to match the helper's line character for character, path and quotes included, since the
    // helper compares whole lines after trimming blanks.
    const QString loadLine = QStringLiteral("load anchor \"com.dorv\" from \"") + layout.pfAnchorFile + QLatin1Char('"');
    struct Case {
        const char *name;
        QString conf;
        // The text expected behind conf: an empty line and the missing lines, or nothing at all
        // when both are there.
        QString added;
    };
    // In the second case the anchor line stands and the load line is a comment, so the load line
    // alone is added, after an empty line. In the third the helper trims the blanks and the tab
    // around both lines, finds them, and writes not even the empty line.
    const QList<Case> cases{
        {"BothInComments", stock + QStringLiteral("# ") + anchorLine + QStringLiteral("\n#") + loadLine + nl,
         nl + anchorLine + nl + loadLine + nl},
        {"LoadLineInAComment", stock + anchorLine + QStringLiteral("\n  # ") + loadLine + nl, nl + loadLine + nl},
        {"BothStandingIndented",
         stock + QStringLiteral("  ") + anchorLine + QStringLiteral("\n\t") + loadLine + QStringLiteral(" \n"), QString()},
    };
    write(layout.hostsFile, kHelperStockHosts);
    // The cases share one sandbox. The hosts file may still hold the section of the case before,
    // which apply replaces, and an earlier reset window may still be running, but that one does
    // not write the configuration.
    for (const Case &c : cases) {
        write(layout.pfConfFile, c.conf);
        writeInputs({QStringLiteral("example.com")});
        QString output;
        ASSERT_EQ(apply(&output), 0) << c.name << output.toStdString();
        // Comparing the complete text shows that the helper appends and leaves the commented lines
        // as they were.
        EXPECT_EQ(read(layout.pfConfFile), c.conf + c.added) << c.name;
    }
}

TEST_F(HelperSandboxTest, RemoveTakesTheSectionOutAndEmptiesTheAnchor)
{
    write(layout.hostsFile, kHelperStockHosts + kUserLines);
    writeInputs({QStringLiteral("example.com")});
    // Remove needs something to take out, so a complete apply comes first.
    ASSERT_EQ(apply(), 0);
    // Let apply's reset window reload the anchor first, so it does not race the checks below.
    ASSERT_TRUE(eventually([&] { return filesIn(layout.helperTemporaryFolder).isEmpty(); }));
    QString output;
    ASSERT_EQ(helper({QStringLiteral("remove")}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("Dorving removed\n")));
    // An exact match: neither the section nor an extra line feed is left where it stood.
    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + kUserLines);
    // The helper writes one empty line instead of deleting the file, because the configuration
    // still has a line that loads the anchor from it.
    EXPECT_EQ(read(layout.pfAnchorFile), QStringLiteral("\n"));
    EXPECT_EQ(loadedAnchor(), QStringLiteral("\n"));
    // Remove leaves the two configuration lines in place. With an anchor file that holds no rules
    // they block nothing, and the next apply finds them and adds none.
    EXPECT_TRUE(read(layout.pfConfFile).contains(QStringLiteral("anchor \"com.dorv\"")));
}

namespace {

// Tells a replaced file from a rewritten one: a rename brings in another inode, while writing in
// place keeps the old one.
struct FileIdentity {
    ino_t inode = 0;
    mode_t mode = 0;
};

// Gives zeros when the path cannot be read, so a missing file compares as different from an
// existing one. Links are followed, so the values are those of the file a link leads to.
FileIdentity identity(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mask keeps the permission bits with set-user, set-group and sticky, and drops the file
    // type: a regular file's 0100644 becomes 0644.
    return {info.st_ino, mode_t(info.st_mode & 07777)};
}

} // namespace

// The live hosts file is never truncated and rewritten in place: a run that stops half-way
// must leave either the old text or the new one.
TEST_F(HelperSandboxTest, HostsFileAndAnchorAreReplacedWholeInOneStep)
{
    write(layout.hostsFile, kHelperStockHosts + kUserLines);
    // Apply has to find an anchor file already there, or the inode comparison would just show that
    // a file was created.
    write(layout.pfAnchorFile, QStringLiteral("\n"));
    // The mode is set to 0600 first, so the 0644 expected later has to come from the helper and
    // cannot be left over from before.
    QFile::setPermissions(layout.hostsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeInputs({QStringLiteral("example.com")});
    // Remove follows apply in the same sandbox and takes out the section that apply added. The
    // identities are read anew in each round, so each command is measured against the file it
    // found.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("apply"), hostsInput, anchorInput}, QStringList{QStringLiteral("remove")}}) {
        const FileIdentity hostsBefore = identity(layout.hostsFile);
        const FileIdentity anchorBefore = identity(layout.pfAnchorFile);
        QString output;
        ASSERT_EQ(helper(arguments, &output), 0) << output.toStdString();
        // The new file is written next to the old one before it takes its place. Both exist for a
        // moment, so the new one cannot have been given the old one's inode number.
        EXPECT_NE(identity(layout.hostsFile).inode, hostsBefore.inode) << arguments.first().toStdString();
        EXPECT_EQ(identity(layout.hostsFile).mode, mode_t(0644));
        // Remove writes its empty line into the existing anchor file, so a new inode is expected
        // from apply alone.
        if (arguments.first() == QLatin1String("apply")) {
            EXPECT_NE(identity(layout.pfAnchorFile).inode, anchorBefore.inode);
            EXPECT_EQ(identity(layout.pfAnchorFile).mode, mode_t(0644));
        }
        // The staged copy is made in the target's own folder, because a rename replaces a file in
        // one step just within one file system. After the run it has become the target, and the
        // folder lists its usual files.
        EXPECT_EQ(filesIn(root + QStringLiteral("/etc")),
                  (QStringList{QStringLiteral("hosts"), QStringLiteral("pf.conf")}));
        EXPECT_EQ(filesIn(layout.pfAnchorDirectory()), QStringList{QStringLiteral("com.dorv")});
    }
    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + kUserLines);
}

TEST_F(HelperSandboxTest, LinkedHostsFileIsWrittenThroughItsLink)
{
    const QString target = root + QStringLiteral("/etc/hosts.mine");
    write(target, kHelperStockHosts + kUserLines);
    // QFile::link does not replace an existing file, so the name has to be free first.
    QFile::remove(layout.hostsFile);
    ASSERT_TRUE(QFile::link(target, layout.hostsFile));
    writeInputs({QStringLiteral("example.com")});
    ASSERT_EQ(apply(), 0);
    // Renaming a new file over the name would have replaced the link itself, and the user's own
    // file would no longer be the one in use. The helper therefore writes into the target for
    // links, giving up the one-step replacement there.
    EXPECT_TRUE(QFileInfo(layout.hostsFile).isSymLink());
    EXPECT_EQ(read(target), kHelperStockHosts + kUserLines + kExampleSection);
}

TEST_F(HelperSandboxTest, HostsFileWithoutLoopbackLinesGetsTheStockLinesInFront)
{
    write(layout.hostsFile, kUserLines);
    writeInputs({QStringLiteral("example.com")});
    ASSERT_EQ(apply(), 0);
    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + kUserLines + kExampleSection);

    // The file is set back to the bare lines because remove has its own call of ensure_hosts_sane,
    // which the result of apply above would not exercise.
    write(layout.hostsFile, kUserLines);
    ASSERT_EQ(helper({QStringLiteral("remove")}), 0);
    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + kUserLines);
}

TEST_F(HelperSandboxTest, MissingHostsFileIsCreatedWithTheStockLines)
{
    // With no file to read, the stripped text is empty and the stock lines are all that apply
    // starts from. They also keep the helper from stopping at its check against writing an empty
    // hosts file.
    QFile::remove(layout.hostsFile);
    writeInputs({QStringLiteral("example.com")});
    ASSERT_EQ(apply(), 0);
    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + kExampleSection);
}

TEST_F(HelperSandboxTest, HeaderWithoutFooterIsLeftAloneAndReported)
{
    // The header opens a section that never ends, so the user's lines count as part of it.
    // Dropping them to the end of the file would lose them, so awk holds the lines back and prints
    // them again when it reaches the end without a footer.
    const QString broken = kHelperStockHosts + QStringLiteral("# BEGIN DORV DORV\n") + kUserLines;
    write(layout.hostsFile, broken);
    writeInputs({QStringLiteral("example.com")});
    QString output;
    // A section without its footer is a warning and not an error: awk's status 4 becomes a
    // message, and the run goes on to status 0.
    ASSERT_EQ(apply(&output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("a section header without its footer was left in")));
    // The new section goes behind the broken one, so the file now has two headers and one footer.
    EXPECT_EQ(read(layout.hostsFile), broken + kExampleSection);

    // Now the second header comes up while the first is still open. The held lines are printed, a
    // new section starts at the second header, and the footer closes just that one. The broken
    // text is left exactly as it was before apply.
    ASSERT_EQ(helper({QStringLiteral("remove")}, &output), 0) << output.toStdString();
    EXPECT_EQ(read(layout.hostsFile), broken);
}

TEST_F(HelperSandboxTest, HostsFileWithoutFinalLineFeedKeepsItsLastLineWhole)
{
    // If the section were joined on directly, its header would continue the line as nas.local#
    // BEGIN DORV DORV. The entry would be spoiled and a later run would not find the header, since
    // markers are matched as whole lines.
    write(layout.hostsFile, kHelperStockHosts + QStringLiteral("10.0.0.5\tnas.local"));
    writeInputs({QStringLiteral("example.com")});
    ASSERT_EQ(apply(), 0);
    EXPECT_EQ(read(layout.hostsFile), kHelperStockHosts + QStringLiteral("10.0.0.5\tnas.local\n") + kExampleSection);
}

TEST_F(HelperSandboxTest, SectionsOfEarlierVersionsAndMarkersInsideLinesAreHandled)
{
    // The section with the earlier markers has to go, although remove was given no input that
    // names them. The entry for keep has to stay: its marker text follows other text, and the
    // helper compares whole lines.
    const QString hosts = kHelperStockHosts +
                          QStringLiteral("# BEGIN DORV BLOCK\n0.0.0.0\told.example\n# END DORV BLOCK\n") +
                          QStringLiteral("10.0.0.7\tkeep # BEGIN DORV DORV\n") + kUserLines;
    write(layout.hostsFile, hosts);
    ASSERT_EQ(helper({QStringLiteral("remove")}), 0);
    EXPECT_EQ(read(layout.hostsFile),
              kHelperStockHosts + QStringLiteral("10.0.0.7\tkeep # BEGIN DORV DORV\n") + kUserLines);
}

TEST_F(HelperSandboxTest, UsageErrorsEndWithStatusOne)
{
    // No command, an unknown command, and apply with one input too few: the helper wants three
    // arguments, counting apply itself, and gets two.
    for (const QStringList &arguments :
         {QStringList{}, QStringList{QStringLiteral("flush")}, QStringList{QStringLiteral("apply"), hostsInput}}) {
        QString output;
        EXPECT_EQ(helper(arguments, &output), 1);
        // The text between the two checked ends is the path the helper was called by, which
        // differs between runs, so it is left out of the comparison.
        EXPECT_TRUE(output.startsWith(QStringLiteral("Usage: "))) << output.toStdString();
        EXPECT_TRUE(output.endsWith(QStringLiteral(" {apply|remove} [args]\n"))) << output.toStdString();
    }
}

TEST_F(HelperSandboxTest, FailingPacketFilterEndsTheHelperWithAnError)
{
    write(layout.hostsFile, kHelperStockHosts);
    writeInputs({QStringLiteral("example.com")});
    // The file's presence makes the simulated pfctl fail; it needs no text.
    write(root + QStringLiteral("/var/db/pfctl-fails"), QString());
    QString output;
    // The first pfctl call comes after the hosts file and the anchor have been replaced. Status 2
    // therefore does not mean that nothing changed, unlike status 3, which is given before the
    // first change.
    EXPECT_EQ(apply(&output), 2);
    EXPECT_TRUE(output.contains(QStringLiteral("dorv-helper: pfctl could not load"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Dorving applied")));
    // Remove ends the same way at its first pfctl call, the flush of the anchor, so it does not
    // report success while rules may still be loaded.
    EXPECT_EQ(helper({QStringLiteral("remove")}, &output), 2);
}

// One way to spoil the inputs. The name becomes part of the test's name, so it has to be unique in
// the list and made of letters and digits.
struct RefusedInput {
    const char *name;
    // Replaces the valid inputs before the run.
    std::function<void(HelperSandboxTest &test, const QString &hosts, const QString &anchor)> prepare;
};

// GoogleTest finds this by its argument type and uses it to describe the parameter. Without it a
// failure would show the bytes of the struct.
void PrintTo(const RefusedInput &input, std::ostream *os)
{
    *os << input.name;
}

// Combines the sandbox with a parameter, so each refused input gets a freshly built system and a
// run of its own.
class HelperRefusalTest : public HelperSandboxTest, public ::testing::WithParamInterface<RefusedInput> {
public:
    void writeText(const QString &path, const QString &text) { write(path, text); }
};

TEST_P(HelperRefusalTest, RefusesAndChangesNothing)
{
    const QString hosts = kHelperStockHosts + kUserLines;
    write(layout.hostsFile, hosts);
    // Both inputs are valid at this point, so the one change made by prepare is the reason for the
    // refusal.
    writeInputs({QStringLiteral("example.com")});
    // The state is read before the run and compared after it, since the fixture decides what these
    // files hold at the start.
    const QString anchorBefore = read(layout.pfAnchorFile);
    const QString confBefore = read(layout.pfConfFile);
    // A fatal assertion inside prepare leaves just that function, and the test goes on; the
    // failure is still recorded.
    GetParam().prepare(*this, hostsInput, anchorInput);

    QString output;
    // The status tells a refusal from a failed step, which would give 2 and might come after a
    // change.
    EXPECT_EQ(apply(&output), 3) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("dorv-helper: refused: "))) << output.toStdString();
    EXPECT_EQ(read(layout.hostsFile), hosts);
    EXPECT_EQ(read(layout.pfAnchorFile), anchorBefore);
    EXPECT_EQ(read(layout.pfConfFile), confBefore);
    // The rules are not reloaded either: both inputs are read and checked before the first tool is
    // called.
    EXPECT_FALSE(toolCalls().join(QLatin1Char('\n')).contains(QStringLiteral("pfctl")));
    // When the anchor is refused, a copy of the hosts section already exists, and perhaps part of
    // the rules copy. The exit trap removes them on this way out too.
    EXPECT_TRUE(filesIn(layout.helperTemporaryFolder).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HelperRefusalTest,
    ::testing::Values(RefusedInput{"LineFeedInsideDomain",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       // Opening with WriteOnly empties the valid input, so the
                                       // text below is all the helper sees.
                                       QFile file(hosts);
                                       ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                       file.write(
                                           "# BEGIN DORV DORV\n0.0.0.0\tevil.example\n203.0.113.9\tbank.example\n"
                                           "# END DORV DORV\n");
                                   }},
                      RefusedInput{"ForeignLineInAnchor",
                                   [](HelperSandboxTest &, const QString &, const QString &anchor) {
                                       QFile file(anchor);
                                       ASSERT_TRUE(file.open(QIODevice::Append));
                                       // The valid rules stay in front. This line is none of the
                                       // fixed ones and does not have the form of a block rule, so
                                       // it is refused however many good lines come before it.
                                       file.write("pass out quick all\n");
                                   }},
                      RefusedInput{"RuleForANameInsteadOfAnAddress",
                                   [](HelperSandboxTest &, const QString &, const QString &anchor) {
                                       QFile file(anchor);
                                       ASSERT_TRUE(file.open(QIODevice::Append));
                                       // The form of the line is right, since digits and dots are
                                       // allowed there. The address check then fails: 256 is above
                                       // 255, and without a colon it is no IPv6 address.
                                       file.write("block return out proto tcp from any to 1.2.3.256 port 80\n");
                                   }},
                      RefusedInput{"SymlinkedHostsInput",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       // The text behind the link is still the valid input, so the
                                       // link itself is what gets refused. The helper has to test
                                       // for it separately, because the test for a regular file
                                       // follows links.
                                       const QString target = hosts + QStringLiteral(".target");
                                       QFile::rename(hosts, target);
                                       ASSERT_TRUE(QFile::link(target, hosts));
                                   }},
                      RefusedInput{"SymlinkedAnchorInput",
                                   [](HelperSandboxTest &, const QString &, const QString &anchor) {
                                       // The hosts input has passed by the time this link is
                                       // found, so the case also covers a refusal at the second
                                       // input.
                                       const QString target = anchor + QStringLiteral(".target");
                                       QFile::rename(anchor, target);
                                       ASSERT_TRUE(QFile::link(target, anchor));
                                   }},
                      RefusedInput{"FolderAsInput",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       // The file has to go first, because a folder cannot be made
                                       // under a name that is taken.
                                       QFile::remove(hosts);
                                       ASSERT_TRUE(QDir().mkpath(hosts));
                                   }},
                      RefusedInput{"SectionWithoutFooter",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       QFile file(hosts);
                                       ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                       // Each line is good by itself. The lack is noticed at the
                                       // end of the input, where no footer has been seen, which
                                       // could mean that the text was cut short.
                                       file.write("# BEGIN DORV DORV\n0.0.0.0\texample.com\n");
                                   }},
                      // One final dot is the name's dotted form; a second one is no name.
                      RefusedInput{"NameWithTwoFinalDots",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       QFile file(hosts);
                                       ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                       // The first entry is accepted. In the second, one dot is
                                       // taken off and example.com. remains, which splits into
                                       // example, com and an empty label, and an empty label is no
                                       // name.
                                       file.write("# BEGIN DORV DORV\n0.0.0.0\texample.com.\n0.0.0.0\texample.com..\n"
                                                  "# END DORV DORV\n");
                                   }},
                      RefusedInput{"CarriageReturnAfterName",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       QFile file(hosts);
                                       ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                       // The carriage return stays part of the last label, com,
                                       // which may hold lower-case letters, digits and hyphens.
                                       file.write("# BEGIN DORV DORV\n0.0.0.0\texample.com\r\n# END DORV DORV\n");
                                   }},
                      // Read line by line, the NUL would vanish and join the two names.
                      RefusedInput{"NulByteInsideAHostsLine",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       QFile file(hosts);
                                       ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                       // The pieces are joined as byte arrays because one made
                                       // from a plain literal would end at the NUL. The helper
                                       // counts the bytes with and without NULs, finds a
                                       // difference of one, and refuses before awk reads a line.
                                       file.write(QByteArray("# BEGIN DORV DORV\n0.0.0.0\texample.com") + '\0' +
                                                  QByteArray("evil.example\n# END DORV DORV\n"));
                                   }},
                      RefusedInput{"NulByteAfterAnAnchorRule",
                                   [](HelperSandboxTest &, const QString &, const QString &anchor) {
                                       QFile file(anchor);
                                       ASSERT_TRUE(file.open(QIODevice::Append));
                                       // With the NUL dropped this would be a valid rule, so the
                                       // byte count is what catches it and not the check of the
                                       // line.
                                       file.write(QByteArray("block return out proto tcp from any to 192.0.2.1 port 80") +
                                                  '\0' + QByteArray("\n"));
                                   }},
                      RefusedInput{"AddressOfThisMachineInAnchor",
                                   [](HelperSandboxTest &, const QString &, const QString &anchor) {
                                       QFile file(anchor);
                                       ASSERT_TRUE(file.open(QIODevice::Append));
                                       // The IPv4 tail is turned into two groups, 127 * 256 + 0 =
                                       // 7f00 and 0 * 256 + 1 = 1, giving ::ffff:7f00:1. The sixth
                                       // group is ffff and those before it are 0, so the last two
                                       // are read as IPv4 again, and 127 in front marks a loopback
                                       // address.
                                       file.write("block return out proto tcp from any to ::ffff:127.0.0.1 port 80\n");
                                   }},
                      RefusedInput{"LinesAfterTheFooter",
                                   [](HelperSandboxTest &, const QString &hosts, const QString &) {
                                       // The valid input ends with a line feed, so the appended
                                       // text starts a line of its own after the footer. Any line
                                       // there is refused, whatever it holds, because it would end
                                       // up outside the section and remove would not take it out
                                       // again.
                                       QFile file(hosts);
                                       ASSERT_TRUE(file.open(QIODevice::Append));
                                       file.write("198.51.100.1\tbank.example\n");
                                   }}),
    [](const ::testing::TestParamInfo<RefusedInput> &info) { return std::string(info.param.name); });
