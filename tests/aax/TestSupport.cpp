/*
 * Sends file descriptor 1 to a temporary file in binary mode until Finish restores it and returns
 * the file's bytes, and makes sine test tones.
 */
#include "TestSupport.h"

#include "LoudnessBlock.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

StdoutCapture::StdoutCapture()
{
  char dir[MAX_PATH], file[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "aax", 0, file);
  mPath = file;
  // Bytes buffered before the capture go to the real output, not the file.
  std::fflush(stdout);
  const int fd = _open(file, _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  // The original descriptor is kept so Finish can put it back.
  mSaved = _dup(1);
  _dup2(fd, 1);
  _close(fd);
  // The bytes as the module writes them, without line-end conversion.
  mSavedMode = _setmode(1, _O_BINARY);
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish()
{
  // A second call, such as the destructor's after Finish, returns empty.
  if (mSaved < 0) return std::string();
  std::fflush(stdout);
  _dup2(mSaved, 1);
  _close(mSaved);
  mSaved = -1;
  _setmode(1, mSavedMode);
  std::ifstream in(mPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  DeleteFileA(mPath.c_str());
  return text.str();
}

std::vector<float> Sine(double dbfs, double hz, double rate, int64_t start, int frames)
{
  // Peak level from dBFS: -23 gives 10^(-23/20) ≈ 0.0708.
  const double amplitude = std::pow(10.0, dbfs / 20.0);
  const double pi = 3.14159265358979323846;
  std::vector<float> out((size_t)frames);
  for (int i = 0; i < frames; ++i)
    out[(size_t)i] = (float)(amplitude * std::sin(2.0 * pi * hz * (double)(start + i) / rate));
  return out;
}
