// A shared-memory namespace of this process's own, for the programs that run
// the shipped modules: those publish into the product's block, which a host
// of this machine's user may hold. Inside, /dev/shm is an empty tmpfs that
// only this process and its children see, and TMPDIR a folder on it; both
// vanish with the last of them.
#pragma once

// Call first thing in main, while the process has one thread (the namespace
// is the calling thread's). Enters a new mount namespace: directly where the
// process may (root), else through a user namespace in which it keeps its
// user and group ids and, once the mounts are made, no capabilities. Null
// when the process now runs in its namespace; else why it could not, in one
// line, and the process is left as it was: it must then not touch the
// product's block. A later call answers as the first did.
const char* EnterPrivateShm();

// Whether an earlier EnterPrivateShm put this process in its namespace.
bool InPrivateShm();
