/* The sanitizer runtime's defaults for every program of a sanitized build; ASAN_OPTIONS adds to them.
 *
 * intercept_tls_get_addr=0: the runtime's __tls_get_addr hook (GCC up to 13, LLVM up to 16) takes a
 * dynamic TLS block that glibc 2.25 or later happens to malloc at 16 bytes into a page for an old
 * glibc's block behind a header, and records a range read from the allocator's own chunk header;
 * the leak check's scan of that range faults ("Tracer caught signal 11") as the program ends.
 * Without the hook the blocks are still scanned: the leak check counts what the dynamic loader
 * allocates as reachable. */
const char *__asan_default_options(void)
{
    return "intercept_tls_get_addr=0";
}
