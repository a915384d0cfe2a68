// Renders the onboarding, sign-in and page-frame screens offscreen at 1000 × 700 with fixture
// data, after their animations settle, into PNG files; checks a few pixels of each.
//
//   dorv_screenshots <output folder>

#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/MacAppleSignIn.h"
#include "Platform/Preferences.h"
#include "Platform/SecureRandom.h"
#include "Platform/SqliteDocumentDatabase.h"
#include "Platform/SystemLog.h"
#include "Platform/WebAuthenticationSession.h"
#include "Views/DorvQml.h"
#include "Views/OnboardingFakes.h"
#include "Views/SignIn/MacLoginViewModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <functional>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int failures = 0;

void check(bool condition, const QString &what)
{
    if (!condition) {
        ++failures;
        out() << "FAIL " << what << Qt::endl;
    }
}

void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Shot {
    QString name;
    QString qml;
    QVariantMap properties;
    int settleMs = 1500;
    std::function<void(QQuickItem *root)> before;
    std::function<void(QQuickItem *root, const QImage &image)> checks;
};

bool nearColor(QRgb pixel, int r, int g, int b, int tolerance = 6)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance
           && std::abs(qBlue(pixel) - b) <= tolerance;
}

// Pixels of a colour inside a rectangle.
int countColor(const QImage &image, const QRect &area, int r, int g, int b, int tolerance = 30)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += nearColor(image.pixel(x, y), r, g, b, tolerance) ? 1 : 0;
    return count;
}

// Texts drawn on screen: visible, not fully transparent, along the whole chain of parents.
int countVisibleTexts(QQuickItem *item, const QString &text)
{
    if (!item->isVisible() || item->opacity() <= 0.01)
        return 0;
    int count = item->inherits("QQuickText") && item->property("text").toString() == text ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += countVisibleTexts(child, text);
    return count;
}

bool render(QQmlEngine &engine, const QString &folder, const Shot &shot)
{
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Qt::black);
    view.resize(1000, 700);
    QQmlComponent component(&engine);
    component.setData(("import QtQuick\nimport Dorv\n" + shot.qml).toUtf8(), QUrl(QStringLiteral("qrc:/screenshots/") + shot.name + ".qml"));
    QObject *object = component.createWithInitialProperties(shot.properties, engine.rootContext());
    if (!object) {
        out() << "FAIL " << shot.name << ": " << component.errorString() << Qt::endl;
        ++failures;
        return false;
    }
    auto *root = qobject_cast<QQuickItem *>(object);
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(1000, 700));
    view.show();
    if (shot.before) {
        settle(200);
        shot.before(root);
    }
    settle(shot.settleMs);
    const QImage image = view.grabWindow().convertToFormat(QImage::Format_RGB32);
    const QString path = folder + QStringLiteral("/") + shot.name + QStringLiteral(".png");
    check(image.size() == QSize(1000, 700), shot.name + QStringLiteral(": size"));
    check(image.save(path), shot.name + QStringLiteral(": saved"));
    if (shot.checks)
        shot.checks(root, image);
    out() << path << Qt::endl;
    delete object;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    QQmlEngine engine;
    registerDorvQml(engine);
    RecordingSystemLog log;
    SystemLog::setShared(&log);

    const auto background = [](const QString &name) {
        return [name](QQuickItem *, const QImage &image) {
            check(nearColor(image.pixel(4, 695), 12, 10, 8), name + QStringLiteral(": page colour at the bottom left"));
        };
    };
    const auto texts = [](const QString &name, const QList<std::pair<QString, int>> &expected) {
        return [name, expected](QQuickItem *root, const QImage &) {
            for (const auto &[text, count] : expected)
                check(countVisibleTexts(root, text) == count,
                      name + QStringLiteral(": \"") + text + QStringLiteral("\" shown ") + QString::number(count)
                          + QStringLiteral(" time(s), found ") + QString::number(countVisibleTexts(root, text)));
        };
    };
    const auto both = [](auto a, auto b) {
        return [a, b](QQuickItem *root, const QImage &image) {
            a(root, image);
            b(root, image);
        };
    };

    // Onboarding on fake system services.
    const auto onboarding = [&](const QString &name, std::function<void(OnboardingRig &)> setUp, int advances,
                                int settleMs, std::function<void(QQuickItem *)> before,
                                std::function<void(QQuickItem *, const QImage &)> checks) {
        OnboardingRig rig;
        setUp(rig);
        auto presenter = rig.makePresenter();
        rig.settle();
        for (int i = 0; i < advances; ++i)
            presenter->advance();
        Shot shot{name,
                  QStringLiteral("MacOnboardingView { }"),
                  {{QStringLiteral("presenter"), QVariant::fromValue(presenter.get())}},
                  settleMs,
                  [&rig, before](QQuickItem *root) {
                      if (before)
                          before(root);
                      rig.settle();
                  },
                  checks};
        render(engine, folder, shot);
    };

    const QString safari = QStringLiteral("com.apple.Safari");
    const auto allGranted = [&](OnboardingRig &rig) {
        rig.accessibility.trusted = true;
        rig.notifications.status = OnboardingNotificationAuthorization::authorized;
        rig.workspace.addRunning(safari);
        rig.automation.setCode(safari, AutomationConsent::kGranted);
    };
    const auto nothingGranted = [&](OnboardingRig &rig) { rig.workspace.addRunning(safari); };
    const auto automationOnly = [&](OnboardingRig &rig) {
        rig.workspace.addRunning(safari);
        rig.automation.setCode(safari, AutomationConsent::kGranted);
    };

    onboarding(QStringLiteral("onboarding-welcome"), nothingGranted, 0, 6500, {},
               texts(QStringLiteral("welcome"), {{QStringLiteral("Get Started"), 1},
                                                 {QStringLiteral("It only takes a minute to set up"), 1}}));
    onboarding(QStringLiteral("onboarding-features"), nothingGranted, 1, 1500, {},
               both(background(QStringLiteral("features")),
                    texts(QStringLiteral("features"),
                          {{QStringLiteral("BETA"), 1}, {QStringLiteral("(Child"), 1}, {QStringLiteral("Continue"), 1},
                           {QStringLiteral("Dorv Sharing"), 1}, {QStringLiteral("Dorv Input"), 1}})));
    onboarding(QStringLiteral("onboarding-permissions-needs-request"), nothingGranted, 2, 1500, {},
               both(background(QStringLiteral("permissions")),
                    texts(QStringLiteral("permissions needsRequest"),
                          {{QStringLiteral("Grant"), 3}, {QStringLiteral("Continue anyway"), 1},
                           {QStringLiteral("Granted"), 0}})));
    onboarding(QStringLiteral("onboarding-permissions-granted"), allGranted, 2, 1500, {},
               texts(QStringLiteral("permissions granted"),
                     {{QStringLiteral("Granted"), 3}, {QStringLiteral("Continue"), 1}, {QStringLiteral("Grant"), 0}}));
    onboarding(
        QStringLiteral("onboarding-permissions-browser-hint"), [](OnboardingRig &) {}, 2, 1500,
        [](QQuickItem *root) {
            auto *state = root->findChild<QObject *>(QStringLiteral("permissionsPageState"));
            check(state, QStringLiteral("browser hint: page state found"));
            if (state)
                QMetaObject::invokeMethod(state, "automationAction");
        },
        texts(QStringLiteral("browser hint"),
              {{QStringLiteral("Open Safari, Chrome, Arc, or Brave first, then click Grant again."), 1},
               {QStringLiteral("Grant"), 3}}));
    onboarding(QStringLiteral("onboarding-complete-one-row"), automationOnly, 4, 2000, {},
               both(background(QStringLiteral("complete")),
                    texts(QStringLiteral("complete one row"),
                          {{QStringLiteral("Website dorving ready in your browser"), 1},
                           {QStringLiteral("Session alerts enabled"), 0},
                           {QStringLiteral("You're all set!"), 1},
                           {QStringLiteral("Start using dorv"), 1}})));
    onboarding(QStringLiteral("onboarding-complete-no-rows"), nothingGranted, 4, 2000, {},
               texts(QStringLiteral("complete no rows"),
                     {{QStringLiteral("Website dorving ready in your browser"), 0}, {QStringLiteral("Start using dorv"), 1}}));

    // The sign-in page on a scripted web session.
    {
        QTemporaryDir dir;
        SimulatedClock clock;
        SimulatedMainLoop loop(&clock);
        SqliteDocumentDatabase db(dir.filePath(QStringLiteral("clouddb.sqlite")));
        SimulatedAuthClient auth;
        FirebaseBackendService backend(auth, db, loop, clock);
        MemoryPreferences preferences;
        NotificationCenter notifications;
        SimulatedWebAuthenticationSession web;
        MacAppleSignIn signIn(web, SystemSecureRandom::shared());
        const auto page = [&](const QString &name, std::function<void(MacLoginViewModel &)> drive,
                              std::function<void(QQuickItem *, const QImage &)> checks) {
            MacLoginViewModel model({signIn, backend, preferences, clock, notifications});
            Shot shot{name, QStringLiteral("MacLoginView { }"),
                      {{QStringLiteral("model"), QVariant::fromValue(&model)}}, 1500,
                      [&model, drive](QQuickItem *) { drive(model); }, checks};
            render(engine, folder, shot);
            if (web.hasPending())
                web.completeWithError(WebAuthenticationError::cancelled());
        };
        page(QStringLiteral("sign-in-idle"), [](MacLoginViewModel &) {},
             both(background(QStringLiteral("sign-in idle")),
                  texts(QStringLiteral("sign-in idle"), {{QStringLiteral("Save your setup"), 1},
                                                         {QStringLiteral("Sign in with Apple"), 1},
                                                         {QStringLiteral("Everything comes back if you reinstall"), 1}})));
        page(QStringLiteral("sign-in-loading"), [](MacLoginViewModel &model) { model.signInWithApple(); },
             [](QQuickItem *root, const QImage &) {
                 check(root->property("model").value<MacLoginViewModel *>()->isLoading(),
                       QStringLiteral("sign-in loading: loading"));
             });
        page(
            QStringLiteral("sign-in-failed"),
            [&web](MacLoginViewModel &model) {
                model.signInWithApple();
                web.completeWithUrl(QUrl(QStringLiteral("dorvauth://callback#state=forged&id_token=x")));
            },
            texts(QStringLiteral("sign-in failed"), {{QStringLiteral("Sign in failed: state mismatch"), 1}}));
    }

    // A sectioned page with group boxes, a banner with three buttons and an inline hint.
    render(engine, folder,
           Shot{QStringLiteral("page-frame-sectioned"),
                QStringLiteral(R"(
Row {
    MacSectionSidebar {
        id: sidebar
        height: parent.height
        sections: ["breaks", "grayscale", "input"]
        selection: "grayscale"
        title: function(s) { return s === "breaks" ? "Eye Breaks" : s === "grayscale" ? "Grayscale" : "Input Lock" }
        icon: function(s) { return s === "breaks" ? "eye" : s === "grayscale" ? "paintpalette.fill" : "keyboard" }
    }
    MacTabPage {
        width: parent.width - sidebar.width
        height: parent.height
        PermissionBanner {
            title: "Screen Recording is off"
            message: "Dorv Sharing needs Screen Recording to find shared windows and cover the apps you chose. Grant it, then check again."
            grantTitle: "Grant Access"
            grantAction: function() {}
            openSettingsAction: function() {}
            recheckAction: function() {}
        }
        WarmGroupBoxStyle {
            title: "SCHEDULE"
            Row {
                spacing: 10
                PillChip { text: "Every day"; systemImage: "calendar" }
                PillChip { text: "Weekdays"; style: "neutral" }
                PillChip { text: "Remove"; style: "redSoft"; systemImage: "trash" }
            }
            TimelineBar {
                width: parent.width
                progress: 0.5
                start: new Date(Date.UTC(2026, 2, 4, 9, 0))
                end: new Date(Date.UTC(2026, 2, 4, 11, 30))
            }
        }
        WarmGroupBoxStyle {
            title: "PROGRESS"
            Row {
                spacing: 16
                ProgressRing { width: 56; height: 56; progress: 0.65; lineWidth: 6 }
                RoundIconButton { systemName: "gear"; size: 40 }
                BackChevronOverlay {}
            }
            PermissionInlineHint {
                text: "Accessibility is needed to lock the keyboard."
                actionTitle: "Open Settings"
                action: function() {}
            }
        }
    }
}
)"),
                {},
                1500,
                {},
                [&](QQuickItem *root, const QImage &image) {
                    texts(QStringLiteral("page frame"), {{QStringLiteral("Grant Access"), 1},
                                                         {QStringLiteral("Open System Settings"), 1},
                                                         {QStringLiteral("Open Settings"), 1},
                                                         {QStringLiteral("SCHEDULE"), 1}})(root, image);
                    // The sidebar's surface colour and the banner's accent tint.
                    check(nearColor(image.pixel(90, 690), 24, 22, 20), QStringLiteral("page frame: sidebar surface"));
                    check(countColor(image, QRect(180, 0, 820, 700), 239, 108, 59) > 200,
                          QStringLiteral("page frame: accent drawn"));
                }});

    SystemLog::setShared(nullptr);
    out() << (failures ? "screenshots: failures: " : "screenshots: all checks passed") << (failures ? QString::number(failures) : QString()) << Qt::endl;
    return failures ? 1 : 0;
}
