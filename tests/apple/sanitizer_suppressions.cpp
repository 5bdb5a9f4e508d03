// Sanitizer defaults for test programs that load Objective-C code (visible, so that the runtime
// finds them under the build's hidden default): the GNU Objective-C runtime
// and GNUstep Base keep class tables and caches until the process ends (leak checker), and take
// their own locks in an order the thread checker cannot see into (uninstrumented libraries).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:libgnustep-base.so\n";
}

extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "deadlock:libobjc.so\n"
         "deadlock:libgnustep-base.so\n"
         "race:libobjc.so\n"
         "race:libgnustep-base.so\n";
}

// These programs load components whose thread-local data the dynamic loader
// allocates with malloc on first use. When tracking such blocks, the address
// checker's runtime guesses a block's extent from the 16 bytes before it
// whenever the block starts 16 bytes into a page, as an old C library laid
// them out; with the checker's own allocator those bytes are its chunk header,
// so a block that lands there gets a wild extent and the leak checker dies on
// it at exit (whether one lands there depends only on how many allocations
// came before, e.g. on the size of the environment). Untracked, the
// blocks are still scanned: the leak checker treats what the loader allocates
// as reachable and follows the pointers in it.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
