/*
 * Checks the editor for the look and media of the page shown in place of a website, driving the
 * view without any UI. A test puts media or a look in storage, opens a view on the fixture's
 * shared services, stages changes through setters or a scripted file panel, then saves or cancels.
 * The outcome is read back from the customization manager and the media folder rather than from
 * the view alone. Because the store and the folder belong to the fixture, a second view or a later
 * loop pass sees what an earlier save left there.
 */
#include "Core/Managers/Enforcement/DorvPageMedia.h"
#include "Core/Managers/Sync/CustomizationManager.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"
#include "Views/Settings/MacCustomizationView.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Flattens each choice map to "name=label", for example "black=Black", so that one list comparison
// covers the entries, their labels and their order.
QStringList names(const QVariantList &choices)
{
    QStringList list;
    for (const QVariant &choice : choices)
        list.append(choice.toMap().value(QStringLiteral("name")).toString() + QLatin1Char('=') +
                    choice.toMap().value(QStringLiteral("label")).toString());
    return list;
}

// The editor on a real look store and media folder, with scripted open panels.
class MacCustomizationViewTest : public ::testing::Test {
protected:
    // Anything that has to be in storage when the editor opens must be put there before this call,
    // because load() runs here. The view receives plain pointers to fixture members, so it must
    // not outlive the test body.
    std::unique_ptr<MacCustomizationView> open()
    {
        auto view = std::make_unique<MacCustomizationView>(
            MacCustomizationView::Services{&customization, &paths, &preferences, &panels});
        view->load();
        return view;
    }

    // Writes a 40 by 30 picture in one flat colour. Reusing a name overwrites the earlier file,
    // and giving two pictures different colours is what makes their stored bytes comparable later.
    QString picture(const QString &name, QColor color = Qt::red)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(color);
        const QString path = folder.file(name);
        image.save(path, "PNG");
        return path;
    }

    QString mediaFolder() const { return *dorvPageMediaDirectory(paths); }
    // The result is empty both when no media is stored and when the stored file cannot be opened.
    // A test that compares bytes before and after therefore needs media in place first if equality
    // is to mean that a file survived.
    QByteArray storedBytes() const
    {
        const auto name = storedDorvPageMedia(paths, preferences);
        if (!name)
            return {};
        QFile file(mediaFolder() + QLatin1Char('/') + *name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are built from top to bottom and destroyed in reverse, and the order matters. The
    // folder comes first because the database and the paths lie inside it, the loop needs the
    // clock, the backend needs sign-in, database, loop and clock, and the customization manager
    // needs the backend and both preference stores.
    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedAuthClient auth;
    SqliteDocumentDatabase database{folder.file(QStringLiteral("cloud.sqlite"))};
    FirebaseBackendService backend{auth, database, loop, clock};
    NotificationCenter notifications;
    MemoryPreferences preferences;
    MemoryPreferences suite;
    CustomizationManager customization{preferences, &suite, QStringLiteral("group.test"), backend, clock,
                                       notifications};
    SimulatedAppPaths paths{folder.file(QStringLiteral("Support"))};
    SimulatedFilePanels panels;
};

TEST_F(MacCustomizationViewTest, WithoutAStoredLookTheSheetOpensWithTheDefaults)
{
    auto view = open();
    EXPECT_EQ(view->title(), QStringLiteral("This site is dorved"));
    EXPECT_EQ(view->message(),
              QStringLiteral("You’re in a focus session. This site will be available again once your session ends."));
    EXPECT_EQ(view->selectedBackground(), QStringLiteral("black"));
    EXPECT_EQ(view->selectedTextColor(), QStringLiteral("white"));
    EXPECT_FALSE(view->useForAllDevices());
    EXPECT_EQ(view->mediaLabel(), QStringLiteral("None"));
    EXPECT_EQ(view->mediaIcon(), QStringLiteral("photo"));
    EXPECT_FALSE(view->hasCurrentMedia());
    EXPECT_FALSE(view->hasPreviewMedia());
    EXPECT_EQ(view->previewBackgroundColor(), QColor(12, 10, 8));
    EXPECT_EQ(view->previewTextColor(), QColor(255, 255, 255));
}

// "teal" stands for a name the palette does not know, yet the look still loads and previews with a
// usable colour. The last check passes "WHITE" to show that the lookup ignores case.
TEST_F(MacCustomizationViewTest, AStoredLookIsLoadedAndUnknownColoursPreviewAsPrimary)
{
    customization.save({QStringLiteral("Busy"), QStringLiteral("Later"), QStringLiteral("teal"),
                        QStringLiteral("secondary")},
                       true);
    auto view = open();
    EXPECT_EQ(view->title(), QStringLiteral("Busy"));
    EXPECT_EQ(view->message(), QStringLiteral("Later"));
    EXPECT_TRUE(view->useForAllDevices());
    EXPECT_EQ(view->previewBackgroundColor(), QColor(239, 108, 59));
    EXPECT_EQ(view->previewTextColor(), QColor(215, 94, 50));
    EXPECT_EQ(MacCustomizationView::color(QStringLiteral("WHITE")), QColor(255, 255, 255));
}

// The two pickers may never hold the same colour. With black behind white, the background list
// lacks white and the text list lacks black, and setting a colour the other side already holds
// moves that other side.
TEST_F(MacCustomizationViewTest, EachPickerLeavesOutTheOthersColourAndPairingMovesIt)
{
    auto view = open();
    EXPECT_EQ(names(view->backgroundChoices()), (QStringList{"primary=Primary", "black=Black"}));
    EXPECT_EQ(names(view->textColorChoices()), (QStringList{"white=White", "primary=Primary"}));

    struct Step {
        const char *picker;
        const char *value;
        const char *background;
        const char *text;
    };
    // The steps share one view, so each row starts from the result of the row before and the order
    // cannot be changed freely. They begin at black with white text. The third row picks the
    // background already in use, which moves nothing, and the last one takes primary for the text,
    // so the background falls back to black.
    const Step steps[] = {
        {"background", "white", "white", "black"},   // text was white: first text option not white
        {"text", "white", "primary", "white"},       // background was white: first background option
        {"background", "primary", "primary", "white"},
        {"text", "primary", "black", "primary"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.picker) + " " + s.value);
        if (QByteArray(s.picker) == "background")
            view->setSelectedBackground(QString::fromUtf8(s.value));
        else
            view->setSelectedTextColor(QString::fromUtf8(s.value));
        EXPECT_EQ(view->selectedBackground(), QString::fromUtf8(s.background));
        EXPECT_EQ(view->selectedTextColor(), QString::fromUtf8(s.text));
    }
}

TEST_F(MacCustomizationViewTest, CurrentMediaFollowsStagingRemovalAndTheStoredFile)
{
    // The save function returns an optional error, so nullopt means the picture was stored.
    ASSERT_EQ(saveDorvPageMedia(picture(QStringLiteral("old.png")), paths, preferences), std::nullopt);
    auto view = open();
    ASSERT_TRUE(view->savedMediaURL());
    EXPECT_EQ(view->currentMedia(), view->savedMediaURL());
    EXPECT_EQ(view->mediaLabel(), QStringLiteral("Image"));
    EXPECT_TRUE(view->hasPreviewMedia());

    view->removeMedia();
    EXPECT_FALSE(view->hasCurrentMedia());
    EXPECT_EQ(view->mediaLabel(), QStringLiteral("None"));
    EXPECT_FALSE(view->hasPreviewMedia());

    const QString clip = folder.file(QStringLiteral("clip.MOV"));
    // The temporary QFile creates an empty file and closes it at the end of the statement. With
    // zero bytes there is no frame to decode, and the upper-case extension checks that the kind is
    // recognised whatever its case.
    QFile(clip).open(QIODevice::WriteOnly);
    // The answer has to be queued before chooseMedia() asks for it.
    panels.script(FilePanelOutcome::chosen({clip}));
    view->chooseMedia();
    ASSERT_EQ(panels.requests().size(), 1u);
    EXPECT_EQ(panels.requests()[0].kind, FilePanelRequest::Kind::imageOrMovie);
    EXPECT_FALSE(panels.requests()[0].allowsMultipleSelection());
    // Choosing a file after a removal withdraws the removal; otherwise the new clip would be
    // staged and marked as removed at once.
    EXPECT_FALSE(view->mediaRemoved());
    EXPECT_EQ(view->currentMedia(), clip);
    EXPECT_EQ(view->mediaLabel(), QStringLiteral("Video"));
    EXPECT_EQ(view->mediaIcon(), QStringLiteral("video.fill"));
    // No poster could be made: the preview keeps the icon while the row names the video.
    EXPECT_FALSE(view->hasPreviewMedia());

    // Cancelling the panel must leave the earlier choice staged, not clear it.
    panels.script(FilePanelOutcome::cancel());
    view->chooseMedia();
    EXPECT_EQ(view->currentMedia(), clip);
}

TEST_F(MacCustomizationViewTest, EverySavePathStoresTheLookAndTouchesTheMediaAsStaged)
{
    // storedBefore, remove and choose describe the staging, while storedAfter says whether a media
    // file must exist once save() has run.
    struct Case {
        const char *name;
        bool storedBefore;
        bool remove;
        bool choose;
        bool storedAfter;
    };
    const Case cases[] = {
        {"nothing staged keeps the stored media", true, false, false, true},
        {"remove deletes it", true, true, false, false},
        {"remove then choose imports the new file", true, true, true, true},
        {"choose imports into an empty folder", false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one media folder, so the previous case's file has to go before this one
        // sets up its own.
        removeDorvPageMedia(paths, preferences);
        if (c.storedBefore) {
            ASSERT_EQ(saveDorvPageMedia(picture(QStringLiteral("old.png"), Qt::red), paths, preferences),
                      std::nullopt);
        }
        const QByteArray before = storedBytes();
        auto view = open();
        int dismissed = 0;
        QObject::connect(view.get(), &MacCustomizationView::dismissRequested, [&] { ++dismissed; });
        // An empty title is a valid choice: it must be stored as empty and not replaced by the
        // default text.
        view->setTitle(QString());
        view->setMessage(QStringLiteral("Back soon"));
        // White text does not clash with a primary background, so no swap happens and the saved
        // look keeps white.
        view->setSelectedBackground(QStringLiteral("primary"));
        view->setUseForAllDevices(true);
        if (c.remove)
            view->removeMedia();
        if (c.choose)
            view->stageMedia(picture(QStringLiteral("new.png"), Qt::blue));

        view->save();

        EXPECT_EQ(dismissed, 1);
        EXPECT_EQ(customization.dorvScreenCustomization(),
                  (DorvScreenCustomization{QString(), QStringLiteral("Back soon"), QStringLiteral("primary"),
                                           QStringLiteral("white")}));
        EXPECT_TRUE(customization.useForAllDevices());
        EXPECT_EQ(storedDorvPageMedia(paths, preferences).has_value(), c.storedAfter);
        // Without a new choice the file must be the same byte for byte, so saving the look may not
        // write the media again.
        if (c.storedAfter && !c.choose) {
            EXPECT_EQ(storedBytes(), before);
        }
        // The old picture is red and the new one blue, so different bytes prove the replacement.
        // In the last case the earlier bytes are empty, and the check shows that something was
        // imported.
        if (c.choose) {
            EXPECT_NE(storedBytes(), before);
        }
    }
}

// Cancelling closes the sheet just as a save does, with one dismiss request, but neither the
// edited title nor the staged picture may reach storage.
TEST_F(MacCustomizationViewTest, CancelStoresNothing)
{
    ASSERT_EQ(saveDorvPageMedia(picture(QStringLiteral("old.png")), paths, preferences), std::nullopt);
    const QByteArray before = storedBytes();
    auto view = open();
    int dismissed = 0;
    QObject::connect(view.get(), &MacCustomizationView::dismissRequested, [&] { ++dismissed; });
    view->setTitle(QStringLiteral("Changed"));
    view->stageMedia(picture(QStringLiteral("new.png"), Qt::green));
    view->cancel();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(customization.hasStoredCustomization());
    EXPECT_EQ(storedBytes(), before);
}

// The look and the media are saved independently: when the import fails, the new title is stored
// all the same, the old picture stays, and the sheet remains open so that the user can read the
// reason.
TEST_F(MacCustomizationViewTest, AFailedImportKeepsTheSheetOpenWithTheReasonAndThePreviousMedia)
{
    ASSERT_EQ(saveDorvPageMedia(picture(QStringLiteral("old.png")), paths, preferences), std::nullopt);
    const QByteArray before = storedBytes();
    // The stored file has a fixed name, whatever the source was called; here old.png becomes
    // dorv-media.jpg.
    const QString storedFile = mediaFolder() + QStringLiteral("/dorv-media.jpg");

    const QString notAPicture = folder.file(QStringLiteral("notes.txt"));
    {
        // The block closes the file, which flushes the text to disk before the view reads it.
        QFile file(notAPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("just words");
    }
    auto view = open();
    int dismissed = 0;
    QObject::connect(view.get(), &MacCustomizationView::dismissRequested, [&] { ++dismissed; });
    view->setTitle(QStringLiteral("Kept"));
    view->stageMedia(notAPicture);
    view->save();

    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(view->importError().isEmpty());
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("⚠️ [Customization] Failed to import media: ")));
    EXPECT_EQ(customization.dorvScreenCustomization().title, QStringLiteral("Kept"));
    EXPECT_EQ(storedBytes(), before);

    // Choosing the stored file itself keeps it; the sheet then closes.
    view->stageMedia(storedFile);
    // Staging another file clears the message left by the failed attempt, before any new save.
    EXPECT_TRUE(view->importError().isEmpty());
    view->save();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(storedDorvPageMedia(paths, preferences), QStringLiteral("dorv-media.jpg"));
    // Here source and destination are the same path, so an import that deleted or truncated the
    // old file first would lose it. The check asks for content, not for identical bytes.
    EXPECT_FALSE(storedBytes().isEmpty());
}

} // namespace
