// The plug-in's identity, the same in every format.
#pragma once

#include <cstdint>

constexpr uint32_t FourCC(const char (&s)[5])
{
  return ((uint32_t)(unsigned char)s[0] << 24) | ((uint32_t)(unsigned char)s[1] << 16) |
         ((uint32_t)(unsigned char)s[2] << 8) | (uint32_t)(unsigned char)s[3];
}

#define PLUG_NAME "VadrikNUBA_Send"
#define PLUG_MFR "Vadrik"
#define PLUG_PRODUCT ""
#define PLUG_VERSION 0x00010100
#define PLUG_VERSION_STR "1.1.0"
#define PLUG_UNIQUE_ID FourCC("NuSa")
#define PLUG_MFR_ID FourCC("VdRk")
#define PLUG_CHANNEL_IO "1-1 2-2"
#define PLUG_LATENCY 0
#define PLUG_DOES_MIDI false
#define PLUG_DOES_STATE_CHUNKS false
#define PLUG_IS_INST false
#define PLUG_SC_CHANS 0

#define PLUG_BUNDLE_ID "com.Vadrik.audiounit.VadrikNUBA_Send"
#define PLUG_VIEW_CLASS "VadrikNUBA_Send_View"
#define PLUG_AAX_ID "com.Vadrik.aax.VadrikNUBA_Send"

// The shared block the receiver reads.
#define LOUDNESS_CHANNEL "VadrikNUBA"

// [any thread] the name of the channel the plug-in publishes into. Defined outside the
// core: the deliverables link LoudnessChannel.cpp, which gives the product's
// block LOUDNESS_CHANNEL; test programs link one that gives a block of their
// own run, so nothing else on the machine meets them there.
const char* LoudnessChannelName();

enum EParams
{
  kEnableTransmission = 0,
  kNumParams
};

enum { kNumPresets = 1 };
