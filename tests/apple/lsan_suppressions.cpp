// Leak checker defaults for test programs that load Objective-C code: the GNU Objective-C
// runtime and GNUstep Base keep class tables and caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:libgnustep-base.so\n";
}
