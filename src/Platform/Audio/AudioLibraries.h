/*
 * Names the functions used from libpulse and libsndfile once each, in two list macros, and expands
 * the lists into two structs of function pointers. AudioLibraries.cpp expands the same lists again
 * to look the symbols up, so the members of a table and the names resolved for it cannot drift
 * apart. A caller asks a getter for the table, tests it for null and then calls through its
 * members, as in table->sf_open(...). The library headers supply the types, constants and
 * signatures; a call through a table needs no link to the library itself.
 */
#pragma once

#include <QString>

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

// The sound server's client library and the sound-file library, opened at their first use
// rather than linked: with the codecs they bring, they are a good part of what a start would
// load otherwise. Each table is opened once and kept for the life of the process.

#define DORV_PULSE_FUNCTIONS(X)                                                                                        \
    X(pa_context_connect)                                                                                              \
    X(pa_context_disconnect)                                                                                           \
    X(pa_context_errno)                                                                                                \
    X(pa_context_get_client_info_list)                                                                                 \
    X(pa_context_get_module_info)                                                                                      \
    X(pa_context_get_module_info_list)                                                                                 \
    X(pa_context_get_server_info)                                                                                      \
    X(pa_context_get_sink_info_by_name)                                                                                \
    X(pa_context_get_sink_info_list)                                                                                   \
    X(pa_context_get_sink_input_info)                                                                                  \
    X(pa_context_get_sink_input_info_list)                                                                             \
    X(pa_context_get_source_info_list)                                                                                 \
    X(pa_context_get_source_output_info_list)                                                                          \
    X(pa_context_get_state)                                                                                            \
    X(pa_context_load_module)                                                                                          \
    X(pa_context_move_sink_input_by_name)                                                                              \
    X(pa_context_new)                                                                                                  \
    X(pa_context_set_state_callback)                                                                                   \
    X(pa_context_set_subscribe_callback)                                                                               \
    X(pa_context_subscribe)                                                                                            \
    X(pa_context_unload_module)                                                                                        \
    X(pa_context_unref)                                                                                                \
    X(pa_ext_stream_restore_delete)                                                                                    \
    X(pa_ext_stream_restore_read)                                                                                      \
    X(pa_ext_stream_restore_write)                                                                                     \
    X(pa_frame_size)                                                                                                   \
    X(pa_gettimeofday)                                                                                                 \
    X(pa_operation_get_state)                                                                                          \
    X(pa_operation_unref)                                                                                              \
    X(pa_proplist_free)                                                                                                \
    X(pa_proplist_gets)                                                                                                \
    X(pa_proplist_new)                                                                                                 \
    X(pa_proplist_sets)                                                                                                \
    X(pa_sample_spec_valid)                                                                                            \
    X(pa_stream_begin_write)                                                                                           \
    X(pa_stream_cancel_write)                                                                                          \
    X(pa_stream_connect_playback)                                                                                      \
    X(pa_stream_connect_record)                                                                                        \
    X(pa_stream_disconnect)                                                                                            \
    X(pa_stream_drop)                                                                                                  \
    X(pa_stream_get_state)                                                                                             \
    X(pa_stream_new)                                                                                                   \
    X(pa_stream_new_with_proplist)                                                                                     \
    X(pa_stream_peek)                                                                                                  \
    X(pa_stream_readable_size)                                                                                         \
    X(pa_stream_set_read_callback)                                                                                     \
    X(pa_stream_set_state_callback)                                                                                    \
    X(pa_stream_set_write_callback)                                                                                    \
    X(pa_stream_unref)                                                                                                 \
    X(pa_stream_write)                                                                                                 \
    X(pa_strerror)                                                                                                     \
    X(pa_threaded_mainloop_free)                                                                                       \
    X(pa_threaded_mainloop_get_api)                                                                                    \
    X(pa_threaded_mainloop_in_thread)                                                                                  \
    X(pa_threaded_mainloop_lock)                                                                                       \
    X(pa_threaded_mainloop_new)                                                                                        \
    X(pa_threaded_mainloop_signal)                                                                                     \
    X(pa_threaded_mainloop_start)                                                                                      \
    X(pa_threaded_mainloop_stop)                                                                                       \
    X(pa_threaded_mainloop_unlock)                                                                                     \
    X(pa_threaded_mainloop_wait)                                                                                       \
    X(pa_timeval_add)                                                                                                  \
    X(pa_usec_to_bytes)

// To use another libsndfile function, add its name here: the struct gains the member and the
// getter resolves it, with no further edit. Each name is also a requirement, since one that the
// installed library lacks makes the getter return null for the whole table, not just for that
// function. It must be declared as a function in sndfile.h, because the member's type is taken
// from that declaration. Every line but the last needs its closing backslash. The list stays
// defined after this header because AudioLibraries.cpp expands it again.
#define DORV_SOUND_FILE_FUNCTIONS(X)                                                                                   \
    X(sf_open)                                                                                                         \
    X(sf_close)                                                                                                        \
    X(sf_strerror)                                                                                                     \
    X(sf_readf_float)                                                                                                  \
    X(sf_writef_float)

// Turns one list entry into one member: sf_close becomes decltype(&::sf_close) sf_close = nullptr;
// with exactly the declared signature. The leading :: matters because the member has the same name
// as the function, and the type must come from the global declaration. decltype does not evaluate
// its operand, so naming the function here leaves no reference for the linker. The semicolon
// belongs to the macro, which is why list entries follow one another without separators.
#define DORV_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

// libpulse's functions, by their own names.
struct PulseLibrary {
    // One pointer per listed name, in the list's order. Since members carry the library's names, a
    // call reads like a direct one with the table in front, and the library's own structs, flags
    // and callbacks pass through unchanged. In the table that pulseLibrary returns no pointer is
    // null, so callers test the table and not its members.
    DORV_PULSE_FUNCTIONS(DORV_LIBRARY_FUNCTION)
};

// libsndfile's functions, by their own names.
struct SoundFileLibrary {
    // Gives five members, from sf_open to sf_writef_float. A table constructed elsewhere holds
    // only null pointers, so take the one from soundFileLibrary.
    DORV_SOUND_FILE_FUNCTIONS(DORV_LIBRARY_FUNCTION)
};

#undef DORV_LIBRARY_FUNCTION

// The table, opened at the first call; null when the library or one of its functions is missing,
// with the reason in `error` (the first failure is logged once).
const PulseLibrary *pulseLibrary(QString *error = nullptr);
// Has its own table and its own outcome, so a machine that lacks one library can still use the
// other. The first call's outcome holds until the process ends: installing the library meanwhile
// changes nothing. Later failing calls set error to the same reason again without another log
// line. A successful call leaves error as it was, so decide by the returned pointer. The table
// belongs to the getter and must not be freed.
const SoundFileLibrary *soundFileLibrary(QString *error = nullptr);
