// The texts of the privileged helper, its sudoers entry and the administrator scripts.
#include "Core/Managers/Enforcement/WebsiteDorver.h"

#include "Core/Managers/Enforcement/WebsiteDorverInternal.h"

#include "Platform/System/ScriptQuoting.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

using ScriptQuoting::shellQuoted;
using ScriptQuoting::shellWord;

namespace {

// A value as an assignment gives it: the usual double-quoted form for plain values.
QString assignedValue(const QString &value)
{
    // An empty value counts as not plain from the start and so goes to shellQuoted. The loop can
    // only turn the flag off, so one character that needs quoting decides for the whole value.
    bool plain = !value.isEmpty();
    for (QChar c : value) {
        // shellWord serves as the test here: a character it hands back unchanged needs no quoting.
        // The blank is exempt because double quotes already keep it in one word, so a folder name
        // with a blank still gets the double-quoted form. Characters the shell would still act on
        // between double quotes, such as a dollar sign or a backquote, must fail this test, or
        // they would expand when the helper starts.
        if (c != QLatin1Char(' ') && shellWord(QString(c)) != QString(c))
            plain = false;
    }
    return plain ? QLatin1Char('"') + value + QLatin1Char('"') : shellQuoted(value);
}

// Gives one complete shell line, so that helperScriptText can build the head of the helper by
// plain appending. For HOSTS_FILE and /etc/hosts the line is HOSTS_FILE="/etc/hosts", provided
// shellWord leaves each of those characters alone. Only the value is quoted: the name goes in as
// it stands and must be a valid shell variable name, with no blanks around the equals sign.
QString assignment(const QString &name, const QString &value)
{
    return name + QLatin1Char('=') + assignedValue(value) + QLatin1Char('\n');
}

// `echo` of a shell word as the scripts write it; printf where the value holds a backslash,
// which the sh of administrator scripts expands in echo.
QString echoCommand(const QString &value, const QString &word)
{
    // The two parameters play different parts. The value is only inspected for a backslash, while
    // the word is what the script gets, already quoted by the caller. This lets
    // installationShellText pass the sudoers text as the value and a reference to the variable
    // SUDOERS_LINE as the word. Both must stand for the same text, or the choice between echo and
    // printf is made for the wrong one.
    return (value.contains(QLatin1Char('\\')) ? QStringLiteral("printf '%s\\n' ") : QStringLiteral("echo ")) + word;
}

// Administrator scripts carry their lines indented by four blanks, between two line breaks.
QString indentedLines(const QStringList &lines)
{
    // The result begins and ends with a line feed, so fragments can be joined without running two
    // commands into one line. The list a, empty, b becomes a line feed, then a with its indent, an
    // empty line, and b with its indent. An empty entry gets no blanks, and an empty list gives a
    // single line feed. Text with a here-document must not pass through here, because the indent
    // would also move its end marker away from the start of the line.
    QString text = QStringLiteral("\n");
    for (const QString &line : lines)
        text += (line.isEmpty() ? QString() : QStringLiteral("    ") + line) + QLatin1Char('\n');
    return text;
}

// The input checks of both forms. The hosts check writes its input with the markers $3 and $4;
// the anchor check copies its input, or with a table name $3 writes that nftables table instead.
// A refused input ends the helper with status 3 and the reason. Each input is bounded well above
// the largest block lists in use (100,000 names, 300,000 rules), so that no account can make the
// root side work without end.
const char *const kInputChecks = R"SH(# Writes to $2 the hosts input $1 with the markers $3 and $4, when it holds only the section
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
)SH";

// The pf form hands its text from step to step in global variables: SECTION holds the checked
// hosts block, RULES the checked anchor, NEW the hosts file being built and STAGED a file waiting
// for its rename. The EXIT trap deletes whatever these name, also when fail or refuse ends the
// run, so a new temporary file needs either a place in the trap or its own rm. replace_file clears
// STAGED after the rename because that name is then used up. The paths and OWNER are not set here;
// helperScriptText must write their assignments in front of this text.
const char *const kHelperFunctions = R"SH(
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

@INPUT_CHECKS@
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

)SH";

// The tools stand here as @NAME@ and are put in when the text is rendered.
const char *const kHelperDispatch = R"SH(case "$1" in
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
        @DSCACHEUTIL@ -flushcache
        @KILLALL@ -HUP mDNSResponder 2>/dev/null || true
        @PFCTL@ -E -f "$PF_CONF" -F states 2>&1 || fail "pfctl could not load $PF_CONF"
        # For a few seconds every outgoing web connection is refused, so that
        # connections opened before the rules are torn down.
        RESET=$(new_temp pf) || fail "cannot create a temporary file"
        if ! { cat "$PF_ANCHOR" && echo 'block return out proto tcp from any to any port {80, 443}'; } > "$RESET"; then
            rm -f "$RESET"
            fail "cannot write $RESET"
        fi
        if ! @PFCTL@ -a com.dorv -f "$RESET" -F states 2>&1; then
            rm -f "$RESET"
            fail "pfctl could not load the reset rules"
        fi
        (
            trap - EXIT
            sleep @RESET_SECONDS@
            @PFCTL@ -a com.dorv -f "$PF_ANCHOR" 2>/dev/null || true
            @PFCTL@ -F states 2>/dev/null || true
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
        @PFCTL@ -a com.dorv -F all 2>/dev/null || fail "pfctl could not flush the anchor"
        @PFCTL@ -f "$PF_CONF" -F states 2>/dev/null || fail "pfctl could not load $PF_CONF"
        @DSCACHEUTIL@ -flushcache
        @KILLALL@ -HUP mDNSResponder 2>/dev/null || true
        echo "Dorving removed"
        ;;
    *)
        echo "Usage: $0 {apply|remove} [args]"
        exit 1
        ;;
esac)SH";


// The Linux form. Every account has its own rules: a hosts section whose markers carry the
// account's uid and an nftables table "inet dorv_<uid>", so that one account's run never lifts
// another's block. The account is the one that called sudo or pkexec, never an argument.
const char *const kLinuxHelper = R"SH(
PATH=@SEARCH_PATH@
export PATH
LC_ALL=C
export LC_ALL
umask 022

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

CALLER_UID=${SUDO_UID:-${PKEXEC_UID:-$(id -ru)}}
case $CALLER_UID in
    '' | *[!0-9]*) refuse "the calling account is not known" ;;
esac

HEADER="# BEGIN DORV DORV"
FOOTER="# END DORV DORV"
OWN_HEADER="$HEADER uid=$CALLER_UID"
OWN_FOOTER="$FOOTER uid=$CALLER_UID"
OLD_HEADER="# BEGIN DORV BLOCK"
OLD_FOOTER="# END DORV BLOCK"
TABLE="dorv_$CALLER_UID"
RULESET_FILE="$(dirname "$PF_ANCHOR")/dorv-$CALLER_UID.nft"

WORK=""
STAGED=""
UNDO_TABLE=""
trap 'undo_first_load; rm -rf "$WORK"; rm -f "$STAGED"' EXIT

remove_table() {
    printf 'table inet %s\ndelete table inet %s\n' "$TABLE" "$TABLE" | @NFT@ -f -
}

# An account's first apply that failed after its table was loaded takes the table and its record
# away again.
undo_first_load() {
    if [ -n "$UNDO_TABLE" ]; then
        remove_table 2>/dev/null || echo "dorv-helper: nft could not remove the table $TABLE" >&2
        rm -f "$RULESET_FILE"
    fi
}

make_work_folder() {
    WORK=$(mktemp -d "$TEMP_DIR/dorv.XXXXXX") || fail "cannot create a work folder"
}

# Every root-side edit of a file that all accounts share (the hosts file here, the sudoers entry
# in the administrator shell) holds this lock until its program ends: an edit checks that the file
# is unchanged and then renames it, and another account's edit between the two would be lost.
# Only the administrator can open the lock file.
lock_shared_files() {
    mkdir -p "$(dirname "$LOCK_FILE")" || fail "cannot create the folder of $LOCK_FILE"
    umask 077
    exec 9>> "$LOCK_FILE" || fail "cannot open $LOCK_FILE"
    umask 022
    if ! flock -n 9; then
        echo "dorv-helper: waiting for another change to the hosts file or the sudoers entry to finish" >&2
        flock -w 50 9 || fail "another change to the hosts file or the sudoers entry did not finish in 50 seconds; nothing was changed"
    fi
}

# Copies the input $1 to $2 when it is a regular file of the caller's, in a folder only the
# caller can write, with no NUL byte, of at most 150000000 bytes (more than the most lines the
# checks take can fill). It is opened once, without following a link and without waiting on a
# pipe, and read from that descriptor.
copy_input() {
    local status=0
    perl -e '
        use strict;
        use warnings;
        use Fcntl qw(O_RDONLY O_NOFOLLOW O_NONBLOCK S_ISREG S_ISDIR);
        use File::Basename qw(dirname);
        my ($path, $uid) = @ARGV;
        sub refused { print STDERR "dorv-helper: refused: $path $_[0]\n"; exit 3 }
        my @folder = lstat(dirname($path)) or refused("is in a folder that cannot be read");
        refused("is not in a folder only its owner can write")
            unless S_ISDIR($folder[2]) && $folder[4] == $uid && !($folder[2] & 022);
        sysopen(my $in, $path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) or refused("is not a regular file");
        my @file = stat($in) or refused("is not a regular file");
        refused("is not a regular file") unless S_ISREG($file[2]);
        refused("is not the calling account'"'"'s") unless $file[4] == $uid;
        my $most = 150000000;
        refused("is larger than $most bytes, the most the helper takes") if $file[7] > $most;
        binmode($in);
        binmode(STDOUT);
        my ($buffer, $total) = ("", 0);
        while (1) {
            my $count = sysread($in, $buffer, 1 << 16);
            defined($count) or do { print STDERR "dorv-helper: cannot read $path\n"; exit 2 };
            last if $count == 0;
            $total += $count;
            refused("is larger than $most bytes, the most the helper takes") if $total > $most;
            refused("holds a NUL byte") if index($buffer, "\0") >= 0;
            print $buffer or exit 2;
        }
        close(STDOUT) or exit 2;
    ' "$1" "$CALLER_UID" > "$2" || status=$?
    case $status in
        0) ;;
        3) exit 3 ;;
        *) fail "cannot read $1" ;;
    esac
}

@INPUT_CHECKS@
# Writes $NEW: the text of $1 without this account's section and any of the old single form
# (markers matched as whole lines); other accounts' sections stay. A header without its footer
# stays where it is, with a warning.
strip_dorv_section() {
    local status=0
    NEW="$WORK/hosts.new"
    awk -v h1="$OWN_HEADER" -v f1="$OWN_FOOTER" -v h2="$HEADER" -v f2="$FOOTER" -v h3="$OLD_HEADER" -v f3="$OLD_FOOTER" '
        # The lines of an open section, kept one by one: a section may hold 100,000 lines.
        function keep(   i) { for (i = 1; i <= held; i++) print lines[i]; held = 0 }
        function footer(line) { return line == h1 ? f1 : line == h2 ? f2 : f3 }
        function header(line) { return line == h1 || line == h2 || line == h3 }
        open == "" && header($0) { open = footer($0); held = 1; lines[1] = $0; next }
        open == "" { print; next }
        $0 == open { open = ""; held = 0; next }
        header($0) { broken = 1; keep(); open = footer($0); held = 1; lines[1] = $0; next }
        { lines[++held] = $0 }
        END { if (open != "") { broken = 1; keep() } if (broken) exit 4 }
    ' "$1" > "$NEW" || status=$?
    case $status in
        0) ;;
        4) echo "dorv-helper: a section header without its footer was left in $HOSTS_FILE" >&2 ;;
        *) fail "cannot read $HOSTS_FILE" ;;
    esac
}

# Puts the stock header and loopback lines in front of $NEW when it has no 127.0.0.1 line.
ensure_hosts_sane() {
    local merged="$WORK/hosts.merged"
    if ! grep -q '^127\.0\.0\.1[[:space:]]' "$NEW"; then
        if ! { printf '##\n# Host Database\n#\n# localhost is used to configure the loopback interface\n# when the system is booting.  Do not change this entry.\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n::1             localhost\n' && cat "$NEW"; } > "$merged"; then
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

# Stages the text of $1 next to the file $2, owned by the administrator with mode 644, so that
# a rename puts it in place in one step and $2 is never seen cut short.
stage_file() {
    STAGED=$(mktemp "$(dirname "$2")/.dorv.XXXXXX") || fail "cannot create a temporary file next to $2"
    cat "$1" > "$STAGED" || fail "cannot write $STAGED"
    chown "$OWNER" "$STAGED" 2>/dev/null || true
    chmod 644 "$STAGED" || fail "cannot set the mode of $STAGED"
}

replace_file() {
    stage_file "$1" "$2"
    mv -f "$STAGED" "$2" || fail "cannot replace $2"
    STAGED=""
}

file_state() {
    stat -c '%i %s %.9Y' -- "$1" 2>/dev/null || echo absent
}

# Rewrites the hosts file from its current text without this account's section, plus the
# section $1 when given. A linked hosts file is replaced at the link's target. When the file
# changed after it was read, the edit is redone from the new text; after five changed reads the
# file is left as it is and the helper fails. $2, when given, is a step run before each rename.
edit_hosts() {
    local target attempt before
    target=$HOSTS_FILE
    if [ -L "$HOSTS_FILE" ]; then
        target=$(readlink -f -- "$HOSTS_FILE") || fail "cannot follow the link $HOSTS_FILE"
    fi
    for attempt in 1 2 3 4 5; do
        before=$(file_state "$target")
        if [ "$before" = absent ]; then
            : > "$WORK/hosts.read" || fail "cannot write $WORK/hosts.read"
        else
            cat -- "$target" > "$WORK/hosts.read" || fail "cannot read $HOSTS_FILE"
        fi
        strip_dorv_section "$WORK/hosts.read"
        ensure_hosts_sane
        ensure_final_line_feed
        if [ -n "$1" ]; then
            cat "$1" >> "$NEW" || fail "cannot write $NEW"
        fi
        [ -s "$NEW" ] || fail "refusing to leave $HOSTS_FILE empty"
        if [ -n "${2:-}" ]; then
            "$2"
        fi
        stage_file "$NEW" "$target"
        if [ "$(file_state "$target")" = "$before" ] &&
            { [ "$before" = absent ] || cmp -s -- "$WORK/hosts.read" "$target"; }; then
            mv -f "$STAGED" "$target" || fail "cannot replace $HOSTS_FILE"
            STAGED=""
            return 0
        fi
        rm -f "$STAGED"
        STAGED=""
        echo "dorv-helper: $HOSTS_FILE changed while it was being edited (attempt $attempt)" >&2
    done
    fail "$HOSTS_FILE kept changing while it was being edited; it was left as it was"
}

# A load replaces the table whole or changes nothing, so it runs before the hosts file is renamed;
# an edit redone after a concurrent change loads the same table again.
load_ruleset() {
    @NFT@ -f "$WORK/ruleset" || fail "nft refused the ruleset"
}

# The single table and ruleset file of earlier versions go when they are found.
remove_old_form() {
    if [ -s "$PF_ANCHOR" ]; then
        : > "$PF_ANCHOR" || fail "cannot write $PF_ANCHOR"
    fi
    printf 'table inet dorv\ndelete table inet dorv\n' | @NFT@ -f - || fail "nft could not remove the dorv table"
}

flush_resolver() {
    if [ -d @RESOLVED_RUN@ ]; then
        @RESOLVECTL@ flush-caches 2>/dev/null || true
    fi
}

case "$1" in
    apply)
        if [ $# -ne 3 ]; then
            echo "Usage: $0 {apply|remove} [args]"
            exit 1
        fi
        make_work_folder
        copy_input "$2" "$WORK/hosts.input"
        copy_input "$3" "$WORK/anchor.input"
        read_hosts_input "$WORK/hosts.input" "$WORK/section" "$OWN_HEADER" "$OWN_FOOTER"
        read_anchor_input "$WORK/anchor.input" "$WORK/ruleset" "$TABLE"
        mkdir -p "$(dirname "$PF_ANCHOR")" || fail "cannot create the folder of $PF_ANCHOR"
        lock_shared_files
        # The ruleset is recorded before it is loaded, so that no table is ever loaded without its
        # file, even when the helper is killed in between.
        [ -e "$RULESET_FILE" ] || UNDO_TABLE=yes
        replace_file "$WORK/ruleset" "$RULESET_FILE"
        edit_hosts "$WORK/section" load_ruleset
        UNDO_TABLE=""
        remove_old_form
        flush_resolver
        echo "Dorving applied"
        ;;
    remove)
        make_work_folder
        lock_shared_files
        edit_hosts ""
        rm -f "$RULESET_FILE" || fail "cannot remove $RULESET_FILE"
        remove_table || fail "nft could not remove the table $TABLE"
        remove_old_form
        flush_resolver
        echo "Dorving removed"
        ;;
    status)
        # The table is asked for itself: a file may be missing where an earlier helper was cut short.
        if [ -s "$RULESET_FILE" ] || @NFT@ list table inet "$TABLE" > /dev/null 2>&1; then
            echo "Dorving present"
        else
            echo "Dorving absent"
        fi
        ;;
    *)
        echo "Usage: $0 {apply|remove|status} [args]"
        exit 1
        ;;
esac)SH";


} // namespace

// Replaces each @NAME@ of a script template by its value in one pass from left to right. Inserted
// text is not searched again, so a path that happens to contain something like @NFT@, or the long
// text given for INPUT_CHECKS, arrives unchanged. A name that is not in the hash yields an empty
// string without any message, so a placeholder added to a template needs an entry in the matching
// hash in helperScriptText. Values are put in as they are; quoting them for the shell is the
// caller's part.
QString filledTemplate(const char *text, const QHash<QString, QString> &values)
{
    // Capitals and underscores alone make a name, so other uses of the sign in the templates stay
    // as they are: in the array expansion missing[@] the sign is followed by a bracket and does
    // not match. A placeholder with a digit or a small letter would be left in the script
    // unfilled. Being static, the expression is built on the first call and reused afterwards.
    static const QRegularExpression placeholder(QStringLiteral("@([A-Z_]+)@"));
    const QString source = QString::fromUtf8(text);
    QString filled;
    // The offset in the source up to which the text has been copied or replaced. It moves to the
    // end of each match, so the stretches between placeholders are copied exactly once.
    qsizetype done = 0;
    for (auto it = placeholder.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // For the text "x @NFT@ y" the match starts at 2 and ends at 7. This adds the two
        // characters before it and then the value of NFT, and the offset becomes 7, which leaves "
        // y" for the return below.
        filled += source.mid(done, match.capturedStart() - done) + values.value(match.captured(1));
        done = match.capturedEnd();
    }
    // Adds what follows the last placeholder. With no match at all the offset is still 0 and the
    // whole template comes back unchanged.
    return filled + source.mid(done);
}

// Renders the complete helper from the system layout: comment lines with the version, then the
// assignments, then the body for the packet filter in use. The assignments have to come first
// because the bodies use the variables; the Linux body already derives its ruleset path from
// PF_ANCHOR while it is still setting up. The same text serves two ways of running, installed as a
// file or fed to bash by inlineHelperShellText, so a change here reaches both.
QString WebsiteDorver::helperScriptText() const
{
    const SystemLayout &l = m_services.layout;
    // The interpreter line must be the very first bytes, or the system would not start the
    // installed file with bash. Both bodies use local variables in functions and the pf body also
    // uses arrays, which a plain sh need not offer. When the text is run through
    // inlineHelperShellText, bash is named on the command line and this line is just a comment.
    QString text = QStringLiteral("#!/bin/bash\n"
                                  "# dorv Helper Script - Manages website dorving\n"
                                  "# This script runs with elevated privileges\n"
                                  "# ");
    // The string above ends in an open comment sign, so the marker and the version complete that
    // comment line. The first line feed closes it; without it the HOSTS_FILE assignment would
    // become part of the comment and the helper would run with no hosts path.
    text += helperVersionMarker + helperVersion + QStringLiteral("\n\n");
    text += assignment(QStringLiteral("HOSTS_FILE"), l.hostsFile);
    // The two bodies use this path differently. With pf it is the anchor file that apply fills and
    // remove empties. With nftables its folder holds the per-account rulesets, dorv-1000.nft for
    // uid 1000, and the file itself is merely emptied when an earlier form left text in it.
    text += assignment(QStringLiteral("PF_ANCHOR"), l.pfAnchorFile);
    // The Linux body has no use for PF_CONF: its rules are loaded straight into a table of their
    // own, so no system-wide configuration has to name them.
    if (l.packetFilter == SystemLayout::PacketFilter::pf)
        text += assignment(QStringLiteral("PF_CONF"), l.pfConfFile);
    // Under pf, new_temp creates single files here with names such as dorv_hosts followed by
    // random characters. The Linux body creates one private work folder instead and keeps its
    // input copies, the stripped hosts text and the ruleset in it, so that its EXIT trap can clear
    // them with a single rm. Files meant for a rename are staged next to their target and not
    // here, because a rename replaces a file in one step only within one file system.
    text += assignment(QStringLiteral("TEMP_DIR"), l.helperTemporaryFolder);
    // User and group are joined by a colon because the bodies hand OWNER to chown as one argument.
    text += assignment(QStringLiteral("OWNER"), l.administratorUser + QLatin1Char(':') + l.administratorGroup);
    // This must be the same path that installationShellText locks, since flock excludes only
    // programs that opened the same file; that is why both ask sharedFilesLock. The lock file
    // stays in place after use, because deleting it would let a waiting run and a new run hold
    // locks on two different files. Programs that do not take the lock can still write the hosts
    // file, so edit_hosts also compares inode, size, time and content before its rename and starts
    // over when they differ, up to five times.
    if (l.packetFilter == SystemLayout::PacketFilter::nftables)
        text += assignment(QStringLiteral("LOCK_FILE"), l.sharedFilesLock());

    // For nftables the anchor check also turns the rules into sets, where each address may stand
    // once however it is spelled. With 2001:db8::1 first, its full form 2001:db8:0:0:0:0:0:1 is
    // noted with mark 0 and the text itself with mark 6, and count6 becomes 1. A later
    // 2001:DB8:0:0:0:0:0:1 leads to the same full form, gets mark 0 and is not printed. The counts
    // must match the marks, because elements uses them to leave out the comma after the last
    // address.
    if (l.packetFilter == SystemLayout::PacketFilter::nftables) {
        // In apply the checks read the copies in the work folder, so what is checked is also what
        // is loaded. After taking the lock it records the ruleset and calls edit_hosts, which runs
        // load_ruleset before the rename; a refused ruleset therefore ends the run with the hosts
        // file untouched. UNDO_TABLE is set only when the account had no ruleset file, so a failed
        // later apply does not remove an existing table. SEARCH_PATH is the right side of an
        // assignment and goes through assignedValue, while the tools stand as command words and go
        // through shellWord.
        return text + filledTemplate(kLinuxHelper, {
                                                               {QStringLiteral("INPUT_CHECKS"), QString::fromUtf8(kInputChecks)},
                                                               {QStringLiteral("SEARCH_PATH"),
                                                                assignedValue(l.administratorSearchPath)},
                                                               {QStringLiteral("NFT"), shellWord(l.nft)},
                                                               {QStringLiteral("RESOLVECTL"), shellWord(l.resolvectl)},
                                                               {QStringLiteral("RESOLVED_RUN"),
                                                                shellWord(l.resolvedRuntimeFolder)},
                                                           });
    }
    text += filledTemplate(kHelperFunctions, {{QStringLiteral("INPUT_CHECKS"), QString::fromUtf8(kInputChecks)}});
    // The order in apply matters: the anchor file is in place before pf.conf gets the line that
    // loads it, and both before pfctl reads them. The reset then loads the anchor with an added
    // rule that blocks all outgoing TCP to ports 80 and 443. A background shell waits
    // RESET_SECONDS and loads the normal anchor again. It runs with its streams on /dev/null, so a
    // program reading the helper's output need not wait for it. RESET is left out of the EXIT trap
    // because this shell still owns the file after the helper has ended.
    text +=
        filledTemplate(kHelperDispatch, {
                                            {QStringLiteral("PFCTL"), shellWord(l.pfctl)},
                                            {QStringLiteral("DSCACHEUTIL"), shellWord(l.dscacheutil)},
                                            {QStringLiteral("KILLALL"), shellWord(l.killall)},
                                            {QStringLiteral("RESET_SECONDS"), QString::number(l.resetWindowSeconds)},
                                        });
    return text;
}

// Lets members of the administrators group run the helper as root without a password. For a group
// named admin the line begins with %admin ALL=(root) NOPASSWD: and ends with the helper's path. No
// arguments are listed, which in sudoers means that any arguments are accepted, so limits on the
// input have to be enforced in the helper itself. The line has no line feed; the echo or printf of
// the installer adds it.
QString WebsiteDorver::sudoersLine() const
{
    // The path is escaped by the rules of sudoers and not of the shell, because sudo is what reads
    // it. Quoting for the shell comes on top when installationShellText assigns the finished line
    // to SUDOERS_LINE.
    return QLatin1Char('%') + m_services.layout.administratorsGroup + QStringLiteral(" ALL=(root) NOPASSWD: ") +
           ScriptQuoting::sudoersEscaped(helperScriptPath);
}

// Builds the script that installs the helper and its sudoers entry. helperText must be the same
// bytes that were written to temporaryPath, because the script compares the two through a digest.
// It first copies the file into the helper's folder and then hashes that copy, so a later change
// of the temporary file has no effect on what is installed. There is no general stop on errors in
// the script, so each step that matters carries its own exit and removes its staged file first; a
// step added here needs the same.
QString WebsiteDorver::installationShellText(const QString &temporaryPath, const QByteArray &helperText) const
{
    const SystemLayout &l = m_services.layout;
    // One word for both chown calls, the one for the helper and the one for the sudoers file, so
    // the two end up with the same owner and group.
    const QString owner = shellWord(l.administratorUser + QLatin1Char(':') + l.administratorGroup);
    // Taken from the text in memory and not from the file on disk, which is what gives the
    // comparison its worth. toHex writes 64 small hexadecimal digits, the same form that shasum
    // prints before the file name, and cut keeps just that first field. The script compares them
    // as text, so a different case would count as a different digest.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(helperText, QCryptographicHash::Sha256).toHex());
    // The entry is built in this folder under a temporary name, so that the final mv can be a
    // plain rename when the sudoers file lies in the same folder. If sudo reads the folder through
    // an includedir line, it passes over names that contain a dot, so the half-written
    // .dorv-helper file is not taken for an entry.
    const QString sudoersDirectory = l.sudoersDirectory();
    // Stays empty for pf, where joining it into the list below adds no lines.
    QStringList linuxChecks;
    if (l.packetFilter == SystemLayout::PacketFilter::nftables) {
        // path() cuts the last part off the text, so /usr/local/lib/dorv gives /usr/local/lib. The
        // parent is checked along with the folder because whoever can write in the parent could
        // rename the helper's folder and put another in its place, and the sudoers entry would
        // then name a foreign file.
        const QString parent = QFileInfo(l.helperDirectory()).path();
        // find prints a folder when it belongs to another user or when either write bit of 022 is
        // set, and any output stops the installation. Mode 775 has the bit 020 and is refused,
        // while 755 has neither and passes. The lock file is created in a subshell so that umask
        // 077 ends with it. It is then opened for reading, which is enough for flock, and
        // descriptor 9 stays open until the script ends, so the lock also covers the sudoers edit
        // further down.
        linuxChecks = {
            QStringLiteral("# The sudoers entry names the helper by path: its folder must be the administrator's alone"),
            QStringLiteral("for FOLDER in ") + shellQuoted(parent) + QLatin1Char(' ') + shellQuoted(l.helperDirectory()) +
                QStringLiteral("; do"),
            QStringLiteral("    if [ -L \"$FOLDER\" ] || [ -n \"$(find \"$FOLDER\" -maxdepth 0 \\( ! -user \"$(id -u)\" "
                           "-o -perm /022 \\) -print)\" ]; then"),
            QStringLiteral("        echo \"$FOLDER can be written by others than the administrator; the helper is not "
                           "installed.\" >&2"),
            QStringLiteral("        exit 1"),
            QStringLiteral("    fi"),
            QStringLiteral("done"),
            QStringLiteral("# The sudoers entry is edited under the lock of every root-side edit of a shared file, which "
                           "only the administrator can open"),
            QStringLiteral("mkdir -p ") + shellQuoted(l.pfAnchorDirectory()) + QStringLiteral(" || exit 1"),
            QStringLiteral("(umask 077 && : >> ") + shellQuoted(l.sharedFilesLock()) + QStringLiteral(") || exit 1"),
            QStringLiteral("exec 9< ") + shellQuoted(l.sharedFilesLock()),
            QStringLiteral("flock -w 50 9 || { echo 'Another change to the hosts file or the sudoers entry did not "
                           "finish.' >&2; exit 1; }"),
        };
    }
    // The folder is created before the Linux checks, which would otherwise have nothing to
    // examine. The helper is installed before the sudoers entry, so the entry does not go in when
    // the helper could not be put in place. visudo tests the temporary entry before the rename,
    // because a syntax error in a sudoers file can keep sudo from working at all. Mode and owner
    // are also set before each mv, so neither file appears under its final name with the wrong
    // rights.
    return indentedLines(QStringList{
        QStringLiteral("mkdir -p ") + shellWord(l.helperDirectory()) + QStringLiteral(" || exit 1")} + linuxChecks + QStringList{
        QStringLiteral("STAGE=$(mktemp ") + shellQuoted(l.helperDirectory() + QStringLiteral("/.dorv-helper.XXXXXX")) +
            QStringLiteral(") || exit 1"),
        QStringLiteral("cat ") + shellQuoted(temporaryPath) +
            QStringLiteral(" > \"$STAGE\" || { rm -f \"$STAGE\"; exit 1; }"),
        QStringLiteral("# Install only the text this program rendered, whatever happened to the file meanwhile"),
        QStringLiteral("if [ \"$(") + shellWord(l.shasum) +
            QStringLiteral(" -a 256 < \"$STAGE\" | cut -d ' ' -f 1)\" != ") + shellQuoted(digest) +
            QStringLiteral(" ]; then"),
        QStringLiteral("    rm -f \"$STAGE\""),
        QStringLiteral("    echo 'The helper changed on disk before it could be installed.' >&2"),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("if ! { chmod 755 \"$STAGE\" && chown ") + owner +
            QStringLiteral(" \"$STAGE\" && mv -f \"$STAGE\" ") + shellQuoted(helperScriptPath) +
            QStringLiteral("; }; then"),
        QStringLiteral("    rm -f \"$STAGE\""),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("rm -f ") + shellQuoted(temporaryPath),
        QString(),
        QStringLiteral("# Add sudoers entry to allow running helper without password"),
        QStringLiteral("SUDOERS_LINE=") + shellQuoted(sudoersLine()),
        QStringLiteral("SUDOERS_FILE=") + shellQuoted(l.sudoersFile),
        QStringLiteral("SUDOERS_TEMP=$(mktemp ") +
            shellQuoted(sudoersDirectory + QStringLiteral("/.dorv-helper.XXXXXX")) + QStringLiteral(") || exit 1"),
        echoCommand(sudoersLine(), QStringLiteral("\"$SUDOERS_LINE\"")) +
            QStringLiteral(" > \"$SUDOERS_TEMP\" || { rm -f \"$SUDOERS_TEMP\"; exit 1; }"),
        QStringLiteral("if ! ") + shellWord(l.visudo) + QStringLiteral(" -cf \"$SUDOERS_TEMP\" > /dev/null; then"),
        QStringLiteral("    rm -f \"$SUDOERS_TEMP\""),
        QStringLiteral("    echo 'The sudoers entry did not pass visudo.' >&2"),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("if ! { chmod 440 \"$SUDOERS_TEMP\" && chown ") + owner +
            QStringLiteral(" \"$SUDOERS_TEMP\" && mv -f \"$SUDOERS_TEMP\" \"$SUDOERS_FILE\"; }; then"),
        QStringLiteral("    rm -f \"$SUDOERS_TEMP\""),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
    });
}

// Used by the direct apply and removal on nftables, where the helper runs without being installed.
// The arguments become $1, $2 and so on, as if the installed file had been called with them. The
// here-document command is the last one in the returned text, so the helper's exit status, such as
// 3 for a refused input, is also the status of this fragment as long as nothing is appended to it.
QString WebsiteDorver::inlineHelperShellText(const QStringList &arguments) const
{
    // The helper's own text, from a quoted here-document so that nothing in it expands: the
    // direct path keeps its input checks, whole-file replacement and loud failures. bash reads
    // it from standard input, which no command of the helper reads.
    const QString helper = helperScriptText();
    QString delimiter = QStringLiteral("DORV_HELPER");
    // A here-document ends at the first line that equals its delimiter as a whole, so whole lines
    // are compared and a line that merely contains the word does no harm. If the helper had a line
    // DORV_HELPER, the delimiter would become DORV_HELPER_, and so on until no line matches. The
    // loop ends because the text has a limited number of lines. Without it, the rest of the helper
    // after such a line would run as part of the administrator script.
    while (helper.split(QLatin1Char('\n')).contains(delimiter))
        delimiter += QLatin1Char('_');
    // With -s bash takes its program from standard input and treats the remaining words as
    // arguments. The two dashes end bash's own options, so an argument that starts with a dash
    // still reaches the helper.
    QString command = QStringLiteral("/bin/bash -s --");
    // Each argument is quoted by itself, so a path with a blank stays one argument. This matters
    // to the count in the helper: apply with two paths must arrive as exactly three arguments, or
    // it prints its usage and ends with status 1.
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + shellQuoted(argument);
    // Both helper bodies end in esac without a line feed. The delimiter would otherwise be joined
    // to that word, no line would equal it and the here-document would not end where it should.
    const QString body = helper.endsWith(QLatin1Char('\n')) ? helper : helper + QLatin1Char('\n');
    // This text is put together by hand instead of through indentedLines, because the closing
    // delimiter has to stand at the very start of its line. The helper's lines also go in without
    // an indent, so bash reads the same text that would be installed.
    return QStringLiteral("\n    # Run the helper's text as the administrator\n    ") + command +
           QStringLiteral(" <<'") + delimiter + QStringLiteral("'\n") + body + delimiter + QLatin1Char('\n');
}

// What hostsPart must hold depends on the packet filter. With pf it is copied over the hosts file
// and so must be the complete new hosts text. With nftables the helper takes it as the bare
// section from header to footer and merges it into the current hosts file itself, and it would
// refuse a complete hosts file whose first line is not the section header.
QString WebsiteDorver::directApplyShellText(const QString &hostsPart, const QString &rulesPart) const
{
    const SystemLayout &l = m_services.layout;
    // The inner bash inherits the environment, so SUDO_UID or PKEXEC_UID still tells the helper
    // which account is calling. Both files must belong to that account and lie in a folder that it
    // owns and that group and others cannot write, or copy_input refuses them. The helper copies
    // the two files but does not delete them, unlike the pf script below, which removes each one
    // after its copy.
    if (l.packetFilter == SystemLayout::PacketFilter::nftables)
        return inlineHelperShellText({QStringLiteral("apply"), hostsPart, rulesPart});
    const QString anchor = shellWord(l.pfAnchorFile);
    const QString conf = shellWord(l.pfConfFile);
    const QString pfctl = shellWord(l.pfctl);
    // This must match, character for character, the line that add_anchor_to_pf_conf in the helper
    // looks for, because both compare whole lines. If one of the two were worded differently,
    // using the helper after the direct path would add a second load line for the same anchor.
    const QString loadLine = QStringLiteral("load anchor \"com.dorv\" from \"") + l.pfAnchorFile + QLatin1Char('"');
    // The anchor file is written before pf.conf refers to it, and pf.conf is complete before pfctl
    // loads it. Each line is tested again just before it is added, so when one of the two is
    // already there, the other alone is appended. The empty echo first closes a last line that may
    // lack its line feed, which would otherwise swallow the anchor line. Each part file is removed
    // after its copy has worked, so a failed copy leaves the text on disk.
    return indentedLines({
        QStringLiteral("# Update hosts file"),
        QStringLiteral("cp ") + shellQuoted(hostsPart) + QLatin1Char(' ') + shellWord(l.hostsFile) +
            QStringLiteral(" || exit 1"),
        QStringLiteral("rm ") + shellQuoted(hostsPart),
        QString(),
        QStringLiteral("# Create pf anchor"),
        QStringLiteral("cp ") + shellQuoted(rulesPart) + QLatin1Char(' ') + anchor + QStringLiteral(" || exit 1"),
        QStringLiteral("rm ") + shellQuoted(rulesPart),
        QStringLiteral("chmod 644 ") + anchor + QStringLiteral(" || exit 1"),
        QString(),
        QStringLiteral("# Add anchor to pf.conf if not present (a commented line does not count)"),
        QStringLiteral("ANCHOR_LINE='anchor \"com.dorv\"'"),
        QStringLiteral("LOAD_LINE=") + shellQuoted(loadLine),
        QStringLiteral("has_line() {"),
        QStringLiteral("    WANT=\"$1\" awk '{ sub(/^[ \\t]+/, \"\"); sub(/[ \\t]+$/, \"\") } "
                       "$0 == ENVIRON[\"WANT\"] { found = 1 } END { exit !found }' ") +
            conf + QStringLiteral(" 2>/dev/null"),
        QStringLiteral("}"),
        QStringLiteral("if ! has_line \"$ANCHOR_LINE\" || ! has_line \"$LOAD_LINE\"; then"),
        QStringLiteral("    echo '' >> ") + conf + QStringLiteral(" || exit 1"),
        QStringLiteral("    has_line \"$ANCHOR_LINE\" || printf '%s\\n' \"$ANCHOR_LINE\" >> ") + conf +
            QStringLiteral(" || exit 1"),
        QStringLiteral("    has_line \"$LOAD_LINE\" || printf '%s\\n' \"$LOAD_LINE\" >> ") + conf +
            QStringLiteral(" || exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("# Flush DNS cache"),
        shellWord(l.dscacheutil) + QStringLiteral(" -flushcache"),
        shellWord(l.killall) + QStringLiteral(" -HUP mDNSResponder 2>/dev/null || true"),
        QString(),
        QStringLiteral("# Enable the packet filter and load the configuration with the anchor"),
        pfctl + QStringLiteral(" -E -f ") + conf + QStringLiteral(" -F states 2>&1 || exit 1"),
        QString(),
        QStringLiteral("# Force load the anchor directly and flush states again"),
        pfctl + QStringLiteral(" -a com.dorv -f ") + anchor + QStringLiteral(" -F states 2>&1 || exit 1"),
    });
}

// As in directApplyShellText, hostsPart is the complete hosts text for pf, here without the block
// entries if the block is to be lifted, since the script copies it as it is. With nftables the
// parameter is not used: the helper cuts the account's section out of the hosts file as it stands
// at that moment, and so keeps changes made by others in the meantime.
QString WebsiteDorver::directRemovalShellText(const QString &hostsPart) const
{
    const SystemLayout &l = m_services.layout;
    // The helper's remove also works when the account has no table. remove_table declares the
    // table before deleting it, so the delete finds something either way, and rm -f accepts a
    // missing ruleset file. Removing twice therefore leaves the same state as removing once.
    if (l.packetFilter == SystemLayout::PacketFilter::nftables)
        return inlineHelperShellText({QStringLiteral("remove")});
    const QString pfctl = shellWord(l.pfctl);
    // The anchor file is emptied before pf.conf is loaded again, because pf.conf still has the
    // line that loads this file and would bring the old rules back. The blank line that echo
    // writes is a valid anchor without rules. The two lines in pf.conf stay there, so a later
    // apply finds them and adds nothing. Flushing the anchor itself takes its rules out at once,
    // and the reload then drops the connection states.
    return indentedLines({
        QStringLiteral("# Restore hosts file"),
        QStringLiteral("cp ") + shellQuoted(hostsPart) + QLatin1Char(' ') + shellWord(l.hostsFile) +
            QStringLiteral(" || exit 1"),
        QStringLiteral("rm ") + shellQuoted(hostsPart),
        QString(),
        QStringLiteral("# Clear pf anchor and flush states to drop existing dorved connections"),
        QStringLiteral("echo '' > ") + shellWord(l.pfAnchorFile) + QStringLiteral(" || exit 1"),
        pfctl + QStringLiteral(" -a com.dorv -F all 2>/dev/null || exit 1"),
        pfctl + QStringLiteral(" -f ") + shellWord(l.pfConfFile) + QStringLiteral(" -F states 2>/dev/null || exit 1"),
        QString(),
        QStringLiteral("# Flush DNS cache"),
        shellWord(l.dscacheutil) + QStringLiteral(" -flushcache"),
        shellWord(l.killall) + QStringLiteral(" -HUP mDNSResponder 2>/dev/null || true"),
    });
}
