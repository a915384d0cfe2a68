/*
 * Turns the messages of the browser link into framed bytes and back, and refuses those that break
 * the schema. Incoming bytes pass through takeFrame, then parse, then a reader such as readRequest
 * or one of the two check functions; outgoing values pass through a message builder and then
 * frame. Failures are told by an empty optional together with an Error, which describe puts into
 * words. Builders and readers must agree on field names and on which fields may be left out. The
 * host comparison at the end works on addresses alone and has no part in the framing.
 */
#include "Platform/Browser/BrowserProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QUrl>
#include <QtEndian>

namespace BrowserProtocol {

namespace {

// JSON numbers arrive as doubles here, so 7 and 7.0 both pass while 1.5 fails, since it becomes 1
// on the way through qint64. The bounds are 2^53 - 1 either way, the range in which a double holds
// each integer exactly.
bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return number == double(qint64(number)) && number >= -9007199254740991.0 && number <= 9007199254740991.0;
}

// Refuses the whole tab on a single missing or mistyped field; there are no partial tabs. Unknown
// extra fields are ignored.
std::optional<Tab> readTab(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (!isInteger(object.value(QLatin1String("id"))) || !object.value(QLatin1String("active")).isBool() ||
        !object.value(QLatin1String("url")).isString() || !object.value(QLatin1String("title")).isString())
        return std::nullopt;
    Tab tab{object.value(QLatin1String("id")).toInteger(), object.value(QLatin1String("active")).toBool(),
            object.value(QLatin1String("url")).toString(), object.value(QLatin1String("title")).toString()};
    // The page's size is optional (older extensions send none), and a page no screen could hold
    // is no size.
    const QJsonValue width = object.value(QLatin1String("width"));
    const QJsonValue height = object.value(QLatin1String("height"));
    // One side alone is refused: the absent one is undefined and so fails the integer test in
    // pixels. Sides from 0 to 32768 pass, and a 0 leaves the size empty, which windowObject treats
    // as not told.
    if (!width.isUndefined() || !height.isUndefined()) {
        const auto pixels = [](const QJsonValue &value) {
            return isInteger(value) && value.toInteger() >= 0 && value.toInteger() <= maxPageSide;
        };
        if (!pixels(width) || !pixels(height))
            return std::nullopt;
        tab.page = QSize(int(width.toInteger()), int(height.toInteger()));
    }
    return tab;
}

// One bad tab discards the window, and readReply in turn discards the whole reply, so a caller
// never works with a list that has silent gaps.
std::optional<Window> readWindow(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    for (const char *key : {"id", "left", "top", "width", "height"})
        if (!isInteger(object.value(QLatin1String(key))))
            return std::nullopt;
    if (!object.value(QLatin1String("focused")).isBool() || !object.value(QLatin1String("tabs")).isArray())
        return std::nullopt;
    const QJsonArray tabs = object.value(QLatin1String("tabs")).toArray();
    // Checked before any tab is read, so an overlong list costs no conversion work.
    if (tabs.size() > maxTabsPerWindow)
        return std::nullopt;
    Window window;
    window.id = object.value(QLatin1String("id")).toInteger();
    window.focused = object.value(QLatin1String("focused")).toBool();
    window.bounds = QRect(
        int(object.value(QLatin1String("left")).toInteger()), int(object.value(QLatin1String("top")).toInteger()),
        int(object.value(QLatin1String("width")).toInteger()), int(object.value(QLatin1String("height")).toInteger()));
    for (const QJsonValue &tabValue : tabs) {
        const auto tab = readTab(tabValue);
        if (!tab)
            return std::nullopt;
        window.tabs << *tab;
    }
    return window;
}

// The counterpart of readWindow: it must write each field that readWindow demands, under the same
// names.
QJsonObject windowObject(const Window &window)
{
    QJsonArray tabs;
    for (const Tab &tab : window.tabs) {
        QJsonObject object{{QStringLiteral("id"), tab.id},
                           {QStringLiteral("active"), tab.active},
                           {QStringLiteral("url"), tab.url},
                           {QStringLiteral("title"), tab.title}};
        // Both sides are left out together, because readTab refuses a tab that gives only one of
        // them.
        if (!tab.page.isEmpty()) {
            object.insert(QStringLiteral("width"), tab.page.width());
            object.insert(QStringLiteral("height"), tab.page.height());
        }
        tabs.append(object);
    }
    return QJsonObject{{QStringLiteral("id"), window.id},
                       {QStringLiteral("focused"), window.focused},
                       {QStringLiteral("left"), window.bounds.x()},
                       {QStringLiteral("top"), window.bounds.y()},
                       {QStringLiteral("width"), window.bounds.width()},
                       {QStringLiteral("height"), window.bounds.height()},
                       {QStringLiteral("tabs"), tabs}};
}

// The comparison is exact, so "Windows" is no verb. An empty answer lets readRequest report an
// unknown verb apart from a malformed message.
std::optional<Verb> readVerb(const QString &name)
{
    if (name == QLatin1String("windows"))
        return Verb::windows;
    if (name == QLatin1String("redirect"))
        return Verb::redirect;
    if (name == QLatin1String("restore"))
        return Verb::restore;
    return std::nullopt;
}

// A missing or non-string type gives an empty string, which equals none of the known types.
QString typeOf(const QJsonObject &message)
{
    return message.value(QLatin1String("type")).toString();
}

} // namespace

// The switch has no default branch, so a value outside the enumeration reaches the null string at
// the end. errorMessage takes its reason as a string, for which these texts are suited.
QString describe(Error error)
{
    switch (error) {
    case Error::none:
        return QStringLiteral("no error");
    case Error::oversized:
        return QStringLiteral("message over the size limit");
    case Error::truncated:
        return QStringLiteral("message cut short");
    case Error::notUtf8:
        return QStringLiteral("message is not UTF-8");
    case Error::notJson:
        return QStringLiteral("message is not a JSON object");
    case Error::wrongSchema:
        return QStringLiteral("message does not have the expected fields");
    case Error::unknownVerb:
        return QStringLiteral("unknown request");
    case Error::unknownType:
        return QStringLiteral("unknown message type");
    }
    return QString();
}

// When several tabs are marked active the first of them wins. The answer is a copy, so it stays
// valid after the window is gone.
std::optional<Tab> Window::activeTab() const
{
    for (const Tab &tab : tabs)
        if (tab.active)
            return tab;
    if (tabs.isEmpty())
        return std::nullopt;
    return tabs.first();
}

// These words must stay the same as those readVerb accepts, or a request built here would be
// refused on the other side.
QString verbName(Verb verb)
{
    switch (verb) {
    case Verb::windows:
        return QStringLiteral("windows");
    case Verb::redirect:
        return QStringLiteral("redirect");
    case Verb::restore:
        return QStringLiteral("restore");
    }
    return QString();
}

// readHello accepts exactly these spellings. They are protocol names and are separate from the
// display names in BrowserHostManifests.
const QStringList &families()
{
    static const QStringList names{QStringLiteral("chromium"), QStringLiteral("chrome"),  QStringLiteral("brave"),
                                   QStringLiteral("edge"),     QStringLiteral("vivaldi"), QStringLiteral("firefox")};
    return names;
}

// The length counts the payload without its own four bytes: 300 bytes of payload start with 2C 01
// 00 00. The size limit is not applied here but when the receiver calls takeFrame.
QByteArray frame(const QByteArray &payload)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

// Compact output keeps line breaks and indentation from counting towards the size limit.
QByteArray frame(const QJsonObject &message)
{
    return frame(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// Call it again until it gives none, since one read may have brought several frames. An empty
// payload is still a frame: four zero bytes give an engaged optional with no bytes in it, which
// parse then refuses as not JSON.
std::optional<QByteArray> takeFrame(QByteArray &buffer, Error &error)
{
    error = Error::none;
    if (buffer.size() < 4)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
    // Judged from the length alone, before the payload has arrived, so a huge announced length
    // never makes the caller gather that much. The bytes stay in the buffer, so another call
    // reports the same error; the stream cannot be picked up again from here.
    if (length > maxMessageBytes) {
        error = Error::oversized;
        return std::nullopt;
    }
    // The limit above keeps 4 + length far below the overflow of 32 bits.
    if (buffer.size() < qsizetype(4 + length))
        return std::nullopt;
    QByteArray payload = buffer.mid(4, length);
    buffer.remove(0, 4 + length);
    return payload;
}

std::optional<QJsonObject> parse(const QByteArray &payload, Error &error)
{
    // Stateless makes a sequence cut off at the end of the payload an error, instead of keeping it
    // for a next call that will not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError has an answer only
    // after this line. Holding the result with auto would put the decoding off.
    const QString text = decoder.decode(payload);
    if (decoder.hasError()) {
        error = Error::notUtf8;
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // An array at the top level is valid JSON but still refused, as every reader takes an object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = Error::notJson;
        return std::nullopt;
    }
    error = Error::none;
    return document.object();
}

// The error starts out as wrongSchema and is cleared just before success, so each early return
// already carries the right answer. The other readers do the same. The version may be any integer
// here; it is not compared with the protocol's own.
std::optional<Hello> readHello(const QJsonObject &message, Error &error)
{
    error = Error::wrongSchema;
    if (typeOf(message) != QLatin1String("hello"))
        return std::nullopt;
    const QString browser = message.value(QLatin1String("browser")).toString();
    if (!families().contains(browser) || !isInteger(message.value(QLatin1String("version"))))
        return std::nullopt;
    error = Error::none;
    return Hello{browser, int(message.value(QLatin1String("version")).toInteger())};
}

std::optional<Request> readRequest(const QJsonObject &message, Error &error)
{
    error = Error::wrongSchema;
    if (typeOf(message) != QLatin1String("request") || !isInteger(message.value(QLatin1String("id"))) ||
        !message.value(QLatin1String("verb")).isString())
        return std::nullopt;
    const auto verb = readVerb(message.value(QLatin1String("verb")).toString());
    // Overrides the wrongSchema set above: the message is well formed, only its verb is not known.
    if (!verb) {
        error = Error::unknownVerb;
        return std::nullopt;
    }
    Request request{message.value(QLatin1String("id")).toInteger(), *verb, {}};
    // Domains are read for redirect alone; a domains field beside another verb is ignored and the
    // list stays empty. An empty array is accepted, but an empty name inside it refuses the
    // request.
    if (*verb == Verb::redirect) {
        const QJsonValue domains = message.value(QLatin1String("domains"));
        if (!domains.isArray() || domains.toArray().size() > maxDomains)
            return std::nullopt;
        for (const QJsonValue &domain : domains.toArray()) {
            if (!domain.isString() || domain.toString().isEmpty())
                return std::nullopt;
            request.domains << domain.toString();
        }
    }
    error = Error::none;
    return request;
}

// Only type, id and ok are required. The other fields keep their defaults when absent, but one
// that is present with the wrong type refuses the reply. Fields are not tied to the verb that was
// asked, as the reply does not name it.
std::optional<Reply> readReply(const QJsonObject &message, Error &error)
{
    error = Error::wrongSchema;
    if (typeOf(message) != QLatin1String("reply") || !isInteger(message.value(QLatin1String("id"))) ||
        !message.value(QLatin1String("ok")).isBool())
        return std::nullopt;
    Reply reply;
    reply.id = message.value(QLatin1String("id")).toInteger();
    reply.ok = message.value(QLatin1String("ok")).toBool();
    if (message.contains(QLatin1String("error"))) {
        if (!message.value(QLatin1String("error")).isString())
            return std::nullopt;
        reply.error = message.value(QLatin1String("error")).toString();
    }
    if (message.contains(QLatin1String("changed"))) {
        if (!isInteger(message.value(QLatin1String("changed"))))
            return std::nullopt;
        reply.changed = int(message.value(QLatin1String("changed")).toInteger());
    }
    if (message.contains(QLatin1String("windows"))) {
        const QJsonValue windows = message.value(QLatin1String("windows"));
        // The count is limited before any window is read; readWindow limits the tabs of each.
        if (!windows.isArray() || windows.toArray().size() > maxWindows)
            return std::nullopt;
        for (const QJsonValue &value : windows.toArray()) {
            const auto window = readWindow(value);
            if (!window)
                return std::nullopt;
            reply.windows << *window;
        }
    }
    error = Error::none;
    return reply;
}

// The reader's value is dropped and only its error is used. For any other type no reader runs and
// the starting value unknownType stands.
Error checkFromExtension(const QJsonObject &message)
{
    Error error = Error::unknownType;
    const QString type = typeOf(message);
    if (type == QLatin1String("hello"))
        readHello(message, error);
    else if (type == QLatin1String("reply"))
        readReply(message, error);
    return error;
}

// Accepts look as well as request. The status and error messages built further down belong to
// neither direction's check, so they come back as unknownType.
Error checkFromDorv(const QJsonObject &message)
{
    Error error = Error::unknownType;
    if (typeOf(message) == QLatin1String("request"))
        readRequest(message, error);
    else if (typeOf(message) == QLatin1String("look"))
        readLook(message, error);
    return error;
}

// Lower case matters, because readLook compares exactly while colorName lowers a name before it
// looks here.
const QStringList &lookColors()
{
    static const QStringList colors{QStringLiteral("primary"), QStringLiteral("secondary"), QStringLiteral("white"),
                                    QStringLiteral("black")};
    return colors;
}

Look defaultLook()
{
    return Look{QStringLiteral("This site is dorved"),
                QStringLiteral("You’re in a focus session. This site will be available again once your session ends."),
                QStringLiteral("black"), QStringLiteral("white")};
}

namespace {

// The limit counts UTF-16 units, the same measure readLook applies with size(). It must be at
// least 1 for a text that is longer, since the unit before the cut is read.
QString cut(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    // Never half a surrogate pair.
    int end = limit;
    // With a limit of 200, a high surrogate at index 199 would lose its partner at 200, so only
    // 199 units are kept.
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// "White" becomes "white"; "red" becomes "primary".
QString colorName(const QString &name)
{
    const QString lower = name.toLower();
    return lookColors().contains(lower) ? lower : QStringLiteral("primary");
}

} // namespace

// Repairs where readLook refuses: whatever the arguments, the result fits the limits and colour
// names that readLook checks, so it can go to lookMessage.
Look pageLook(const QString &title, const QString &message, const QString &background, const QString &text)
{
    return Look{cut(title, maxLookTitle), cut(message, maxLookMessage), colorName(background), colorName(text)};
}

std::optional<Look> readLook(const QJsonObject &message, Error &error)
{
    error = Error::wrongSchema;
    // The type and the four fields make five, so a look with any extra field is refused, unlike
    // the other messages. Adding a field means changing this count, and receivers with the old
    // count will refuse the new message.
    if (typeOf(message) != QLatin1String("look") || message.size() != 5)
        return std::nullopt;
    const QJsonValue title = message.value(QLatin1String("title"));
    const QJsonValue body = message.value(QLatin1String("message"));
    const QJsonValue background = message.value(QLatin1String("background"));
    const QJsonValue text = message.value(QLatin1String("text"));
    if (!title.isString() || !body.isString() || !background.isString() || !text.isString())
        return std::nullopt;
    if (title.toString().size() > maxLookTitle || body.toString().size() > maxLookMessage ||
        !lookColors().contains(background.toString()) || !lookColors().contains(text.toString()))
        return std::nullopt;
    error = Error::none;
    return Look{title.toString(), body.toString(), background.toString(), text.toString()};
}

// Nothing is checked or cut here. Pass a look that came from pageLook or defaultLook, or the
// receiver may refuse it.
QJsonObject lookMessage(const Look &look)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("look")},
                       {QStringLiteral("title"), look.title},
                       {QStringLiteral("message"), look.message},
                       {QStringLiteral("background"), look.background},
                       {QStringLiteral("text"), look.text}};
}

QJsonObject helloMessage(const Hello &hello)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                       {QStringLiteral("browser"), hello.browser},
                       {QStringLiteral("version"), hello.version}};
}

QJsonObject requestMessage(const Request &request)
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("request")},
                        {QStringLiteral("id"), request.id},
                        {QStringLiteral("verb"), verbName(request.verb)}};
    // Written even when the list is empty, because readRequest demands an array for this verb.
    if (request.verb == Verb::redirect)
        message.insert(QStringLiteral("domains"), QJsonArray::fromStringList(request.domains));
    return message;
}

// Leaves out an empty error, a count of 0 and an empty window list. readReply fills in the same
// defaults, so the values survive the trip, but the receiver cannot tell an empty list from one
// never sent.
QJsonObject replyMessage(const Reply &reply)
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("reply")},
                        {QStringLiteral("id"), reply.id},
                        {QStringLiteral("ok"), reply.ok}};
    if (!reply.error.isEmpty())
        message.insert(QStringLiteral("error"), reply.error);
    if (reply.changed)
        message.insert(QStringLiteral("changed"), reply.changed);
    if (!reply.windows.isEmpty()) {
        QJsonArray windows;
        for (const Window &window : reply.windows)
            windows.append(windowObject(window));
        message.insert(QStringLiteral("windows"), windows);
    }
    return message;
}

QJsonObject statusMessage(bool connected)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("status")}, {QStringLiteral("connected"), connected}};
}

QJsonObject errorMessage(const QString &reason)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("reason"), reason}};
}

namespace {

// "site.test." names the same site as "site.test".
QString bareHost(const QString &name)
{
    QString host = name.toLower();
    // A loop, so "site.test.." is reduced to "site.test" too, and a name of dots alone becomes
    // empty.
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace

QString hostOf(const QString &address)
{
    // An address without a scheme, such as "site.test/page", is read by QUrl as a path and so has
    // no host.
    return bareHost(QUrl(address).host());
}

bool addressMatches(const QString &address, const QStringList &domains)
{
    const QString host = hostOf(address);
    if (host.isEmpty())
        return false;
    for (const QString &domain : domains) {
        const QString d = bareHost(domain);
        if (!d.isEmpty() && (host == d || host.endsWith(QLatin1Char('.') + d)))
            return true;
    }
    return false;
}

} // namespace BrowserProtocol
