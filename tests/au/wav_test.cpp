// The host program's audio file reader, and the host program as a user runs
// it: playing files of several formats, its option and file errors, its
// progress output and its memory on a long file.
#include "ChannelGuard.h"
#include "SoundFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The suppressions this test program runs with (tests/apple).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

namespace {

// The sample of a ramp at frame i of n, channel c.
float Ramp(int64_t i, int64_t n, int c) { return (float)(((double)i / (double)n - 0.5) * (c + 1) / 2.0); }

// A private folder for one test, removed with what it holds.
struct TempDir
{
  std::string path;
  TempDir()
  {
    char t[] = "/tmp/vadrik-host-XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Writes an audio file with libsndfile: frames of a ramp, or the given samples
// (interleaved) when there are some.
void WriteSound(const std::string& path, int format, int channels, int rate, int64_t frames,
                const std::vector<float>& samples = {})
{
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!samples.empty())
  {
    EXPECT_EQ(sf_writef_float(f, samples.data(), frames), frames);
  }
  else
  {
    std::vector<float> block(4096 * (size_t)channels);
    for (int64_t at = 0; at < frames;)
    {
      const int64_t n = std::min<int64_t>(4096, frames - at);
      for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) block[(size_t)(i * channels + c)] = Ramp(at + i, frames, c);
      EXPECT_EQ(sf_writef_float(f, block.data(), n), n);
      at += n;
    }
  }
  sf_close(f);
}

off_t FileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct HostRun
{
  int status = -1;  // the exit code, or -1 when the program did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
  long peakKB = 0;    // the program's peak resident memory
  long reads = -1;    // the read system calls it made (-1: not known)
};

// How the program is run besides its arguments.
struct HostOptions
{
  bool terminal = false;         // stdout is a terminal (else a pipe)
  unsigned short columns = 0;    // the terminal's width (0: the default)
  off_t fileSizeLimit = 0;       // the largest file it may write (0: no limit)
  // Once stdout shows this text, it gets the first signal; each further
  // signal waits for the text twice more, so the one before it has surely
  // been delivered (at the latest when the write after it returned).
  std::string interruptOn;
  std::vector<int> interruptWith = {SIGINT};
  int ignored = 0;               // a signal it starts with ignored, as nohup does (0: none)
};

// Runs the host program with the arguments, stdout into a pipe (or a
// terminal), stderr into a file; waits for it to end.
HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options = {})
{
  const bool terminal = options.terminal;
  HostRun r;
  TempDir dir;
  const std::string errPath = dir / "stderr";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VADRIK_AU_HOST));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Under the sanitizers the program gets this test program's suppressions
  // (the program itself carries none), and under LeakSanitizer its stderr is
  // its own: no statistics of the suppressions it used.
  static const TempDir suppressions;
  static const bool configured = [] {
    auto add = [](const char* variable, const std::string& options) {
      const char* old = std::getenv(variable);
      return setenv(variable, ((old ? std::string(old) + ":" : std::string()) + options).c_str(), 1) == 0;
    };
    auto write = [](const std::string& path, const char* text) {
      FILE* f = std::fopen(path.c_str(), "w");
      const bool ok = f && std::fputs(text, f) >= 0;
      return (f && std::fclose(f) == 0) && ok;
    };
    const std::string lsan = suppressions / "lsan.supp", tsan = suppressions / "tsan.supp";
    return write(lsan, __lsan_default_suppressions()) && write(tsan, __tsan_default_suppressions()) &&
           add("LSAN_OPTIONS", "suppressions=" + lsan + ":print_suppressions=0") &&
           add("TSAN_OPTIONS", "suppressions=" + tsan);
  }();
  EXPECT_TRUE(configured) << "the program's sanitizer options";
  int fds[2] = {-1, -1};
  pid_t pid;
  if (terminal)
  {
    struct winsize size = {};
    size.ws_col = options.columns ? options.columns : 80;
    size.ws_row = 24;
    pid = forkpty(&fds[0], nullptr, nullptr, &size);
  }
  else
  {
    if (pipe(fds) != 0) return r;
    pid = fork();
  }
  if (pid == 0)
  {
    if (!terminal) dup2(fds[1], STDOUT_FILENO);
    if (options.fileSizeLimit > 0)
    {
      // A write past the limit then fails with EFBIG instead of a signal.
      const struct rlimit limit = {(rlim_t)options.fileSizeLimit, (rlim_t)options.fileSizeLimit};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // As a shell starts a program in the foreground, whatever this process
    // ignores.
    signal(SIGINT, SIG_DFL);
    if (options.ignored) signal(options.ignored, SIG_IGN);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (!terminal) close(fds[1]);
  char buffer[4096];
  size_t sent = 0;
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
  {
    if (n > 0) r.out.append(buffer, (size_t)n);
    if (options.interruptOn.empty() || sent == options.interruptWith.size()) continue;
    size_t seen = 0;
    for (size_t at = 0; (at = r.out.find(options.interruptOn, at)) != std::string::npos; at += options.interruptOn.size())
      ++seen;
    if (seen >= 1 + 2 * sent && kill(pid, options.interruptWith[sent]) == 0) ++sent;
  }
  close(fds[0]);  // a terminal's reads end in EIO once the program has gone
  // The count of its reads is taken while it is a zombie, before it is reaped.
  siginfo_t ended = {};
  if (pid > 0 && waitid(P_PID, (id_t)pid, &ended, WEXITED | WNOWAIT) == 0)
    if (FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r"))
    {
      char line[128];
      while (std::fgets(line, sizeof line, io))
        if (std::sscanf(line, "syscr: %ld", &r.reads) == 1) break;
      std::fclose(io);
    }
  int status = 0;
  struct rusage usage = {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid)
  {
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  }
  r.peakKB = usage.ru_maxrss;
  if (FILE* f = std::fopen(errPath.c_str(), "r"))
  {
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) r.err.append(buffer, n);
    std::fclose(f);
  }
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const std::string& path)
{
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb"))
  {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& text)
{
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
}

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> Names(const std::string& folder)
{
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str()))
  {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The progress updates in the output: what follows each line start or
// carriage return up to the next, without the erase-to-end-of-line sequence.
std::vector<std::string> ProgressUpdates(const std::string& out)
{
  std::vector<std::string> updates;
  for (size_t at = 0, end; at < out.size(); at = end + 1)
  {
    end = out.find_first_of("\r\n", at);
    if (end == std::string::npos) end = out.size();
    std::string update = out.substr(at, end - at);
    const size_t erase = update.find("\033[K");
    if (erase != std::string::npos) update.erase(erase);
    if (Has(update, " s  readout ")) updates.push_back(update);
  }
  return updates;
}

}  // namespace

TEST(HostSoundFile, ReadsEveryFormatInBlocks)
{
  struct Case
  {
    const char* name;
    int format, channels;
    double tolerance;
  };
  const Case cases[] = {
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1.0 / 128},
    {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1.0 / 32768},
    {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 1.0 / 8388608},
    {"32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 1e-7},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0.0},
    {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 0.0},
    {"ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 1.0 / 8388608},
    {"16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 1.0 / 32768},
    {"24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1.0 / 8388608},
  };
  TempDir dir;
  const int64_t frames = 1000;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteSound(path, c.format, c.channels, 44100, frames);
    SoundFile sound;
    std::string error;
    ASSERT_TRUE(sound.Open(path.c_str(), 300, &error)) << error;
    EXPECT_EQ(sound.SampleRate(), 44100.0);
    ASSERT_EQ(sound.Channels(), c.channels);
    EXPECT_EQ(sound.Frames(), frames);
    std::vector<std::vector<float>> block(2, std::vector<float>(300));
    float* channels[2] = {block[0].data(), block[1].data()};
    int64_t at = 0;
    // Blocks of 300 asked as 400: a read never exceeds the size opened for.
    for (size_t n; (n = sound.Read(channels, 400)) > 0; at += (int64_t)n)
    {
      ASSERT_LE(n, 300u);
      for (int ch = 0; ch < c.channels; ++ch)
        for (size_t i = 0; i < n; i += 7) ASSERT_NEAR(block[ch][i], Ramp(at + (int64_t)i, frames, ch), c.tolerance + 1e-7);
    }
    EXPECT_EQ(at, frames);
    EXPECT_EQ(sound.Shortfall(), "");
  }
  SoundFile sound;
  std::string error;
  EXPECT_FALSE(sound.Open((dir / "missing.wav").c_str(), 512, &error));
  EXPECT_FALSE(error.empty());
}

// Wrong options exit 2 and name the option and why; what cannot be read or
// written exits 1 and names the path and the reason; --help is for stdout.
TEST(HostProgram, SaysWhatIsWrongWithItsCommandLine)
{
  TempDir dir;
  const std::string notAudio = dir / "notes.txt", threeChannels = dir / "three.wav";
  std::FILE* f = std::fopen(notAudio.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not audio\n", f);
  std::fclose(f);
  WriteSound(threeChannels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000, 100);
  // Bundles that lack one thing each.
  auto bundle = [&](const std::string& name, const std::string& keys, bool executable) {
    const std::string b = dir / name;
    EXPECT_EQ(std::system(("mkdir -p '" + b + "/Contents/MacOS'").c_str()), 0);
    std::FILE* plist = std::fopen((b + "/Contents/Info.plist").c_str(), "w");
    std::fprintf(plist, "<plist version=\"1.0\"><dict>%s</dict></plist>\n", keys.c_str());
    std::fclose(plist);
    if (executable) std::fclose(std::fopen((b + "/Contents/MacOS/X").c_str(), "w"));
    return b;
  };
  const std::string exe = "<key>CFBundleExecutable</key><string>X</string>";
  const std::string components =
    "<key>AudioComponents</key><array><dict><key>type</key><string>aufx</string></dict></array>";

  struct Case
  {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Case cases[] = {
    {{"--block", "0"}, 2, "--block: '0' is not a whole number of frames from 1 to 8192"},
    {{"--block", "abc"}, 2, "--block: 'abc' is not"},
    {{"--block", "9000"}, 2, "--block: '9000' is not"},
    {{"--seconds", "-1"}, 2, "--seconds: '-1' is not a number of seconds above 0"},
    {{"--seconds", "1x"}, 2, "--seconds: '1x' is not"},
    {{"--frob"}, 2, "--frob: unknown option"},
    {{"--png"}, 2, "--png: needs a value"},
    {{"--seconds", "1", "--block"}, 2, "--block: needs a value"},
    {{"a.wav", "b.wav"}, 2, "b.wav: a second file"},
    {{"--png", dir / "no/such/folder.png"}, 1,
     "cannot write the editor's picture to " + dir.path + "/no/such/folder.png: No such file or directory"},
    {{"--png", dir.path}, 1, "cannot write the editor's picture to " + dir.path + ": Is a directory"},
    {{dir / "missing.wav"}, 1, dir.path + "/missing.wav: System error"},
    {{notAudio}, 1, notAudio + ": "},
    {{threeChannels}, 1, "3 channels: the plug-in takes mono or stereo"},
    {{"--bundle", dir / "none"}, 1, "--bundle " + dir.path + "/none is not a component bundle: no such folder"},
    {{"--bundle", notAudio}, 1, "not a component bundle: not a folder"},
    {{"--bundle", dir.path}, 1, "not a component bundle: no Contents/Info.plist"},
    {{"--bundle", bundle("a", components, true)}, 1, "Contents/Info.plist names no CFBundleExecutable"},
    {{"--bundle", bundle("b", exe, true)}, 1, "Contents/Info.plist has no AudioComponents entry"},
    {{"--bundle", bundle("c", exe + components, false)}, 1, "no Contents/MacOS/X"},
  };
  for (const Case& c : cases)
  {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    SCOPED_TRACE(line);
    const HostRun r = RunHost(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line on stderr:\n" << r.err;
  }
  EXPECT_EQ(FileSize(dir / "no"), -1) << "no folder is made for a picture";

  const HostRun help = RunHost({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* option : {"usage:", "--bundle DIR", "--enable", "--png FILE", "--block N", "--seconds S", "--help"})
    EXPECT_TRUE(Has(help.out, option)) << option;
}

TEST_F(ProductChannelTest, HostProgramPlaysTheToneEnabledAndWritesTheEditor)
{
  TempDir dir;
  const std::string png = dir / "editor.png";
  const HostRun r = RunHost({"--seconds", "1", "--enable", "--png", png});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"Enable transmission\" switched on")) << r.out;
  EXPECT_TRUE(Has(r.out, "readout -23.0")) << r.out;
  EXPECT_TRUE(Has(r.out, "summary: 48000 frames in slices of 512; output equals the input")) << r.out;
  EXPECT_TRUE(Has(r.out, "readout \"-23.0\"; transmission enabled")) << r.out;
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[8] = {};
  EXPECT_EQ(std::fread(head, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
}

// Files of several formats play through whole, or for the seconds asked.
TEST_F(ProductChannelTest, HostProgramPlaysFilesThrough)
{
  struct Case
  {
    const char* name;
    int format, channels;
    std::vector<std::string> options;
    std::string input, summary;
  };
  const Case cases[] = {
    {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, {"--block", "300"}, "1 channel, 44100 Hz, 1.00 s",
     "summary: 44100 frames in slices of 300; output equals the input"},
    {"16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, {}, "2 channels, 44100 Hz, 1.00 s",
     "summary: 44100 frames in slices of 512; output equals the input"},
    {"16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, {"--seconds", "0.25"}, "2 channels, 44100 Hz, 1.00 s (playing the first 0.25 s)",
     "summary: 11025 frames in slices of 512; output equals the input"},
  };
  TempDir dir;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteSound(path, c.format, c.channels, 44100, 44100);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(path);
    const HostRun r = RunHost(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Has(r.out, c.input)) << r.out;
    EXPECT_TRUE(Has(r.out, c.summary)) << r.out;
    EXPECT_TRUE(Has(r.out, "transmission not enabled")) << r.out;
  }
}

// Passed through is judged by the bits: NaN, infinities, -0 and subnormals
// come out as they went in.
TEST_F(ProductChannelTest, HostProgramComparesTheBitsOfFloatSamples)
{
  TempDir dir;
  const std::string path = dir / "specials.wav";
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, std::numeric_limits<float>::denorm_min(),
                            0.5f};
  std::vector<float> samples(4800 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = specials[i % 6];
  WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 4800, samples);
  const HostRun r = RunHost({path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "summary: 4800 frames in slices of 512; output equals the input")) << r.out;
}

// A file cut short plays what it holds, then says so and exits 1.
TEST_F(ProductChannelTest, HostProgramReportsACutFile)
{
  struct Case
  {
    const char* name;
    int format;
    std::string err;
  };
  const Case cases[] = {
    {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "the file is cut short: its header declares more audio than it holds"},
    {"16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "the file is cut short: its header declares more audio than it holds"},
    {"16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "the file is cut short"},
  };
  TempDir dir;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteSound(path, c.format, 1, 48000, 240000);
    ASSERT_EQ(truncate(path.c_str(), FileSize(path) / 3), 0);
    const HostRun r = RunHost({path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, path + ": " + c.err)) << r.err;
    EXPECT_TRUE(Has(r.out, "output equals the input")) << r.out;
  }
}

// One progress line a quarter of a second of audio: on a terminal it is one
// line rewritten in place, no wider than the terminal; into a pipe, a log
// line each. The last one shows the end, whatever the block size.
TEST_F(ProductChannelTest, HostProgramShowsProgressInPlaceOnATerminal)
{
  for (const bool terminal : {false, true})
  {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    HostOptions options;
    options.terminal = terminal;
    options.columns = 60;
    const HostRun r = RunHost({"--seconds", "2"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> progress;  // the lines that hold progress
    for (size_t at = 0, end; at < r.out.size(); at = end + 1)
    {
      end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(at, end - at);
      if (Has(line, " s  readout ")) progress.push_back(line);
    }
    const std::vector<std::string> updates = ProgressUpdates(r.out);
    EXPECT_EQ(updates.size(), 8u) << r.out;
    EXPECT_EQ(progress.size(), terminal ? 1u : 8u) << r.out;
    if (terminal)
    {
      EXPECT_EQ(std::count(progress[0].begin(), progress[0].end(), '\r'), 8 + 1) << "8 updates, then the terminal's CR LF";
      for (const std::string& u : updates) EXPECT_LT(u.size(), 60u) << "wider than the terminal: " << u;
    }
    else
    {
      EXPECT_TRUE(Has(updates.back(), "slot")) << "a log keeps whole lines: " << updates.back();
    }
  }

  // 10000 frames in blocks of 500: the end falls on a block's end, between
  // two quarter seconds.
  TempDir dir;
  const std::string path = dir / "short.wav";
  WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 10000);
  const HostRun r = RunHost({"--block", "500", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> updates = ProgressUpdates(r.out);
  ASSERT_FALSE(updates.empty()) << r.out;
  EXPECT_EQ(updates.back().substr(0, 9), "   0.21 s") << r.out;
}

// The program streams: a file 40 times longer takes no more memory. A
// whole-file buffer would add the file's 46 MB.
TEST_F(ProductChannelTest, HostProgramMemoryStaysFlatOnALongFile)
{
  TempDir dir;
  const int rate = 48000;
  const std::string shortFile = dir / "short.wav", longFile = dir / "long.wav";
  WriteSound(shortFile, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, 3 * rate);
  WriteSound(longFile, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, 120 * rate);
  const HostRun small = RunHost({"--block", "4096", shortFile}), large = RunHost({"--block", "4096", longFile});
  ASSERT_EQ(small.status, 0) << small.err;
  ASSERT_EQ(large.status, 0) << large.err;
  EXPECT_TRUE(Has(large.out, "summary: 5760000 frames")) << large.out;
  const long fileKB = (long)(FileSize(longFile) / 1024);
  EXPECT_LT(large.peakKB - small.peakKB, fileKB / 8)
    << "peak " << small.peakKB << " KB for 3 s, " << large.peakKB << " KB for 120 s of a " << fileKB << " KB file";
}

// The picture is written beside its target and renamed into place: a target
// that was there stays as it was when writing fails or the run is stopped,
// and nothing is left behind. What is not a file (a FIFO) is refused before
// playing.
TEST_F(ProductChannelTest, HostProgramNeverRemovesOrLeavesBehindAPicture)
{
  TempDir dir;
  const std::string old = "not a picture, but kept";
  struct Case
  {
    const char* name;
    bool existing;          // the target is a file that holds old, mode 0640
    HostOptions options;
    int status, signal;
    const char* err;
  };
  HostOptions full, interrupt, hangUpIgnored;
  full.fileSizeLimit = 4096;  // the shared block fits, the picture does not
  interrupt.interruptOn = " s  readout ";
  // Started with hang-ups ignored (nohup), a run goes on through one, until
  // it is stopped.
  hangUpIgnored.interruptOn = " s  readout ";
  hangUpIgnored.interruptWith = {SIGHUP, SIGINT};
  hangUpIgnored.ignored = SIGHUP;
  const Case cases[] = {
    {"existing, writing fails", true, full, 1, 0, "File too large"},
    {"new, writing fails", false, full, 1, 0, "File too large"},
    {"existing, stopped", true, interrupt, -1, SIGINT, ""},
    {"new, stopped", false, interrupt, -1, SIGINT, ""},
    {"existing, a hang-up ignored, then stopped", true, hangUpIgnored, -1, SIGINT, ""},
  };
  int n = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / std::to_string(++n), target = folder + "/editor.png";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (c.existing) WriteFile(target, old), chmod(target.c_str(), 0640);
    const HostRun r = RunHost({"--seconds", c.signal ? "1e6" : "0.1", "--png", target}, c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, c.signal);
    if (*c.err)
    {
      EXPECT_TRUE(Has(r.err, "cannot write the editor's picture to " + target + ": " + c.err)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Names(folder), c.existing ? std::vector<std::string>{"editor.png"} : std::vector<std::string>{});
    if (c.existing)
    {
      EXPECT_EQ(ReadFile(target), old);
    }
  }

  // Written through a link to a file: the file gets the picture and keeps
  // its mode; the link stays.
  const std::string folder = dir / "link", file = folder + "/editor.png", link = folder + "/link.png";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteFile(file, old);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink("editor.png", link.c_str()), 0);
  const HostRun written = RunHost({"--seconds", "0.1", "--png", link});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(ReadFile(file).substr(0, 8), "\x89PNG\r\n\x1a\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"editor.png", "link.png"}));

  // A FIFO, with a reader so that a program that opened it would not block
  // and room for a whole picture.
  const std::string fifo = dir / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 1 << 20);
  const HostRun refused = RunHost({"--seconds", "0.1", "--png", fifo});
  close(reader);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "vadrik_au_host: cannot write the editor's picture to " + fifo + ": not a regular file\n");
  EXPECT_FALSE(Has(refused.out, "summary")) << "refused before playing: " << refused.out;
}

// A run that played no audio says so and fails; an --seconds too long to
// count in frames plays the whole file.
TEST_F(ProductChannelTest, HostProgramSaysWhenItPlayedNothing)
{
  TempDir dir;
  const std::string empty = dir / "empty.wav", second = dir / "second.wav", cut = dir / "cut.wav";
  WriteSound(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0);
  WriteSound(second, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
  WriteSound(cut, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
  ASSERT_EQ(truncate(cut.c_str(), 42), 0);  // inside the data chunk's size
  struct Case
  {
    std::vector<std::string> arguments;
    int status;
    std::string text;  // in stderr, or in stdout for status 0
  };
  const Case cases[] = {
    {{empty}, 1, "no audio was played: " + empty + " holds no audio"},
    {{cut}, 1, "no audio was played: " + cut + " holds no audio"},
    {{"--seconds", "1e-9", second}, 1, "no audio was played: --seconds 1e-09 is less than one frame at 48000 Hz"},
    {{"--seconds", "1e-9"}, 1, "no audio was played: --seconds 1e-09 is less than one frame at 48000 Hz"},
    {{"--seconds", "1e15", second}, 0, "summary: 4800 frames in slices of 512; output equals the input"},
  };
  for (const Case& c : cases)
  {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    SCOPED_TRACE(line);
    const HostRun r = RunHost(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(c.status ? r.err : r.out, c.text)) << r.out << r.err;
    if (c.status)
    {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(Has(r.out, "passed through")) << r.out;
    }
  }
}

// The file is read in chunks of thousands of frames whatever the block size:
// blocks of one frame cost no more reads than blocks of 4096.
TEST_F(ProductChannelTest, HostProgramReadsFilesInChunks)
{
  TempDir dir;
  const std::string path = dir / "ramp.wav";
  WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 24000);
  const HostRun one = RunHost({"--block", "1", path}), large = RunHost({"--block", "4096", path});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(large.status, 0) << large.err;
  ASSERT_GT(one.reads, 0) << "no count of the program's reads";
  EXPECT_LT(one.reads - large.reads, 100) << one.reads << " reads in blocks of 1, " << large.reads << " in blocks of 4096";
}

// A copy of the bundle without its background and font still plays; the
// editor names each resource it cannot load, once.
TEST_F(ProductChannelTest, HostProgramNamesTheResourcesADamagedBundleLacks)
{
  TempDir dir;
  const std::string copy = dir / "VadrikNUBA_Send.component";
  ASSERT_EQ(std::system(("cp -R '" + std::string(VADRIK_AU_BUNDLE) + "' '" + copy + "'").c_str()), 0);
  ASSERT_EQ(unlink((copy + "/Contents/Resources/bkg.png").c_str()), 0);
  ASSERT_EQ(unlink((copy + "/Contents/Resources/ELEKTRA_.ttf").c_str()), 0);
  const HostRun r = RunHost({"--seconds", "0.5", "--bundle", copy});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "editor: cannot load the bitmap resources/img/bkg.png (id 100): it is missing or no PNG image; the editor "
            "draws without it\n"
            "editor: cannot load the font resources/ELEKTRA_.ttf (id 102): it is missing or no font; its texts are not "
            "drawn\n");
}
