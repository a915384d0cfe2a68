#pragma once

#include "Platform/Browser/BrowserProtocol.h"

#include <QString>
#include <chrono>

// The native-messaging host: relays the extension's messages (on `input`/`output`, the pipes
// the browser starts it with) to the running Dorv over its socket and back, checking each one.
// A message that breaks the framing (over the size limit, cut short) ends the host; one that is
// well framed but wrong (not UTF-8, not JSON, not of the schema, an unknown verb) is answered
// with an error to the extension and not passed on. Without Dorv it tells the extension
// "not connected" and tries again every `retry`; a Dorv that leaves more than `pendingBytes`
// unread is let go of the same way. Answers the exit status: 0 when the browser closed the port,
// 1 when the extension broke the framing.
int runBrowserHost(int input, int output, const QString &socketPath,
                   std::chrono::milliseconds retry = std::chrono::seconds(1),
                   qsizetype pendingBytes = 4 * BrowserProtocol::maxMessageBytes);
