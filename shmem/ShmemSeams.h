// Seams for the channel's tests: points where a test pauses an open, and
// (POSIX) the system's answers as macOS gives them. A shipped module never
// sets them and does not export them; nothing here is on the audio thread.
#pragma once

struct ShmemSeams
{
  // Called on the thread of an open, at the moment named, when not null.
  void (*lockTaken)();        // the claim lock has just been had, before its holder can be told apart
  void (*lockWaiting)();      // a claimer finds the lock held and begins to wait for it
  void (*creatorSettingUp)(); // a creator has made the object, before it tries the lock and sets it up
  void (*creatorPublished)(); // a creator has written the header, before it checks its name
  void (*openerSizing)();     // an opener is about to size an object that has no size yet
  void (*openerRefused)();    // an opener has refused an object's content, holds the lock, and looks at it again
  void (*openerRemoving)();   // ... and is about to remove it

  int lockWaitMs;   // when not 0, how long a claimer waits for the claim lock (otherwise two seconds)
  int setupWaitMs;  // when not 0, how long an opener waits for a creator setting up (otherwise 200 ms)

  // POSIX only.
  int mapError;             // when not 0, mapping an object fails with this error number
  int lockError;            // when not 0, taking the claim lock fails with this error number
  bool macOS;               // fstat of an object gives mode, owner and size only; an object is
                            // sized once; no lock on an object's descriptor
  const char* userTempDir;  // the user's private temporary folder (macOS names it by confstr)
  bool noMappingIdentity;   // the system tells nothing of the object behind a mapping
};

extern ShmemSeams gShmemSeams;
