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
