// Helpers the AAX tests share: capturing what a call prints on standard
// output, reading the product's loudness block, a test tone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoudnessBlock;

// Sends standard output (file descriptor 1, unconverted bytes) to a file
// from construction until Finish(), which returns what was written.
class StdoutCapture
{
public:
  StdoutCapture();
  ~StdoutCapture();
  std::string Finish();

private:
  std::string mPath;
  int mSaved = -1;
  int mSavedMode = 0;
};

// A read-only view of the loudness block of the channel "Local\<name>".
class BlockView
{
public:
  explicit BlockView(const char* name);
  ~BlockView();
  BlockView(const BlockView&) = delete;
  BlockView& operator=(const BlockView&) = delete;
  const LoudnessBlock* Block() const { return mBlock; }
  // Index of the slot whose sample position is position, or -1.
  int FindSlot(double position) const;

private:
  void* mMapping = nullptr;
  const void* mView = nullptr;
  const LoudnessBlock* mBlock = nullptr;
};

// A sine of the given peak level (dBFS) and frequency, frames samples from
// sample `start` on.
std::vector<float> Sine(double dbfs, double hz, double rate, int64_t start, int frames);
