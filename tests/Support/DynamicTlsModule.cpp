// A module with 8 bytes of thread-local storage, as libjpeg-turbo has: loaded at run time, each
// thread's block is one glibc allocates with malloc when the thread first reaches it.

namespace {
thread_local char block[8];
}

extern "C" __attribute__((visibility("default"))) void *dorvDynamicTlsBlock()
{
    return block;
}
