/* Linked only into a build under AddressSanitizer: its leak check traces
 * the process's own threads, which a set-group-ID process may not do, and
 * would end tovel-run with a fatal error instead of its own status. */
const char* __asan_default_options(void);

const char* __asan_default_options(void)
{
    return "detect_leaks=0";
}
