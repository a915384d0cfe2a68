#pragma once

// Makes DorvOutputManager::shared() route through the program's sound server, process facts,
// permission check and voice effects. Call once, before the first shared().
void installDorvOutputDefaults();
