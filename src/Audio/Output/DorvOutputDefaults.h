#pragma once

// Makes DorvOutputManager::shared() route through the program's sound server, process facts,
// permission check and voice effects. Call once, before the first shared().
void installDorvOutputDefaults();

// Once the first frame is shown: the removal of the null outputs a crashed run left, which the
// routes wait for (the program's router owes it from its making; the first route queues it
// ahead of itself when that comes sooner). Main thread.
void removeLeftoverDorvOutputs();
