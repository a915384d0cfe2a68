#pragma once

#include <functional>

struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_thread_loop;
struct spa_hook;

// With the loop locked: ends a registry and the connection it came from.
void closePipeWireConnection(pw_registry *&registry, spa_hook &registryListener, pw_core *&core,
                             spa_hook &coreListener);

// Stops a thread loop after `closing` ran on it (locked), and frees it with its context.
void endPipeWireLoop(pw_thread_loop *loop, pw_context *context, const std::function<void()> &closing);
