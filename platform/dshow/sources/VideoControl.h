#pragma once
// The flips of a capture device's pictures: IAMVideoControl for the device's capture pin, with
// the same checks for every device. A device offers only the flags it can honour.

#include "platform/dshow/sources/DeviceInterfaces.h"

#include <functional>
#include <mutex>

namespace kestrom::dshow {

/** @brief IAMVideoControl as a member object of a capture filter with one capture pin. */
class CVideoControl final : public IAMVideoControl {
 public:
  /** @brief Applies a mode to the device; false refuses it (the old mode stays). */
  using Apply = std::function<bool(LONG mode)>;

  /** @param mode the mode the device is in now (within caps) */
  CVideoControl(com::IUnknown* owner, IPin* pin, LONG caps, LONG mode = 0, Apply apply = nullptr)
      : owner_(owner), pin_(pin), caps_(caps), mode_(mode & caps), apply_(std::move(apply)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  /** @brief E_POINTER for no pin or no answer; E_INVALIDARG for a pin that is not the device's. */
  HRESULT GetCaps(IPin* pin, LONG* capsFlags) override;
  HRESULT SetMode(IPin* pin, LONG mode) override;
  HRESULT GetMode(IPin* pin, LONG* mode) override;

  LONG Caps() const { return caps_; }
  LONG Mode() const;

 private:
  HRESULT CheckPin(IPin* pin) const;

  com::IUnknown* owner_;
  IPin* pin_;
  const LONG caps_;
  mutable std::mutex lock_;
  LONG mode_;
  Apply apply_;
};

}  // namespace kestrom::dshow
