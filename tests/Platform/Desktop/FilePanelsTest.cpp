/*
 * Checks how file panels are described, where they start, how they report back, and how window
 * frames are stored as text. The request tests work on plain values, while the simulated panels
 * pass outcomes to a callback that collects them. One test opens the real Qt Quick dialog and
 * routes Qt's messages through a file-wide list to see whether the dialog complained. The frame
 * tests run on in-memory preferences, so they leave no settings behind.
 */
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/FrameAutosave.h"
#include "Platform/Runtime/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QQmlEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace {

TEST(FilePanelsTest, FiltersOfferImagesAndForTheBlockPageMoviesToo)
{
    const FilePanelRequest images{FilePanelRequest::Kind::images, QString()};
    const FilePanelRequest media{FilePanelRequest::Kind::imageOrMovie, QString()};
    EXPECT_TRUE(images.allowsMultipleSelection());
    EXPECT_FALSE(media.allowsMultipleSelection());
    ASSERT_EQ(images.nameFilters().size(), 1);
    ASSERT_EQ(media.nameFilters().size(), 1);
    EXPECT_TRUE(images.nameFilters()[0].contains(QStringLiteral("*.png")));
    EXPECT_FALSE(images.nameFilters()[0].contains(QStringLiteral("*.mov")));
    const FilePanelRequest oneImage{FilePanelRequest::Kind::singleImage, QString()};
    EXPECT_FALSE(oneImage.allowsMultipleSelection());
    EXPECT_EQ(oneImage.nameFilters(), images.nameFilters());
    for (const char *pattern : {"*.png", "*.jpg", "*.mp4", "*.mov", "*.m4v"})
        EXPECT_TRUE(media.nameFilters()[0].contains(QString::fromLatin1(pattern))) << pattern;
}

TEST(FilePanelsTest, APanelOpensInThePicturesFolderWhenThereIsOneElseAtHome)
{
    QTemporaryDir home;
    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    const QString file = home.filePath(QStringLiteral("Photo"));
    // Opening for writing creates the file, and the temporary QFile closes it again at the end of
    // the statement. It gives the second check below a path that exists but is not a folder.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_EQ(FilePanelRequest::startFolder(pictures, home.path()), home.path());
    EXPECT_EQ(FilePanelRequest::startFolder(file, home.path()), home.path());
    EXPECT_EQ(FilePanelRequest::startFolder(QString(), home.path()), home.path());
    // Until now the Pictures path was missing, so the same call that returned home above must now
    // return the folder.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Pictures")));
    EXPECT_EQ(FilePanelRequest::startFolder(pictures, home.path()), pictures);
}

TEST(FilePanelsTest, SimulatedPanelsAnswerInOrderOrWhenTold)
{
    SimulatedFilePanels panels;
    QList<FilePanelOutcome> outcomes;
    const auto record = [&](const FilePanelOutcome &outcome) { outcomes.append(outcome); };
    // The scripted outcome is used up by the first open. The second open finds none left and stays
    // open until answer is called, which is why outcomes ends with two entries in that order.
    panels.script(FilePanelOutcome::chosen({QStringLiteral("/a.png"), QStringLiteral("/b.png")}));
    panels.open({}, record);
    panels.open({}, record);
    EXPECT_TRUE(panels.isOpen());
    EXPECT_TRUE(panels.answer(FilePanelOutcome::failure(QStringLiteral("gone"))));
    // With no panel waiting, answer returns false and the callback does not run again.
    EXPECT_FALSE(panels.answer(FilePanelOutcome::cancel()));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].files, (QStringList{"/a.png", "/b.png"}));
    EXPECT_EQ(outcomes[1].error, QStringLiteral("gone"));
    EXPECT_EQ(panels.requests().size(), 2u);
}

// Kept at file level because a Qt message handler is a plain function pointer and cannot capture a
// local list.
QStringList warnings;
void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        warnings.append(message);
}

TEST(FilePanelsTest, TheQuickDialogOpensOverTheWindowWithoutAWarning)
{
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(640, 480);
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    std::optional<FilePanelOutcome> outcome;
    {
        // The inner scope destroys the panels while the recording handler is still installed, so
        // messages from their teardown are caught too, and while outcome, which the callback
        // refers to, still exists.
        QuickFilePanels panels(engine);
        panels.open({FilePanelRequest::Kind::images, QString()}, [&](const FilePanelOutcome &o) { outcome = o; });
        // A missing dialog gives an empty folder, which fails the check below instead of
        // dereferencing null.
        const QString folder =
            panels.openDialog() ? panels.openDialog()->property("currentFolder").toUrl().toLocalFile() : QString();
        // Either folder is right, since it depends on whether this machine has a Pictures folder.
        EXPECT_TRUE(folder == QDir::homePath() ||
                    folder == QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
            << folder.toStdString();
    }
    qInstallMessageHandler(previous);
    // No error came back and the dialog found its own implementation (its module and the
    // folder model it uses are installed). The window is never drawn, so nothing is left behind.
    EXPECT_FALSE(outcome.has_value()) << (outcome && outcome->error ? outcome->error->toStdString() : "");
    // Only messages that mention FileDialog count; others depend on the machine's setup.
    EXPECT_TRUE(warnings.filter(QStringLiteral("FileDialog")).isEmpty()) << warnings.join('\n').toStdString();
}

TEST(FrameAutosaveTest, AFrameIsKeptUnderItsNameAndAnUnreadableOneIsIgnored)
{
    MemoryPreferences preferences;
    FrameAutosave autosave(preferences);
    EXPECT_FALSE(autosave.savedFrame(QStringLiteral("DorvLogViewer")));
    autosave.saveFrame(QStringLiteral("DorvLogViewer"), QRect(10, 20, 800, 500));
    // The stored order is x, y, width, height, parted by single spaces.
    EXPECT_EQ(preferences.value(QStringLiteral("NSWindow Frame DorvLogViewer")).toString(),
              QStringLiteral("10 20 800 500"));
    EXPECT_EQ(autosave.savedFrame(QStringLiteral("DorvLogViewer")), QRect(10, 20, 800, 500));
    // In turn: nothing stored, three numbers instead of four, no numbers, zero width, negative
    // height.
    for (const char *stored : {"", "10 20 800", "a b c d", "10 20 0 500", "10 20 800 -5"}) {
        // This overwrites the valid frame saved above, so an empty result also shows that key()
        // names the entry savedFrame reads.
        preferences.setValue(FrameAutosave::key(QStringLiteral("DorvLogViewer")), QString::fromLatin1(stored));
        EXPECT_FALSE(autosave.savedFrame(QStringLiteral("DorvLogViewer"))) << stored;
    }
}

} // namespace
