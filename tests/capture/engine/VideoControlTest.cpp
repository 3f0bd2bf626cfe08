// The device's video control: found with the other device interfaces, its flags kept with the
// device, and the mirroring chosen on the device put back on the pictures of the next preview.
#include "LiveGraphFixture.h"

#include "capture/engine/FK.h"
#include "capture/engine/GraphHelpers.h"
#include "platform/dshow/sources/DeviceInterfaces.h"
#include "tests/platform/dshow/support/FixtureDevices.h"
#include "tools/FrameCode.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <mutex>

namespace kestrom::engine::test {

using com::ComPtr;
using namespace dshow;

namespace {

constexpr LONG kBothFlips = VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical;

class VideoControl : public LiveGraphTest {
 protected:
  /** @brief Runs a preview until the camera's pin gave count pictures (top row first); leaves it running. */
  std::vector<QImage> Preview(TFK& fk, size_t count) {
    pictures_.clear();
    fk.SetSampleCapture_Video(sc_Native);
    fk.SetSampleCaptureAsyncEvent(false);
    fk.Events().OnSampleCapture_Video = [this](QObject*, TSampleData& d) {
      if (!d.BitmapHeader || d.BitmapHeader->biBitCount != 24) return;
      const int width = d.BitmapHeader->biWidth, height = std::abs(d.BitmapHeader->biHeight);
      const int stride = (width * 3 + 3) & ~3;
      if (d.DataLength < stride * height) return;
      QImage picture(width, height, QImage::Format_BGR888);
      for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(height - 1 - y), d.Buffer + y * stride, size_t(width) * 3);
      std::lock_guard guard(lock_);
      pictures_.push_back(picture);
    };
    EXPECT_TRUE(fk.StartPreview()) << ProcessLogLines().join("\n").toStdString();
    const auto enough = [&] {
      std::lock_guard guard(lock_);
      return pictures_.size() >= count;
    };
    for (int i = 0; i < 1000 && !enough(); ++i) {  // a bound for a broken graph only
      QCoreApplication::processEvents();
      QThread::msleep(10);
    }
    std::lock_guard guard(lock_);
    return pictures_;
  }
  /** @brief Every picture carries a frame number once mirrored as the mode says, and none as delivered when mirrored. */
  static void ExpectMirrored(const std::vector<QImage>& pictures, LONG mode) {
    ASSERT_FALSE(pictures.empty());
    const bool horizontal = (mode & VideoControlFlag_FlipHorizontal) != 0;
    const bool vertical = (mode & VideoControlFlag_FlipVertical) != 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_GE(tools::ReadFrameCode(pictures[i].mirrored(horizontal, vertical)), 0) << "picture " << i;
      if (mode != 0) {
        EXPECT_EQ(tools::ReadFrameCode(pictures[i]), -1) << "picture " << i;
      }
    }
  }
  std::mutex lock_;
  std::vector<QImage> pictures_;
};

}  // namespace

// Found at the discovery with the flips the camera's pin has; a mirroring set on the camera during
// a preview is kept with the device, and the next preview (a new filter, unmirrored of its own)
// gets it back: its pictures are mirrored. Without the switch on, the mirroring is neither kept nor
// put back.
TEST_F(VideoControl, TheCamerasMirroringIsKeptWithTheDeviceAndPutBackOnThePreview) {
  {
    auto fk = Camera(false);
    EXPECT_TRUE(fk->VideoSettings().Bool("_IsVideoControlAvail"));
    EXPECT_EQ(fk->VideoSettings().Int("_VideoControlCaps"), kBothFlips);
    EXPECT_TRUE(LogHas("find video control: yes"));
    ExpectMirrored(Preview(*fk, 3), 0);
    ComPtr<IAMVideoControl> control;
    ASSERT_EQ(fk->VideoSourceFilter()->QueryInterface(IID_IAMVideoControl, control.PutVoid()), com::S_OK);
    ASSERT_EQ(control->SetMode(PinsOf(fk->VideoSourceFilter()).front().Get(), VideoControlFlag_FlipHorizontal),
              com::S_OK);
    fk->StopPreview();
    EXPECT_EQ(fk->VideoSettings().Int("_VideoControlMode"), VideoControlFlag_FlipHorizontal);
  }
  {
    auto fk = Camera(false);
    ASSERT_EQ(fk->VideoSettings().Int("_VideoControlMode"), VideoControlFlag_FlipHorizontal);
    ExpectMirrored(Preview(*fk, 3), VideoControlFlag_FlipHorizontal);
    // Both flips now, kept at the stop.
    ComPtr<IAMVideoControl> control;
    ASSERT_EQ(fk->VideoSourceFilter()->QueryInterface(IID_IAMVideoControl, control.PutVoid()), com::S_OK);
    ASSERT_EQ(control->SetMode(PinsOf(fk->VideoSourceFilter()).front().Get(), kBothFlips), com::S_OK);
    fk->StopPreview();
    ExpectMirrored(Preview(*fk, 3), kBothFlips);
    fk->StopPreview();
  }
  auto fk = Camera(false);
  fk->SetVideoControlSettings(false);
  ExpectMirrored(Preview(*fk, 3), 0);
  ComPtr<IAMVideoControl> control;
  ASSERT_EQ(fk->VideoSourceFilter()->QueryInterface(IID_IAMVideoControl, control.PutVoid()), com::S_OK);
  ASSERT_EQ(control->SetMode(PinsOf(fk->VideoSourceFilter()).front().Get(), VideoControlFlag_FlipVertical), com::S_OK);
  fk->StopPreview();
  EXPECT_EQ(fk->VideoSettings().Int("_VideoControlMode"), kBothFlips);
}

// A device without a video control clears the flags a former discovery left, and keeps its mode
// untouched: the preview runs as the device gives it.
TEST_F(VideoControl, ADeviceWithoutOneHasNoFlagsAndKeepsItsStoredMode) {
  dshow::test::FixtureDevices fixtures;
  fixtures.AddDvCamcorder();
  auto fk = Camera(false);
  fk->SetVideoDevice(VideoDeviceList()->IndexOfName(QString::fromUtf16(dshow::test::kDvCamcorderName) + " (WDM)"));
  ResetProcessLog();
  EnableProcessLog();
  fk->VideoSettings().SetBool("_IsVideoControlAvail", true);
  fk->VideoSettings().SetInt("_VideoControlCaps", kBothFlips);
  fk->VideoSettings().SetInt("_VideoControlMode", VideoControlFlag_FlipHorizontal);
  ASSERT_TRUE(fk->StartPreview()) << ProcessLogLines().join("\n").toStdString();
  EXPECT_TRUE(LogHas("find video control: no"));
  EXPECT_FALSE(fk->VideoSettings().Bool("_IsVideoControlAvail"));
  EXPECT_EQ(fk->VideoSettings().Int("_VideoControlCaps"), 0);
  fk->StopPreview();
  EXPECT_EQ(fk->VideoSettings().Int("_VideoControlMode"), VideoControlFlag_FlipHorizontal);
}

}  // namespace kestrom::engine::test
