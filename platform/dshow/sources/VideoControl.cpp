/*
 * Answers IAMVideoControl calls for one capture pin: each call first checks the pin, then reads or
 * changes the mode under a lock, and the device's apply callback must accept a new mode before it
 * is stored.
 */
#include "platform/dshow/sources/VideoControl.h"

namespace kestrom::dshow {

using namespace com;

HRESULT CVideoControl::CheckPin(IPin* pin) const {
  if (!pin) return E_POINTER;
  return pin == pin_ ? S_OK : E_INVALIDARG;
}

HRESULT CVideoControl::GetCaps(IPin* pin, LONG* capsFlags) {
  if (!capsFlags) return E_POINTER;
  if (const HRESULT hr = CheckPin(pin); FAILED(hr)) return hr;
  *capsFlags = caps_;
  return S_OK;
}

HRESULT CVideoControl::SetMode(IPin* pin, LONG mode) {
  if (const HRESULT hr = CheckPin(pin); FAILED(hr)) return hr;
  // Any bit outside caps is refused; with caps 0x3, mode 0x4 fails.
  if ((mode & ~caps_) != 0) return E_INVALIDARG;
  std::lock_guard lock(lock_);
  if (apply_ && !apply_(mode)) return E_FAIL;
  mode_ = mode;
  return S_OK;
}

HRESULT CVideoControl::GetMode(IPin* pin, LONG* mode) {
  if (!mode) return E_POINTER;
  if (const HRESULT hr = CheckPin(pin); FAILED(hr)) return hr;
  *mode = Mode();
  return S_OK;
}

LONG CVideoControl::Mode() const {
  std::lock_guard lock(lock_);
  return mode_;
}

}  // namespace kestrom::dshow
