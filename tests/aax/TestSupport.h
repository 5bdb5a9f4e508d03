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

// A sine of the given peak level (dBFS) and frequency, frames samples from
// sample `start` on.
std::vector<float> Sine(double dbfs, double hz, double rate, int64_t start, int frames);
