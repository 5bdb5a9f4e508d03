// Reads a WAV file into planar 32-bit float channels: PCM of 16, 24 or 32
// bits, or 32-bit float (also in the extensible format), one or two channels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Audio held planar, one vector per channel; ReadWav sizes every channel to the same frame count,
// so Frames can go by channel 0 alone.
struct WavData
{
  double sampleRate = 0.0;
  std::vector<std::vector<float>> channels;  // channels x frames
  size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// False with a reason in *error when the file cannot be read or is of a kind
// this reader does not take.
inline bool ReadWav(const char* path, WavData* out, std::string* error)
{
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  FILE* f = std::fopen(path, "rb");
  if (!f) return fail("cannot open the file");
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  // The whole file is read into memory before parsing, so memory grows with the file's length.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);

  auto u16 = [&](size_t at) { return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) || std::memcmp(&bytes[8], "WAVE", 4))
    return fail("not a RIFF WAVE file");

  uint32_t format = 0, nChannels = 0, rate = 0, bits = 0, blockAlign = 0;
  size_t dataAt = 0, dataSize = 0;
  bool haveFormat = false, haveData = false;
  // Chunks start after the 12-byte RIFF/WAVE header; each has a 4-byte id and a little-endian
  // 32-bit size, then its body.
  for (size_t at = 12; at + 8 <= bytes.size();)
  {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    // Only the data chunk may claim more bytes than remain, so a file cut inside its audio still
    // reads.
    if (size > bytes.size() - body && std::memcmp(&bytes[at], "data", 4)) return fail("a chunk runs past the end");
    if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16)
    {
      format = u16(body);
      nChannels = u16(body + 2);
      rate = u32(body + 4);
      blockAlign = u16(body + 12);
      bits = u16(body + 14);
      // The sub-format code replaces 0xFFFE, so the same PCM and float checks below apply to
      // extensible files.
      if (format == 0xFFFE && size >= 40) format = u16(body + 24);  // the sub-format's first two bytes
      haveFormat = true;
    }
    else if (!std::memcmp(&bytes[at], "data", 4))
    {
      dataAt = body;
      dataSize = size <= bytes.size() - body ? size : bytes.size() - body;  // a cut file keeps what it has
      haveData = true;
    }
    // Odd-sized chunks carry one pad byte: a 3-byte chunk at body 20 puts the next chunk at 24.
    at = body + size + (size & 1);
    if (haveFormat && haveData) break;
  }
  if (!haveFormat || !haveData) return fail("no fmt or data chunk");
  if (nChannels < 1 || nChannels > 2) return fail("only mono and stereo files are taken");
  if (rate == 0) return fail("no sample rate");
  const bool isFloat = format == 3 && bits == 32;
  const bool isPCM = format == 1 && (bits == 16 || bits == 24 || bits == 32);
  if (!isFloat && !isPCM) return fail("only 16/24/32-bit PCM and 32-bit float are taken");
  const uint32_t bytesPerSample = bits / 8;
  // This also keeps blockAlign nonzero (at least 2) for the division below.
  if (blockAlign != bytesPerSample * nChannels) return fail("unexpected block alignment");

  // A trailing partial frame is dropped: 10 data bytes of 16-bit stereo (blockAlign 4) give 2
  // frames.
  const size_t frames = dataSize / blockAlign;
  out->sampleRate = rate;
  out->channels.assign(nChannels, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
  {
    for (uint32_t c = 0; c < nChannels; ++c)
    {
      const unsigned char* p = &bytes[dataAt + i * blockAlign + c * bytesPerSample];
      float v;
      if (isFloat)
      {
        std::memcpy(&v, p, 4);
      }
      else if (bits == 16)
      {
        // 16-bit maps to [-1, 1): bytes 00 80 give -32768, so -1.0.
        v = (float)(int16_t)(p[0] | p[1] << 8) / 32768.0f;
      }
      else if (bits == 24)
      {
        // The three bytes go to the top of a 32-bit word and the shift right by 8 sign-extends:
        // bytes 00 00 80 give -8388608, so -1.0.
        int32_t s = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
        v = (float)s / 8388608.0f;
      }
      else
      {
        int32_t s;
        std::memcpy(&s, p, 4);
        // Divided in double, then rounded to float.
        v = (float)((double)s / 2147483648.0);
      }
      out->channels[c][i] = v;
    }
  }
  return true;
}
