// Counts the system calls a piece of work makes.
#pragma once

// Runs work(context) in a forked child under a seccomp filter that traps
// every system call but the child's final exit, and returns how many it made
// (at most 100), or -1 when the check itself could not run. The child starts
// from the parent's state: set up before calling.
int RunUnderSystemCallTrap(void (*work)(void*), void* context);

template <class Work> int SystemCallsMadeBy(Work work)
{
  return RunUnderSystemCallTrap([](void* w) { (*static_cast<Work*>(w))(); }, &work);
}
