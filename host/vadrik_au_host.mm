// vadrik_au_host: loads VadrikNUBA_Send.component as an Audio Unit host does
// and plays audio through it, printing what the plug-in shows and publishes.
//
//   vadrik_au_host [--bundle DIR] [--enable] [--png FILE] [--block N]
//                  [--seconds S] [FILE]
//
// It streams FILE (read with libsndfile in chunks of thousands of frames) block
// by block, so its memory does not grow with the file's length. Without a
// file it plays a 1 kHz tone at -23 dBFS peak in both channels (it reads -23
// LUFS). It uses the component only through its exports, the
// platform's Audio Unit calls and the Cocoa view the component hands out.
#import <AudioUnit/AUCocoaUIView.h>

#include <AppleHost/AppleHost.h>
#include <AudioToolbox/AudioToolbox.h>

#include "AURenderSetup.h"
#include "SharedBlockReader.h"
#include "SoundFile.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// What the editor's view offers besides being a view (our AppKit stand-in has
// no screen): the redraw check, the texts it shows (the readout is the
// editor's one text) and a picture.
@protocol EditorViewWithoutScreen
- (BOOL)redrawIfDirty;
- (NSArray*)drawnTexts;
- (BOOL)writePNGToFile:(NSString*)path;
@end

namespace {

const OSType kType = 0x61756678, kSubType = 0x4E755361, kManufacturer = 0x5664526B;  // aufx NuSa VdRk
const char* const kSelf = "vadrik_au_host";

// The audio the unit pulls: one block at a time, read from the file (or made
// for the tone) just before the block is rendered. The transport plays from
// the start of the slice being rendered.
struct Player : auhost::Transport
{
  std::vector<std::vector<float>> block;  // channels x block size: the slice being rendered

  // Render thread (here the main thread, inside AudioUnitRender).
  static OSStatus Input(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data)
  {
    auto* p = static_cast<Player*>(refCon);
    AudioBuffer* b = &data->mBuffers[0];
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
      std::memcpy(b[c].mData, p->block[c < p->block.size() ? c : 0].data(), frames * sizeof(float));
    return noErr;
  }
};

const char kUsage[] =
  "usage: %s [--bundle DIR] [--enable] [--png FILE] [--block N] [--seconds S] [FILE]\n"
  "Plays FILE (any audio file libsndfile reads: WAV, AIFF, FLAC, ...; mono or stereo)\n"
  "or a 1 kHz tone at -23 dBFS through VadrikNUBA_Send.component as an Audio Unit\n"
  "host does, and prints the editor's readout and the instance's shared-block slot.\n"
  "  --bundle DIR   the component bundle to load (default: the build's own)\n"
  "  --enable       switch \"Enable transmission\" on first\n"
  "  --png FILE     write the editor's picture to FILE at the end (a new or a regular\n"
  "                 file, replaced only once the picture is written)\n"
  "  --block N      frames per render call, 1 to 8192 (default 512)\n"
  "  --seconds S    play at most S seconds (default: the whole file, or 3 s of tone)\n"
  "  --help         this text\n"
  "Exit status: 0 when all went through unchanged, 1 on a failure (also when no audio\n"
  "was played), 2 on a wrong option.\n";

// A wrong command line: which option and why, once, on stderr.
int BadOption(const std::string& option, const std::string& why)
{
  std::fprintf(stderr, "%s: %s: %s (see --help)\n", kSelf, option.c_str(), why.c_str());
  return 2;
}

// What keeps DIR from being a component bundle, or an empty string.
std::string BundleProblem(const std::string& dir)
{
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return std::string("no such folder (") + std::strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (stat((dir + "/Contents/Info.plist").c_str(), &st) != 0) return "no Contents/Info.plist";
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir.c_str()),
                                                         (CFIndex)dir.size(), true);
  CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
  if (url) CFRelease(url);
  if (!bundle) return "not a bundle";
  std::string problem;
  CFTypeRef executable = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable"));
  CFTypeRef components = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
  if (!executable || CFGetTypeID(executable) != CFStringGetTypeID())
    problem = "Contents/Info.plist names no CFBundleExecutable";
  else if (!components || CFGetTypeID(components) != CFArrayGetTypeID() || CFArrayGetCount((CFArrayRef)components) == 0)
    problem = "Contents/Info.plist has no AudioComponents entry";
  else
  {
    char name[512];
    if (CFStringGetCString((CFStringRef)executable, name, sizeof name, kCFStringEncodingUTF8) &&
        stat((dir + "/Contents/MacOS/" + name).c_str(), &st) != 0)
      problem = std::string("no Contents/MacOS/") + name + " (the executable Contents/Info.plist names)";
  }
  CFRelease(bundle);
  return problem;
}

std::string Text(CFStringRef s)
{
  char buffer[512];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return std::string();
  return buffer;
}

bool Check(OSStatus status, const char* what)
{
  if (status == noErr) return true;
  std::fprintf(stderr, "vadrik_au_host: %s failed (%d)\n", what, (int)status);
  return false;
}

double Lufs(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY; }

// The temporary file the picture is written into, removed by a signal that
// ends the run (a static buffer: the handler may only use what is there).
char gPictureTemp[PATH_MAX];

void RemovePictureTemp()
{
  if (gPictureTemp[0]) unlink(gPictureTemp);
  gPictureTemp[0] = 0;
}

void OnEndingSignal(int sig)
{
  if (gPictureTemp[0]) unlink(gPictureTemp);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns: the run ends as it would have
}

// The signals that end a run and so remove the temporary picture first.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Holds the ending signals off while the temporary file's name changes
// hands, so the handler never sees a name that is not ours.
struct EndingSignalsHeld
{
  sigset_t old;
  EndingSignalsHeld()
  {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &old);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The target as it was when the run began: the same file, or no file.
struct PictureTarget
{
  std::string path;
  bool existed = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Where the editor's picture goes. It is written into a temporary file made
// beside the target before playing and renamed over the target once written,
// so a target that exists is replaced whole or left as it was, and a failed or
// stopped run leaves nothing behind. A link is followed: the file it names is
// replaced. Returns what keeps path from taking a picture, or an empty string
// with *target and the temporary file set.
std::string PreparePicture(const std::string& path, PictureTarget* target)
{
  struct stat st;
  mode_t mode;
  const bool existed = stat(path.c_str(), &st) == 0;
  if (existed)
  {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return std::strerror(errno);
    target->path = resolved;
    target->existed = true;
    target->dev = st.st_dev;
    target->ino = st.st_ino;
    mode = st.st_mode & 07777;
  }
  else
  {
    if (errno != ENOENT) return std::strerror(errno);
    if (lstat(path.c_str(), &st) == 0) return "a link to nothing";
    target->path = path;
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const size_t slash = target->path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target->path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target->path : target->path.substr(slash + 1);
  const std::string temp = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
  char made[PATH_MAX];
  if (temp.size() >= sizeof made) return std::strerror(ENAMETOOLONG);
  std::memcpy(made, temp.c_str(), temp.size() + 1);
  // A signal that the run was started to ignore (nohup, a background job)
  // stays ignored.
  struct sigaction ending = {};
  ending.sa_handler = OnEndingSignal;
  sigemptyset(&ending.sa_mask);
  EndingSignalsHeld held;
  for (int sig : kEndingSignals)
  {
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaction(sig, &ending, nullptr);
  }
  const int fd = mkstemp(made);
  if (fd < 0) return std::strerror(errno);
  std::memcpy(gPictureTemp, made, sizeof made);
  fchmod(fd, mode);
  // A picture replaced as root stays its owner's; where that cannot be, it
  // is ours, as a new file would be.
  if (existed && fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
  close(fd);
  return std::string();
}

// Puts the written picture in place of the target, as long as the target is
// still what it was when the run began. Returns what kept it from there.
std::string PlacePicture(const PictureTarget& target)
{
  struct stat st;
  if (lstat(target.path.c_str(), &st) == 0
        ? !target.existed || st.st_dev != target.dev || st.st_ino != target.ino
        : errno != ENOENT || target.existed)
    return "it was replaced or removed while the audio played";
  EndingSignalsHeld held;
  if (rename(gPictureTemp, target.path.c_str()) != 0) return std::strerror(errno);
  gPictureTemp[0] = 0;  // it is the target now
  return std::string();
}

// The width of the terminal on stdout, or of $COLUMNS, or 80.
size_t TerminalColumns()
{
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const long n = columns ? std::strtol(columns, nullptr, 10) : 0;
  return n > 0 ? (size_t)n : 80;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string bundle = VADRIK_AU_BUNDLE, png, file;
  bool enable = false, secondsGiven = false;
  long block = 512;
  double seconds = 3.0;
  for (int i = 1; i < argc; ++i)
  {
    const std::string a = argv[i];
    const bool takesValue = a == "--bundle" || a == "--png" || a == "--block" || a == "--seconds";
    if (takesValue && i + 1 >= argc) return BadOption(a, "needs a value");
    if (a == "--help" || a == "-h")
    {
      std::printf(kUsage, kSelf);
      return 0;
    }
    else if (a == "--enable") enable = true;
    else if (a == "--bundle") bundle = argv[++i];
    else if (a == "--png")
    {
      png = argv[++i];
      if (png.empty()) return BadOption(a, "the file name is empty");
    }
    else if (a == "--block")
    {
      const char* v = argv[++i];
      char* end = nullptr;
      errno = 0;
      block = std::strtol(v, &end, 10);
      if (end == v || *end || errno || block < 1 || block > 8192)
        return BadOption(a, "'" + std::string(v) + "' is not a whole number of frames from 1 to 8192");
    }
    else if (a == "--seconds")
    {
      const char* v = argv[++i];
      char* end = nullptr;
      seconds = std::strtod(v, &end);
      if (end == v || *end || !std::isfinite(seconds) || !(seconds > 0.0))
        return BadOption(a, "'" + std::string(v) + "' is not a number of seconds above 0");
      secondsGiven = true;
    }
    else if (!a.empty() && a[0] == '-') return BadOption(a, "unknown option");
    else if (!file.empty()) return BadOption(a, "a second file: one file is played at a time");
    else file = a;
  }

  // Where the editor's picture goes is checked first, so that a run does not
  // play through to fail at its last step.
  PictureTarget pictureTarget;
  if (!png.empty())
  {
    const std::string problem = PreparePicture(png, &pictureTarget);
    if (!problem.empty())
    {
      std::fprintf(stderr, "%s: cannot write the editor's picture to %s: %s\n", kSelf, png.c_str(), problem.c_str());
      return 1;
    }
  }
  auto failed = [&]() {
    RemovePictureTemp();
    return 1;
  };

  // The source: the file, read as it plays, or the tone.
  const bool tone = file.empty();
  SoundFile sound;
  UInt32 channels = 2;
  double rate = 48000.0, length = seconds;
  if (!tone)
  {
    std::string error;
    if (!sound.Open(file.c_str(), (size_t)block, &error))
    {
      std::fprintf(stderr, "%s: %s: %s\n", kSelf, file.c_str(), error.c_str());
      return failed();
    }
    if (sound.Channels() < 1 || sound.Channels() > 2)
    {
      std::fprintf(stderr, "%s: %s: %d channels: the plug-in takes mono or stereo\n", kSelf, file.c_str(),
                   sound.Channels());
      return failed();
    }
    channels = (UInt32)sound.Channels();
    rate = sound.SampleRate();
    length = (double)sound.Frames() / rate;
  }
  // Seconds beyond what a frame count holds mean the whole file (the tone
  // then plays until stopped).
  const double wanted = std::floor(seconds * rate);
  const uint64_t limit = (tone || secondsGiven) && wanted < 9e18 ? (uint64_t)wanted : UINT64_MAX;
  std::printf("input: %s, %u channel%s, %.0f Hz, %.2f s", tone ? "1 kHz tone at -23 dBFS" : file.c_str(), channels,
              channels == 1 ? "" : "s", rate, length);
  if (!tone && secondsGiven && seconds < length) std::printf(" (playing the first %g s)", seconds);
  std::printf("\n");

  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  // Load the bundle and open an instance, as a host does.
  const std::string problem = BundleProblem(bundle);
  const char* error = nullptr;
  if (!problem.empty() || !AudioComponentRegisterFromBundle(bundle.c_str(), &error))
  {
    std::fprintf(stderr, "%s: --bundle %s is not a component bundle: %s\n", kSelf, bundle.c_str(),
                 !problem.empty() ? problem.c_str() : error ? error : "it registers nothing");
    [pool release];
    return failed();
  }
  AudioComponentDescription desc = {kType, kSubType, kManufacturer, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &desc);
  CFStringRef name = nullptr;
  if (!component || AudioComponentCopyName(component, &name) != noErr)
    return Check(kAudio_ParamError, "finding the component"), failed();
  std::printf("component: %s\n", Text(name).c_str());
  CFRelease(name);
  AudioUnit unit = nullptr;
  if (!Check(AudioComponentInstanceNew(component, &unit), "opening an instance")) return failed();

  // Formats, rate, slice size, input and transport.
  Player player;
  player.block.assign(channels, std::vector<float>((size_t)block));
  const char* step = nullptr;  // the set-up step that failed
  OSStatus status = auhost::SetFormats(unit, rate, channels, (UInt32)block, &step);
  if (status == noErr) status = auhost::Connect(unit, Player::Input, &player, &player, &step);
  bool ok = Check(status, step) && Check(AudioUnitInitialize(unit), "initialising");
  if (ok && enable)
  {
    ok = Check(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 1.0f, 0), "enabling transmission");
    if (ok) std::printf("\"Enable transmission\" switched on\n");
  }

  // The editor, through the Cocoa view factory the component names.
  NSView* view = nil;
  id<AUCocoaUIBase> factory = nil;
  AudioUnitCocoaViewInfo info = {};
  UInt32 size = sizeof info;
  if (ok && AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size) == noErr)
  {
    Class cls = NSClassFromString([NSString stringWithUTF8String:Text(info.mCocoaAUViewClass[0]).c_str()]);
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);
    if (cls && [cls conformsToProtocol:@protocol(AUCocoaUIBase)])
    {
      factory = [[cls alloc] init];
      view = [[factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)] retain];
    }
  }
  if (ok && !view) std::printf("(the component offers no editor view)\n");
  auto readout = [&]() -> std::string {
    if (!view) return "?";
    NSAutoreleasePool* local = [[NSAutoreleasePool alloc] init];  // a long file asks many times
    if ([view respondsToSelector:@selector(redrawIfDirty)]) [(id<EditorViewWithoutScreen>)view redrawIfDirty];
    std::string result = "?";
    if ([view respondsToSelector:@selector(drawnTexts)])
    {
      NSArray* texts = [(id<EditorViewWithoutScreen>)view drawnTexts];
      if ([texts count] > 0) result = [[texts objectAtIndex:0] UTF8String];
    }
    [local release];
    return result;
  };

  // Play, block by block: a progress line every 250 ms of audio and one at
  // the end, updated in place on a terminal (cut to its width) and one line
  // each in a log.
  SharedBlockReader reader;
  if (ok && !reader.IsOpen()) std::printf("(the shared block \"VadrikNUBA\" is not there)\n");
  const bool terminal = isatty(STDOUT_FILENO);
  std::vector<std::vector<float>> out(channels, std::vector<float>((size_t)block));
  std::vector<float*> in(channels);
  std::vector<float*> outPlanes(channels);
  for (UInt32 c = 0; c < channels; ++c) in[c] = player.block[c].data(), outPlanes[c] = out[c].data();
  const double amplitude = std::pow(10.0, -23.0 / 20.0);
  const uint64_t every = (uint64_t)(rate * 0.25);
  uint64_t played = 0, nextLine = every, shown = 0, mismatches = 0;
  bool ended = false;  // the file ran out before the limit
  int slot = -1;
  LoudnessSlot s = {-1.0, 0.0};
  double loudest = -INFINITY, lastLinear = 0.0;
  auto progress = [&]() {
    shown = played;
    char line[256];
    if (slot >= 0)
      std::snprintf(line, sizeof line, "%7.2f s  readout %-6s  slot %3d: position %10.0f  loudness %.6f (%6.1f LUFS)  %s",
                    player.samplePosition / rate, readout().c_str(), slot, s.samplePosition, s.linearLoudness,
                    Lufs(s.linearLoudness), reader.Enabled(slot) ? "enabled" : "not enabled");
    else
      std::snprintf(line, sizeof line, "%7.2f s  readout %-6s  (no slot found)", player.samplePosition / rate,
                    readout().c_str());
    if (!terminal)
    {
      std::printf("%s\n", line);
      return;
    }
    // One column short of the width, so the line never wraps.
    const size_t width = TerminalColumns() - 1;
    if (std::strlen(line) > width) line[width] = 0;
    std::printf("\r%s\033[K", line);
    std::fflush(stdout);
  };
  while (ok && played < limit)
  {
    size_t n = (size_t)std::min<uint64_t>((uint64_t)block, limit - played);
    if (tone)
    {
      for (size_t i = 0; i < n; ++i)
        player.block[0][i] = player.block[1][i] =
          (float)(amplitude * std::sin(2.0 * M_PI * 1000.0 * (double)(played + i) / rate));
    }
    else
    {
      const size_t got = sound.Read(in.data(), n);
      if (got < n) ended = true;
      if (got == 0) break;
      n = got;
    }
    if (!Check(auhost::RenderSlice(unit, player.samplePosition, (UInt32)n, outPlanes.data(), channels), "rendering"))
    {
      ok = false;
      break;
    }
    // Passed through means the same bits: NaN and infinities included.
    for (UInt32 c = 0; c < channels; ++c)
      if (std::memcmp(out[c].data(), player.block[c].data(), n * sizeof(float)) != 0)
        for (size_t i = 0; i < n; ++i) mismatches += std::memcmp(&out[c][i], &player.block[c][i], sizeof(float)) != 0;
    // The instance's slot is the one that holds the position of this slice
    // (looked for again should another instance show the same position). A
    // user whose host gives no position may share the slot and overwrite it
    // with -1 at any moment: a slice not seen keeps the slot last found.
    if (slot < 0 || reader.Slot(slot).samplePosition != player.samplePosition)
    {
      const int found = reader.FindSlot(player.samplePosition);
      if (found >= 0) slot = found;
    }
    s = reader.Slot(slot);
    if (slot >= 0)
    {
      lastLinear = s.linearLoudness;
      if (Lufs(s.linearLoudness) > loudest) loudest = Lufs(s.linearLoudness);
    }
    played += n;
    player.samplePosition += n;
    if (played >= nextLine || played >= limit || ended)
    {
      nextLine += every;
      progress();
    }
  }
  // A file whose end falls on a block's end shows its end here.
  if (played > shown) progress();
  if (terminal && played > 0) std::printf("\n");

  if (ok && played > 0)
  {
    std::printf("summary: %llu frames in slices of %ld; output %s the input%s; slot %d, last loudness %.1f LUFS, "
                "loudest %.1f LUFS; readout \"%s\"; transmission %s\n",
                (unsigned long long)played, block, mismatches ? "differs from" : "equals", mismatches ? "" : " (passed through)", slot,
                Lufs(lastLinear), loudest, readout().c_str(), slot >= 0 && reader.Enabled(slot) ? "enabled" : "not enabled");
    if (mismatches)
    {
      std::fprintf(stderr, "%s: %llu output samples differ from the input\n", kSelf, (unsigned long long)mismatches);
      ok = false;
    }
  }
  if (!tone && ended)
  {
    const std::string shortfall = sound.Shortfall();
    if (!shortfall.empty())
    {
      std::fprintf(stderr, "%s: %s: %s (played %llu frames)\n", kSelf, file.c_str(), shortfall.c_str(),
                   (unsigned long long)played);
      ok = false;
    }
  }
  // Nothing played is nothing checked: a failure, said once.
  if (ok && played == 0)
  {
    if (limit == 0)
      std::fprintf(stderr, "%s: no audio was played: --seconds %g is less than one frame at %.0f Hz\n", kSelf,
                   seconds, rate);
    else
      std::fprintf(stderr, "%s: no audio was played: %s holds no audio\n", kSelf, file.c_str());
    ok = false;
  }
  if (ok && !png.empty())
  {
    errno = 0;
    std::string problem;
    if (!view || ![view respondsToSelector:@selector(writePNGToFile:)])
      problem = "the component offers no editor view";
    else if (![(id<EditorViewWithoutScreen>)view writePNGToFile:[NSString stringWithUTF8String:gPictureTemp]])
      problem = errno ? std::strerror(errno) : "the editor could not draw it";
    else
      problem = PlacePicture(pictureTarget);
    if (problem.empty())
      std::printf("editor written to %s\n", png.c_str());
    else
    {
      std::fprintf(stderr, "%s: cannot write the editor's picture to %s: %s\n", kSelf, png.c_str(), problem.c_str());
      ok = false;
    }
  }

  [view release];
  [(id)factory release];
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);
  [pool release];
  return ok ? 0 : failed();
}
