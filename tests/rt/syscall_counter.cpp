/*
 * Runs a piece of work in a forked child whose system calls a seccomp filter traps and a SIGSYS
 * handler counts, and the child hands that count back to the parent as its exit status.
 */
#include "syscall_counter.h"

#include <csignal>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t gTrapped = 0;
void OnSigsys(int) { gTrapped = gTrapped + 1; }

}  // namespace

int RunUnderSystemCallTrap(void (*work)(void*), void* context)
{
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0)
  {
    // A trapped call is not made; the handler counts it. Only exit_group and
    // the handler's own return pass.
    struct sigaction sa = {};
    sa.sa_handler = OnSigsys;
    sigaction(SIGSYS, &sa, nullptr);
    struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    // The kernel takes a filter from an unprivileged process only with this flag set; the setup
    // exit codes 200 and 201 lie above 100, so the parent turns them into -1.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(200);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) _exit(201);
    work(context);
    // The cap keeps the count below the setup codes, and exit_group is the call the filter lets
    // through.
    syscall(__NR_exit_group, gTrapped > 100 ? 100 : (int)gTrapped);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 100) return -1;
  return WEXITSTATUS(status);
}
