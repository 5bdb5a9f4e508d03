/*
 * Supplies the host-side objects the tests pass to a plug-in: an in-memory byte stream, parameter
 * change lists, a host context, a component handler and a plug frame. MemoryStream keeps one
 * position shared by read, write and seek, grows on write, and answers a read past its end
 * according to its short-read mode. ParameterChanges owns a pool of ParamValueQueue objects built
 * up front; each new parameter id takes the next unused queue, and each queue keeps its points
 * sorted by offset within a fixed capacity, so adding never allocates. ComponentHandler records
 * every edit call under a mutex and hands out copies, and PlugFrame records each resize before
 * passing it on to the view.
 */
#include "hostobjects.h"

#include <algorithm>
#include <cstring>

namespace vst3host {

// ---- MemoryStream

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (queryFace<IBStream>(this, iid, obj) || queryFace<ISizeableStream>(this, iid, obj) ||
      queryFaceVia<FUnknown, IBStream>(this, iid, obj))
    return kResultOk;
  return noInterface(obj);
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  // Counted for every call, refused ones included.
  ++readCalls_;
  // Cleared before the checks, so a refused call also reports 0 bytes.
  if (numBytesRead) *numBytesRead = 0;
  if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
  const int64 size = static_cast<int64>(bytes_.size());
  // A position past the end, which a seek can produce, leaves 0 bytes.
  const int64 left = pos_ < size ? size - pos_ : 0;
  // The copy is the smaller of what is left and what was asked for: 3 bytes left and 4 asked for
  // gives 3.
  const int32 n = static_cast<int32>(std::min<int64>(left, numBytes));
  if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  if (numBytesRead) *numBytesRead = n;
  // The available bytes are copied and the position advanced before the mode decides:
  // kFailWhenShort fails on any shortfall, kFailWhenEmpty fails only when nothing was read, and
  // any other mode succeeds.
  if (n < numBytes) {
    if (mode_ == ShortRead::kFailWhenShort) return kResultFalse;
    if (mode_ == ShortRead::kFailWhenEmpty && n == 0) return kResultFalse;
  }
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  ++writeCalls_;
  if (numBytesWritten) *numBytesWritten = 0;
  if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
  // The write ends at pos_ + numBytes, computed in size_t.
  const size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(numBytes);
  if (end > bytes_.size()) bytes_.resize(end, 0);  // a gap after a seek past the end reads as zeros
  if (numBytes > 0) std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(numBytes));
  pos_ += numBytes;
  if (numBytesWritten) *numBytesWritten = numBytes;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  // When set, every seek fails and the position stays where it was.
  if (seekFails_) return kResultFalse;
  int64 base;
  switch (mode) {
    case kIBSeekSet: base = 0; break;
    case kIBSeekCur: base = pos_; break;
    case kIBSeekEnd: base = static_cast<int64>(bytes_.size()); break;
    default: return kInvalidArgument;
  }
  const int64 target = base + pos;
  // Targets past the end are accepted; only negative ones are refused, which leaves the position
  // unchanged.
  if (target < 0) return kInvalidArgument;
  pos_ = target;
  if (result) *result = pos_;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (!pos) return kInvalidArgument;
  *pos = pos_;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize(int64* size) {
  if (!size) return kInvalidArgument;
  *size = static_cast<int64>(bytes_.size());
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize(int64 size) {
  if (size < 0) return kInvalidArgument;
  // The position is not moved, even if it now lies past the end.
  bytes_.resize(static_cast<size_t>(size), 0);
  return kResultOk;
}

// ---- ParamValueQueue / ParameterChanges

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (queryFace<IParamValueQueue>(this, iid, obj) || queryFace<FUnknown>(this, iid, obj)) return kResultOk;
  return noInterface(obj);
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) return kInvalidArgument;
  sampleOffset = points_[static_cast<size_t>(index)].offset;
  value = points_[static_cast<size_t>(index)].value;
  return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  auto it = std::lower_bound(points_.begin(), points_.end(), sampleOffset,
                             [](const Point& p, int32 off) { return p.offset < off; });
  // An equal offset replaces the value instead of adding a second point, which works even when the
  // queue is full.
  if (it != points_.end() && it->offset == sampleOffset) {
    it->value = value;
  } else {
    if (points_.size() == points_.capacity()) return kResultFalse;  // never reallocate
    it = points_.insert(it, Point{sampleOffset, value});
  }
  // Later points shift up by one after an insert, so the index is read only now.
  index = static_cast<int32>(it - points_.begin());
  return kResultOk;
}

ParameterChanges::ParameterChanges(int32 maxQueues, int32 maxPointsPerQueue) {
  // Every queue is built here, so processing later hands out pooled queues without allocating.
  for (int32 i = 0; i < maxQueues; ++i) queues_.push_back(std::make_unique<ParamValueQueue>(maxPointsPerQueue));
}

bool ParameterChanges::add(ParamID id, int32 sampleOffset, ParamValue value) {
  int32 index;
  IParamValueQueue* q = addParameterData(id, index);
  // False when no queue is free or the queue has no room for another offset.
  return q && q->addPoint(sampleOffset, value, index) == kResultOk;
}

ParamValueQueue* ParameterChanges::find(ParamID id) const {
  // Searches only the queues in use.
  for (int32 i = 0; i < count_; ++i)
    if (queues_[static_cast<size_t>(i)]->getParameterId() == id) return queues_[static_cast<size_t>(i)].get();
  return nullptr;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (queryFace<IParameterChanges>(this, iid, obj) || queryFace<FUnknown>(this, iid, obj)) return kResultOk;
  return noInterface(obj);
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  // Queues beyond count_ belong to the pool and are not visible.
  if (index < 0 || index >= count_) return nullptr;
  return queues_[static_cast<size_t>(index)].get();
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  // A known id gets its existing queue back, so its points collect in one place.
  for (int32 i = 0; i < count_; ++i) {
    if (queues_[static_cast<size_t>(i)]->getParameterId() == id) {
      index = i;
      return queues_[static_cast<size_t>(i)].get();
    }
  }
  // Null once every pooled queue is in use.
  if (count_ >= static_cast<int32>(queues_.size())) return nullptr;
  index = count_++;
  ParamValueQueue* q = queues_[static_cast<size_t>(index)].get();
  // The next unused queue is taken over for this id.
  q->reset(id);
  return q;
}

// ---- HostApplication

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (queryFace<IHostApplication>(this, iid, obj) || queryFace<FUnknown>(this, iid, obj)) return kResultOk;
  return noInterface(obj);
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
  if (!name) return kInvalidArgument;
  copyString16(name, 128, name_.c_str());
  return kResultOk;
}

// Every request is refused.
tresult PLUGIN_API HostApplication::createInstance(TUID, TUID, void** obj) { return noInterface(obj); }

// ---- ComponentHandler

std::vector<ComponentHandler::Call> ComponentHandler::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so a caller can read while the plug-in keeps calling.
  return calls_;
}

void ComponentHandler::record(Call c) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(c);
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (queryFace<IComponentHandler>(this, iid, obj) || queryFace<FUnknown>(this, iid, obj)) return kResultOk;
  return noInterface(obj);
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
  record({Call::kBegin, id, 0.0});
  return kResultOk;
}
tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue v) {
  record({Call::kPerform, id, v});
  return kResultOk;
}
tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
  record({Call::kEnd, id, 0.0});
  return kResultOk;
}
tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
  // The restart flags are stored in the id field of the record.
  record({Call::kRestart, static_cast<ParamID>(flags), 0.0});
  return kResultOk;
}

// ---- PlugFrame

tresult PLUGIN_API PlugFrame::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (queryFace<IPlugFrame>(this, iid, obj) || queryFace<FUnknown>(this, iid, obj)) return kResultOk;
  return noInterface(obj);
}

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
  if (!newSize) return kInvalidArgument;
  resizes.push_back(*newSize);
  // The size is recorded first and then passed to the view; the view's answer is not used, and the
  // frame always reports success.
  if (view) view->onSize(newSize);
  return kResultOk;
}

}  // namespace vst3host
