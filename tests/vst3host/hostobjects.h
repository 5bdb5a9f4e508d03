// Host-side objects a test hands to a VST3 plug-in: a memory stream, parameter changes,
// the host application, a component handler and a plug frame.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vst3sdk/vst3.h"

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Growable byte stream with one position for reads and writes (IBStream, ISizeableStream).
// Used by one thread at a time (the host's UI thread during the state calls).
class MemoryStream : public IBStream, public ISizeableStream, public FObject {
 public:
  // What a read that cannot deliver every requested byte answers.
  enum class ShortRead {
    kSucceed,           // kResultOk with the bytes there are (possibly none)
    kFailWhenEmpty,     // kResultFalse when no byte is left at all, else kResultOk
    kFailWhenShort,     // kResultFalse whenever fewer bytes than asked come back (they still do)
  };

  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes, ShortRead mode = ShortRead::kSucceed)
      : bytes_(std::move(bytes)), mode_(mode) {}

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void setBytes(std::vector<uint8_t> b) { bytes_ = std::move(b), pos_ = 0; }
  void setShortRead(ShortRead m) { mode_ = m; }
  // With true, every seek answers kResultFalse and leaves the position alone
  // (a stream that reads only forwards).
  void setSeekFails(bool fails) { seekFails_ = fails; }
  void rewind() { pos_ = 0; }
  int64 position() const { return pos_; }
  int readCalls() const { return readCalls_; }
  int writeCalls() const { return writeCalls_; }

  VST3_REFCOUNT_METHODS
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
  tresult PLUGIN_API tell(int64* pos) override;
  tresult PLUGIN_API getStreamSize(int64* size) override;
  tresult PLUGIN_API setStreamSize(int64 size) override;

 private:
  std::vector<uint8_t> bytes_;
  int64 pos_ = 0;
  ShortRead mode_ = ShortRead::kSucceed;
  bool seekFails_ = false;
  int readCalls_ = 0;
  int writeCalls_ = 0;
};

// One parameter's points. Owned by its ParameterChanges: reference counting is a no-op
// (the pointers a plug-in gets are borrowed). Storage is reserved up front so a plug-in
// adding points on the audio thread causes no allocation.
class ParamValueQueue : public IParamValueQueue {
 public:
  explicit ParamValueQueue(int32 maxPoints) { points_.reserve(static_cast<size_t>(maxPoints)); }

  void reset(ParamID id) { id_ = id, points_.clear(); }
  struct Point {
    int32 offset;
    ParamValue value;
  };
  const std::vector<Point>& points() const { return points_; }

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  ParamID PLUGIN_API getParameterId() override { return id_; }
  int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points_.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
  // Keeps points sorted by offset; a point at an existing offset replaces its value.
  // kResultFalse when full.
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

 private:
  ParamID id_ = kNoParamId;
  std::vector<Point> points_;
};

// A set of queues, one per parameter. Fixed capacity, allocated up front. The host fills it
// before a process call; the plug-in reads or adds to it on the audio thread during process.
class ParameterChanges : public IParameterChanges {
 public:
  explicit ParameterChanges(int32 maxQueues = 64, int32 maxPointsPerQueue = 64);

  // Host side: empties every queue (keeps the storage).
  void clear() { count_ = 0; }
  // Host side: adds a point for id (making its queue if needed).
  bool add(ParamID id, int32 sampleOffset, ParamValue value);
  // Host side: the queue of id, or null.
  ParamValueQueue* find(ParamID id) const;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  int32 PLUGIN_API getParameterCount() override { return count_; }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

 private:
  std::vector<std::unique_ptr<ParamValueQueue>> queues_;
  int32 count_ = 0;
};

// The host context passed to initialize. Any thread.
class HostApplication : public IHostApplication, public FObject {
 public:
  explicit HostApplication(std::u16string name = u"vst3host") : name_(std::move(name)) {}

  VST3_REFCOUNT_METHODS
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  tresult PLUGIN_API getName(String128 name) override;
  // Makes no objects: *obj null, kNoInterface.
  tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override;

 private:
  std::u16string name_;
};

// Records what the plug-in reports through its component handler (any thread).
class ComponentHandler : public IComponentHandler, public FObject {
 public:
  struct Call {
    enum Kind { kBegin, kPerform, kEnd, kRestart } kind;
    ParamID id;        // or the restart flags
    ParamValue value;  // kPerform only
  };
  std::vector<Call> calls() const;

  VST3_REFCOUNT_METHODS
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  tresult PLUGIN_API beginEdit(ParamID id) override;
  tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) override;
  tresult PLUGIN_API endEdit(ParamID id) override;
  tresult PLUGIN_API restartComponent(int32 flags) override;

 private:
  void record(Call c);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Records resize requests of a view; accepts them.
class PlugFrame : public IPlugFrame, public FObject {
 public:
  std::vector<ViewRect> resizes;

  VST3_REFCOUNT_METHODS
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override;
};

}  // namespace vst3host
