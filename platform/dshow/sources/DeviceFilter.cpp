/*
 * Source-filter base: it extends the base filter's Run, Pause and Stop so that each run's clock,
 * start time and ending stream time are recorded under a separate stream lock. Streaming threads
 * use StreamTime, RunEndTime and NotifyEvent, which take only that lock. CopyToTaskMemory copies a
 * QString with its terminator into COM task memory.
 */
#include "platform/dshow/sources/DeviceFilter.h"

#include "platform/com/ComRuntime.h"

#include <cstring>

namespace kestrom::dshow {

using namespace com;

CDeviceFilter::CDeviceFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &filterLock_, clsid) {}

HRESULT CDeviceFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CDeviceFilter::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  const HRESULT hr = CBaseFilter::GetState(timeoutMs, state);
  // A paused live source answers VFW_S_CANT_CUE instead of S_OK; failures and other states pass
  // through unchanged.
  if (hr == S_OK && *state == State_Paused && IsLiveSource()) return VFW_S_CANT_CUE;
  return hr;
}

HRESULT CDeviceFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(*lock_);
  const HRESULT hr = CBaseFilter::Run(start);
  // A failed base Run returns before any run state is recorded, so running_ stays false.
  if (FAILED(hr)) return hr;
  std::lock_guard stream(streamLock_);
  runClock_ = clock_;
  runStart_ = start;
  steadyStart_ = std::chrono::steady_clock::now();
  running_ = true;
  return hr;
}

HRESULT CDeviceFilter::Pause() {
  std::lock_guard lock(*lock_);
  // EndRun records the end time before the base filter changes state.
  EndRun();
  return CBaseFilter::Pause();
}

HRESULT CDeviceFilter::Stop() {
  std::lock_guard lock(*lock_);
  EndRun();
  return CBaseFilter::Stop();
}

HRESULT CDeviceFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  const HRESULT hr = CBaseFilter::JoinFilterGraph(graph, name);
  if (SUCCEEDED(hr)) {
    std::lock_guard stream(streamLock_);
    eventGraph_ = graph;
  }
  return hr;
}

REFERENCE_TIME CDeviceFilter::StreamTime() {
  std::lock_guard stream(streamLock_);
  return running_ ? StreamTimeLocked() : 0;
}

REFERENCE_TIME CDeviceFilter::StreamTimeLocked() {
  if (runClock_) {
    REFERENCE_TIME now = 0;
    // For example, a clock time of 5,000,000 with a run start of 2,000,000 gives 3,000,000. If
    // GetTime fails, the steady clock is used instead.
    if (SUCCEEDED(runClock_->GetTime(&now))) return now - runStart_;
  }
  const auto elapsed = std::chrono::steady_clock::now() - steadyStart_;
  // Nanoseconds divided by 100 give 100 ns units: 1.5 ms elapsed is 1,500,000 ns, or 15,000.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

REFERENCE_TIME CDeviceFilter::RunEndTime() {
  std::lock_guard stream(streamLock_);
  return runEnd_;
}

void CDeviceFilter::EndRun() {
  std::lock_guard stream(streamLock_);
  // Only a run in progress sets runEnd_, so a Stop after a Pause keeps the Pause's end time.
  if (running_) runEnd_ = StreamTimeLocked();
  running_ = false;
}

void CDeviceFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  ComPtr<IMediaEventSink> sink;
  {
    std::lock_guard stream(streamLock_);
    if (!eventGraph_ || FAILED(eventGraph_->QueryInterface(IID_IMediaEventSink, sink.PutVoid()))) return;
  }
  // Notify runs after streamLock_ is released, so the sink is not called while that lock is held.
  sink->Notify(code, param1, param2);
}

HRESULT CopyToTaskMemory(const QString& text, LPWSTR* out) {
  // The count includes the terminator: "ab" needs 3 characters, or 6 bytes.
  const size_t chars = static_cast<size_t>(text.size()) + 1;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(chars * sizeof(WCHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.utf16(), chars * sizeof(WCHAR));
  return S_OK;
}

}  // namespace kestrom::dshow
