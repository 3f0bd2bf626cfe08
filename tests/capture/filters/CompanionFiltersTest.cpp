// The filters of the companion module "tfcatch.so", loaded as the engine loads it and run in small
// graphs: the push source feeds known pictures, the transform turns them, the grabbers see, drop,
// shift and convert them, and the raw writer stores the stream.
#include "capture/filters/CompanionFilters.h"
#include "capture/filters/PictureProcessing.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/ControlInterfaces.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/graph/GraphClasses.h"
#include "platform/registry/Registry.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kestrom::filters {
namespace {

using com::ComPtr;
using com::S_OK;
using namespace dshow;

// ---- pixel work ----

/** @brief A small RGB picture whose every pixel differs, as a top-down QImage. */
QImage Distinct(int width, int height) {
  // Red grows with x and green with y, so no two pixels match while the sizes stay within those
  // used here (at most 6 by 4). For example, pixel (2,1) is red 81, green 52 and blue 2*7+1*11+3 =
  // 28.
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 40 + 1, y * 50 + 2, x * 7 + y * 11 + 3));
  return image;
}

/** @brief The picture as the filters hold it: blue, green, red, bottom row first, rows padded to 4 bytes. */
std::vector<uint8_t> Bitmap(const QImage& image, int bpp) {
  // With width 5, a 24-bit row of 15 bytes pads to 16, and a 32-bit row stays at 20.
  const int stride = RgbStride(image.width(), bpp * 8);
  // Zero-filled, so row padding and, at 4 bytes a pixel, each pixel's fourth byte stay zero. The
  // whole-buffer comparisons depend on this.
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * image.height(), 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      // Image row y goes to memory row height-1-y. With height 3, the top row starts at byte
      // 2*stride.
      uint8_t* p = bits.data() + static_cast<size_t>(image.height() - 1 - y) * stride + x * bpp;
      p[0] = static_cast<uint8_t>(qBlue(c));
      p[1] = static_cast<uint8_t>(qGreen(c));
      p[2] = static_cast<uint8_t>(qRed(c));
    }
  return bits;
}

/** @brief Each rotation value against the same turn made by QImage (clockwise quarter turns, then mirrored). */
QImage Expected(const QImage& image, int rotation) {
  // The low two bits give the number of quarter turns. Values 4 to 7 also mirror left to right
  // after the turn, so rotation 5 is one quarter turn, then a mirror.
  QImage turned = image.transformed(QTransform().rotate(90.0 * (rotation & 3)));
  return rotation >= 4 ? turned.mirrored(true, false) : turned;
}

TEST(CompanionFilters, EveryRotationMatchesTheTurnedPictureForBothDepths) {
  // An odd, non-square size: each quarter turn swaps width and height. That changes the row
  // stride, 16 bytes for 5 pixels against 12 for 3 at 24 bits.
  const QImage picture = Distinct(5, 3);
  for (int bpp : {3, 4})
    for (int rotation = 0; rotation < 8; ++rotation) {
      SCOPED_TRACE(testing::Message() << "bpp " << bpp << " rotation " << rotation);
      const QImage expected = Expected(picture, rotation);
      std::vector<uint8_t> in = Bitmap(picture, bpp);
      // The output is sized from the expected bitmap and zero-filled. Its padding then equals
      // Bitmap's zeros in the comparison below.
      std::vector<uint8_t> out(Bitmap(expected, bpp).size(), 0);  // row padding is left alone
      const int inStride = RgbStride(5, bpp * 8), outStride = RgbStride(expected.width(), bpp * 8);
      // The view starts at the last memory row, which holds the picture's top row, and uses a
      // negative stride, so it walks the bottom-up bitmap top-down. At 24 bits it starts at byte
      // 32.
      const PictureView inView{in.data() + 2 * inStride, 5, 3, -inStride, bpp};
      // The output view does the same with the turned picture's own width and height.
      const PictureView outView{out.data() + (expected.height() - 1) * outStride, expected.width(), expected.height(),
                                -outStride, bpp};
      RotatePicture(inView, outView, rotation);
      EXPECT_EQ(out, Bitmap(expected, bpp));
    }
}

TEST(CompanionFilters, ColourSettingsMapPixelsAsTheTrackBarsSay) {
  struct Row {
    const char* what;
    ColourSettings settings;
    int in[3];
    int out[3];
  };
  // Field order follows the row names: brightness, contrast, saturation, hue, grey scale, invert.
  // Invert gives 255-10 = 245. Brightness clips 240+40 at 255. Contrast 128 maps 100 to
  // 128+2*(100-128) = 72.
  const Row rows[] = {
      {"nothing changes", {}, {10, 200, 30}, {10, 200, 30}},
      {"invert", {0, 0, 0, 0, false, true}, {10, 200, 30}, {245, 55, 225}},
      {"grey scale keeps luma", {0, 0, 0, 0, true, false}, {255, 0, 0}, {76, 76, 76}},
      {"saturation -128 is grey", {0, 0, -128, 0, false, false}, {0, 255, 0}, {150, 150, 150}},
      {"brightness adds", {40, 0, 0, 0, false, false}, {10, 240, 100}, {50, 255, 140}},
      {"contrast 128 doubles about mid grey", {0, 128, 0, 0, false, false}, {100, 160, 128}, {72, 192, 128}},
      {"contrast -128 is mid grey", {0, -128, 0, 0, false, false}, {0, 255, 7}, {128, 128, 128}},
      {"hue leaves grey alone", {0, 0, 0, 77, false, false}, {90, 90, 90}, {90, 90, 90}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Map takes the three channels by reference and overwrites them in place.
    int r = row.in[0], g = row.in[1], b = row.in[2];
    ColourMatrix(row.settings).Map(r, g, b);
    EXPECT_EQ(r, row.out[0]);
    EXPECT_EQ(g, row.out[1]);
    EXPECT_EQ(b, row.out[2]);
  }
  // Half a turn either way is the same turn; a colour turned changes.
  int r1 = 200, g1 = 40, b1 = 20, r2 = 200, g2 = 40, b2 = 20, r3 = 200, g3 = 40, b3 = 20;
  ColourMatrix(ColourSettings{0, 0, 0, 128}).Map(r1, g1, b1);
  ColourMatrix(ColourSettings{0, 0, 0, -128}).Map(r2, g2, b2);
  ColourMatrix(ColourSettings{0, 0, 0, 40}).Map(r3, g3, b3);
  EXPECT_EQ(std::vector<int>({r1, g1, b1}), std::vector<int>({r2, g2, b2}));
  // Only a change is asserted, so the exact hue arithmetic is left open.
  EXPECT_NE(std::vector<int>({r3, g3, b3}), std::vector<int>({200, 40, 20}));
}

// ---- the module in graphs ----

/**
 * @brief The module, loaded once as the engine loads it: by path, its libraries by soname among
 * those already loaded (this program uses the layer's library itself before it loads the module).
 */
void* Module() {
  // This static is built before the module is opened, so the layer's library is already in the
  // process. The module's dependency then resolves by soname to that copy.
  [[maybe_unused]] static const CMediaType layerInUse = MakeRgbVideoType(24, 2, 2, 0);
  // RTLD_NOW binds every symbol at load, so a missing one fails here rather than at first call. As
  // a function-local static, the handle is set once and any null result stays for the whole run.
  static void* handle = ::dlopen(QFile::encodeName(test::BinPath("tfcatch.so")).constData(), RTLD_NOW | RTLD_LOCAL);
  return handle;
}

ComPtr<IBaseFilter> Create(const char* exportName) {
  ComPtr<IBaseFilter> filter;
  // With no module or no such export, nothing is created and the caller gets an empty pointer.
  auto create = reinterpret_cast<CreateFilterFunction>(Module() ? ::dlsym(Module(), exportName) : nullptr);
  // The factory writes the new filter through Put; callers test the pointer, not a return code.
  if (create) create(filter.Put());
  return filter;
}

template <class I>
ComPtr<I> Query(IBaseFilter* filter, const com::IID& iid) {
  ComPtr<I> result;
  // A null filter yields an empty interface rather than a call.
  if (filter) filter->QueryInterface(iid, result.PutVoid());
  return result;
}

ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  ComPtr<IPin> pin;
  ULONG n = 0;
  // Next returns S_OK while it hands out a pin; the first pin of the asked direction wins.
  while (pins->Next(1, pin.Put(), &n) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == direction) return pin;
  }
  // A sink such as the raw writer has no output, so after Write the chain is empty.
  return {};
}

/** @brief The pictures the push source gives: frame i is the base picture with its first byte set to i. */
struct Feed {
  QImage picture;
  int bpp = 3;
  int frames = 6;
  // Counts frames handed out and doubles as the next frame's number.
  int given = 0;
  std::function<void(int)> before = {};  // runs before frame i is given
  std::vector<uint8_t> pushed = {};      // every byte given, in order
  std::vector<uint8_t> raw = {};         // given instead of the picture when set
  bool stamp = true;                // the first byte carries the frame's number
  std::vector<const BYTE*> buffers = {};  // the source's buffer of each frame

  // The push source calls this for each frame. Once given reaches frames, it sets *end and fills
  // nothing.
  static HRESULT Fill(void* data, BYTE* buffer, LONG size, BOOL* end) {
    auto* feed = static_cast<Feed*>(data);
    if (feed->given == feed->frames) {
      *end = 1;
      return S_OK;
    }
    // This runs before the frame is built, so a pause set for frame 2 already applies to frame 2.
    if (feed->before) feed->before(feed->given);
    std::vector<uint8_t> bits = feed->raw.empty() ? Bitmap(feed->picture, feed->bpp) : feed->raw;
    // The stamp overwrites the blue byte of the bottom-left pixel. Grabbed samples can then be
    // told apart, for as long as the count fits a byte.
    if (feed->stamp) bits[0] = static_cast<uint8_t>(feed->given);
    ++feed->given;
    // Keeping the address lets tests check whether a downstream sample reuses this very buffer.
    feed->buffers.push_back(buffer);
    // At most the buffer's size is copied, and pushed records only those bytes, so it matches what
    // the writer receives.
    const size_t n = std::min(bits.size(), static_cast<size_t>(size));
    std::memcpy(buffer, bits.data(), n);
    feed->pushed.insert(feed->pushed.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(n));
    return S_OK;
  }
  // A positive height marks a bottom-up bitmap, matching Bitmap's layout. Both out-pointers name
  // the same allocated header.
  static HRESULT Format(void* data, LONG* size, BYTE** format, BYTE** buffer) {
    auto* feed = static_cast<Feed*>(data);
    auto* header = static_cast<BITMAPINFOHEADER*>(com::CoTaskMemAlloc(sizeof(BITMAPINFOHEADER)));
    *header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), feed->picture.width(), feed->picture.height(), 1,
                               static_cast<WORD>(feed->bpp * 8), BI_RGB, 0, 0, 0, 0, 0};
    *size = sizeof(BITMAPINFOHEADER);
    *format = reinterpret_cast<BYTE*>(header);
    *buffer = reinterpret_cast<BYTE*>(header);
    return S_OK;
  }
};

/** @brief What grabber callbacks saw. */
struct Seen {
  // Callbacks may arrive from the graph's threads, so each one appends under this lock.
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> samples;
  // Sample and Frame both append here.
  std::vector<const BYTE*> buffers;  // where each sample's bytes were
  // Sample adds each sample's start time, and FrameTime adds the time it is handed.
  std::vector<REFERENCE_TIME> starts;
  std::vector<bool> discontinuities;
  std::vector<std::vector<int32_t>> dates;
  std::vector<std::vector<uint8_t>> frames;
  BITMAPINFOHEADER frameHeader{};

  static void Sample(void* owner, BOOL, IMediaSample* sample, const AM_MEDIA_TYPE*, int32_t, int32_t, int32_t,
                     int32_t) {
    auto* seen = static_cast<Seen*>(owner);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    std::lock_guard lock(seen->mutex);
    // Only the actual data length is copied, not the whole buffer.
    seen->samples.emplace_back(data, data + sample->GetActualDataLength());
    seen->buffers.push_back(data);
    seen->starts.push_back(start);
    // IsDiscontinuity returns S_OK when the sample carries the flag.
    seen->discontinuities.push_back(sample->IsDiscontinuity() == S_OK);
  }
  static void FrameTime(void* owner, int32_t, IMediaSample*, int64_t time, int32_t, int32_t) {
    auto* seen = static_cast<Seen*>(owner);
    std::lock_guard lock(seen->mutex);
    seen->starts.push_back(time);
  }
  static void Date(void* owner, const int32_t* values) {
    auto* seen = static_cast<Seen*>(owner);
    std::lock_guard lock(seen->mutex);
    // Six values per report, in the order the DV test expects: year, month, day, hour, minute,
    // second.
    seen->dates.emplace_back(values, values + 6);
  }
  static void Frame(void* owner, IMediaSample*, const BITMAPINFOHEADER* header, BYTE* bits, LONG length) {
    auto* seen = static_cast<Seen*>(owner);
    std::lock_guard lock(seen->mutex);
    seen->frames.emplace_back(bits, bits + length);
    seen->buffers.push_back(bits);
    // Only the last frame's header is kept.
    seen->frameHeader = *header;
  }
};

class CompanionFiltersGraph : public testing::Test {
 protected:
  // Registry access during the test goes to the temporary directory, and TearDown restores the
  // empty setting.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    registry::SetRegistryDirectory(dir_.path());
    // The handle is cached, so if loading fails, only the first test's dlerror text is meaningful.
    ASSERT_NE(Module(), nullptr) << ::dlerror();
    ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph_.PutVoid()),
              S_OK);
  }
  void TearDown() override {
    // The graph and its filters are released while the registry directory is still set.
    graph_.Reset();
    registry::SetRegistryDirectory({});
  }

  /** @brief The push source on the feed, in the graph. */
  ComPtr<IPin> Source(Feed& feed) {
    ComPtr<IBaseFilter> source = Create(kCreatePushSource);
    auto settings = Query<IPushSourceSettings>(source.Get(), IID_IPushSourceSettings);
    EXPECT_TRUE(settings);
    TPushSourceRecord record;
    // At 100 frames a second, each frame lasts 10,000,000 / 100 = 100000 units of 100 ns.
    record.framesPerSecond = 100;
    record.fill = &Feed::Fill;
    // The feed is handed back to Fill, so it must outlive the graph run.
    record.fillData = &feed;
    record.format = &Feed::Format;
    EXPECT_EQ(settings->SetSettings(&record), S_OK);
    return Add(source, u"PushSrc");
  }
  ComPtr<IPin> Add(const ComPtr<IBaseFilter>& filter, const char16_t* name) {
    EXPECT_TRUE(filter);
    // SUCCEEDED is used because AddFilter may return a success code other than S_OK, for instance
    // when a second filter reuses the name "grabber".
    EXPECT_TRUE(com::SUCCEEDED(graph_->AddFilter(filter.Get(), name)));
    return PinOf(filter.Get(), PINDIR_OUTPUT);
  }
  /** @brief Connects the chain to the filter's input; the chain becomes its output. */
  bool Splice(ComPtr<IPin>& chain, IBaseFilter* filter) {
    ComPtr<IPin> input = PinOf(filter, PINDIR_INPUT);
    // ConnectDirect with no media type lets the two pins agree a type, and no filter is inserted
    // between them.
    if (!input || graph_->ConnectDirect(chain.Get(), input.Get(), nullptr) != S_OK) return false;
    chain = PinOf(filter, PINDIR_OUTPUT);
    return true;
  }
  /** @brief A grabber of the kind with the callbacks into seen, spliced into the chain. */
  ComPtr<IGrabberControl> Grabber(ComPtr<IPin>& chain, int kind, Seen& seen, int rgbFormat = 2,
                                  const std::function<void(TGrabberConfig&)>& adjust = {}) {
    // Only gk_RGB uses the modifying factory; every other kind uses the no-modify one.
    ComPtr<IBaseFilter> grabber = Create(kind == gk_RGB ? kCreateGrabber : kCreateGrabberNoModify);
    auto control = Query<IGrabberControl>(grabber.Get(), IID_IGrabberControl);
    TGrabberConfig* c = nullptr;
    // The fields are written through the returned pointer. ApplyConfig is called only after all of
    // them, including adjust's changes.
    EXPECT_EQ(control->GetConfig(kind, &c), S_OK);
    // The version check stops the test from writing a layout the module does not expect.
    EXPECT_EQ(c->version, kGrabberConfigVersion);
    for (uint8_t& e : c->enable) e = 1;
    c->owner = &seen;
    c->sample = &Seen::Sample;
    c->frameTime = &Seen::FrameTime;
    c->dvDate = &Seen::Date;
    c->frame = &Seen::Frame;
    // Format codes as used below: 1 is RGB32, 2 is RGB24 (the default) and 3 is RGB565.
    c->rgbFormat = rgbFormat;
    if (adjust) adjust(*c);
    control->ApplyConfig();
    Add(grabber, u"grabber");
    EXPECT_TRUE(Splice(chain, grabber.Get()));
    return control;
  }
  /** @brief Ends the chain in the raw writer writing file. */
  void Write(ComPtr<IPin>& chain, const QString& file) {
    ComPtr<IBaseFilter> writer = Create(kCreateRawWriter);
    auto sink = Query<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
    ASSERT_TRUE(sink);
    // The temporary UTF-16 string lives until the end of the full expression, which covers the
    // call.
    ASSERT_EQ(sink->SetFileName(file.toStdU16String().c_str(), nullptr), S_OK);
    Add(writer, u"RwCapFilter");
    ASSERT_TRUE(Splice(chain, writer.Get()));
  }
  void NewGraph() {
    graph_.Reset();
    ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph_.PutVoid()),
              S_OK);
  }
  void RunToEnd() {
    ComPtr<IMediaControl> mc;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, mc.PutVoid()), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, events.PutVoid()), S_OK);
    ASSERT_EQ(mc->Run(), S_OK);
    LONG code = 0;
    // EXPECT rather than ASSERT, so the graph is still stopped after a timeout.
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    mc->Stop();
  }
  QString File(const char* name) const { return dir_.filePath(name); }
  static QByteArray Read(const QString& file) {
    QFile f(file);
    // An unreadable file reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
  // Declared after dir_, so it is destroyed first.
  ComPtr<IGraphBuilder> graph_;
};

// Six frames of 6 by 4 at 24 bits: rows pad from 18 to 20 bytes, giving 80 bytes a frame and 480
// in all.
TEST_F(CompanionFiltersGraph, TheRawWriterStoresThePushedStreamByteForByte) {
  Feed feed{Distinct(6, 4)};
  ComPtr<IPin> chain = Source(feed);
  Write(chain, File("raw.bin"));
  RunToEnd();
  const QByteArray written = Read(File("raw.bin"));
  ASSERT_EQ(feed.given, feed.frames);
  EXPECT_EQ(written, QByteArray(reinterpret_cast<const char*>(feed.pushed.data()), static_cast<int>(feed.pushed.size())));
}

TEST_F(CompanionFiltersGraph, TheTransformTurnsOrHalvesEveryFrame) {
  const QImage picture = Distinct(6, 4);
  for (int rotation : {1, 2, 3, 4, 7, -1}) {  // -1: half size
    SCOPED_TRACE(rotation);
    graph_.Reset();
    ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph_.PutVoid()),
              S_OK);
    // Two frames; with the stamp off, each frame equals the picture exactly.
    Feed feed{picture, 3, 2};
    feed.stamp = false;
    Seen seen;
    ComPtr<IPin> chain = Source(feed);
    ComPtr<IBaseFilter> transform = Create(kCreateTransform);
    auto settings = Query<ITransformSettings>(transform.Get(), IID_ITransformSettings);
    TTransformSettings s;
    // A negative value selects half size with no turn.
    s.rotation = rotation < 0 ? 0 : rotation;
    s.halfSize = rotation < 0;
    s.active = 1;
    ASSERT_EQ(settings->SetSettings(&s), S_OK);
    Add(transform, u"TrnfFltr");
    ASSERT_TRUE(Splice(chain, transform.Get()));
    Grabber(chain, gk_Sample, seen);
    Write(chain, File("turned.bin"));
    RunToEnd();
    // The grabber sits after the transform, so it sees turned frames; the second one is compared.
    ASSERT_EQ(seen.samples.size(), 2u);
    QImage expected;
    if (rotation < 0) {
      // One field: every second row and pixel, from the first row in memory (the bottom one shown).
      expected = QImage(3, 2, QImage::Format_RGB888);
      // Memory row 0 is picture row 3, so row 1 of the result comes from picture row 3 and row 0
      // from row 1, each taking columns 1, 3 and 5. For example, result (0,1) is picture (1,3).
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) expected.setPixel(x, 1 - y, picture.pixel(2 * x + 1, 3 - 2 * y));
    } else {
      expected = Expected(picture, rotation);
    }
    EXPECT_EQ(seen.samples[1], Bitmap(expected, 3));
  }
}

TEST_F(CompanionFiltersGraph, SampleAndNotifyGrabbersReportEveryFrameUnchanged) {
  Feed feed{Distinct(4, 2)};
  Seen samples, times;
  ComPtr<IPin> chain = Source(feed);
  Grabber(chain, gk_Sample, samples);
  Grabber(chain, gk_Notify, times);
  Write(chain, File("out.bin"));
  RunToEnd();
  ASSERT_EQ(samples.samples.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> bits = Bitmap(feed.picture, 3);
    bits[0] = static_cast<uint8_t>(i);
    EXPECT_EQ(samples.samples[i], bits) << i;
    // The notify grabber's FrameTime reports frame i at i*100000.
    EXPECT_EQ(times.starts[i], i * 100000) << i;  // 100 frames a second
  }
}

// Frames 2, 3 and 4 come while the recording is paused.
TEST_F(CompanionFiltersGraph, PausingGrabbersDropSamplesAndShiftOrAskForAKeyFrame) {
  for (int kind : {gk_Lock, gk_LockAndShift, gk_Clear}) {
    SCOPED_TRACE(kind);
    graph_.Reset();
    ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph_.PutVoid()),
              S_OK);
    Feed feed{Distinct(4, 2)};
    Seen seen, unused;
    ComPtr<IPin> chain = Source(feed);
    // The pausing grabber's callbacks go to a throwaway record; only SetPaused matters here.
    ComPtr<IGrabberControl> pausing = Grabber(chain, kind, unused);
    Grabber(chain, gk_Sample, seen);
    feed.before = [&](int i) {
      if (i == 2) pausing->SetPaused(1);
      if (i == 5) pausing->SetPaused(0);
    };
    Write(chain, File("paused.bin"));
    RunToEnd();
    std::vector<int> numbers;
    for (const auto& s : seen.samples) numbers.push_back(s[0]);
    // Frame numbers come from the stamped first byte. Frames 2, 3 and 4 never reach the sample
    // grabber.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 5}));
    // Lock-and-shift subtracts the three paused frames (300000) from frame 5's start of 500000.
    // The other kinds keep the source time.
    const std::vector<REFERENCE_TIME> expectedStarts =
        kind == gk_LockAndShift ? std::vector<REFERENCE_TIME>{0, 100000, 200000}
                                : std::vector<REFERENCE_TIME>{0, 100000, 500000};
    EXPECT_EQ(seen.starts, expectedStarts);
    // Only the clearing kind flags the first sample after the pause as a discontinuity.
    EXPECT_EQ(seen.discontinuities.back(), kind == gk_Clear);
  }
}

// Grabbers that leave a sample's bytes alone hand on the source's own buffer; those whose output
// differs, or whose callbacks give the bytes to the application, deliver a copy.
TEST_F(CompanionFiltersGraph, GrabbersThatLeaveTheBytesAloneHandOnTheSourcesBuffers) {
  struct Row {
    const char* what;
    int kind, rgbFormat;
    bool invert, passes;
  };
  const Row rows[] = {{"notify", gk_Notify, 2, false, true},
                      {"lock", gk_Lock, 2, false, true},
                      {"lock and shift", gk_LockAndShift, 2, false, true},
                      {"DV data", gk_DvData, 2, false, true},
                      {"clear", gk_Clear, 2, false, true},
                      {"frame grabber, RGB24 as given", gk_RGB, 2, false, true},
                      {"frame grabber, to RGB32", gk_RGB, 1, false, false},
                      {"frame grabber, inverting", gk_RGB, 2, true, false},
                      {"sample", gk_Sample, 2, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewGraph();
    // Three frames are enough to compare buffer addresses.
    Feed feed{Distinct(4, 2), 3, 3};
    Seen seen, after;
    ComPtr<IPin> chain = Source(feed);
    Grabber(chain, row.kind, seen, row.rgbFormat, [&](TGrabberConfig& c) { c.invert = row.invert; });
    Grabber(chain, gk_Sample, after);
    Write(chain, File("passed.bin"));
    RunToEnd();
    ASSERT_EQ(after.samples.size(), 3u);
    ASSERT_EQ(feed.buffers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Equal addresses mean the sample's bytes were not copied before reaching the next grabber.
      EXPECT_EQ(after.buffers[i] == feed.buffers[i], row.passes) << i;
      if (row.kind == gk_RGB) {
        ASSERT_EQ(seen.frames.size(), 3u);
        // The frame callback gets the very bytes that go on.
        EXPECT_EQ(seen.buffers[i] == feed.buffers[i], row.passes) << i;
      }
      // Contents are checked only where the buffer passes on, where they must still be the stamped
      // picture.
      if (row.passes) {
        std::vector<uint8_t> bits = Bitmap(feed.picture, 3);
        bits[0] = static_cast<uint8_t>(i);
        EXPECT_EQ(after.samples[i], bits) << i;
      }
    }
  }
}

// An Infinite Pin Tee hands one sample to both branches. The branch whose grabber takes the
// paused time off later samples changes a copy, and a frame grabber there works on a copy too
// (its callback may draw into the frame): the other branch sees the source's frames unchanged.
TEST_F(CompanionFiltersGraph, OnASampleATeeSharesAGrabberChangesOnlyItsOwnCopy) {
  Feed feed{Distinct(4, 2)};
  Seen shifted, plain, grabbed, unused;
  ComPtr<IPin> chain = Source(feed);
  // Registers the graph classes so the tee can be created by class id.
  graph::EnsureGraphClassesRegistered();
  ComPtr<IBaseFilter> tee;
  ASSERT_EQ(com::CoCreateInstance(CLSID_InfTee, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()),
            S_OK);
  Add(tee, u"Inf Tee");
  ASSERT_TRUE(Splice(chain, tee.Get()));
  // The first branch continues from the tee's connected output.
  ComPtr<IPin> first = chain;
  ComPtr<IGrabberControl> pausing = Grabber(first, gk_LockAndShift, unused);
  Grabber(first, gk_RGB, grabbed);
  Grabber(first, gk_Sample, shifted);
  Write(first, File("shifted.bin"));
  ComPtr<IPin> second;  // the output the tee keeps free
  ComPtr<IEnumPins> pins;
  tee->EnumPins(pins.Put());
  // A null fetched count is allowed when one element is asked for.
  for (ComPtr<IPin> pin; pins->Next(1, pin.Put(), nullptr) == S_OK;) {
    PIN_DIRECTION d;
    ComPtr<IPin> peer;
    // Any output left unconnected after the first branch was built becomes the second branch.
    if (pin->QueryDirection(&d) == S_OK && d == PINDIR_OUTPUT && pin->ConnectedTo(peer.Put()) != S_OK) second = pin;
  }
  ASSERT_TRUE(second);
  Grabber(second, gk_Sample, plain);
  Write(second, File("plain.bin"));
  feed.before = [&](int i) {
    if (i == 2) pausing->SetPaused(1);
    if (i == 5) pausing->SetPaused(0);
  };
  RunToEnd();
  // Only the shifting branch sees frames 0, 1 and 5 pulled together.
  EXPECT_EQ(shifted.starts, (std::vector<REFERENCE_TIME>{0, 100000, 200000}));
  ASSERT_EQ(plain.samples.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(plain.starts[static_cast<size_t>(i)], i * 100000) << i;
    // The plain branch keeps all six source times and the source's own buffers.
    EXPECT_EQ(plain.buffers[static_cast<size_t>(i)], feed.buffers[static_cast<size_t>(i)]) << i;
  }
  ASSERT_EQ(grabbed.buffers.size(), 3u);
  // The frame grabber saw frames 0, 1 and 5, each on a buffer other than the source's.
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(grabbed.buffers[i], feed.buffers[i < 2 ? i : 5]) << i;
}

TEST_F(CompanionFiltersGraph, TheDvGrabberReadsTheRecordingDatePacks) {
  // 480 bytes, six DIF blocks of 80; the second is video auxiliary data with the date and time packs.
  Feed feed{QImage(80, 2, QImage::Format_RGB888), 3, 1};
  // All zero apart from the block copied in below.
  feed.raw.assign(480, 0);
  const uint8_t packs[] = {0x50, 0, 0, 0x62, 0xFF, 0x29, 0x02, 0x04, 0x63, 0x00, 0x58, 0x34, 0x12};
  // Copied at the start of the second 80-byte block.
  std::memcpy(feed.raw.data() + 80, packs, sizeof packs);
  Seen seen;
  ComPtr<IPin> chain = Source(feed);
  Grabber(chain, gk_DvData, seen);
  Write(chain, File("dv.bin"));
  RunToEnd();
  // The single frame yields one date report.
  ASSERT_EQ(seen.dates.size(), 1u);
  EXPECT_EQ(seen.dates[0], (std::vector<int32_t>{2004, 2, 29, 12, 34, 58}));
}

TEST_F(CompanionFiltersGraph, TheFrameGrabberConvertsAndProcessesIntoTheAskedFormat) {
  const QImage picture = Distinct(5, 3);
  struct Row {
    const char* what;
    int rgbFormat;
    int bits;
  };
  // Each format code is paired with the bit depth it must produce.
  for (const Row& row : {Row{"RGB32", 1, 32}, Row{"RGB24", 2, 24}, Row{"RGB565", 3, 16}}) {
    SCOPED_TRACE(row.what);
    graph_.Reset();
    ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph_.PutVoid()),
              S_OK);
    Feed feed{picture, 3, 1};
    Seen seen;
    ComPtr<IPin> chain = Source(feed);
    // Inverting and flipping are both on, so the expected pixel combines both.
    Grabber(chain, gk_RGB, seen, row.rgbFormat, [](TGrabberConfig& c) {
      c.invert = 1;
      c.flipVertical = 1;
    });
    Write(chain, File("grabbed.bin"));
    RunToEnd();
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frameHeader.biBitCount, row.bits);
    EXPECT_EQ(seen.frameHeader.biWidth, 5);
    EXPECT_EQ(seen.frameHeader.biHeight, 3);
    // For 5 pixels, rows are 20 bytes at 32 bits, 15 padded to 16 at 24 bits, and 10 padded to 12
    // at 16 bits.
    const int stride = RgbStride(5, row.bits);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        // Flipped top to bottom and inverted; the frame is stored bottom row first.
        const QRgb source = picture.pixel(x, 2 - y);
        QRgb want = qRgb(255 - qRed(source), 255 - qGreen(source), 255 - qBlue(source));
        // The stamped pixel ends up here after the vertical flip, so it is skipped.
        if (x == 0 && y == 0) continue;  // the pixel that carries the frame number
        // The loop's y counts from the top, and the frame is stored bottom row first, hence memory
        // row 2-y.
        const uint8_t* p = seen.frames[0].data() + (2 - y) * stride + x * row.bits / 8;
        int r, g, b;
        if (row.bits == 16) {
          const int v = p[0] | p[1] << 8;
          // The 16-bit value is little-endian. Red's five bits and blue's five are shifted up by
          // 3, and green's six by 2.
          r = (v >> 11) << 3, g = ((v >> 5) & 63) << 2, b = (v & 31) << 3;
          // The expected value is reduced to what RGB565 keeps. For example, inverted red 54
          // becomes 54 & 0xF8 = 48.
          want = qRgb(qRed(want) & 0xF8, qGreen(want) & 0xFC, qBlue(want) & 0xF8);
        } else {
          b = p[0], g = p[1], r = p[2];
        }
        EXPECT_EQ(qRgb(r, g, b), want);
      }
  }
}

}  // namespace
}  // namespace kestrom::filters
