/*
 * Translates between the bundle identifiers kept in application lists and the desktop ids the same
 * programs carry on Linux. One constant table serves the whole class: desktopIds hands out a row,
 * matches tests an identifier against a row, and listContains runs matches over a list. The lookup
 * goes one way, from the listed identifier to its ids, so the two arguments of matches cannot be
 * swapped.
 */
#include "Platform/Desktop/AppAliases.h"

#include <QHash>
#include <algorithm>

namespace {

// Debian's desktop ids first, then Flatpak's where they differ from the bundle identifier.
const QHash<QString, QStringList> &aliasTable()
{
    // Built on the first call and then shared by reference; C++ guarantees that a local static is
    // initialised once even when threads race to it.
    static const QHash<QString, QStringList> table{
        {QStringLiteral("org.videolan.vlc"), {QStringLiteral("vlc"), QStringLiteral("org.videolan.VLC")}},
        {QStringLiteral("io.mpv"), {QStringLiteral("mpv"), QStringLiteral("io.mpv.Mpv")}},
        {QStringLiteral("com.google.Chrome"),
         {QStringLiteral("google-chrome"), QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
          QStringLiteral("org.chromium.Chromium")}},
        {QStringLiteral("org.mozilla.firefox"), {QStringLiteral("firefox"), QStringLiteral("firefox-esr")}},
        {QStringLiteral("com.microsoft.edgemac"),
         {QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.Edge")}},
        {QStringLiteral("com.brave.Browser"), {QStringLiteral("brave-browser")}},
        {QStringLiteral("com.spotify.client"), {QStringLiteral("spotify"), QStringLiteral("com.spotify.Client")}},
        {QStringLiteral("com.plexapp.plexamp"), {QStringLiteral("plexamp"), QStringLiteral("com.plexamp.Plexamp")}},
        {QStringLiteral("com.plex.plex-media-player"),
         {QStringLiteral("plexmediaplayer"), QStringLiteral("tv.plex.PlexDesktop")}},
        {QStringLiteral("com.obsproject.obs-studio"), {QStringLiteral("com.obsproject.Studio"), QStringLiteral("obs")}},
        {QStringLiteral("us.zoom.xos"),
         {QStringLiteral("Zoom"), QStringLiteral("zoom"), QStringLiteral("us.zoom.Zoom")}},
        {QStringLiteral("com.microsoft.teams"),
         {QStringLiteral("teams"), QStringLiteral("teams-for-linux"),
          QStringLiteral("com.github.IsmaelMartinez.teams_for_linux")}},
        {QStringLiteral("com.tinyspeck.slackmacgap"), {QStringLiteral("slack"), QStringLiteral("com.slack.Slack")}},
        {QStringLiteral("com.hnc.Discord"), {QStringLiteral("discord"), QStringLiteral("com.discordapp.Discord")}},
    };
    return table;
}

} // namespace

QStringList AppAliases::desktopIds(const QString &bundleIdentifier)
{
    // Keys compare case-sensitively, and QHash::value gives an empty list for an unknown key.
    return aliasTable().value(bundleIdentifier);
}

bool AppAliases::matches(const QString &identifier, const QString &listed)
{
    // With "org.videolan.vlc" listed, "vlc" and "org.videolan.VLC" both match. With "vlc" listed,
    // only "vlc" does, since it is no key of the table. The equality test lets identifiers without
    // a row match themselves.
    return identifier == listed || aliasTable().value(listed).contains(identifier);
}

bool AppAliases::listContains(const QStringList &list, const QString &identifier)
{
    // Stops at the first match; an empty list gives false.
    return std::any_of(list.cbegin(), list.cend(), [&](const QString &listed) { return matches(identifier, listed); });
}
