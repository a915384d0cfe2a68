/*
 * Tears down PipeWire client objects in dependency order: hooks before the proxies they listen on,
 * the registry before its core, the loop's thread before the context.
 */
#include "Platform/Media/PipeWireConnection.h"

#include <pipewire/pipewire.h>

void closePipeWireConnection(pw_registry *&registry, spa_hook &registryListener, pw_core *&core,
                             spa_hook &coreListener)
{
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

void endPipeWireLoop(pw_thread_loop *loop, pw_context *context, const std::function<void()> &closing)
{
    if (!loop)
        return;
    pw_thread_loop_lock(loop);
    closing();
    pw_thread_loop_unlock(loop);
    // Stopping joins the thread, which needs the lock to finish, so it is released first.
    pw_thread_loop_stop(loop);
    if (context)
        pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
}
