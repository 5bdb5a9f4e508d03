/*
 * Implements child processes and cross-process signals for POSIX. A child is a fork that runs its
 * role and exits with the role's code, which waitpid collects once. A signal is a named POSIX
 * semaphore that the test makes afresh and children open by its name.
 */
#include "TestProcess.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

// Children are forked: nothing to start again.
int RunChildIfAsked(int, char**) { return -1; }

ChildProcess::ChildProcess(const std::string& role, const ChildArgs& args)
{
  pid_t pid = fork();
  if (pid == 0) _exit(RunChildRole(role, args));
  // A failed fork gives -1 here, so Started is false and Wait returns -1 at once.
  mId = pid;
}

ChildProcess::~ChildProcess() { Wait(); }

int ChildProcess::Wait()
{
  if (mCollected || mId <= 0) return mCode;
  mCollected = true;
  // The child's own guards bound its life; this waits for its end.
  int status = 0;
  pid_t r;
  while ((r = waitpid((pid_t)mId, &status, 0)) < 0 && errno == EINTR) {}
  // A child that a signal ended gives -1.
  mCode = r == (pid_t)mId && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return mCode;
}

ProcessSignal::ProcessSignal(const std::string& name, Mode mode) : mName("/" + name), mMode(mode)
{
  if (mode == kMake) sem_unlink(mName.c_str());  // one a crashed run of an earlier process left
  sem_t* s = mode == kMake ? sem_open(mName.c_str(), O_CREAT | O_EXCL, 0600, 0) : sem_open(mName.c_str(), 0);
  mHandle = s == SEM_FAILED ? 0 : (intptr_t)s;
}

ProcessSignal::~ProcessSignal()
{
  if (!mHandle) return;
  sem_close((sem_t*)mHandle);
  if (mMode == kMake) sem_unlink(mName.c_str());
}

void ProcessSignal::Post(int count)
{
  for (int i = 0; i < count && mHandle; ++i) sem_post((sem_t*)mHandle);
}

bool ProcessSignal::Take()
{
  if (!mHandle) return false;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  // sem_timedwait takes an absolute deadline on this clock; a retry after an interrupted wait
  // keeps the same deadline.
  until.tv_sec += 60;
  int r;
  while ((r = sem_timedwait((sem_t*)mHandle, &until)) != 0 && errno == EINTR) {}
  return r == 0;
}
