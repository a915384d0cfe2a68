/*
 * Builds a directory tree that stands in for the system and fills it with bash scripts in place of
 * the real tools. install() creates the folders, the stock configuration and the tools; each
 * script finds the tree from its own location, keeps its state in files there and appends its call
 * to a log that toolCalls() reads back. Files under var/db steer some tools: they make sudo
 * refuse, make pfctl fail or wait, and give dig its answers.
 */
#include "Platform/System/SimulatedSystem.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstdio>

namespace SimulatedSystem {

namespace {

const char *const kPrelude = R"SH(#!/bin/bash
# Stand-in for a system tool: records its arguments and acts on the simulated system around it.
ROOT=$(cd "$(dirname "$0")/.." && pwd -P) || exit 70
{ printf '%s' "${0##*/}"; printf ' %q' "$@"; printf '\n'; } >> "$ROOT/var/log/tools.log"

)SH";

const char *const kSudo = R"SH(if [ "${1:-}" != "-n" ]; then
    echo "sudo: a terminal is required to read the password" >&2
    exit 1
fi
shift
command=${1:-}
if [ -z "$command" ]; then
    echo "usage: sudo -n command [args]" >&2
    exit 1
fi
shift
if [ -e "$ROOT/var/db/sudo-refuses" ]; then
    echo "sudo: a password is required" >&2
    exit 1
fi
escaped=$(printf '%s' "$command" | sed -e 's/[\\,:= 	]/\\&/g')
allowed=0
for entry in "$ROOT"/etc/sudoers.d/*; do
    case "${entry##*/}" in
        *.* | *~) continue ;;
    esac
    if [ -f "$entry" ] && grep -qxF -- "%admin ALL=(root) NOPASSWD: $escaped" "$entry"; then
        allowed=1
    fi
done
if [ "$allowed" != 1 ]; then
    echo "sudo: a password is required" >&2
    exit 1
fi
exec "$command" "$@"
)SH";

// Keeps its state under var/run/pf: the enabled mark, main.conf, a file for each anchor and a line
// for each flush of states. The options are collected first, then carried out as enable, load,
// flush, whatever their order. Loading a main file also copies the files its "load anchor" lines
// name, and a path that resolves outside ROOT ends with 77. The prelude has already logged the
// current call when the hold is tested, so a hold of 2 lets two calls through and stops the third.
const char *const kPfctl = R"SH(inside_root() {
    local dir
    dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd -P) || return 1
    case "$dir/" in
        "$ROOT"/*) return 0 ;;
        *) return 1 ;;
    esac
}

# While var/db/pfctl-hold exists, every call after the number it holds waits for its removal.
hold="$ROOT/var/db/pfctl-hold"
if [ -f "$hold" ]; then
    calls=$(grep -c '^pfctl ' "$ROOT/var/log/tools.log")
    held=$(cat "$hold" 2>/dev/null) || held=""
    if [[ $held =~ ^[0-9]+$ ]] && [ "$calls" -gt "$held" ]; then
        while [ -f "$hold" ]; do
            sleep 0.05
        done
    fi
fi
state="$ROOT/var/run/pf"
mkdir -p "$state/anchors" || exit 70
if [ -e "$ROOT/var/db/pfctl-fails" ]; then
    echo "pfctl: simulated failure" >&2
    exit 1
fi
anchor=""
file=""
enable=0
flushes=""
while [ $# -gt 0 ]; do
    case "$1" in
        -E) enable=1 ;;
        -a) anchor=$2; shift ;;
        -f) file=$2; shift ;;
        -F) flushes="$flushes $2"; shift ;;
        *) echo "pfctl: unknown option $1" >&2; exit 64 ;;
    esac
    shift
done
case "$anchor" in
    */* | .*) echo "pfctl: bad anchor name $anchor" >&2; exit 64 ;;
esac
if [ "$enable" = 1 ]; then
    : > "$state/enabled"
    echo "pf enabled" >&2
fi
if [ -n "$file" ]; then
    if ! inside_root "$file"; then
        echo "pfctl: $file lies outside the simulated system" >&2
        exit 77
    fi
    if [ ! -f "$file" ]; then
        echo "pfctl: $file: No such file or directory" >&2
        exit 1
    fi
    if [ -n "$anchor" ]; then
        cp "$file" "$state/anchors/$anchor" || exit 1
    else
        cp "$file" "$state/main.conf" || exit 1
        re='^load anchor "([^"/]+)" from "([^"]+)"$'
        while IFS= read -r line || [ -n "$line" ]; do
            if [[ $line =~ $re ]]; then
                from=${BASH_REMATCH[2]}
                if ! inside_root "$from"; then
                    echo "pfctl: $from lies outside the simulated system" >&2
                    exit 77
                fi
                cp "$from" "$state/anchors/${BASH_REMATCH[1]}" || exit 1
            fi
        done < "$file"
    fi
fi
for what in $flushes; do
    case "$what" in
        states) echo flushed >> "$state/state-flushes" ;;
        all)
            if [ -n "$anchor" ]; then
                : > "$state/anchors/$anchor"
            else
                rm -f "$state/main.conf"
            fi
            ;;
        *) echo "pfctl: unknown flush $what" >&2; exit 64 ;;
    esac
done
exit 0
)SH";

// For tools of which nothing but the logged call matters; the prelude still records it.
const char *const kSucceed = R"SH(exit 0
)SH";

// Reads lines of name, type and answer from var/db/dns and prints the matching answers in file
// order. The answer takes the rest of the line, so it may contain spaces. The type is compared in
// upper case and the name exactly as given. No match, or no table, prints nothing and still exits
// with 0.
const char *const kDig = R"SH(name=""
type=""
while [ $# -gt 0 ]; do
    case "$1" in
        +* | @*) ;;
        -q) name=${2:-}; shift ;;
        -t) type=$(printf '%s' "${2:-}" | tr '[:lower:]' '[:upper:]'); shift ;;
        -c) shift ;;
        *)
            # As the real tool does, a bare word that names a record type or a class is read
            # as one, whatever its case; the first other word is the name.
            word=$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]')
            case "$word" in
                A | AAAA | ANY | CAA | CNAME | DNSKEY | DS | HINFO | MX | NS | PTR | SOA | SRV | TXT) type=$word ;;
                IN | CH | CHAOS | HS | HESIOD | NONE) ;;
                *) if [ -z "$name" ]; then name=$1; fi ;;
            esac
            ;;
    esac
    shift
done
# Without a name the question is the root's name servers.
if [ -z "$name" ]; then
    name=.
    type=NS
fi
type=${type:-A}
table="$ROOT/var/db/dns"
[ -f "$table" ] || exit 0
while IFS=' ' read -r entry kind answer || [ -n "$entry" ]; do
    if [ "$entry" = "$name" ] && [ "$kind" = "$type" ]; then
        printf '%s\n' "$answer"
    fi
done < "$table"
exit 0
)SH";

const char *const kVisudo = R"SH(if [ "${1:-}" != "-cf" ] || [ -z "${2:-}" ]; then
    echo "usage: visudo -cf file" >&2
    exit 1
fi
file=$2
re='^%[A-Za-z_][A-Za-z0-9_-]* ALL=\(root\) NOPASSWD: /([^\,:=[:space:]]|\\.)*$'
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    case "$line" in
        '' | '#'*) continue ;;
    esac
    if ! [[ $line =~ $re ]]; then
        echo ">>> $file: syntax error near line $number <<<" >&2
        exit 1
    fi
done < "$file" || exit 1
echo "$file: parsed OK"
exit 0
)SH";

// Hands the files to sha256sum, which must therefore be on the PATH of the host.
const char *const kShasum = R"SH(if [ "${1:-}" != "-a" ] || [ "${2:-}" != "256" ]; then
    echo "shasum: only -a 256 is simulated" >&2
    exit 1
fi
shift 2
exec sha256sum "$@"
)SH";

const char *const kStockHosts = "##\n"
                                "# Host Database\n"
                                "#\n"
                                "# localhost is used to configure the loopback interface\n"
                                "# when the system is booting.  Do not change this entry.\n"
                                "##\n"
                                "127.0.0.1\tlocalhost\n"
                                "255.255.255.255\tbroadcasthost\n"
                                "::1             localhost\n";

const char *const kStockPfConf = "#\n"
                                 "# Simulated packet-filter configuration.\n"
                                 "#\n"
                                 "scrub-anchor \"com.apple/*\"\n"
                                 "anchor \"com.apple/*\"\n";

// QSaveFile remembers a failed write and then refuses to commit, so the result of write() needs no
// check of its own. The old file stays in place until commit() replaces it.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    if (!file.commit())
        return false;
    return QFile::setPermissions(path, permissions);
}

// Tools are checked and written again at every start, so a tool is replaced whole (never seen
// half written) but not synced to disk: one lost in a crash is written at the next start.
bool replaceTool(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the tool in one step.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    // Content and mode are complete before the rename, so a tool never appears under its name
    // without its execute bits.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || !file.setPermissions(permissions))
        return false;
    // std::rename() replaces an existing file on POSIX systems, which QFile::rename() refuses to
    // do.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    // After the rename there is no temporary file left to remove; on the failed returns above,
    // automatic removal still cleans it up.
    file.setAutoRemove(false);
    return true;
}

// A start with the tools as they should be writes nothing.
bool writeToolIfChanged(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    // permissions() also reports the current user's own rights as separate flags. Without this
    // mask they would make the comparison fail and each start would write the tools again.
    constexpr QFileDevice::Permissions modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther;
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && (current.permissions() & modeBits) == permissions
        && current.readAll() == bytes)
        return true;
    return replaceTool(path, bytes, permissions);
}

// Mode 0644; kExecutable below adds the execute bits and gives 0755.
constexpr QFileDevice::Permissions kReadable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kExecutable =
    kReadable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

} // namespace

QStringList toolNames()
{
    return {QStringLiteral("sudo"),    QStringLiteral("pfctl"), QStringLiteral("dscacheutil"),
            QStringLiteral("killall"), QStringLiteral("dig"),   QStringLiteral("osascript"),
            QStringLiteral("visudo"),  QStringLiteral("shasum")};
}

// Gives an empty string for an unknown name. A name in toolNames() without a body of its own, such
// as killall, gets the one that just succeeds, so a new tool needs its branch here to do more.
QString toolScript(const QString &name)
{
    const char *body = nullptr;
    if (name == QLatin1String("sudo"))
        body = kSudo;
    else if (name == QLatin1String("pfctl"))
        body = kPfctl;
    else if (name == QLatin1String("dig"))
        body = kDig;
    else if (name == QLatin1String("visudo"))
        body = kVisudo;
    else if (name == QLatin1String("shasum"))
        body = kShasum;
    else if (toolNames().contains(name))
        body = kSucceed;
    if (!body)
        return {};
    return QString::fromUtf8(kPrelude) + QString::fromUtf8(body);
}

QString stockHosts()
{
    return QString::fromUtf8(kStockHosts);
}

// Can be run again on the same root: existing hosts and packet-filter files keep their changes,
// while tools that differ are replaced. The first failure returns nullopt and leaves in place what
// was already made.
std::optional<SystemLayout> install(const QString &root)
{
    QDir dir;
    const QString r = QDir::cleanPath(root);
    // The folders come first because neither the file writers here nor the scripts' log
    // redirection create missing ones.
    for (const char *folder : {"etc/pf.anchors", "etc/sudoers.d", "tmp", "var/folders/T", "var/log", "var/db",
                               "var/run/pf/anchors", "tools"}) {
        if (!dir.mkpath(r + QLatin1Char('/') + QLatin1String(folder)))
            return std::nullopt;
    }
    const SystemLayout layout = SystemLayout::simulated(r);
    if (!QFile::exists(layout.hostsFile) && !writeFile(layout.hostsFile, stockHosts().toUtf8(), kReadable))
        return std::nullopt;
    if (!QFile::exists(layout.pfConfFile) && !writeFile(layout.pfConfFile, kStockPfConf, kReadable))
        return std::nullopt;
    for (const QString &name : toolNames()) {
        if (!writeToolIfChanged(r + QStringLiteral("/tools/") + name, toolScript(name).toUtf8(), kExecutable))
            return std::nullopt;
    }
    return layout;
}

// One entry for each logged call, oldest first; a log that cannot be opened gives an empty list.
QStringList toolCalls(const QString &root)
{
    QFile log(QDir::cleanPath(root) + QStringLiteral("/var/log/tools.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    // The log ends with a newline, so split() yields an empty last item: "a\nb\n" gives three
    // parts, of which two are calls.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace SimulatedSystem
