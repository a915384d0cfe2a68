// The view kit: a sectioned page with group boxes, a banner with three buttons and an inline hint.

#include "Screenshots/ScreenshotSupport.h"

#include <QQuickItem>
#include <functional>

using namespace screenshots;

// Renders QML snippets built from the view kit and checks what comes out, both in the item tree
// and in the pixels. Each set hands render a Shot that carries the QML source and a callback,
// which receives the root item and the finished image. The first set puts many components on one
// page and checks label counts and two colours. The second draws one picker at two widths and
// walks its items to make sure that no label is cut. The sets share no state, so either can change
// alone.
DORV_SCREENSHOT_SET(kit)
{
    // A sectioned page with group boxes, a banner with three buttons and an inline hint.
    render(context,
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
                    // texts returns a check, which is called here at once with the same root and
                    // image. "Open Settings" is expected twice although the QML spells it once,
                    // for the hint: the other comes with the banner, which is given an
                    // openSettingsAction but no title for it.
                    texts(QStringLiteral("page frame"), {{QStringLiteral("Grant Access"), 1},
                                                         {QStringLiteral("Open Settings"), 2},
                                                         {QStringLiteral("SCHEDULE"), 1}})(root, image);
                    // The sidebar's surface colour and the banner's accent tint.
                    check(nearColor(image.pixel(90, 690), 24, 22, 20), QStringLiteral("page frame: sidebar surface"));
                    // The rectangle begins 180 pixels in and reaches to x = 999, so accent pixels
                    // in the strip at the far left, where the sidebar stands, do not count. More
                    // than 200 matching pixels are needed; a few stray ones are not enough.
                    check(countColor(image, QRect(180, 0, 820, 700), 239, 108, 59) > 200,
                          QStringLiteral("page frame: accent drawn"));
                }});

}

// Segments narrow for their labels, the selected one in bold: every label whole.
DORV_SCREENSHOT_SET(segments)
{
    // The wider picker ends at 20 + 560 = 580, inside the 620 of the window, so the window does
    // not cut it. At a width of 480 the six options get at most 80 pixels each, which is the tight
    // case.
    render(context,
           Shot{QStringLiteral("kit-segments-narrow"),
                QStringLiteral(R"(
Rectangle {
    color: Theme.background
    Column {
        x: 20
        y: 20
        spacing: 16
        Repeater {
            model: [560, 480]
            delegate: SegmentedButtonPicker {
                required property int modelData
                width: modelData
                options: [15, 20, 25, 30, 45, 60].map(m => ({ value: m, label: m + " minutes" }))
                selection: 20
            }
        }
    }
}
)"),
                {},
                600,
                {},
                [](QQuickItem *root, const QImage &) {
                    int labels = 0;
                    // A std::function, because the lambda has to call itself by name. It captures
                    // itself and the counter by reference, which holds since the walk ends before
                    // either goes out of scope.
                    const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
                        if (item->objectName().startsWith(QStringLiteral("segment."))) {
                            for (QQuickItem *child : item->childItems()) {
                                // The class is matched by name, as QQuickText is not part of Qt
                                // Quick's public C++ headers.
                                if (!child->inherits("QQuickText"))
                                    continue;
                                ++labels;
                                check(!child->property("truncated").toBool(),
                                      QStringLiteral("segments: \"%1\" whole").arg(child->property("text").toString()));
                            }
                        }
                        for (QQuickItem *child : item->childItems())
                            visit(child);
                    };
                    visit(root);
                    // Two pickers with six options each make 12. Without this count the check
                    // would pass with nothing examined if the "segment." object names changed or
                    // the labels moved deeper than direct children.
                    check(labels == 12, QStringLiteral("segments: twelve labels"));
                },
                QSize(620, 120)});
}
