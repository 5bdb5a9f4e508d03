// The VST3 deliverable driven as a host drives it: the module is loaded with
// LoadLibrary, reached through its three exports and the VST3 interfaces only,
// and watched from outside through the product's shared block
// "Local\VadrikNUBA".
//
//   vst3_module_test <path of the module inside the bundle> [gtest options]
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "ModuleAllocations.h"
#include "ModuleVersion.h"
#include <gtest/gtest.h>
#include "vst3host.h"

#include "LoudnessBlock.h"
#include "PngCodec.h"
#include "ProductBlock.h"

using namespace vst3host;

namespace {

std::wstring gModulePath;

const ParamID kEnableId = 0;
const ParamID kBypassId = 0x62706173u;  // "bpas"
const double kMinus23 = 0.070794578438413791;  // 10^(-23/20)

// The class id, byte for byte.
const unsigned char kClassId[16] = {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F,
                                    'V',  'd',  'R',  'k',  'N',  'u',  'S',  'a'};

std::unique_ptr<Module> LoadModule()
{
  std::string error;
  auto m = Module::load(gModulePath, &error);
  if (!m) std::printf("module: %s\n", error.c_str());
  return m;
}

// ---- the shared block, seen from the host's process
//
// The tests find their instance's slot by the positions they feed
// (ProductBlock.h), and tell what the module holds from inside the process.

// A set of a few pointers that threads change without a lock.
struct PointerSet
{
  std::atomic<void*> items[64] = {};
  void Add(void* p)
  {
    for (auto& i : items)
    {
      void* none = nullptr;
      if (i.compare_exchange_strong(none, p)) return;
    }
  }
  bool Remove(void* p)
  {
    for (auto& i : items)
    {
      void* was = p;
      if (i.compare_exchange_strong(was, nullptr)) return true;
    }
    return false;
  }
  bool Has(void* p) const
  {
    for (auto& i : items)
      if (i.load() == p) return true;
    return false;
  }
  int Size() const
  {
    int n = 0;
    for (auto& i : items) n += i.load() != nullptr;
    return n;
  }
};

// The module's hold on the product's block: its imports of the calls that
// open, map, unmap and close the block are pointed at ones that note what it
// holds and pass every call on. Every construction opens the block; a released
// instance holds nothing of it. The record takes no lock, so a thread stopped
// anywhere in the module never holds up another. One at a time; it must not
// outlive the module, whose imports it gives back on destruction.
class BlockHold
{
public:
  explicit BlockHold(HMODULE module) : mModule(module)
  {
    sOpens = 0;
    for (Hook& h : mHooks) mPatched = (h.original = PatchImport(module, "KERNEL32.dll", h.name, h.hook)) && mPatched;
    sReal = mHooks;
  }
  ~BlockHold()
  {
    for (Hook& h : mHooks)
      if (h.original) PatchImport(mModule, "KERNEL32.dll", h.name, h.original);
  }
  BlockHold(const BlockHold&) = delete;
  BlockHold& operator=(const BlockHold&) = delete;

  bool Patched() const { return mPatched; }
  // Times the module opened or made the block.
  static int Opens() { return sOpens.load(); }
  // Handles and views of the block the module holds now.
  static int Held() { return sMappings.Size() + sViews.Size(); }

private:
  struct Hook
  {
    const char* name;
    void* hook;
    void* original;
  };
  enum { kOpen, kCreate, kMap, kUnmap, kClose };
  template <class F>
  static F Real(int i)
  {
    return reinterpret_cast<F>(sReal[i].original);
  }
  static bool IsProducts(LPCSTR name) { return name && std::strcmp(name, "Local\\" LOUDNESS_CHANNEL) == 0; }
  static HANDLE Opened(HANDLE h, LPCSTR name)
  {
    if (h && IsProducts(name))
    {
      sMappings.Add(h);
      ++sOpens;
    }
    return h;
  }
  static HANDLE WINAPI Open(DWORD access, BOOL inherit, LPCSTR name)
  {
    return Opened(Real<decltype(&Open)>(kOpen)(access, inherit, name), name);
  }
  static HANDLE WINAPI Create(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD high, DWORD low, LPCSTR name)
  {
    const HANDLE h = Real<decltype(&Create)>(kCreate)(file, sa, protect, high, low, name);
    const DWORD error = GetLastError();  // the caller reads whether it existed
    Opened(h, name);
    SetLastError(error);
    return h;
  }
  static LPVOID WINAPI Map(HANDLE h, DWORD access, DWORD high, DWORD low, SIZE_T n)
  {
    const LPVOID v = Real<decltype(&Map)>(kMap)(h, access, high, low, n);
    if (v && sMappings.Has(h)) sViews.Add(v);
    return v;
  }
  static BOOL WINAPI Unmap(LPCVOID v)
  {
    sViews.Remove(const_cast<LPVOID>(v));
    return Real<decltype(&Unmap)>(kUnmap)(v);
  }
  static BOOL WINAPI Close(HANDLE h)
  {
    sMappings.Remove(h);
    return Real<decltype(&Close)>(kClose)(h);
  }

  HMODULE mModule;
  Hook mHooks[5] = {{"OpenFileMappingA", reinterpret_cast<void*>(&Open), nullptr},
                    {"CreateFileMappingA", reinterpret_cast<void*>(&Create), nullptr},
                    {"MapViewOfFile", reinterpret_cast<void*>(&Map), nullptr},
                    {"UnmapViewOfFile", reinterpret_cast<void*>(&Unmap), nullptr},
                    {"CloseHandle", reinterpret_cast<void*>(&Close), nullptr}};
  bool mPatched = true;
  static inline const Hook* sReal = nullptr;
  static inline std::atomic<int> sOpens{0};
  static inline PointerSet sMappings, sViews;
};

// ---- an instance driven like a host

struct Host
{
  IPtr<HostApplication> app = IPtr<HostApplication>::adopt(new HostApplication(u"Test Host"));
  IPtr<ComponentHandler> handler = IPtr<ComponentHandler>::adopt(new ComponentHandler());
};

std::unique_ptr<PluginInstance> NewInstance(Module& module, Host& host)
{
  std::string error;
  auto p = PluginInstance::create(module.factory(), reinterpret_cast<const char*>(kClassId), &error);
  if (!p) return p;
  if (p->initialize(static_cast<IHostApplication*>(host.app.get())) != kResultOk) return nullptr;
  p->setComponentHandler(host.handler.get());
  return p;
}

// A sine of amplitude `amp` at 1 kHz on every input channel, block after
// block, with a process context whose position advances.
struct Tone
{
  double rate;
  double amp;
  int64 position = 0;
  int64 phase = 0;
  void fill(ProcessBuffers& b, int inputs, int32 n)
  {
    for (int32 i = 0; i < n; ++i)
    {
      const double v = amp * std::sin(2.0 * M_PI * 1000.0 * (double)(phase + i) / rate);
      for (int c = 0; c < inputs; ++c) b.setIn(0, c, i, v);
    }
    phase += n;
  }
};

ProcessContext Context(double rate, int64 position)
{
  ProcessContext c;
  std::memset(&c, 0, sizeof c);
  c.sampleRate = rate;
  c.projectTimeSamples = position;
  c.state = ProcessContext::kPlaying;
  return c;
}

bool OutputsEqualInputs(ProcessBuffers& b, int channels, int32 n)
{
  for (int c = 0; c < channels; ++c)
    for (int32 i = 0; i < n; ++i)
      if (b.outSample(0, c, i) != b.inSample(0, c, i)) return false;
  return true;
}

// Processes `seconds` of the tone in blocks of varied sizes up to maxBlock;
// false when a call fails or an output differs from its input.
bool Play(PluginInstance& p, ProcessBuffers& b, Tone& tone, int channels, double seconds, int32 maxBlock,
          IParameterChanges* firstChanges = nullptr)
{
  static const int32 kSizes[] = {512, 17, 1, 333, 4096, 1000, 64, 8192, 2};
  const int64 total = (int64)(seconds * tone.rate);
  for (int k = 0; tone.phase < total; ++k)
  {
    int32 n = kSizes[k % (sizeof kSizes / sizeof kSizes[0])];
    if (n > maxBlock) n = maxBlock;
    tone.fill(b, channels, n);
    b.fillOutputs(99.0);
    ProcessContext ctx = Context(tone.rate, tone.position);
    if (p.process(&b, n, k == 0 ? firstChanges : nullptr, nullptr, &ctx) != kResultOk) return false;
    if (!OutputsEqualInputs(b, channels, n)) return false;
    tone.position += n;
  }
  return true;
}

// Processes one block of n samples of the tone and answers the position its
// context gave (for FeedAndFindSlot).
double PlayBlock(PluginInstance& p, ProcessBuffers& b, Tone& tone, int channels, int32 n)
{
  const double at = (double)tone.position;
  tone.fill(b, channels, n);
  ProcessContext ctx = Context(tone.rate, tone.position);
  p.process(&b, n, nullptr, nullptr, &ctx);
  tone.position += n;
  return at;
}

ParameterChanges& Change(ParameterChanges& changes, ParamID id, double value)
{
  changes.clear();
  changes.add(id, 0, value);
  return changes;
}

double LevelDb(double linear) { return 20.0 * std::log10(linear); }

std::vector<uint8_t> Bytes(std::initializer_list<int> b)
{
  std::vector<uint8_t> v;
  for (int x : b) v.push_back((uint8_t)x);
  return v;
}

const std::vector<uint8_t> kStateOn = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0});


// ---- what the editor hands to Windows for display

// The pixels of the editor's last SetDIBitsToDevice (a 32-bit top-down bitmap).
std::vector<uint32_t> gShownPixels;
int gShownWidth = 0, gShownHeight = 0;

int WINAPI RecordSetDIBitsToDevice(HDC, int, int, DWORD w, DWORD h, int, int, UINT, UINT lines, const VOID* bits,
                                   const BITMAPINFO* info, UINT)
{
  if (bits && info && info->bmiHeader.biBitCount == 32)
  {
    gShownWidth = (int)w;
    gShownHeight = (int)h;
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    gShownPixels.assign(p, p + (size_t)w * h);
  }
  return (int)lines;
}
}  // namespace

// ======================================================================
// The module and its factory

TEST(Vst3Module, TheModuleLiesInItsBundleAndKeepsItsResources)
{
  ASSERT_TRUE(gModulePath.find(L"VadrikNUBA_Send.vst3\\Contents\\x86_64-win\\VadrikNUBA_Send.vst3") !=
          std::wstring::npos);
  auto module = LoadModule();
  ASSERT_TRUE(module);
  HMODULE lib = (HMODULE)module->handle();
  struct
  {
    int id;
    LPCSTR type;
  } resources[] = {{100, "PNG"}, {101, "PNG"}, {102, MAKEINTRESOURCEA(10)}};
  for (auto& r : resources)
  {
    HRSRC res = FindResourceA(lib, MAKEINTRESOURCEA(r.id), r.type);
    EXPECT_TRUE(res != nullptr);
    if (res) { EXPECT_TRUE(SizeofResource(lib, res) > 1000); }
  }
}

TEST(Vst3Module, TheModuleCarriesTheProjectsVersionWithTheMakersAndTheProductsNames)
{
  const ModuleVersion v = ReadModuleVersion(gModulePath);
  ASSERT_TRUE(v.found);
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(v.fileVersion[i], (unsigned)(i < 2 ? 1 : 0));
    EXPECT_EQ(v.productVersion[i], v.fileVersion[i]);
  }
  EXPECT_EQ(v.fileVersionText, std::string("1.1.0"));
  EXPECT_EQ(v.productVersionText, std::string("1.1.0"));
  EXPECT_EQ(v.companyName, std::string("Vadrik"));
  EXPECT_EQ(v.productName, std::string("VadrikNUBA_Send"));
  EXPECT_EQ(v.fileDescription, std::string("VadrikNUBA_Send VST3 plug-in"));
  EXPECT_EQ(v.originalFilename, std::string("VadrikNUBA_Send.vst3"));
}

TEST(Vst3Module, OneFactoryWhileTheHostHoldsItANewEqualOneAfterwards)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  IPluginFactory* first = module->factory();
  IPluginFactory* second = module->getFactoryProc()();
  EXPECT_EQ(second, first);
  const FactoryInfo before = readFactoryInfo(first);
  EXPECT_EQ(second->release(), 1u);
  module->releaseFactory();  // the last reference: the factory goes

  IPluginFactory* third = module->getFactoryProc()();
  ASSERT_TRUE(third);
  const FactoryInfo after = readFactoryInfo(third);
  EXPECT_EQ(after.count, 1);
  EXPECT_TRUE(std::memcmp(&after.info, &before.info, sizeof after.info) == 0);
  ASSERT_TRUE(after.classes.size() == 1 && before.classes.size() == 1);
  EXPECT_TRUE(std::memcmp(&after.classes[0].info2, &before.classes[0].info2, sizeof(PClassInfo2)) == 0);
  EXPECT_TRUE(std::memcmp(&after.classes[0].infoW, &before.classes[0].infoW, sizeof(PClassInfoW)) == 0);
  // It makes instances like the first one did.
  void* obj = nullptr;
  EXPECT_EQ(third->createInstance(reinterpret_cast<const char*>(kClassId), IComponent::iid, &obj), kResultOk);
  if (obj) static_cast<IComponent*>(obj)->release();
  EXPECT_EQ(third->release(), 0u);
}

namespace {

// The module's frees, made to overwrite the block first: an object used after
// it was freed then reads pointers of all ones and faults at once, as in a
// host with a checking heap, instead of reading stale but plausible bytes.
void* gRealFree = nullptr;
void __cdecl PoisoningFree(void* block)
{
  static auto size = reinterpret_cast<size_t(__cdecl*)(void*)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "_msize")));
  if (block) std::memset(block, 0xFF, size(block));
  reinterpret_cast<void(__cdecl*)(void*)>(gRealFree)(block);
}

}  // namespace

TEST(Vst3Module, TheFactoryTakenAndReleasedOnSeveralThreadsAtOnceIsNeverUsedAfterItIsFreed)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  gRealFree = PatchImport((HMODULE)module->handle(), "msvcrt.dll", "free", reinterpret_cast<void*>(&PoisoningFree));
  ASSERT_TRUE(gRealFree);
  // The host keeps no reference of its own: every round may free the factory
  // while another thread asks for it.
  module->releaseFactory();
  Module::GetFactoryProc getFactory = module->getFactoryProc();
  const int kThreads = 4, kRounds = 20000;
  std::atomic<int> started{0}, broken{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t)
    hosts.emplace_back([&] {
      ++started;
      while (started.load() < kThreads) {}
      for (int i = 0; i < kRounds; ++i)
      {
        IPluginFactory* factory = getFactory();
        if (!factory || factory->countClasses() != 1) ++broken;
        if (factory) factory->release();
      }
    });
  for (auto& h : hosts) h.join();
  EXPECT_EQ(broken.load(), 0);
  // Afterwards the module still hands out a working factory.
  IPluginFactory* factory = getFactory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(readFactoryInfo(factory).count, 1);
  EXPECT_EQ(factory->release(), 0u);
  PatchImport((HMODULE)module->handle(), "msvcrt.dll", "free", gRealFree);
}

TEST(Vst3Module, FactoryAndClassInformationByteForByte)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  const FactoryInfo f = readFactoryInfo(module->factory());
  EXPECT_EQ(f.result, kResultOk);
  PFactoryInfo fi;
  std::memset(&fi, 0, sizeof fi);
  std::strcpy(fi.vendor, "Vadrik");
  std::memcpy(fi.url, f.info.url, sizeof fi.url);
  std::memcpy(fi.email, f.info.email, sizeof fi.email);
  fi.flags = 16;
  EXPECT_TRUE(std::memcmp(&fi, &f.info, sizeof fi) == 0);
  EXPECT_TRUE(std::strlen(f.info.url) > 0 && std::strlen(f.info.url) < sizeof fi.url);
  EXPECT_TRUE(std::strchr(f.info.email, '@') != nullptr);
  ASSERT_TRUE(f.count == 1);

  PClassInfo c1;
  std::memset(&c1, 0, sizeof c1);
  std::memcpy(c1.cid, kClassId, 16);
  c1.cardinality = 0x7FFFFFFF;
  std::strcpy(c1.category, "Audio Module Class");
  std::strcpy(c1.name, "VadrikNUBA_Send");
  PClassInfo2 c2;
  std::memset(&c2, 0, sizeof c2);
  std::memcpy(c2.cid, kClassId, 16);
  c2.cardinality = 0x7FFFFFFF;
  std::strcpy(c2.category, "Audio Module Class");
  std::strcpy(c2.name, "VadrikNUBA_Send");
  c2.classFlags = 2;
  std::strcpy(c2.subCategories, "Fx");
  std::strcpy(c2.version, "1.1.0");
  std::strcpy(c2.sdkVersion, "VST 3.5.2");
  PClassInfoW cw;
  std::memset(&cw, 0, sizeof cw);
  std::memcpy(cw.cid, kClassId, 16);
  cw.cardinality = 0x7FFFFFFF;
  std::strcpy(cw.category, "Audio Module Class");
  std::memcpy(cw.name, u"VadrikNUBA_Send", sizeof(u"VadrikNUBA_Send"));
  cw.classFlags = 2;
  std::strcpy(cw.subCategories, "Fx");
  std::memcpy(cw.version, u"1.1.0", sizeof(u"1.1.0"));
  std::memcpy(cw.sdkVersion, u"VST 3.5.2", sizeof(u"VST 3.5.2"));

  const ClassInfo& c = f.classes[0];
  EXPECT_EQ(c.result, kResultOk);
  EXPECT_EQ(c.result2, kResultOk);
  EXPECT_EQ(c.resultW, kResultOk);
  EXPECT_TRUE(std::memcmp(&c.info, &c1, sizeof c1) == 0);
  EXPECT_TRUE(std::memcmp(&c.info2, &c2, sizeof c2) == 0);
  EXPECT_TRUE(std::memcmp(&c.infoW, &cw, sizeof cw) == 0);
  PClassInfo none;
  EXPECT_EQ(module->factory()->getClassInfo(1, &none), kInvalidArgument);
}

TEST(Vst3Module, InitDllAndExitDllAnswerTrueAndMayComeTwice)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  ASSERT_TRUE(module->initDllProc() && module->exitDllProc());
  EXPECT_TRUE(module->initDllProc()());
  EXPECT_TRUE(module->initDllProc()());
  EXPECT_TRUE(module->exitDllProc()());
}

TEST(Vst3Module, AnUnknownClassOrInterfaceMakesNoInstance)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  BlockHold hold((HMODULE)module->handle());
  ASSERT_TRUE(hold.Patched());
  IPluginFactory* factory = module->factory();

  unsigned char otherId[16];
  std::memcpy(otherId, kClassId, 16);
  otherId[15] ^= 1;
  // A construction would open the shared block.
  bool allNull = true;
  for (int i = 0; i < 40; ++i)
  {
    void* obj = reinterpret_cast<void*>(1);
    const tresult r = factory->createInstance(reinterpret_cast<const char*>(otherId), IComponent::iid, &obj);
    allNull = allNull && r == kNoInterface && obj == nullptr;
  }
  EXPECT_TRUE(allNull);
  EXPECT_EQ(hold.Opens(), 0);

  // A real construction does.
  void* made = nullptr;
  if (factory->createInstance(reinterpret_cast<const char*>(kClassId), FUnknown::iid, &made) == kResultOk)
    static_cast<FUnknown*>(made)->release();
  EXPECT_EQ(hold.Opens(), 1);

  // The right class but an interface it does not have: null, and the object is gone.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(kClassId), IPluginFactory::iid, &obj), kNoInterface);
  EXPECT_TRUE(obj == nullptr);
  EXPECT_EQ(hold.Held(), 0);
}

namespace {

// The module's critical-section entries, watched for two threads: the first
// section each of them enters from the moment it is watched.
void* gRealEnterCriticalSection = nullptr;
std::atomic<DWORD> gWatched[2];
std::atomic<CRITICAL_SECTION*> gFirstEntered[2];

void WINAPI RecordingEnterCriticalSection(CRITICAL_SECTION* cs)
{
  const DWORD me = GetCurrentThreadId();
  for (int t = 0; t < 2; ++t)
  {
    CRITICAL_SECTION* none = nullptr;
    if (gWatched[t].load() == me) gFirstEntered[t].compare_exchange_strong(none, cs);
  }
  reinterpret_cast<void(WINAPI*)(CRITICAL_SECTION*)>(gRealEnterCriticalSection)(cs);
}

}  // namespace

TEST(Vst3Module, InstancesAskedForFromTwoThreadsAtOnceAreMadeOneAfterTheOther)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  BlockHold hold((HMODULE)module->handle());
  ASSERT_TRUE(hold.Patched());
  IPluginFactory* factory = module->factory();
  HMODULE lib = (HMODULE)module->handle();
  gRealEnterCriticalSection = PatchImport(lib, "kernel32.dll", "EnterCriticalSection",
                                          reinterpret_cast<void*>(&RecordingEnterCriticalSection));
  ASSERT_TRUE(gRealEnterCriticalSection);
  // Each thread is watched from its request on: the first section it enters
  // is the creation lock.
  auto make = [factory](int t, std::atomic<FUnknown*>* out) {
    gWatched[t] = GetCurrentThreadId();
    void* obj = nullptr;
    factory->createInstance(reinterpret_cast<const char*>(kClassId), FUnknown::iid, &obj);
    gWatched[t] = 0;
    out->store(static_cast<FUnknown*>(obj));
  };

  // A is stopped while it constructs (the shared block has just appeared,
  // the editor is still to be built); B asks meanwhile. B must wait at the
  // lock A holds, not go on into a construction of its own. The host's own
  // threads do nothing else meanwhile, as A may hold locks of the C runtime.
  int stoppedInside = 0, overtaken = 0;
  for (int round = 0; round < 20; ++round)
  {
    std::atomic<FUnknown*> a{nullptr}, b{nullptr};
    std::atomic<DWORD> aId{0};
    for (auto& f : gFirstEntered) f = nullptr;
    HANDLE bGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(bGo);
    // Both threads exist before A is stopped: making a thread needs locks A may hold.
    std::thread tb([&] {
      WaitForSingleObject(bGo, INFINITE);
      make(1, &b);
    });
    std::thread ta([&] {
      aId = GetCurrentThreadId();
      make(0, &a);
    });
    while (!aId.load()) {}
    HANDLE ha = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, aId.load());
    while (hold.Opens() == 2 * round && !a.load()) {}  // each construction opens the block once
    bool suspended = false;
    if (ha && SuspendThread(ha) != (DWORD)-1)
    {
      CONTEXT ctx;
      ctx.ContextFlags = CONTEXT_CONTROL;
      GetThreadContext(ha, &ctx);  // the suspension has taken effect
      suspended = true;
    }
    const bool inside = suspended && !a.load() && gFirstEntered[0].load();
    SetEvent(bGo);
    if (inside)
    {
      // Until B enters a first section, or finishes without one.
      while (!gFirstEntered[1].load() && !b.load()) {}
      ++stoppedInside;
      // B overtook when its first section was not A's creation lock (it got
      // into a construction of its own) or it is already done.
      if (gFirstEntered[1].load() != gFirstEntered[0].load() || b.load()) ++overtaken;
    }
    if (suspended) ResumeThread(ha);
    ta.join();
    tb.join();
    if (ha) CloseHandle(ha);
    CloseHandle(bGo);
    EXPECT_TRUE(a.load() && b.load() && a.load() != b.load());
    if (a.load()) a.load()->release();
    if (b.load()) b.load()->release();
  }
  PatchImport(lib, "kernel32.dll", "EnterCriticalSection", gRealEnterCriticalSection);
  std::printf("creation stopped inside %d times, overtaken %d times\n", stoppedInside, overtaken);
  EXPECT_TRUE(stoppedInside > 0);
  EXPECT_EQ(overtaken, 0);
  EXPECT_EQ(hold.Held(), 0);
}

// ======================================================================
// An instance

TEST(Vst3Module, AnInstanceAnswersEveryInterfaceAHostAsksForOnOneObject)
{
  auto module = LoadModule();
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->processor() && p->controller() && p->unitInfo() && p->midiMapping() && p->contextRequirements());
  EXPECT_TRUE(!p->connectionPoint());
  IPtr<IEditController2> c2 = queryInterfaceOf<IEditController2>(p->component());
  EXPECT_TRUE(c2);
  // One identity whatever face is asked.
  IPtr<FUnknown> a = queryInterfaceOf<FUnknown>(p->component());
  IPtr<FUnknown> b = queryInterfaceOf<FUnknown>(p->controller());
  IPtr<FUnknown> c = queryInterfaceOf<FUnknown>(p->processor());
  EXPECT_TRUE(a && a.get() == b.get() && b.get() == c.get());
  IPtr<IPluginBase> base = queryInterfaceOf<IPluginBase>(p->controller());
  EXPECT_TRUE(base);
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->component()->queryInterface(IConnectionPoint::iid, &obj), kNoInterface);
  EXPECT_TRUE(obj == nullptr);
  EXPECT_EQ(p->component()->queryInterface(IPlugView::iid, &obj), kNoInterface);

  // Hosts ask the factory for different faces of a new instance.
  for (const char* iid : {FUnknown::iid, IPluginBase::iid, IComponent::iid, IAudioProcessor::iid, IEditController::iid})
  {
    void* face = nullptr;
    EXPECT_EQ(module->factory()->createInstance(reinterpret_cast<const char*>(kClassId), iid, &face), kResultOk);
    if (face) static_cast<FUnknown*>(face)->release();
  }

  TUID controllerId = {};
  EXPECT_EQ(p->component()->getControllerClassId(controllerId), kNotImplemented);
  EXPECT_EQ(p->component()->initialize(static_cast<IHostApplication*>(host.app.get())), kResultFalse);
  // The wrapper hands the tempo and the playing state on: the host is asked for both.
  EXPECT_EQ(p->contextRequirements()->getProcessContextRequirements(),
           (uint32)(IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedTransportState));
  EXPECT_EQ(p->processor()->getLatencySamples(), 0u);
  EXPECT_EQ(p->processor()->getTailSamples(), 0u);
  ParamID mapped = 0;
  EXPECT_EQ(p->midiMapping()->getMidiControllerAssignment(0, 0, 7, mapped), kResultFalse);
  EXPECT_EQ(p->unitInfo()->getUnitCount(), 1);
  UnitInfo unit;
  EXPECT_EQ(p->unitInfo()->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, 0);
  EXPECT_EQ(unit.parentUnitId, -1);
}

TEST(Vst3Module, BusesOneMainInputAndOutputMonoOrStereo)
{
  auto module = LoadModule();
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->component()->getBusCount(kEvent, kInput), 0);
  EXPECT_EQ(p->component()->getBusCount(kEvent, kOutput), 0);
  for (BusDirection dir : {kInput, kOutput})
  {
    auto buses = p->buses(kAudio, dir);
    ASSERT_TRUE(buses.size() == 1);
    EXPECT_EQ(buses[0].infoResult, kResultOk);
    EXPECT_EQ(buses[0].info.channelCount, 2);
    EXPECT_EQ(buses[0].info.busType, kMain);
    EXPECT_EQ(buses[0].info.flags, (uint32)BusInfo::kDefaultActive);
    EXPECT_TRUE(toUtf8(buses[0].info.name, 128).size() > 0);
    EXPECT_EQ(buses[0].arrangement, SpeakerArr::kStereo);
    EXPECT_EQ(p->activateBus(kAudio, dir, 0, false), kResultOk);
    EXPECT_EQ(p->activateBus(kAudio, dir, 0, true), kResultOk);
    EXPECT_EQ(p->activateBus(kAudio, dir, 1, true), kInvalidArgument);
  }
  // A refused proposal ends in the supported arrangement nearest to its main
  // output (its input when it has no output, stereo when it has neither),
  // whichever arrangement was in force before.
  struct
  {
    std::vector<SpeakerArrangement> ins, outs;
    tresult result;
    SpeakerArrangement after;
  } cases[] = {
      {{SpeakerArr::kMono}, {SpeakerArr::kMono}, kResultTrue, SpeakerArr::kMono},
      {{SpeakerArr::kStereo}, {SpeakerArr::kMono}, kResultFalse, SpeakerArr::kMono},
      {{SpeakerArr::kStereo}, {SpeakerArr::kStereo}, kResultTrue, SpeakerArr::kStereo},
      {{SpeakerArr::kMono}, {SpeakerArr::kStereo}, kResultFalse, SpeakerArr::kStereo},
      {{SpeakerArr::k51}, {SpeakerArr::k51}, kResultFalse, SpeakerArr::kStereo},
      {{SpeakerArr::kEmpty}, {SpeakerArr::kEmpty}, kResultFalse, SpeakerArr::kMono},
      {{SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}, kResultFalse, SpeakerArr::kStereo},
      {{SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kMono}, kResultFalse, SpeakerArr::kMono},
      {{SpeakerArr::kMono}, {}, kResultFalse, SpeakerArr::kMono},
      {{}, {}, kResultFalse, SpeakerArr::kStereo},
  };
  for (auto& c : cases)
    for (SpeakerArrangement before : {SpeakerArr::kMono, SpeakerArr::kStereo})
    {
      ASSERT_TRUE(p->setBusArrangements({before}, {before}) == kResultTrue);
      EXPECT_EQ(p->setBusArrangements(c.ins, c.outs), c.result);
      for (BusDirection dir : {kInput, kOutput})
      {
        auto buses = p->buses(kAudio, dir);
        EXPECT_EQ(buses[0].arrangement, c.after) << "proposal " << c.ins.size() << " in, " << c.outs.size()
                                                  << " out, from " << std::hex << before;
        EXPECT_EQ(buses[0].info.channelCount, SpeakerArr::getChannelCount(c.after));
      }
    }
  SpeakerArrangement arr = 0;
  EXPECT_EQ(p->processor()->setBusArrangements(&arr, -1, &arr, 1), kInvalidArgument);
  EXPECT_EQ(p->processor()->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
  EXPECT_EQ(p->processor()->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(p->processor()->canProcessSampleSize(kSample64), kResultTrue);
  EXPECT_EQ(p->processor()->canProcessSampleSize(7), kResultFalse);
}

TEST(Vst3Module, ParametersEnableTransmissionAndTheWrappersBypass)
{
  auto module = LoadModule();
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  IEditController* ec = p->controller();
  ASSERT_TRUE(ec->getParameterCount() == 2);
  ParameterInfo info;
  EXPECT_EQ(ec->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(info.id, kEnableId);
  EXPECT_EQ(toUtf8(info.title, 128), std::string("Enable transmission"));
  EXPECT_EQ(info.stepCount, 1);
  EXPECT_EQ(info.defaultNormalizedValue, 0.0);
  EXPECT_EQ(info.flags, (int32)ParameterInfo::kCanAutomate);
  EXPECT_EQ(ec->getParameterInfo(1, info), kResultOk);
  EXPECT_EQ(info.id, kBypassId);
  EXPECT_EQ(toUtf8(info.title, 128), std::string("Bypass"));
  EXPECT_EQ(info.stepCount, 1);
  EXPECT_EQ(info.flags, (int32)(ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass));
  EXPECT_EQ(ec->getParameterInfo(2, info), kResultFalse);

  struct
  {
    ParamID id;
    double value;
    const char* text;
  } texts[] = {{kEnableId, 0.0, "off"}, {kEnableId, 1.0, "on"}, {kBypassId, 0.0, "off"}, {kBypassId, 1.0, "on"}};
  for (auto& t : texts)
  {
    String128 s = {};
    EXPECT_EQ(ec->getParamStringByValue(t.id, t.value, s), kResultOk);
    EXPECT_EQ(toUtf8(s, 128), std::string(t.text));
    double back = -1.0;
    EXPECT_EQ(ec->getParamValueByString(t.id, s, back), kResultOk);
    EXPECT_EQ(back, t.value);
  }
  String128 s = {};
  EXPECT_EQ(ec->getParamStringByValue(12345, 0.0, s), kResultFalse);
  EXPECT_EQ(ec->normalizedParamToPlain(kEnableId, 1.0), 1.0);
  EXPECT_EQ(ec->plainParamToNormalized(kEnableId, 0.0), 0.0);

  // The host's own values: they stick and are not echoed back to it.
  EXPECT_EQ(ec->getParamNormalized(kEnableId), 0.0);
  EXPECT_EQ(ec->setParamNormalized(kEnableId, 1.0), kResultOk);
  EXPECT_EQ(ec->getParamNormalized(kEnableId), 1.0);
  EXPECT_EQ(ec->setParamNormalized(kBypassId, 1.0), kResultOk);
  EXPECT_EQ(ec->getParamNormalized(kBypassId), 1.0);
  EXPECT_TRUE(host.handler->calls().empty());
}

TEST(Vst3Module, AMinus23DBFSToneIsPublishedBypassStopsPublicationTheFlagFollowsTheParameter)
{
  auto module = LoadModule();
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  for (int32 size : {kSample64, kSample32})
  {
    const double rate = 48000.0;
    const int32 maxBlock = 4096;
    ASSERT_TRUE(p->setupProcessing(size, rate, maxBlock) == kResultOk);
    ASSERT_TRUE(p->setActive(true) == kResultOk);
    ASSERT_TRUE(p->setProcessing(true) == kResultOk);
    ProcessBuffers b(size, {2}, {2}, 8192);
    Tone tone{rate, kMinus23};
    tone.position = size == kSample64 ? 1000000 : 3000000;
    ParameterChanges changes;
    bool ok = true;
    // Processing runs on a thread of its own, as in a host.
    std::thread audio([&] { ok = Play(*p, b, tone, 2, 0.5, maxBlock, &Change(changes, kEnableId, 1.0)); });
    audio.join();
    EXPECT_TRUE(ok);
    ProductBlock block;
    ASSERT_TRUE(block.Get());
    // A block publishes the position of its context.
    double loudness = 0.0;
    const int slot = FeedAndFindSlot(block.Get(), [&] { return PlayBlock(*p, b, tone, 2, 512); }, &loudness);
    ASSERT_TRUE(slot >= 0);
    EXPECT_TRUE(std::fabs(LevelDb(loudness) - (-23.0)) < 0.2);
    EXPECT_EQ(block.Get()->enableFlags[slot], 1);

    // Switched off through the parameter changes of a block of no audio.
    EXPECT_EQ(p->process(nullptr, 0, &Change(changes, kEnableId, 0.0)), kResultOk);
    EXPECT_EQ(block.Get()->enableFlags[slot], 0);
    EXPECT_EQ(p->process(nullptr, 0, &Change(changes, kEnableId, 1.0)), kResultOk);
    EXPECT_EQ(block.Get()->enableFlags[slot], 1);

    // Bypassed: audio still passes, nothing is published.
    tone.amp = 0.5;
    tone.phase = 0;
    const int64 bypassFrom = tone.position;
    EXPECT_TRUE(Play(*p, b, tone, 2, 0.1, maxBlock, &Change(changes, kBypassId, 1.0)));
    EXPECT_EQ(p->controller()->getParamNormalized(kBypassId), 1.0);
    // The bypass survives suspend and resume.
    EXPECT_EQ(p->setProcessing(false), kResultOk);
    EXPECT_EQ(p->setActive(false), kResultOk);
    EXPECT_EQ(p->setActive(true), kResultOk);
    EXPECT_EQ(p->setProcessing(true), kResultOk);
    tone.phase = 0;
    EXPECT_TRUE(Play(*p, b, tone, 2, 0.05, maxBlock));
    for (int i = 0; i < kLoudnessSlotCount; ++i)
    {
      const double at = block.Get()->slots[i].samplePosition;
      EXPECT_TRUE(!(at >= (double)bypassFrom && at < (double)tone.position));
    }
    // Released: publication resumes.
    tone.phase = 0;
    EXPECT_TRUE(Play(*p, b, tone, 2, 0.05, maxBlock, &Change(changes, kBypassId, 0.0)));
    EXPECT_TRUE(FeedAndFindSlot(block.Get(), [&] { return PlayBlock(*p, b, tone, 2, 512); }) >= 0);

    p->setProcessing(false);
    p->setActive(false);
  }
}

TEST(Vst3Module, ProcessingAllocatesNothing)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  ModuleAllocationCounter allocations((HMODULE)module->handle());
  ASSERT_TRUE(allocations.Patched());
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  // The count sees the module's allocations: setting up makes the buffers.
  allocations.Begin();
  ASSERT_TRUE(p->setupProcessing(kSample64, 44100.0, 4096) == kResultOk);
  allocations.End();
  EXPECT_TRUE(allocations.Count() > 0);
  for (int32 size : {kSample64, kSample32})
  {
    ASSERT_TRUE(p->setupProcessing(size, 44100.0, 8192) == kResultOk);
    ASSERT_TRUE(p->setActive(true) == kResultOk);
    ASSERT_TRUE(p->setProcessing(true) == kResultOk);
    ProcessBuffers b(size, {2}, {2}, 8192);
    ParameterChanges changes;
    Tone warm{44100.0, 0.5};
    EXPECT_TRUE(Play(*p, b, warm, 2, 0.5, 8192, &Change(changes, kEnableId, 1.0)));
    allocations.Reset();
    allocations.Begin();
    // Loud, quiet, silent; changes of both parameters; blocks without audio.
    for (double amp : {0.9, 0.001, 0.0, 0.3})
    {
      Tone tone{44100.0, amp};
      Play(*p, b, tone, 2, 0.45, 8192, &Change(changes, kEnableId, amp > 0.1 ? 1.0 : 0.0));
      p->process(nullptr, 0, &Change(changes, kBypassId, amp == 0.0 ? 1.0 : 0.0));
    }
    allocations.End();
    EXPECT_EQ(allocations.Count(), 0);
    p->setProcessing(false);
    p->setActive(false);
  }
}

TEST(Vst3Module, MonoOddRatesLongAndEmptyBlocksSilenceFlags)
{
  auto module = LoadModule();
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  ParameterChanges changes;

  // A block without audio that only carries a change, before any setup.
  EXPECT_EQ(p->process(nullptr, 0, &Change(changes, kEnableId, 1.0)), kResultOk);
  EXPECT_EQ(p->controller()->getParamNormalized(kEnableId), 1.0);
  ProductBlock block;
  ASSERT_TRUE(block.Get());

  // Mono: the second channel the plug-in meters is silence of its own.
  ASSERT_TRUE(p->setBusArrangements({SpeakerArr::kMono}, {SpeakerArr::kMono}) == kResultTrue);
  for (double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 1234.5678})
  {
    const int32 maxBlock = 2048;
    EXPECT_EQ(p->setupProcessing(kSample64, rate, maxBlock), kResultOk);
    EXPECT_EQ(p->setActive(true), kResultOk);
    EXPECT_EQ(p->setProcessing(true), kResultOk);
    ProcessBuffers b(kSample64, {1}, {1}, maxBlock);
    Tone tone{rate, kMinus23};
    tone.position = (int64)(rate * 10);
    EXPECT_TRUE(Play(*p, b, tone, 1, 0.45, maxBlock));
    if (rate >= 22050.0)
    {
      double loudness = 0.0;
      ASSERT_TRUE(FeedAndFindSlot(block.Get(), [&] { return PlayBlock(*p, b, tone, 1, 512); }, &loudness) >= 0);
      // One channel of a stereo pair: 3 dB below the stereo reading.
      EXPECT_TRUE(std::fabs(LevelDb(loudness) - (-23.0 - 3.0103)) < 0.25);
    }
    EXPECT_EQ(p->setProcessing(false), kResultOk);
    EXPECT_EQ(p->setActive(false), kResultOk);
  }
  ASSERT_TRUE(p->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) == kResultTrue);

  // Stereo at 48 kHz with blocks of 256 at most.
  ASSERT_TRUE(p->setupProcessing(kSample32, 48000.0, 256) == kResultOk);
  ASSERT_TRUE(p->setActive(true) == kResultOk);
  ProcessBuffers b(kSample32, {2}, {2}, 1024);

  // A block longer than announced still passes whole.
  Tone tone{48000.0, 0.25};
  tone.fill(b, 2, 1000);
  b.fillOutputs(99.0);
  ProcessContext ctx = Context(48000.0, 5000);
  EXPECT_EQ(p->process(&b, 1000, nullptr, nullptr, &ctx), kResultOk);
  EXPECT_TRUE(OutputsEqualInputs(b, 2, 1000));

  // Each output channel copies its input, so it carries its input's silence
  // flag, processed or bypassed; stale output flags do not survive.
  ProcessData data;
  std::memset(&data, 0, sizeof data);
  ParameterChanges bypass;
  for (bool bypassed : {false, true})
  {
    ASSERT_TRUE(p->process(nullptr, 0, &Change(bypass, kBypassId, bypassed ? 1.0 : 0.0)) == kResultOk);
    for (uint64 inFlags : {0ull, 1ull, 2ull, 3ull})
    {
      b.attach(data, 128);
      for (int c = 0; c < 2; ++c)
        for (int32 i = 0; i < 128; ++i) b.setIn(0, c, i, (inFlags >> c) & 1 ? 0.0 : 0.25);
      data.inputs[0].silenceFlags = inFlags;
      data.outputs[0].silenceFlags = 3 & ~inFlags;
      EXPECT_EQ(p->processor()->process(data), kResultOk);
      EXPECT_EQ(data.outputs[0].silenceFlags, inFlags) << "bypassed " << bypassed;
      EXPECT_TRUE(OutputsEqualInputs(b, 2, 128));
    }
  }
  ASSERT_TRUE(p->process(nullptr, 0, &Change(bypass, kBypassId, 0.0)) == kResultOk);
  // A third channel a host passes gets silence from the plug-in, and says so.
  {
    ProcessBuffers wide(kSample32, {3}, {3}, 128);
    wide.attach(data, 128);
    for (int c = 0; c < 3; ++c)
      for (int32 i = 0; i < 128; ++i) wide.setIn(0, c, i, 0.25);
    EXPECT_EQ(p->processor()->process(data), kResultOk);
    EXPECT_EQ(data.outputs[0].silenceFlags, 4ull);
    EXPECT_EQ(wide.outSample(0, 2, 5), 0.0);
  }

  // No buses at all but samples: nothing to read or write, still fine.
  std::memset(&data, 0, sizeof data);
  data.symbolicSampleSize = kSample32;
  data.numSamples = 64;
  EXPECT_EQ(p->processor()->process(data), kResultOk);
  // Inputs switched off by the host: the outputs carry silence, and say so.
  b.attach(data, 64);
  data.numInputs = 0;
  b.fillOutputs(99.0);
  EXPECT_EQ(p->processor()->process(data), kResultOk);
  EXPECT_EQ(b.outSample(0, 0, 10), 0.0);
  EXPECT_EQ(b.outSample(0, 1, 63), 0.0);
  EXPECT_EQ(data.outputs[0].silenceFlags, 3ull);
  p->setActive(false);

  // A setup nobody can process with.
  EXPECT_EQ(p->setupProcessing(kSample64, 48000.0, 0), kInvalidArgument);
  EXPECT_EQ(p->setupProcessing(kSample64, 0.0, 512), kInvalidArgument);
  EXPECT_EQ(p->setupProcessing(5, 48000.0, 512), kResultFalse);
}

TEST(Vst3Module, ThePositionComesFromTheProcessContextTheLastOneWhenABlockHasNone)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  BlockHold hold((HMODULE)module->handle());
  ASSERT_TRUE(hold.Patched());
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->setupProcessing(kSample64, 48000.0, 512) == kResultOk);
  ASSERT_TRUE(p->setActive(true) == kResultOk);
  ProductBlock block;
  ASSERT_TRUE(block.Get());
  ProcessBuffers b(kSample64, {2}, {2}, 512);
  Tone tone{48000.0, 0.1};
  tone.fill(b, 2, 512);
  // Before any context: -1 where the claim left 0.
  EXPECT_EQ(p->process(&b, 512), kResultOk);
  LoudnessBlock first;
  std::memcpy(&first, block.Get(), sizeof first);
  ProcessContext ctx = Context(48000.0, 123456);
  const int slot = FeedAndFindSlot(block.Get(), [&] {
    p->process(&b, 512, nullptr, nullptr, &ctx);
    return 123456.0;
  });
  ASSERT_TRUE(slot >= 0);
  EXPECT_EQ(first.slots[slot].samplePosition, -1.0);
  EXPECT_EQ(FeedAndFindSlot(block.Get(), [&] {
    p->process(&b, 256);
    return 123456.0;
  }), slot);

  // Released: the slot reads free again and the module holds the block no more.
  p.reset();
  const LoudnessSlot freed = block.Get()->slots[slot];
  EXPECT_EQ(freed.samplePosition, -1.0);
  EXPECT_EQ(freed.linearLoudness, -1.0);
  EXPECT_EQ(hold.Held(), 0);
}

// ======================================================================
// State

namespace {

// A stream that takes no bytes.
class RefusingStream : public IBStream, public FObject
{
public:
  VST3_REFCOUNT_METHODS
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (queryFace<IBStream>(this, iid, obj) || queryFaceVia<FUnknown, IBStream>(this, iid, obj)) return kResultOk;
    return noInterface(obj);
  }
  tresult PLUGIN_API read(void*, int32, int32* n) override
  {
    if (n) *n = 0;
    return kResultFalse;
  }
  tresult PLUGIN_API write(void*, int32, int32* n) override
  {
    if (n) *n = 0;
    return kResultFalse;
  }
  tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
  tresult PLUGIN_API tell(int64* pos) override
  {
    if (pos) *pos = 0;
    return kResultOk;
  }
};

}  // namespace

TEST(Vst3Module, TheStateIsTheChunkAndTheBypassFlagOnBothFaces)
{
  auto module = LoadModule();
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  ParameterChanges changes;
  ASSERT_TRUE(p->process(nullptr, 0, &Change(changes, kEnableId, 1.0)) == kResultOk);
  auto stream = IPtr<MemoryStream>::adopt(new MemoryStream());
  EXPECT_EQ(p->getState(*stream.get()), kResultOk);
  EXPECT_TRUE(stream->bytes() == kStateOn);
  auto controllerStream = IPtr<MemoryStream>::adopt(new MemoryStream());
  EXPECT_EQ(p->getControllerState(*controllerStream.get()), kResultOk);
  EXPECT_TRUE(controllerStream->bytes() == kStateOn);

  ASSERT_TRUE(p->process(nullptr, 0, &Change(changes, kBypassId, 1.0)) == kResultOk);
  stream->setBytes({});
  EXPECT_EQ(p->getState(*stream.get()), kResultOk);
  std::vector<uint8_t> bypassed = kStateOn;
  bypassed[12] = 1;
  EXPECT_TRUE(stream->bytes() == bypassed);

  auto refusing = IPtr<RefusingStream>::adopt(new RefusingStream());
  EXPECT_EQ(p->component()->getState(refusing.get()), kResultFalse);
  EXPECT_EQ(p->component()->getState(nullptr), kInvalidArgument);
}

TEST(Vst3Module, RestoringTheStateWholeWithTheFlagSetCutShortAfterOtherData)
{
  auto module = LoadModule();
  std::vector<uint8_t> off(kStateOn);
  off[10] = off[11] = 0;
  std::vector<uint8_t> onBypassed(kStateOn);
  onBypassed[12] = 1;
  std::vector<uint8_t> chunkOnly(kStateOn.begin(), kStateOn.begin() + 12);
  std::vector<uint8_t> afterOther = Bytes({9, 9, 9});
  afterOther.insert(afterOther.end(), onBypassed.begin(), onBypassed.end());
  // The flag cut to its first 1, 2 or 3 bytes (01, 01 00, 01 00 00).
  std::vector<uint8_t> flagCut[3];
  for (int n = 1; n <= 3; ++n)
  {
    flagCut[n - 1] = chunkOnly;
    flagCut[n - 1].push_back(1);
    flagCut[n - 1].resize(12 + (size_t)n, 0);
  }
  std::vector<uint8_t> nan(kStateOn);
  const double nanValue = std::nan("");
  std::memcpy(nan.data() + 4, &nanValue, sizeof nanValue);
  using SR = MemoryStream::ShortRead;
  // A refused state (kResultFalse) leaves both values as they were before.
  struct
  {
    const char* name;
    std::vector<uint8_t> bytes;
    SR mode;
    int64 start;
    double enableBefore;  // the bypass is set before every case
    tresult result;
    double enable;
    double bypass;
    bool seekFails = false;
  } cases[] = {
      {"whole", kStateOn, SR::kSucceed, 0, 0.0, kResultOk, 1.0, 0.0},
      {"whole, off", off, SR::kFailWhenEmpty, 0, 1.0, kResultOk, 0.0, 0.0},
      {"flag set", onBypassed, SR::kSucceed, 0, 0.0, kResultOk, 1.0, 1.0},
      {"chunk only, end reads fail", chunkOnly, SR::kFailWhenEmpty, 0, 0.0, kResultFalse, 0.0, 1.0},
      {"chunk only, end reads deliver nothing", chunkOnly, SR::kSucceed, 0, 0.0, kResultOk, 1.0, 0.0},
      {"cut inside the value", std::vector<uint8_t>(kStateOn.begin(), kStateOn.begin() + 9), SR::kSucceed, 0, 1.0,
       kResultFalse, 1.0, 1.0},
      {"cut inside the count", std::vector<uint8_t>(kStateOn.begin(), kStateOn.begin() + 3), SR::kSucceed, 0, 1.0,
       kResultFalse, 1.0, 1.0},
      {"behind other data", afterOther, SR::kFailWhenEmpty, 3, 0.0, kResultOk, 1.0, 1.0},
      {"short reads reported as failures", kStateOn, SR::kFailWhenShort, 0, 0.0, kResultFalse, 0.0, 1.0},
      {"flag cut to 1 byte", flagCut[0], SR::kSucceed, 0, 0.0, kResultFalse, 0.0, 1.0},
      {"flag cut to 2 bytes", flagCut[1], SR::kSucceed, 0, 0.0, kResultFalse, 0.0, 1.0},
      {"flag cut to 3 bytes", flagCut[2], SR::kFailWhenEmpty, 0, 0.0, kResultFalse, 0.0, 1.0},
      {"a stream that cannot seek back to the flag", kStateOn, SR::kSucceed, 0, 0.0, kResultFalse, 0.0, 1.0, true},
      // A NaN is no value to hand back to the host: the parameter's minimum.
      {"a NaN value", nan, SR::kSucceed, 0, 1.0, kResultOk, 0.0, 0.0},
  };
  for (auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Host host;
    auto p = NewInstance(*module, host);
    ASSERT_TRUE(p);
    ParameterChanges changes;
    p->process(nullptr, 0, &Change(changes, kBypassId, 1.0));
    // Each face reads the same way.
    for (int face = 0; face < 3; ++face)
    {
      p->controller()->setParamNormalized(kEnableId, c.enableBefore);
      p->controller()->setParamNormalized(kBypassId, 1.0);
      auto s = IPtr<MemoryStream>::adopt(new MemoryStream(c.bytes, c.mode));
      s->seek(c.start, IBStream::kIBSeekSet, nullptr);
      s->setSeekFails(c.seekFails);
      const tresult r = face == 0 ? p->setState(*s.get()) : face == 1 ? p->setComponentState(*s.get()) : p->setControllerState(*s.get());
      EXPECT_EQ(r, c.result) << "case: " << c.name << ", face " << face;
      EXPECT_EQ(p->controller()->getParamNormalized(kEnableId), c.enable);
      EXPECT_EQ(p->controller()->getParamNormalized(kBypassId), c.bypass);
    }
  }
}

namespace {

// A stream of zeros, `length` bytes long or (length < 0) never ending; it
// remembers how far it was read.
class ZeroStream : public IBStream, public FObject
{
public:
  explicit ZeroStream(int64 length) : mLength(length) {}
  VST3_REFCOUNT_METHODS
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (queryFace<IBStream>(this, iid, obj) || queryFaceVia<FUnknown, IBStream>(this, iid, obj)) return kResultOk;
    return noInterface(obj);
  }
  tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override
  {
    int64 count = n < 0 ? 0 : n;
    if (mLength >= 0 && count > mLength - mPosition) count = mLength - mPosition > 0 ? mLength - mPosition : 0;
    std::memset(buffer, 0, (size_t)count);
    mPosition += count;
    if (mPosition > mFurthest) mFurthest = mPosition;
    if (got) *got = (int32)count;
    return kResultOk;
  }
  tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
  {
    if (mode != kIBSeekSet || pos < 0) return kResultFalse;
    mPosition = pos;
    if (result) *result = pos;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* pos) override
  {
    if (pos) *pos = mPosition;
    return kResultOk;
  }
  int64 furthest() const { return mFurthest; }

private:
  int64 mLength;
  int64 mPosition = 0;
  int64 mFurthest = 0;
};

}  // namespace

TEST(Vst3Module, ALongOrEndlessStateStreamIsGatheredWithFewAllocationsAndReadNoFurtherThanTheCap)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  ModuleAllocationCounter allocations((HMODULE)module->handle());
  ASSERT_TRUE(allocations.Patched());
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  const int64 kCap = 1 << 24;
  for (int64 length : {(int64)1 << 20, (int64)-1})
  {
    auto stream = IPtr<ZeroStream>::adopt(new ZeroStream(length));
    allocations.Reset();
    allocations.Begin();
    // Zeros read as a count of no values and a clear bypass flag.
    EXPECT_EQ(p->component()->setState(stream.get()), kResultOk);
    allocations.End();
    std::printf("state stream of %lld bytes: %d allocations, read to %lld\n", (long long)length, allocations.Count(),
                (long long)stream->furthest());
    // Growing in steps of a fixed size would take hundreds of allocations.
    EXPECT_TRUE(allocations.Count() < 40);
    EXPECT_TRUE(stream->furthest() <= (length < 0 ? kCap + 128 : length));
  }
}

TEST(Vst3Module, TheStateRestoresTheEnableFlagInTheSharedBlockAHostThatReportsShortReadsAsFailures)
{
  auto module = LoadModule();
  using SR = MemoryStream::ShortRead;
  for (const char16_t* name : {u"WaveLab 11", u"Cubase"})
  {
    Host host;
    host.app = IPtr<HostApplication>::adopt(new HostApplication(name));
    auto p = NewInstance(*module, host);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->setupProcessing(kSample64, 48000.0, 512) == kResultOk);
    ASSERT_TRUE(p->setActive(true) == kResultOk);
    ProcessBuffers b(kSample64, {2}, {2}, 512);
    ProcessContext ctx = Context(48000.0, 424242);
    ProductBlock block;
    const int slot = FeedAndFindSlot(block.Get(), [&] {
      p->process(&b, 512, nullptr, nullptr, &ctx);
      return 424242.0;
    });
    ASSERT_TRUE(slot >= 0);
    // Off to begin with.
    ParameterChanges changes;
    ASSERT_TRUE(p->process(nullptr, 0, &Change(changes, kEnableId, 0.0)) == kResultOk);
    EXPECT_EQ(block.Get()->enableFlags[slot], 0);
    auto s = IPtr<MemoryStream>::adopt(new MemoryStream(kStateOn, SR::kFailWhenShort));
    const bool wavelab = name[0] == u'W';
    // Such a host's short reads are taken as data; others' are not.
    EXPECT_EQ(p->setState(*s.get()), wavelab ? kResultOk : kResultFalse);
    EXPECT_EQ(block.Get()->enableFlags[slot], wavelab ? 1 : 0);
    p->setActive(false);
  }
}

namespace {

// How long a handshake waits before it counts as a deadlock. Only a hung
// module makes a wait run out; a sound one answers at once.
const DWORD kDeadlockGuardMs = 20000;

// A memory stream whose first read or write stops until the test lets it go
// on: the plug-in is then inside a state call, at the host's stream.
class HeldStream : public MemoryStream
{
public:
  explicit HeldStream(std::vector<uint8_t> bytes)
    : MemoryStream(std::move(bytes)), inside(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      go(CreateEventA(nullptr, TRUE, FALSE, nullptr))
  {
  }
  ~HeldStream() override
  {
    CloseHandle(inside);
    CloseHandle(go);
  }
  tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override
  {
    Hold();
    return MemoryStream::read(buffer, n, got);
  }
  tresult PLUGIN_API write(void* buffer, int32 n, int32* written) override
  {
    Hold();
    return MemoryStream::write(buffer, n, written);
  }
  const HANDLE inside, go;

private:
  void Hold()
  {
    if (held.exchange(true)) return;
    SetEvent(inside);
    WaitForSingleObject(go, INFINITE);
  }
  std::atomic<bool> held{false};
};

// Runs one block of process on a thread of its own, as the host's audio
// thread; Finished tells whether it came back before the deadlock guard.
class AudioBlock
{
public:
  AudioBlock(PluginInstance& p, ProcessBuffers* b, int32 n) : mDone(CreateEventA(nullptr, TRUE, FALSE, nullptr))
  {
    mThread = std::thread([this, &p, b, n] {
      p.process(b, n);
      SetEvent(mDone);
    });
  }
  ~AudioBlock()
  {
    mThread.join();
    CloseHandle(mDone);
  }
  bool Finished() { return WaitForSingleObject(mDone, kDeadlockGuardMs) == WAIT_OBJECT_0; }

private:
  HANDLE mDone;
  std::thread mThread;
};

}  // namespace

// The audio thread never waits for the host's stream: while a state call of
// either face reads or writes the stream, a block is processed.
TEST(Vst3Module, ABlockIsProcessedWhileAStateCallWaitsForTheHostsStream)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->setupProcessing(kSample64, 48000.0, 512), kResultOk);
  ASSERT_EQ(p->setActive(true), kResultOk);
  ASSERT_EQ(p->setProcessing(true), kResultOk);
  ProcessBuffers b(kSample64, {2}, {2}, 512);
  const char* faces[] = {"setState", "setComponentState", "setControllerState", "getState", "getControllerState"};
  for (int face = 0; face < 5; ++face)
  {
    SCOPED_TRACE(faces[face]);
    auto s = IPtr<HeldStream>::adopt(new HeldStream(face < 3 ? kStateOn : std::vector<uint8_t>()));
    tresult r = kNotInitialized;
    std::thread call([&] {
      r = face == 0 ? p->setState(*s.get())
        : face == 1 ? p->setComponentState(*s.get())
        : face == 2 ? p->setControllerState(*s.get())
        : face == 3 ? p->getState(*s.get())
                    : p->getControllerState(*s.get());
    });
    EXPECT_EQ(WaitForSingleObject(s->inside, kDeadlockGuardMs), WAIT_OBJECT_0);
    {
      AudioBlock block(*p, &b, 512);
      EXPECT_TRUE(block.Finished());
      SetEvent(s->go);
    }
    call.join();
    EXPECT_EQ(r, kResultOk);
    if (face >= 3) EXPECT_TRUE(s->bytes() == kStateOn);
    EXPECT_EQ(p->controller()->getParamNormalized(kEnableId), 1.0);
  }
}

// ======================================================================
// Life cycle and the editor

TEST(Vst3Module, TerminateAndInitializeAgainOnTheSameInstanceThenRelease)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  BlockHold hold((HMODULE)module->handle());
  ASSERT_TRUE(hold.Patched());
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  for (int round = 0; round < 4; ++round)
  {
    EXPECT_EQ(p->setupProcessing(round % 2 ? kSample32 : kSample64, 44100.0 + round * 1000, 256 << round), kResultOk);
    EXPECT_EQ(p->setActive(true), kResultOk);
    EXPECT_EQ(p->setProcessing(true), kResultOk);
    ProcessBuffers b(round % 2 ? kSample32 : kSample64, {2}, {2}, 256);
    Tone tone{44100.0, 0.3};
    EXPECT_TRUE(Play(*p, b, tone, 2, 0.02, 256));
    EXPECT_EQ(p->setProcessing(false), kResultOk);
    EXPECT_EQ(p->setActive(false), kResultOk);
    EXPECT_EQ(p->terminate(), kResultOk);
    EXPECT_EQ(p->initialize(static_cast<IHostApplication*>(host.app.get())), kResultOk);
    p->setComponentHandler(host.handler.get());
  }
  // The instance holds a reference to the host objects only while initialized.
  p.reset();
  EXPECT_EQ(host.app->refCount(), 1u);
  EXPECT_EQ(host.handler->refCount(), 1u);
  EXPECT_EQ(hold.Held(), 0);
}

namespace {

// Opens the editor of a new instance of the factory's class in a window of
// the host, and returns what the editor hands to Windows to show (empty when
// no view could be attached). Also clicks the switch and checks the host
// hears of it.
std::vector<uint32_t> ShowEditor(IPluginFactory* factory, HMODULE module)
{
  Host host;
  std::string error;
  auto p = PluginInstance::create(factory, reinterpret_cast<const char*>(kClassId), &error);
  if (!p || p->initialize(static_cast<IHostApplication*>(host.app.get())) != kResultOk) return {};
  p->setComponentHandler(host.handler.get());
  EXPECT_TRUE(!IPtr<IPlugView>::adopt(p->controller()->createView("other")));
  IPtr<IPlugView> view = p->createView();
  EXPECT_TRUE(view);
  if (!view) return {};
  EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported("NSView"), kResultFalse);
  auto frame = IPtr<PlugFrame>::adopt(new PlugFrame());
  EXPECT_EQ(view->setFrame(frame.get()), kResultOk);
  ViewRect r = {};
  EXPECT_EQ(view->getSize(&r), kResultOk);
  EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 256 && r.bottom == 256);
  EXPECT_EQ(view->canResize(), kResultFalse);

  HWND parent = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  EXPECT_TRUE(parent);
  if (!parent) return {};
  EXPECT_EQ(view->attached(parent, "HWND"), kResultOk);
  HWND editor = GetWindow(parent, GW_CHILD);
  std::vector<uint32_t> shown;
  EXPECT_TRUE(editor);
  if (editor)
  {
    RECT rc;
    GetClientRect(editor, &rc);
    EXPECT_TRUE(rc.right == 256 && rc.bottom == 256);
    EXPECT_EQ(view->onSize(&r), kResultOk);

    EXPECT_TRUE(PatchImport(module, "gdi32.dll", "SetDIBitsToDevice", reinterpret_cast<void*>(&RecordSetDIBitsToDevice)) !=
          nullptr);
    gShownPixels.clear();
    SendMessageA(editor, WM_PAINT, 0, 0);
    if (gShownWidth == 256 && gShownHeight == 256) shown = gShownPixels;

    // A click on the switch is told to the host as one gesture.
    SendMessageA(editor, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 150));
    auto calls = host.handler->calls();
    EXPECT_EQ(calls.size(), (size_t)3);
    if (calls.size() == 3)
    {
      EXPECT_TRUE(calls[0].kind == ComponentHandler::Call::kBegin && calls[0].id == kEnableId);
      EXPECT_TRUE(calls[1].kind == ComponentHandler::Call::kPerform && calls[1].id == kEnableId && calls[1].value == 1.0);
      EXPECT_TRUE(calls[2].kind == ComponentHandler::Call::kEnd && calls[2].id == kEnableId);
    }
    EXPECT_EQ(p->controller()->getParamNormalized(kEnableId), 1.0);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(GetWindow(parent, GW_CHILD) == nullptr);
  }
  DestroyWindow(parent);
  return shown;
}

// The editor shows the background bitmap where no control lies.
void CheckShowsBackground(const std::vector<uint32_t>& shown)
{
  ASSERT_EQ(shown.size(), 256u * 256u);
  std::unique_ptr<RasterImage> bkg(DecodePngFile(VADRIK_SOURCE_DIR "/resources/img/bkg.png"));
  ASSERT_TRUE(bkg && bkg->width == 256 && bkg->height == 256);
  int same = 0, total = 0;
  for (int y = 0; y < 130; y += 7)
    for (int x = 0; x < 256; x += 5, ++total)
      if ((shown[(size_t)y * 256 + x] & 0xFFFFFF) == (bkg->pixels[(size_t)y * 256 + x] & 0xFFFFFF)) ++same;
  EXPECT_EQ(same, total);
}

}  // namespace

TEST(Vst3Module, TheEditorAViewOf256X256InAWindowOfTheHostDrawnFromTheModulesBitmaps)
{
  {
    auto module = LoadModule();
    ASSERT_TRUE(module);
    BlockHold hold((HMODULE)module->handle());
    ASSERT_TRUE(hold.Patched());
    CheckShowsBackground(ShowEditor(module->factory(), (HMODULE)module->handle()));
    // InitDll again and ExitDll change nothing.
    module->initDllProc()();
    module->exitDllProc()();
    CheckShowsBackground(ShowEditor(module->factory(), (HMODULE)module->handle()));
    EXPECT_EQ(hold.Held(), 0);
  }

  // A host that never calls InitDll.
  HMODULE lib = LoadLibraryW(gModulePath.c_str());
  ASSERT_TRUE(lib);
  auto getFactory = reinterpret_cast<Module::GetFactoryProc>(reinterpret_cast<void*>(GetProcAddress(lib, "GetPluginFactory")));
  IPluginFactory* factory = getFactory ? getFactory() : nullptr;
  EXPECT_TRUE(factory);
  if (factory)
  {
    BlockHold hold(lib);
    EXPECT_TRUE(hold.Patched());
    CheckShowsBackground(ShowEditor(factory, lib));
    factory->release();
    EXPECT_EQ(hold.Held(), 0);
  }
  FreeLibrary(lib);
}

TEST(Vst3Module, OneEditorOneFrameASecondViewIsRefusedWhileTheFirstShowsTheEditor)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  HWND frames[2];
  for (HWND& f : frames)
  {
    f = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, GetModuleHandleA(nullptr),
                        nullptr);
    ASSERT_TRUE(f);
  }
  {
    // Made before either is attached: the second cannot take the editor from the first.
    IPtr<IPlugView> first = p->createView();
    IPtr<IPlugView> early = p->createView();
    ASSERT_TRUE(first && early);
    EXPECT_EQ(first->attached(frames[0], "HWND"), kResultOk);
    EXPECT_EQ(early->attached(frames[1], "HWND"), kResultFalse);
    // Asked for while the first is attached: none.
    EXPECT_TRUE(!p->createView());
    EXPECT_TRUE(GetWindow(frames[0], GW_CHILD) != nullptr);
    EXPECT_TRUE(GetWindow(frames[1], GW_CHILD) == nullptr);
    EXPECT_EQ(first->removed(), kResultOk);
    // Once the first lets go, a view shows the editor again.
    IPtr<IPlugView> again = p->createView();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->attached(frames[1], "HWND"), kResultOk);
    EXPECT_TRUE(GetWindow(frames[1], GW_CHILD) != nullptr);
    EXPECT_EQ(again->removed(), kResultOk);
  }
  for (HWND f : frames) DestroyWindow(f);
}

namespace {

// A host that brings its audio thread in line before it answers any edit of
// the editor: each call waits for one block processed on another thread.
class SyncingHandler : public ComponentHandler
{
public:
  explicit SyncingHandler(PluginInstance* p) : mPlug(p) {}
  ~SyncingHandler() override { mBlocks.clear(); }
  tresult PLUGIN_API beginEdit(ParamID id) override
  {
    ComponentHandler::beginEdit(id);
    return Sync();
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override
  {
    ComponentHandler::performEdit(id, value);
    return Sync();
  }
  tresult PLUGIN_API endEdit(ParamID id) override
  {
    ComponentHandler::endEdit(id);
    return Sync();
  }
  int synced = 0, missed = 0;

private:
  tresult Sync()
  {
    // A block that never came back is waited for at the end, once the
    // editor has let go of whatever held it.
    mBlocks.emplace_back(new AudioBlock(*mPlug, nullptr, 0));
    ++(mBlocks.back()->Finished() ? synced : missed);
    return kResultOk;
  }
  PluginInstance* mPlug;
  std::vector<std::unique_ptr<AudioBlock>> mBlocks;
};

}  // namespace

// A click on the switch tells the host with no lock held that processing
// needs: a host that waits for its audio thread inside the edit calls goes on.
TEST(Vst3Module, AClickReachesAHostThatWaitsForItsAudioThreadInsideTheEdit)
{
  auto module = LoadModule();
  ASSERT_TRUE(module);
  Host host;
  auto p = NewInstance(*module, host);
  ASSERT_TRUE(p);
  auto handler = IPtr<SyncingHandler>::adopt(new SyncingHandler(p.get()));
  ASSERT_EQ(p->setComponentHandler(handler.get()), kResultTrue);
  ASSERT_EQ(p->setupProcessing(kSample64, 48000.0, 512), kResultOk);
  ASSERT_EQ(p->setActive(true), kResultOk);
  ASSERT_EQ(p->setProcessing(true), kResultOk);
  HWND parent = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  ASSERT_TRUE(parent);
  {
    IPtr<IPlugView> view = p->createView();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(parent, "HWND"), kResultOk);
    HWND editor = GetWindow(parent, GW_CHILD);
    ASSERT_TRUE(editor);
    SendMessageA(editor, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 150));
    EXPECT_EQ(handler->calls().size(), 3u);
    EXPECT_EQ(handler->synced, 3);
    EXPECT_EQ(handler->missed, 0);
    EXPECT_EQ(p->controller()->getParamNormalized(kEnableId), 1.0);
    EXPECT_EQ(view->removed(), kResultOk);
  }
  p->setComponentHandler(host.handler.get());
  DestroyWindow(parent);
}

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);  // takes the --gtest_* options out
  if (argc < 2)
  {
    std::printf("usage: vst3_module_test <module> [gtest options]\n");
    return 2;
  }
  std::string path = argv[1];
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // a path of the build machine, seen through wine
  gModulePath.assign(path.begin(), path.end());
  for (auto& c : gModulePath)
    if (c == L'/') c = L'\\';
  return RUN_ALL_TESTS();
}
