#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

// The messages between Dorv's browser extension, its native-messaging host and Dorv. Each is
// one UTF-8 JSON object behind its length (4 bytes, little-endian), the browsers' own framing,
// used unchanged on the host's socket. Every side checks every message: an address is data, it
// is never opened or run by the host or by Dorv.
//
// extension → Dorv: {"type":"hello","browser":"chromium","version":1}
//                   {"type":"reply","id":7,"ok":true,"windows":[...]}   (answer to "windows")
//                   {"type":"reply","id":8,"ok":true,"changed":2}       (answer to "redirect"/"restore")
//                   {"type":"reply","id":9,"ok":false,"error":"..."}
// Dorv → extension: {"type":"request","id":7,"verb":"windows"|"redirect"|"restore","domains":[...]}
//                   {"type":"look","title":"...","message":"...","background":"black","text":"white"}
//                   (the block page's look: sent on connect and whenever it changes)
// host → extension: {"type":"status","connected":false} and {"type":"error","reason":"..."}
namespace BrowserProtocol {

inline constexpr int version = 1;
inline constexpr const char *hostName = "com.jqv.dorv.browser_host";
// The host program's file name, in the build folder and installed.
inline constexpr const char *hostProgram = "dorv-browser-host";
// The browsers refuse a host's message over 1 MiB; the same limit holds both ways.
inline constexpr qint64 maxMessageBytes = 1024 * 1024;
inline constexpr int maxWindows = 500;
inline constexpr int maxTabsPerWindow = 2000;
// The longest side of a page, in pixels, that a tab's size may give.
inline constexpr int maxPageSide = 1 << 15;
inline constexpr int maxDomains = 5000;

enum class Error {
    none,
    oversized,
    truncated,
    notUtf8,
    notJson,
    wrongSchema,
    unknownVerb,
    unknownType,
};
QString describe(Error error);

struct Tab {
    qint64 id = 0;
    bool active = false;
    QString url;
    QString title;
    // The page's size in the browser's own pixels, where it draws the site; empty when the
    // browser did not tell.
    QSize page = QSize();
    bool operator==(const Tab &) const = default;
};

struct Window {
    qint64 id = 0;
    bool focused = false;
    QRect bounds;
    QList<Tab> tabs;
    // The active tab (the first tab when none is marked active); none for a window without tabs.
    std::optional<Tab> activeTab() const;
    bool operator==(const Window &) const = default;
};

enum class Verb { windows, redirect, restore };
QString verbName(Verb verb);

struct Hello {
    QString browser;
    int version = 0;
};

struct Request {
    qint64 id = 0;
    Verb verb = Verb::windows;
    QStringList domains;
};

struct Reply {
    qint64 id = 0;
    bool ok = false;
    QString error;
    QList<Window> windows;
    int changed = 0;
};

// The block page's look. The page shows the texts as text, never as markup, and maps each colour
// name to its own colour.
struct Look {
    QString title;
    QString message;
    QString background;
    QString text;
    bool operator==(const Look &) const = default;
};
inline constexpr int maxLookTitle = 200;
inline constexpr int maxLookMessage = 2000;
// The colour names a look may carry: "primary", "secondary", "white", "black".
const QStringList &lookColors();
// The look without a stored one.
Look defaultLook();
// A stored look as the page can show it: colour names lower-cased, a name outside the set
// "primary", texts cut to their limits.
Look pageLook(const QString &title, const QString &message, const QString &background, const QString &text);
std::optional<Look> readLook(const QJsonObject &message, Error &error);
QJsonObject lookMessage(const Look &look);

// The browser families the extension names itself by.
const QStringList &families();

// One frame: length then payload.
QByteArray frame(const QByteArray &payload);
QByteArray frame(const QJsonObject &message);

// Reads one frame off the front of `buffer`. Answers the payload and removes it; none while the
// frame is incomplete (`error` none) or when its length is over the limit (`error` oversized).
std::optional<QByteArray> takeFrame(QByteArray &buffer, Error &error);

// Parses a payload as one JSON object (UTF-8 checked first).
std::optional<QJsonObject> parse(const QByteArray &payload, Error &error);

// The message of each kind, checked against its schema; none with `error` set otherwise.
std::optional<Hello> readHello(const QJsonObject &message, Error &error);
std::optional<Request> readRequest(const QJsonObject &message, Error &error);
std::optional<Reply> readReply(const QJsonObject &message, Error &error);

// Checks a message the extension sends (hello or reply).
Error checkFromExtension(const QJsonObject &message);
// Checks a message Dorv sends (request).
Error checkFromDorv(const QJsonObject &message);

QJsonObject helloMessage(const Hello &hello);
QJsonObject requestMessage(const Request &request);
QJsonObject replyMessage(const Reply &reply);
QJsonObject statusMessage(bool connected);
QJsonObject errorMessage(const QString &reason);

// The host of an address, lower-cased and without a final dot; empty for an address without one.
QString hostOf(const QString &address);
// Whether an address shows one of the domains (the domain itself or a subdomain of it), final
// dots aside.
bool addressMatches(const QString &address, const QStringList &domains);

} // namespace BrowserProtocol
