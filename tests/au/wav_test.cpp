// The host program's WAV reader, and the host program playing a file.
#include "ChannelGuard.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A WAV file of frames of a ramp (value i / frames - 0.5 per channel c times
// (c + 1) / 2), in the given format.
std::vector<unsigned char> MakeWav(int format, int bits, int channels, int rate, int frames, bool extensible)
{
  std::vector<unsigned char> b;
  auto u16 = [&](uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  const int bytes = bits / 8, align = bytes * channels;
  tag("RIFF"); u32(0); tag("WAVE");
  tag("LIST"); u32(3); b.insert(b.end(), {'a', 'b', 'c', 0});  // an odd chunk to skip
  tag("fmt "); u32(extensible ? 40 : 16);
  u16(extensible ? 0xFFFE : format); u16(channels); u32(rate); u32(rate * align); u16(align); u16(bits);
  if (extensible)
  {
    u16(22); u16(bits); u32(0); u16(format);
    for (int i = 0; i < 14; ++i) b.push_back(0);
  }
  tag("data"); u32(frames * align);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
    {
      const double v = ((double)i / frames - 0.5) * (c + 1) / 2.0;
      if (format == 3)
      {
        float f = (float)v;
        uint32_t w;
        std::memcpy(&w, &f, 4);
        u32(w);
      }
      else
      {
        const int64_t s = (int64_t)std::lround(v * std::pow(2.0, bits - 1));
        for (int k = 0; k < bytes; ++k) b.push_back((unsigned char)((uint64_t)s >> (8 * k)));
      }
    }
  return b;
}

std::string Write(const std::vector<unsigned char>& bytes)
{
  char path[] = "/tmp/vadrik-wav-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
  return path;
}

}  // namespace

TEST(HostWavReader, ReadsPcmAndFloatInMonoAndStereo)
{
  struct Case
  {
    int format, bits, channels;
    bool extensible;
    double tolerance;
  };
  for (const Case& c : {Case{1, 16, 1, false, 1.0 / 32768}, Case{1, 24, 2, false, 1.0 / 8388608},
                        Case{1, 32, 2, false, 1e-7}, Case{3, 32, 1, false, 0.0}, Case{3, 32, 2, true, 0.0},
                        Case{1, 24, 1, true, 1.0 / 8388608}})
  {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, format " << c.format << ", " << c.channels << " ch");
    const std::string path = Write(MakeWav(c.format, c.bits, c.channels, 44100, 1000, c.extensible));
    WavData wav;
    std::string error;
    ASSERT_TRUE(ReadWav(path.c_str(), &wav, &error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(wav.sampleRate, 44100.0);
    ASSERT_EQ(wav.channels.size(), (size_t)c.channels);
    ASSERT_EQ(wav.Frames(), 1000u);
    for (int ch = 0; ch < c.channels; ++ch)
      for (int i = 0; i < 1000; i += 97)
        EXPECT_NEAR(wav.channels[ch][i], ((double)i / 1000 - 0.5) * (ch + 1) / 2.0, c.tolerance + 1e-7);
  }
}

TEST(HostWavReader, RefusesWhatItDoesNotTake)
{
  std::vector<unsigned char> threeChannels = MakeWav(3, 32, 1, 44100, 10, false);
  threeChannels[34] = 3;  // the channel count of the fmt chunk
  for (const auto& bytes : {MakeWav(1, 8, 1, 44100, 10, false), threeChannels})
  {
    const std::string path = Write(bytes);
    WavData wav;
    std::string error;
    EXPECT_FALSE(ReadWav(path.c_str(), &wav, &error));
    EXPECT_FALSE(error.empty());
    std::remove(path.c_str());
  }
  WavData wav;
  std::string error;
  EXPECT_FALSE(ReadWav("/nonexistent/file.wav", &wav, &error));
  const std::string junk = Write({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '});
  EXPECT_FALSE(ReadWav(junk.c_str(), &wav, &error));
  std::remove(junk.c_str());
}

namespace {
std::string RunHost(const std::string& arguments, int* status)
{
  const std::string command = std::string(VADRIK_AU_HOST) + " " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "cannot run " + command;
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, p)) output += line;
  *status = pclose(p);
  return output;
}
}  // namespace

TEST_F(ProductChannelTest, HostProgramPlaysTheToneEnabledAndWritesTheEditor)
{
  const std::string png = Write({});
  int status = -1;
  const std::string output = RunHost("--seconds 1 --enable --png " + png, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("\"Enable transmission\" switched on"), std::string::npos) << output;
  EXPECT_NE(output.find("readout -23.0"), std::string::npos) << output;
  EXPECT_NE(output.find("summary: 48000 frames in slices of 512; output equals the input"), std::string::npos) << output;
  EXPECT_NE(output.find("readout \"-23.0\"; transmission enabled"), std::string::npos) << output;
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[8] = {};
  EXPECT_EQ(std::fread(head, 1, 8, f), 8u);
  std::fclose(f);
  std::remove(png.c_str());
  EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST_F(ProductChannelTest, HostProgramPlaysAFileThrough)
{
  const std::string path = Write(MakeWav(1, 24, 1, 44100, 44100, false));
  int status = -1;
  const std::string output = RunHost("--block 300 " + path, &status);
  std::remove(path.c_str());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("1 channel, 44100 Hz, 1.00 s"), std::string::npos) << output;
  EXPECT_NE(output.find("summary: 44100 frames in slices of 300; output equals the input"), std::string::npos) << output;
  EXPECT_NE(output.find("transmission not enabled"), std::string::npos) << output;
}
