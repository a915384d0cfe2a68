// The Help tab: the common questions, a conversation with a tool-call line and the typing
// indicator, the notice of an unavailable model and the clear dialog, on a fixed clock.

#include "Assistant/ChatRecords.h"
#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Assistant/FAQUsageStore.h"
#include "Assistant/RuleBasedLanguageModel.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LanguageModel.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/Help/ChatViewModel.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QQuickItem>

using namespace screenshots;

namespace {

// Reports no scheduled and no active session and ignores requests to stop one. The ended session
// in the conversation shot therefore exists only as stored message text, and no tool has to run
// for it.
class HelpShotSessions final : public ChatUndorvDataSource {
public:
    QList<ScheduledSession> sessions() const override { return {}; }
    QList<DorvingSession> activeSessions() const override { return {}; }
    bool isActiveNow(const ScheduledSession &) const override { return false; }
    void stopSession(const QUuid &) override {}
};

// One screen's services: the bundled catalogue, no cloud, nothing pumping the loop.
struct HelpRig {
    // The flag reaches only the scripted model. A shot that passes `rules` to makeModel looks the
    // same with either value, so false has an effect only together with `scripted`.
    explicit HelpRig(bool available)
    {
        // The reason stays empty while the model is available. Otherwise it names an ineligible
        // device, and the unavailable shot expects the sentence that goes with that reason.
        scripted.setAvailability({available, available ? QString() : QStringLiteral("deviceNotEligible")});
    }
    // Creates the repository and the usage store in the rig first, because the services are given
    // the objects those pointers hold. A second call would replace both under a model built
    // earlier, so use one model per rig. Declare the model after the rig, as the shots do, so that
    // it is destroyed first.
    std::unique_ptr<ChatViewModel> makeModel(LanguageModel &model)
    {
        // `offline:` is not a scheme the network manager can fetch, so no downloaded list can
        // change the questions from one run to the next.
        faq = std::make_unique<FAQRepository>(prefs, network, clock, QUrl(QStringLiteral("offline:faq.json")));
        usage = std::make_unique<FAQUsageStore>(prefs);
        return std::make_unique<ChatViewModel>(
            ChatViewModel::Services{prefs, nullptr, clock, loop, sessions, *faq, *usage, model, nullptr, analytics},
            QStringLiteral("U1"));
    }
    // Saves the messages under a key that ends in the user id makeModel passes, `U1`. If the two
    // differ, the model finds no thread. The shots call this before makeModel, so the conversation
    // is already in the preferences when the model is built.
    void storeThread(const QList<ChatMessage> &messages)
    {
        prefs.setData(QStringLiteral("chat.thread.cache.v1.U1"),
                      QJsonDocument(ChatThread{messages, ChatDate::fromDateTime(clock.now())}.toJson()).toJson());
    }
    // Gives each message a fresh id and the simulated time. Messages built in a row share one
    // timestamp, so their order in the conversation rests on their place in the list.
    ChatMessage message(ChatRole role, const QString &text, std::optional<ChatMessage::ToolCall> call = std::nullopt)
    {
        return {QUuid::createUuid(), role, text, ChatDate::fromDateTime(clock.now()), call};
    }

    // The order of these members matters: the loop takes the clock's address, and both language
    // models take the loop, so each must be declared after what it uses.
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 41), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences prefs;
    QNetworkAccessManager network;
    HelpShotSessions sessions;
    ScriptedLanguageModel scripted{loop};
    RuleBasedLanguageModel rules{loop, clock};
    RecordingAnalyticsClient analytics;
    // Declared last and so destroyed first, while the preferences, network manager and clock they
    // were built with still exist.
    std::unique_ptr<FAQRepository> faq;
    std::unique_ptr<FAQUsageStore> usage;
};

} // namespace

// Each block below builds its own rig, so a stored thread, an open dialog or an availability
// setting cannot leak into the next shot.
DORV_SCREENSHOT_SET(help)
{
    // `before` prepares the view ahead of the checks; passing `{}` leaves it an empty function.
    // The model is handed over as a plain QObject pointer and must outlive the call.
    const auto shot = [&](const QString &name, ChatViewModel &model, std::function<void(QQuickItem *)> before,
                          Checks checks) {
        renderWithNarrowest(context, Shot{name,
                                          QStringLiteral("ChatView { }"),
                                          {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}},
                                          800,
                                          before,
                                          checks});
    };
    const QString notice = QStringLiteral("Answers come from Dorv's help articles; no AI model runs on this device.");

    {
        HelpRig rig(true);
        auto model = rig.makeModel(rig.rules);
        // The number beside each text is how often it must appear, and 0 means it must be absent.
        // The 0 for "No FAQs yet." makes the shot fail if the bundled questions did not load.
        shot(QStringLiteral("help-empty"), *model, {},
             both(background(QStringLiteral("help-empty")),
                  texts(QStringLiteral("help-empty"), {{QStringLiteral("Help"), 1},
                                                       {notice, 1},
                                                       {QStringLiteral("Common questions"), 1},
                                                       {QStringLiteral("End my focus session early"), 1},
                                                       {QStringLiteral("How do I start a focus session?"), 1},
                                                       {QStringLiteral("No FAQs yet."), 0},
                                                       {QStringLiteral("Ask a question…"), 1}})));
    }
    {
        HelpRig rig(true);
        // The thread covers two cases: an answer carrying a tool call, whose third field is the
        // reason shown in the tool line, and a last answer with no text at all.
        rig.storeThread(
            {rig.message(ChatRole::user, QStringLiteral("Please end Deep Work, my exam registration closes tonight.")),
             rig.message(ChatRole::assistant,
                         QStringLiteral("Done — \"Deep Work\" has ended. If it repeats, it will start again "
                                        "at its next scheduled time."),
                         ChatMessage::ToolCall{QStringLiteral("end_session"), QStringLiteral("S"),
                                               QStringLiteral("Exam registration closes tonight")}),
             rig.message(ChatRole::user, QStringLiteral("How do I unlock Dorv Input?")),
             rig.message(ChatRole::assistant, QString())});
        auto model = rig.makeModel(rig.rules);
        // With a stored conversation the common questions must be gone, while the notice about
        // where answers come from stays.
        shot(QStringLiteral("help-conversation"), *model, {},
             texts(QStringLiteral("help-conversation"),
                   {{QStringLiteral("Please end Deep Work, my exam registration closes tonight."), 1},
                    {QStringLiteral("Undorv tool: Exam registration closes tonight"), 1},
                    // Stored empty by a run that ended before the answer: not typing for ever.
                    {QStringLiteral("How do I unlock Dorv Input?"), 1},
                    {ChatViewModel::interruptedText, 1},
                    {QStringLiteral("Common questions"), 0},
                    {notice, 1}}));
    }
    {
        // The one shot that uses the scripted model, since the rig's flag acts on that model
        // alone. The suggested request to end a session must disappear, but the common questions
        // must remain.
        HelpRig rig(false);
        auto model = rig.makeModel(rig.scripted);
        shot(
            QStringLiteral("help-unavailable"), *model, {},
            texts(QStringLiteral("help-unavailable"),
                  {{QStringLiteral("On-device AI isn't available on this device. You can still browse the FAQs below."),
                    1},
                   {QStringLiteral("End my focus session early"), 0},
                   {QStringLiteral("Common questions"), 1}}));
    }
    {
        HelpRig rig(true);
        // Clearing needs something to clear, so a short finished exchange is stored before the
        // model is built.
        rig.storeThread(
            {rig.message(ChatRole::user, QStringLiteral("What does Strict Mode do?")),
             rig.message(ChatRole::assistant, QStringLiteral("A strict session cannot be stopped early from "
                                                             "Home, and Dorv will not quit while it runs."))});
        auto model = rig.makeModel(rig.rules);
        // The dialog is opened through the model and not by a click, so the shot does not depend
        // on where the button sits. Only a request is made; nothing here confirms it.
        shot(
            QStringLiteral("help-clear-dialog"), *model, [&model](QQuickItem *) { model->requestClear(); },
            [](QQuickItem *, const QImage &image) {
                // The dialog dims the window behind it.
                check(qGray(image.pixel(990, 690)) < 12, QStringLiteral("help-clear-dialog: the window is dimmed"));
            });
    }
}
