#pragma once

#include "Platform/Runtime/SystemLayout.h"

#include <QString>
#include <QStringList>
#include <optional>

// A stand-in for the system files and tools the website rules change, all below one folder:
// a hosts file, a packet-filter configuration and anchor folder, a sudoers folder, temporary
// folders, and small bash scripts in root/tools standing in for sudo, pfctl, dscacheutil,
// killall, dig, osascript, visudo and shasum. Each tool appends its arguments to
// root/var/log/tools.log and acts only on files below the root:
// - sudo runs `-n <command> ...` when root/etc/sudoers.d holds the command's NOPASSWD entry,
//   and otherwise ends with status 1 as sudo does when it wants a password;
// - pfctl keeps the loaded configuration, anchors and state-table flushes in root/var/run/pf;
// - dig answers from root/var/db/dns, lines of "<name> <A|AAAA> <answer>".
// A file root/var/db/sudo-refuses makes sudo refuse; root/var/db/pfctl-fails makes pfctl fail.
namespace SimulatedSystem {

// Creates the folders and the stock files that are missing and rewrites the tools that differ
// from their scripts (content or mode); none when the folder cannot be set up.
std::optional<SystemLayout> install(const QString &root);

// The hosts file install writes where there is none.
QString stockHosts();

// The tools' scripts by name, as install writes them.
QStringList toolNames();
QString toolScript(const QString &name);

// The recorded calls, one line each: the tool's name and its shell-quoted arguments.
QStringList toolCalls(const QString &root);

} // namespace SimulatedSystem
