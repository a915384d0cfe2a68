#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a clean quit of the running Qt application.
void installQuitSignalHandlers();
