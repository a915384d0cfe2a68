// The program's alerts are the desktop's message boxes, which need a widget application: this
// program renders them offscreen into <folder>/alerts/<name>.png and checks their texts.

#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Platform/Desktop/QtShell.h"
#include "Views/DorvInput/DorvInputSettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTextStream>

namespace {

// One alert to draw, with the file name of its picture. Its texts are looked up as case-sensitive
// parts of what the box displays, so a fragment of a sentence is enough.
struct AlertShot {
    QString name;
    Alert alert;
    // Texts that must be shown whole, and words that must not be shown.
    QStringList shown;
    QStringList absent;
};

// Counts failures over all pictures; main turns it into the exit status at the end.
int alertFailures = 0;

// Reports a failure and goes on, so one run lists everything that is wrong. Callers must still
// guard whatever depends on the condition.
void check(bool condition, const QString &what)
{
    if (condition)
        return;
    ++alertFailures;
    QTextStream(stderr) << "FAILED: " << what << Qt::endl;
}

// Builds the alert as a message box, shows it without entering a modal loop, saves its picture and
// then checks the live widgets, so nothing waits for a click.
void render(const QString &folder, const AlertShot &shot)
{
    DialogAlerts::Box made = DialogAlerts::makeBox(shot.alert);
    QMessageBox &box = *made.box;
    box.show();
    // Events are handled once so that the shown box gets its layout, and again after adjustSize so
    // that the new size has settled before the picture and the measurements are taken.
    QApplication::processEvents();
    box.adjustSize();
    QApplication::processEvents();
    const QImage image = box.grab().toImage();
    const QString path = folder + QLatin1Char('/') + shot.name + QStringLiteral(".png");
    check(image.save(path), shot.name + QStringLiteral(": saved"));
    QTextStream(stdout) << path << Qt::endl;

    QString texts;
    for (const QLabel *label : box.findChildren<QLabel *>()) {
        // Hidden labels are passed over, so their text counts as not shown, and so are labels
        // without text, such as one that holds only an icon.
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        texts += label->text() + QLatin1Char('\n');
        // A label narrower than its text would cut it; wrapped labels take the height they need.
        check(label->width() >= label->minimumSizeHint().width() &&
                  label->height() >= label->heightForWidth(label->width()),
              shot.name + QStringLiteral(": \"") + label->text() + QStringLiteral("\" shown whole"));
    }
    if (made.suppression)
        texts += made.suppression->text() + QLatin1Char('\n');
    for (const QAbstractButton *button : made.buttons) {
        // A button's own position is relative to its parent widget, so it is mapped to the box
        // before the two rectangles are compared.
        const QRect inBox(button->mapTo(&box, QPoint(0, 0)), button->size());
        check(button->isVisible() && box.rect().contains(inBox),
              shot.name + QStringLiteral(": button \"") + button->text() + QStringLiteral("\" inside the box"));
    }
    for (const QString &text : shot.shown)
        check(texts.contains(text), shot.name + QStringLiteral(": shows \"") + text + QLatin1Char('"'));
    for (const QString &text : shot.absent)
        check(!texts.contains(text), shot.name + QStringLiteral(": does not show \"") + text + QLatin1Char('"'));
    // Samples near the bottom left corner, two pixels in from each edge. Each channel must be
    // below 40, so 39 passes and 40 fails.
    const QRgb corner = image.pixel(2, image.height() - 3);
    check(qRed(corner) < 40 && qGreen(corner) < 40 && qBlue(corner) < 40,
          shot.name + QStringLiteral(": the dark fill of the theme"));
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the QApplication, which picks its platform plugin when it is built. A
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Argument 0 is the program itself. With no argument the pictures go to screenshots/alerts
    // under the current folder.
    const QString folder = app.arguments().value(1, QStringLiteral("screenshots")) + QStringLiteral("/alerts");
    // The result is not tested here: if the folder cannot be made, each save in render fails and
    // is reported there.
    QDir().mkpath(folder);

    // The reasons are passed in lower case and expected with a capital, so the alert has to raise
    // the first letter. The third case starts from a raw polkit error and expects a readable
    // reason in its place. "Try again to enter your password" is expected only where the last
    // argument is true.
    const QList<AlertShot> shots{
        {QStringLiteral("dorv-input-unlock-confirmation"),
         DorvInputSettingsView::hideAppConfirmation(5),
         {QStringLiteral("How to Unlock"),
          QStringLiteral("unlock by holding both shift keys at the same time for 5 seconds"),
          QStringLiteral("the lock ends only when Dorv quits"), QStringLiteral("restart this computer"),
          QStringLiteral("Don't show this again")},
         {QStringLiteral("Mac")}},
        {QStringLiteral("websites-not-blocked-no-password-prompt"),
         MacDorvingManager::websiteFailureAlert(
             QStringLiteral("no password prompt can be shown here, as no polkit authentication agent is running: "
                            "install and start one (such as lxpolkit or mate-polkit), then try again"),
             false),
         {QStringLiteral("Websites Are Not Being Dorved"),
          QStringLiteral("No password prompt can be shown here, as no polkit authentication agent is running"),
          QStringLiteral("the websites in this session stay reachable")},
         {QStringLiteral("Try again to enter your password"), QStringLiteral("Try Again")}},
        {QStringLiteral("websites-not-blocked-no-polkit-service"),
         MacDorvingManager::websiteFailureAlert(
             WebsiteDorver::failureReasonOf(QStringLiteral("Error getting authority: Error initializing authority: "
                                                           "Could not connect: No such file or directory")),
             false),
         {QStringLiteral("Websites Are Not Being Dorved"),
          QStringLiteral("No password prompt can be shown here, as the polkit service is not running on this computer"),
          QStringLiteral("install polkitd and start it"), QStringLiteral("the websites in this session stay reachable")},
         {QStringLiteral("Error getting authority"), QStringLiteral("Try again to enter your password"),
          QStringLiteral("Try Again")}},
        {QStringLiteral("websites-not-blocked-prompt-cancelled"),
         MacDorvingManager::websiteFailureAlert(QStringLiteral("the administrator password was not entered"), true),
         {QStringLiteral("Websites Are Not Being Dorved"), QStringLiteral("Try again to enter your password")},
         {QStringLiteral("polkit")}},
    };
    for (const AlertShot &shot : shots)
        render(folder, shot);
    // Returns 1 and not the count, since Unix keeps only the low eight bits of an exit status and
    // 256 failures would read as success.
    return alertFailures == 0 ? 0 : 1;
}
