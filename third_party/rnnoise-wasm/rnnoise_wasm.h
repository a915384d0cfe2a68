/* The RNNoise library of the npm package @jitsi/rnnoise-wasm, translated from WebAssembly to C
 * at build time. Each instance has its own linear memory and one denoiser state; destroyed
 * instances are kept for reuse. The module's runtime keeps global state (trap target, type
 * registry) and so does the pool: callers run at most one of these functions at a time in the
 * whole process. */
#ifndef DORV_RNNOISE_WASM_H
#define DORV_RNNOISE_WASM_H

#ifdef __cplusplus
extern "C" {
#endif

#define DORV_RNNOISE_FRAME_SIZE 480

typedef struct DorvRnnoise DorvRnnoise;

/* A new instance with a fresh denoiser state and the built-in model; null when it cannot be
 * made (out of memory or a trap while starting). */
DorvRnnoise *dorv_rnnoise_create(void);
void dorv_rnnoise_destroy(DorvRnnoise *instance);

/* Denoises one frame of DORV_RNNOISE_FRAME_SIZE samples in 16-bit sample scale from `in` into
 * `out` and stores the voice probability in `*vad`. Returns 0, or the trap's code when the
 * module trapped (the instance is unusable afterwards). */
int dorv_rnnoise_process(DorvRnnoise *instance, float *out, const float *in, float *vad);

/* The text of a code that dorv_rnnoise_process returned. */
const char *dorv_rnnoise_error_text(int code);

#ifdef __cplusplus
}
#endif

#endif
