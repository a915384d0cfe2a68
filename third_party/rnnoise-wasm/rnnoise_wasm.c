#include "rnnoise_wasm.h"

#include "rnnoise.h"
#include "wasm-rt-impl.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* The module's exports, as the package's loader names them. */
#define RUN_CONSTRUCTORS Z_rnnoiseZ_d
#define RNNOISE_CREATE Z_rnnoiseZ_f
#define MALLOC Z_rnnoiseZ_g
#define RNNOISE_DESTROY Z_rnnoiseZ_h
#define RNNOISE_PROCESS_FRAME Z_rnnoiseZ_j

enum { PAGE_BYTES = 65536, FRAME_BYTES = DORV_RNNOISE_FRAME_SIZE * sizeof(float) };
/* The library needs well under its initial 16 MiB; growth stops at 64 MiB. */
enum { MAX_PAGES = 1024 };

/* The import module "a": growing the heap and copying within it, for one instance. */
struct Z_a_instance_t {
    Z_rnnoise_instance_t *module;
};

struct DorvRnnoise {
    Z_rnnoise_instance_t module;
    struct Z_a_instance_t imports;
    u32 state;
    u32 input;
    u32 output;
    int broken;
};

static pthread_once_t g_module_once = PTHREAD_ONCE_INIT;

static void init_module(void)
{
    wasm_rt_init();
    Z_rnnoise_init_module();
}

/* emscripten_resize_heap: grows memory to hold `requested` bytes; 1 on success. */
u32 Z_aZ_a(struct Z_a_instance_t *imports, u32 requested)
{
    wasm_rt_memory_t *memory = &imports->module->w2c_c;
    const uint64_t pages = ((uint64_t)requested + PAGE_BYTES - 1) / PAGE_BYTES;
    if (pages <= memory->pages)
        return 1;
    if (pages > MAX_PAGES)
        return 0;
    return wasm_rt_grow_memory(memory, (u32)(pages - memory->pages)) != (u32)-1;
}

/* emscripten_memcpy_big: copies within memory; the ranges may overlap. */
void Z_aZ_b(struct Z_a_instance_t *imports, u32 dest, u32 src, u32 count)
{
    wasm_rt_memory_t *memory = &imports->module->w2c_c;
    if ((uint64_t)dest + count > memory->size || (uint64_t)src + count > memory->size)
        wasm_rt_trap(WASM_RT_TRAP_OOB);
    memmove(memory->data + dest, memory->data + src, count);
}

static int in_memory(const DorvRnnoise *instance, u32 address)
{
    return address != 0 && (uint64_t)address + FRAME_BYTES <= instance->module.w2c_c.size;
}

/* Instances whose state was destroyed, kept for the next state: freeing one would leave its
 * memory's address-space reservation behind. */
enum { POOL_SIZE = 4 };
static DorvRnnoise *g_pool[POOL_SIZE];
static int g_pool_count;

static void release(DorvRnnoise *instance)
{
    Z_rnnoise_free(&instance->module);
    free(instance);
}

static DorvRnnoise *new_instance(void)
{
    DorvRnnoise *volatile instance = calloc(1, sizeof(DorvRnnoise));
    if (!instance)
        return NULL;
    instance->imports.module = &instance->module;
    /* Instantiating allocates memory and tables first; a trap after that leaves them to free. */
    if (wasm_rt_impl_try() != 0) {
        release(instance);
        return NULL;
    }
    Z_rnnoise_instantiate(&instance->module, &instance->imports);
    RUN_CONSTRUCTORS(&instance->module);
    instance->input = MALLOC(&instance->module, FRAME_BYTES);
    instance->output = MALLOC(&instance->module, FRAME_BYTES);
    if (!in_memory(instance, instance->input) || !in_memory(instance, instance->output)) {
        release(instance);
        return NULL;
    }
    return instance;
}

DorvRnnoise *dorv_rnnoise_create(void)
{
    pthread_once(&g_module_once, init_module);
    DorvRnnoise *volatile instance = g_pool_count > 0 ? g_pool[--g_pool_count] : new_instance();
    if (!instance)
        return NULL;
    if (wasm_rt_impl_try() != 0) {
        release(instance);
        return NULL;
    }
    instance->state = RNNOISE_CREATE(&instance->module, 0);
    if (!instance->state) {
        release(instance);
        return NULL;
    }
    return instance;
}

void dorv_rnnoise_destroy(DorvRnnoise *instance)
{
    if (!instance)
        return;
    if (instance->broken || wasm_rt_impl_try() != 0 || g_pool_count == POOL_SIZE) {
        release(instance);
        return;
    }
    RNNOISE_DESTROY(&instance->module, instance->state);
    instance->state = 0;
    g_pool[g_pool_count++] = instance;
}

int dorv_rnnoise_process(DorvRnnoise *instance, float *out, const float *in, float *vad)
{
    if (instance->broken)
        return WASM_RT_TRAP_UNREACHABLE;
    const int trap = wasm_rt_impl_try();
    if (trap != 0) {
        instance->broken = 1;
        return trap;
    }
    /* Memory may have moved when it grew: find the frames again each time. */
    memcpy(instance->module.w2c_c.data + instance->input, in, FRAME_BYTES);
    *vad = RNNOISE_PROCESS_FRAME(&instance->module, instance->state, instance->output, instance->input);
    memcpy(out, instance->module.w2c_c.data + instance->output, FRAME_BYTES);
    return 0;
}

const char *dorv_rnnoise_error_text(int code)
{
    return wasm_rt_strerror((wasm_rt_trap_t)code);
}
