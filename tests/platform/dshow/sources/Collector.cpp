/*
 * A sink filter with one input pin that copies each accepted sample's bytes, times and sync flag
 * into a list guarded by dataLock_, and wakes a condition variable so tests can wait for a sample
 * count or end of stream. CEventRecorder stands in for a filter graph: filters join it through
 * AddFilter, and events they send through IMediaEventSink are recorded in arrival order under
 * their own lock.
 */
#include "tests/platform/dshow/sources/Collector.h"

#include "platform/dshow/base/Guids.h"

namespace kestrom::dshow::test {

using namespace com;

class CCollector::Pin final : public CBaseInputPin {
 public:
  Pin(CCollector* owner, std::recursive_mutex* lock, Accept accept)
      : CBaseInputPin("collector pin", owner, lock, nullptr, u"In"), owner_(owner), accept_(std::move(accept)) {}

  // An empty Accept takes every type; otherwise a type it rejects is refused with S_FALSE.
  HRESULT CheckMediaType(const CMediaType* type) override { return !accept_ || accept_(*type) ? S_OK : S_FALSE; }
  HRESULT Receive(IMediaSample* sample) override {
    // The base Receive checks the pin's state first; anything but S_OK is passed straight back
    // without storing.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    // The hook gets the count held before this sample, and is called outside dataLock_ because
    // Samples() takes that lock itself.
    if (owner_->onReceive_) owner_->onReceive_(owner_->Samples().size());
    ReceivedSample r;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The bytes are copied so nothing refers to the sample's buffer after Receive returns.
    r.bytes.assign(data, data + sample->GetActualDataLength());
    sample->GetTime(&r.start, &r.stop);
    r.sync = sample->IsSyncPoint() == S_OK;
    std::lock_guard lock(owner_->dataLock_);
    // A limit of 0 means no limit; at the limit the sample is dropped and S_FALSE tells the sender
    // to stop delivering.
    if (owner_->limit_ && owner_->samples_.size() >= owner_->limit_) return S_FALSE;
    owner_->samples_.push_back(std::move(r));
    owner_->changed_.notify_all();
    return S_OK;
  }
  HRESULT EndOfStream() override {
    std::lock_guard lock(owner_->dataLock_);
    owner_->endOfStream_ = true;
    owner_->changed_.notify_all();
    return S_OK;
  }

 private:
  CCollector* owner_;
  Accept accept_;
};

CCollector::CCollector(Accept accept)
    : CBaseFilter("collector", nullptr, &lock_, GUID_NULL), pin_(std::make_unique<Pin>(this, &lock_, std::move(accept))) {}

CCollector::~CCollector() = default;

// Only index 0 has a pin; any other index gives null.
CBasePin* CCollector::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }
IPin* CCollector::Input() { return pin_.get(); }

// Returns false if bound passes first; the predicate is checked under the lock, so samples that
// arrived before the call count and spurious wakeups are ignored.
bool CCollector::WaitForSamples(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(dataLock_);
  return changed_.wait_for(lock, bound, [&] { return samples_.size() >= count; });
}

bool CCollector::WaitForEndOfStream(std::chrono::milliseconds bound) {
  std::unique_lock lock(dataLock_);
  return changed_.wait_for(lock, bound, [&] { return endOfStream_; });
}

// Returns a copy taken under the lock, so callers can read it without holding dataLock_.
std::vector<ReceivedSample> CCollector::Samples() {
  std::lock_guard lock(dataLock_);
  return samples_;
}

CMediaType CCollector::Type() { return pin_->CurrentMediaType(); }

// Affects later receives only; samples already held are kept.
void CCollector::SetLimit(size_t limit) {
  std::lock_guard lock(dataLock_);
  limit_ = limit;
}

CEventRecorder::CEventRecorder() : CUnknown("event recorder", nullptr) {}

HRESULT CEventRecorder::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
  if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// No filter list is kept: AddFilter just has the filter join this object, and RemoveFilter
// detaches it.
HRESULT CEventRecorder::AddFilter(IBaseFilter* filter, LPCWSTR name) { return filter->JoinFilterGraph(this, name); }
HRESULT CEventRecorder::RemoveFilter(IBaseFilter* filter) { return filter->JoinFilterGraph(nullptr, nullptr); }

// May be called from any thread; each event is appended under lock_ in the order it arrives.
HRESULT CEventRecorder::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(lock_);
  events_.push_back({code, param1, param2});
  return S_OK;
}

std::vector<CEventRecorder::Event> CEventRecorder::Events() {
  std::lock_guard lock(lock_);
  return events_;
}

}  // namespace kestrom::dshow::test
