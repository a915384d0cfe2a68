#pragma once

// Turns SIGINT and SIGTERM into a clean quit of the running Qt application.
void installQuitSignalHandlers();
