#pragma once

#include <QString>

// Quoting of values that go into generated scripts, one function per language.
namespace ScriptQuoting {

// POSIX shell: the value in single quotes, an inner single quote written as '\''.
QString shellQuoted(const QString &value);
// POSIX shell: the value bare when it holds only characters the shell leaves alone
// (letters, digits and @%+=:,./_-), single-quoted otherwise.
QString shellWord(const QString &value);
// The inside of an AppleScript string literal: backslash, then double quote, escaped.
QString appleScriptEscaped(const QString &value);
// A command path in a sudoers entry: the characters sudoers treats specially escaped.
QString sudoersEscaped(const QString &value);

// `do shell script "..." with administrator privileges` for the given shell text.
QString administratorScript(const QString &shellText);
// The shell text of a source built by administratorScript; none for any other source.
bool shellTextOfAdministratorScript(const QString &source, QString *shellText);

} // namespace ScriptQuoting
