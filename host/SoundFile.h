// Streams an audio file through libsndfile as planar 32-bit float channels:
// whatever libsndfile reads (WAV of every sample format, AIFF, FLAC, Ogg,
// ...), with memory that does not grow with the file's length. libsndfile
// reads unbuffered, so the file is read in chunks of kChunkFrames frames and
// blocks are handed out from the chunk: one read per chunk, whatever the
// block size.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class SoundFile
{
public:
  static const size_t kChunkFrames = 4096;

  SoundFile() = default;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile()
  {
    if (mFile) sf_close(mFile);
  }

  // Opens the file for reads of up to maxFrames frames at a time. False with
  // libsndfile's reason in *error when it cannot read the file.
  bool Open(const char* path, size_t maxFrames, std::string* error)
  {
    mInfo = {};
    mFile = sf_open(path, SFM_READ, &mInfo);
    if (!mFile)
    {
      *error = sf_strerror(nullptr);
      return false;
    }
    mInterleaved.assign(kChunkFrames * (size_t)mInfo.channels, 0.0f);
    mChunkAt = mChunkFrames = 0;
    mMaxFrames = maxFrames;
    // A data chunk cut short is clipped to what the file holds when the file
    // opens; libsndfile says so only in its log ("data : 480000 (should be
    // 478)"), so the log is where a cut WAV or AIFF file shows.
    char log[8192] = {};
    sf_command(mFile, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; *line;)
    {
      const char* end = std::strchr(line, '\n');
      const std::string text(line, end ? (size_t)(end - line) : std::strlen(line));
      const size_t word = text.find_first_not_of(' ');
      if (word != std::string::npos && (text.compare(word, 6, "data :") == 0 || text.compare(word, 6, "SSND :") == 0) &&
          text.find("(should be") != std::string::npos)
        mCutAtOpen = true;
      if (!end) break;
      line = end + 1;
    }
    return true;
  }

  int Channels() const { return mInfo.channels; }
  double SampleRate() const { return mInfo.samplerate; }
  // The frames the file holds, as its header tells.
  int64_t Frames() const { return mInfo.frames; }

  // Reads up to min(frames, maxFrames) frames into channels[0 .. Channels()-1];
  // the number read: fewer only at the end of the file or on a read error.
  size_t Read(float* const* channels, size_t frames)
  {
    if (!mFile || frames == 0) return 0;
    if (frames > mMaxFrames) frames = mMaxFrames;
    const size_t stride = (size_t)mInfo.channels;
    size_t done = 0;
    while (done < frames)
    {
      if (mChunkAt == mChunkFrames)
      {
        const sf_count_t got = sf_readf_float(mFile, mInterleaved.data(), (sf_count_t)kChunkFrames);
        if (got <= 0) break;
        mChunkAt = 0;
        mChunkFrames = (size_t)got;
      }
      const size_t n = std::min(frames - done, mChunkFrames - mChunkAt);
      const float* from = &mInterleaved[mChunkAt * stride];
      for (size_t c = 0; c < stride; ++c)
        for (size_t i = 0; i < n; ++i) channels[c][done + i] = from[i * stride + c];
      mChunkAt += n;
      done += n;
    }
    mRead += (int64_t)done;
    return done;
  }

  // Once reading has stopped: why the file ended before the audio its header
  // declares, or an empty string when nothing is missing.
  std::string Shortfall() const
  {
    if (mCutAtOpen) return "the file is cut short: its header declares more audio than it holds";
    if (sf_error(mFile) != SF_ERR_NO_ERROR)
      return std::string("the file is cut short or damaged: ") + sf_strerror(mFile);
    if (mRead < mInfo.frames)
      return "the file is cut short: it holds " + std::to_string(mRead) + " of the " +
             std::to_string(mInfo.frames) + " frames its header declares";
    return std::string();
  }

private:
  SNDFILE* mFile = nullptr;
  SF_INFO mInfo = {};
  std::vector<float> mInterleaved;  // the chunk last read
  size_t mChunkAt = 0, mChunkFrames = 0;  // frames handed out of it, frames in it
  size_t mMaxFrames = 0;
  int64_t mRead = 0;
  bool mCutAtOpen = false;
};
