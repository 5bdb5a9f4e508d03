/*
 * Implements the POSIX side of the test channel helpers over named shared memory, and a write
 * watch on x86-64. ByteAfterEachWrite makes the watched pages read-only, so each write into them
 * raises SIGSEGV. The fault handler makes them writable again and sets the trap flag, and after
 * that one instruction SIGTRAP's handler notes the observed byte, clears the flag and protects the
 * pages again. The globals carry the watch from the call to both handlers and are set before the
 * handlers are installed.
 */
#include "TestChannel.h"
#include "TestChannelWatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

const bool kChannelOutlivesItsProcesses = true;

std::string UniqueChannelName()
{
  static std::atomic<int> counter{0};
  // The process id and a per-process counter: two calls in one process give VadrikTest_<pid>_0 and
  // then VadrikTest_<pid>_1.
  return "VadrikTest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

ClaimRecordReader::ClaimRecordReader(const std::string&) {}
ClaimRecordReader::~ClaimRecordReader() {}

void UseTmpdir(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }

// shm_open names take a leading slash; a name that is absent leaves the call failing, which is
// ignored.
void RemoveChannel(const std::string& name) { shm_unlink(("/" + name).c_str()); }

bool ChannelExists(const std::string& name)
{
  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

uintptr_t gWatchFrom, gWatchTo;
const volatile uint8_t* gWatched;
uint8_t gNotes[4096];
size_t gNoteCount;
struct sigaction gOldSegv, gOldTrap;

#if defined(__x86_64__)
const bool kCanStep = true;
// The trap flag: the processor stops after the next instruction.
void SetTrapFlag(void* context, bool on)
{
  greg_t& flags = ((ucontext_t*)context)->uc_mcontext.gregs[REG_EFL];
  flags = on ? (flags | 0x100) : (flags & ~(greg_t)0x100);
}
#else
const bool kCanStep = false;
void SetTrapFlag(void*, bool) {}
#endif

// A write into the watched pages: let this one instruction through.
void OnFault(int, siginfo_t* info, void* context)
{
  const uintptr_t at = (uintptr_t)info->si_addr;
  if (at < gWatchFrom || at >= gWatchTo)
  {
    sigaction(SIGSEGV, &gOldSegv, nullptr);  // not ours: it faults again, as it would have
    return;
  }
  mprotect((void*)gWatchFrom, gWatchTo - gWatchFrom, PROT_READ | PROT_WRITE);
  SetTrapFlag(context, true);
}

// That instruction is done: note the byte and watch again.
void OnStep(int, siginfo_t*, void* context)
{
  // At most 4096 notes are kept; later writes are still stepped through but go unnoted.
  if (gNoteCount < sizeof gNotes) gNotes[gNoteCount++] = *gWatched;
  SetTrapFlag(context, false);
  mprotect((void*)gWatchFrom, gWatchTo - gWatchFrom, PROT_READ);
}

}  // namespace

std::vector<uint8_t> ByteAfterEachWrite(void* begin, size_t size, const volatile uint8_t* observed,
                                        const std::function<void()>& action)
{
  if (!kCanStep) return {};
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  // Rounded out to whole pages, since protection works per page: with 4096-byte pages, begin
  // 0x1234 and size 8 give 0x1000 up to 0x2000.
  gWatchFrom = (uintptr_t)begin & ~(page - 1);
  gWatchTo = ((uintptr_t)begin + size + page - 1) & ~(page - 1);
  gWatched = observed;
  gNoteCount = 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = OnFault;
  // The old actions are kept so they can be restored after the watch and for faults outside the
  // pages.
  sigaction(SIGSEGV, &sa, &gOldSegv);
  sa.sa_sigaction = OnStep;
  sigaction(SIGTRAP, &sa, &gOldTrap);
  mprotect((void*)gWatchFrom, gWatchTo - gWatchFrom, PROT_READ);
  action();
  mprotect((void*)gWatchFrom, gWatchTo - gWatchFrom, PROT_READ | PROT_WRITE);
  sigaction(SIGSEGV, &gOldSegv, nullptr);
  sigaction(SIGTRAP, &gOldTrap, nullptr);
  return std::vector<uint8_t>(gNotes, gNotes + gNoteCount);
}
