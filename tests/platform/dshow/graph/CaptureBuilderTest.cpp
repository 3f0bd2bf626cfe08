/*
 * Exercises the capture graph builder on a test graph. The tests cover binding to a graph, adding
 * a mux and file writer for an output file, finding pins and interfaces, and rendering streams
 * through a Smart Tee or a converter. They also render a device's pin together with its upstream
 * filters, apply stream control on the capture path, open a file by its extension, and reserve and
 * copy capture files. Two writer classes are defined here and registered through InProcessClass by
 * the tests that need them. The CaptureBuilder fixture binds one builder to the GraphFixture's
 * graph and clears the upstream filter provider afterwards. The last test forks a child that kills
 * itself mid-copy to check what a broken copy leaves on disk.
 */
#include "deinterlacer/DeinterlaceSettings.h"
#include "platform/dshow/graph/CaptureGraphBuilder.h"
#include "tests/platform/dshow/graph/GraphTestSupport.h"
#include "tests/platform/dshow/support/TestFilters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrom::dshow::test {
namespace {

using namespace com;

// Stand-ins for the writers, registered under their class ids: a mux with one input and one
// output, and a file writer that keeps the name it is given.
class CFakeMux final : public CBaseFilter {
 public:
  // Both pins lock the filter's recursive mutex; lock_ is declared before the pins, so it is
  // constructed before they use it.
  explicit CFakeMux(IUnknown* outer) : CBaseFilter("fake mux", outer, &lock_, CLSID_AviDest), in_(this), out_(this) {}
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT*) { return new CFakeMux(outer); }
  int GetPinCount() override { return 2; }
  // Index 0 is the input and 1 the output; any other index gives null.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&in_) : n == 1 ? &out_ : nullptr; }

 private:
  struct In final : CBaseInputPin {
    explicit In(CFakeMux* f) : CBaseInputPin("mux in", f, &f->lock_, nullptr, u"Input 01") {}
    // The input accepts every media type it is offered.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  };
  struct Out final : CBaseOutputPin {
    explicit Out(CFakeMux* f) : CBaseOutputPin("mux out", f, &f->lock_, nullptr, u"AVI Out") {}
    // The output offers and accepts only the byte-stream major type, which the file writer's input
    // also demands.
    HRESULT CheckMediaType(const CMediaType* t) override { return t->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override {
      if (position != 0) return VFW_S_NO_MORE_ITEMS;
      *type = CMediaType();
      type->majortype = MEDIATYPE_Stream;
      type->subtype = MEDIASUBTYPE_Avi;
      return S_OK;
    }
    // One 16-byte buffer is requested, and the allocator's answer becomes the result.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
      r->cBuffers = 1;
      r->cbBuffer = 16;
      ALLOCATOR_PROPERTIES actual{};
      return a->SetProperties(r, &actual);
    }
  };
  std::recursive_mutex lock_;
  In in_;
  Out out_;
};

class CFakeFileWriter final : public CBaseRenderer, public IFileSinkFilter {
 public:
  explicit CFakeFileWriter(IUnknown* outer) : CBaseRenderer("fake file writer", outer, CLSID_FileWriter) {}
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT*) { return new CFakeFileWriter(outer); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Only IFileSinkFilter is added here; every other interface is left to the renderer base.
    if (iid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* t) override { return t->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  HRESULT SetFileName(LPCWSTR file, const AM_MEDIA_TYPE*) override {
    file_ = file;
    return S_OK;
  }
  HRESULT GetCurFile(LPWSTR* file, AM_MEDIA_TYPE*) override {
    // The size includes the terminator, so the 16-character path used below needs 34 bytes. The
    // caller frees the copy with CoTaskMemFree.
    const size_t bytes = (file_.size() + 1) * sizeof(char16_t);
    *file = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*file, file_.c_str(), bytes);
    return S_OK;
  }

 private:
  std::u16string file_;
};

// A factory that ignores the outer object, so that a recording renderer can be registered under a
// class id.
CUnknown* NewRecordingRenderer(IUnknown*, HRESULT*) { return new CRecordingRenderer(); }

// Accepts RGB24 only at 288 rows or fewer, so a 576-row source cannot connect directly and needs a
// converter that halves the height.
bool VideoUpTo288(const CMediaType& mt) {
  const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
  return mt.subtype == MEDIASUBTYPE_RGB24 && h && h->biHeight <= 288;
}

class CaptureBuilder : public GraphFixture {
 protected:
  void SetUp() override {
    GraphFixture::SetUp();
    // The builder is bound to the fixture's graph here, and the first test relies on this binding.
    builder_ = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
    ASSERT_EQ(builder_->SetFiltergraph(graph_.Get()), S_OK);
  }
  void TearDown() override {
    builder_.Reset();
    // Clears the provider that one test installs, so later tests get the default.
    graph::SetUpstreamFilterProvider({});
    GraphFixture::TearDown();
  }
  ComPtr<ICaptureGraphBuilder2> builder_;
};

TEST_F(CaptureBuilder, KeepsTheGraphItWasGivenOrMakesOne) {
  ComPtr<IGraphBuilder> held;
  ASSERT_EQ(builder_->GetFiltergraph(held.Put()), S_OK);
  EXPECT_EQ(held.Get(), graph_.Get());
  // A builder that already holds a graph refuses another with E_UNEXPECTED.
  EXPECT_EQ(builder_->SetFiltergraph(graph_.Get()), E_UNEXPECTED);

  auto fresh = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
  ComPtr<IGraphBuilder> made;
  ASSERT_EQ(fresh->GetFiltergraph(made.Put()), S_OK);
  // A builder never given a graph creates its own when asked for it.
  EXPECT_TRUE(made);
}

TEST_F(CaptureBuilder, SetOutputFileNameAddsTheMuxAndFileWriterByClassId) {
  const std::u16string file = u"/tmp/capture.avi";
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  // Until the writer classes exist the call fails and adds nothing.
  EXPECT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.Put(), sink.Put()), REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(FilterNames(graph_.Get()).empty());

  InProcessClass muxClass(CLSID_AviDest, &CFakeMux::CreateInstance);
  InProcessClass writerClass(CLSID_FileWriter, &CFakeFileWriter::CreateInstance);
  ASSERT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.Put(), sink.Put()), S_OK);
  // The two filters join the graph under the names AVI Mux and File writer.
  EXPECT_EQ(FilterNames(graph_.Get()), (std::vector<std::u16string>{u"AVI Mux", u"File writer"}));
  LPWSTR current = nullptr;
  ASSERT_EQ(sink->GetCurFile(&current, nullptr), S_OK);
  EXPECT_EQ(std::u16string(current), file);
  CoTaskMemFree(current);
  ComPtr<IPin> muxOut, peer;
  ASSERT_EQ(mux->FindPin(u"AVI Out", muxOut.Put()), S_OK);
  // The mux output is connected to the writer, so ConnectedTo finds a peer.
  EXPECT_EQ(muxOut->ConnectedTo(peer.Put()), S_OK);
}

TEST_F(CaptureBuilder, FindPinByDirectionCategoryTypeAndConnection) {
  auto source = Make<CPatternSource>(PatternOptions{});
  auto renderer = Make<CRecordingRenderer>();
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Renderer"), S_OK);
  struct Case {
    PIN_DIRECTION direction;
    const GUID* category;
    const GUID* type;
    BOOL unconnected;
    int index;
    bool found;
  };
  // The source has a single output pin, a video capture pin. A second capture pin (index 1), a
  // preview pin, an audio type and an input pin are therefore all not found.
  const Case cases[] = {
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, 1, 0, true},
      {PINDIR_OUTPUT, nullptr, nullptr, 1, 0, true},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 1, 1, false},
      {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, 1, 0, false},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, 1, 0, false},
      {PINDIR_INPUT, nullptr, nullptr, 1, 0, false},
  };
  for (const Case& c : cases) {
    ComPtr<IPin> pin;
    const HRESULT hr = builder_->FindPin(static_cast<IBaseFilter*>(source.Get()), c.direction, c.category, c.type, c.unconnected, c.index, pin.Put());
    // Each case's index in the table labels its failure.
    EXPECT_EQ(SUCCEEDED(hr), c.found) << &c - cases;
    if (c.found) {
      EXPECT_TRUE(IsSameObject(pin.Get(), source->Output()));
    }
  }
  ASSERT_EQ(graph_->Connect(source->Output(), renderer->Input()), S_OK);
  ComPtr<IPin> pin;
  // Once connected, the pin is skipped when only unconnected pins are wanted (E_FAIL), and found
  // when its connection does not matter.
  EXPECT_EQ(builder_->FindPin(static_cast<IBaseFilter*>(source.Get()), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 1, 0, pin.Put()), E_FAIL);
  EXPECT_EQ(builder_->FindPin(static_cast<IBaseFilter*>(source.Get()), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 0, 0, pin.Put()), S_OK);
  // A pin given as the source is checked itself.
  EXPECT_EQ(builder_->FindPin(renderer->Input(), PINDIR_INPUT, nullptr, &MEDIATYPE_Video, 0, 0, pin.Put()), S_OK);
}

TEST_F(CaptureBuilder, FindInterfaceLooksAtTheFilterItsPinsDownstreamAndUpstreamOnlyWhenAsked) {
  auto source = Make<CPatternSource>(PatternOptions{});
  auto grabber = Create(CLSID_SampleGrabber);
  auto sink = Create(CLSID_NullRenderer);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(grabber.Get(), u"Grabber"), S_OK);
  ASSERT_EQ(graph_->AddFilter(sink.Get(), u"Null Renderer"), S_OK);
  // The capture path runs source, grabber, null renderer, giving FindInterface both a downstream
  // and an upstream to search.
  ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), grabber.Get(), sink.Get()), S_OK);

  struct Case {
    const GUID* category;
    IBaseFilter* filter;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {nullptr, source.Get(), &IID_IAMFilterMiscFlags, S_OK},                     // the filter itself
      {&PIN_CATEGORY_CAPTURE, source.Get(), &IID_IAMStreamControl, S_OK},         // its capture pin
      {&PIN_CATEGORY_CAPTURE, source.Get(), &IID_ISampleGrabber, S_OK},           // downstream
      {&PIN_CATEGORY_PREVIEW, source.Get(), &IID_ISampleGrabber, E_NOINTERFACE},  // no such path
      {nullptr, sink.Get(), &IID_IAMStreamControl, E_NOINTERFACE},                // not upstream by default
      {&LOOK_UPSTREAM_ONLY, sink.Get(), &IID_IAMStreamControl, S_OK},
      {&LOOK_UPSTREAM_ONLY, sink.Get(), &IID_ISampleGrabber, S_OK},
      {&LOOK_DOWNSTREAM_ONLY, source.Get(), &IID_ISampleGrabber, S_OK},
  };
  for (const Case& c : cases) {
    ComPtr<IUnknown> found;
    EXPECT_EQ(builder_->FindInterface(c.category, nullptr, c.filter, *c.iid, found.PutVoid()), c.expected) << &c - cases;
    // The out pointer is set exactly when the call returns S_OK.
    EXPECT_EQ(bool(found), c.expected == S_OK);
  }
}

TEST_F(CaptureBuilder, RenderStreamAddsASmartTeeForAPreviewFromACapturePin) {
  auto source = Make<CPatternSource>(PatternOptions{.frames = 30});
  auto capture = Make<CRecordingRenderer>();
  auto preview = Create(CLSID_NullRenderer);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Source"), S_OK);
  ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), nullptr, capture.Get()), S_OK);
  // The source has a capture pin but no preview pin, so the builder splits the capture pin with a
  // Smart Tee and reports VFW_S_NOPREVIEWPIN.
  EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), nullptr, preview.Get()),
            VFW_S_NOPREVIEWPIN);
  // Both sinks are added under the name Renderer, the second with a numbered suffix, and the Smart
  // Tee follows them.
  EXPECT_EQ(FilterNames(graph_.Get()), (std::vector<std::u16string>{u"Source", u"Renderer", u"Renderer 0001", u"Smart Tee"}));
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE));
  EXPECT_EQ(capture->Rendered(), Range(0, 29));  // the capture path still gets every frame
}

TEST_F(CaptureBuilder, RenderStreamConnectsThroughAConverterButNeverTheDeinterlacer) {
  // The deinterlacer class is given the half scaler's factory, so it could convert the frames;
  // only its MERIT_DO_NOT_USE keeps it out.
  InProcessClass decoy(kestrom::deinterlacer::CLSID_Deinterlacer, &CTestHalfScaler::CreateInstance);
  InProcessClass scaler(CLSID_TestHalfScaler, &CTestHalfScaler::CreateInstance);
  ASSERT_EQ(RegisterRgb24Filter(kestrom::deinterlacer::CLSID_Deinterlacer, u"Deinterlacer", MERIT_DO_NOT_USE), S_OK);
  auto source = Make<CTestSource>(MakeRgbVideoType(24, 720, 576, kFrameDuration));
  auto renderer = Make<CTestRenderer>(&VideoUpTo288);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Renderer"), S_OK);

  // With only the deinterlacer registered, nothing can bridge 576 rows down to 288. The call fails
  // and the graph keeps just its two filters.
  EXPECT_FALSE(SUCCEEDED(builder_->RenderStream(nullptr, nullptr, source->Output(), nullptr, renderer.Get())));
  EXPECT_EQ(FilterNames(graph_.Get()).size(), 2u);

  ASSERT_EQ(RegisterRgb24Filter(CLSID_TestHalfScaler, u"Half Scaler", MERIT_UNLIKELY), S_OK);
  // At MERIT_UNLIKELY the half scaler is still tried: halving 576 rows gives 288, which the
  // renderer accepts.
  ASSERT_EQ(builder_->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), nullptr, renderer.Get()), S_OK);
  EXPECT_EQ(FilterNames(graph_.Get()), (std::vector<std::u16string>{u"Source", u"Renderer", u"Half Scaler"}));
}

TEST_F(CaptureBuilder, RenderStreamWithoutASinkAddsTheUpstreamFiltersAndRendersThePin) {
  // The "device" has an input (its analog input) and an output; a "crossbar" feeds the input.
  InProcessClass rendererClass(CLSID_TestHalfScaler, &NewRecordingRenderer);
  // CLSID_TestHalfScaler is registered here as a recording renderer named Test Renderer, the
  // filter that ends up rendering the device output.
  ASSERT_EQ(RegisterRgb24Filter(CLSID_TestHalfScaler, u"Test Renderer", MERIT_NORMAL), S_OK);
  auto device = Make<CTestHalfScaler>(nullptr);
  auto crossbar = Make<CTestSource>(MakeRgbVideoType(24, 720, 576, kFrameDuration));
  // Every request for upstream filters gets the crossbar, which the builder adds and connects to
  // the device's input.
  graph::SetUpstreamFilterProvider([&](IBaseFilter*) {
    std::vector<std::pair<ComPtr<IBaseFilter>, std::u16string>> filters;
    filters.emplace_back(ComPtr<IBaseFilter>(crossbar.Get()), u"Crossbar");
    return filters;
  });
  ASSERT_EQ(graph_->AddFilter(device.Get(), u"Device"), S_OK);
  // With no sink given, the builder renders the device output through a registered renderer.
  ASSERT_EQ(builder_->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(device.Get()), nullptr, nullptr), S_OK);
  EXPECT_EQ(FilterNames(graph_.Get()), (std::vector<std::u16string>{u"Device", u"Crossbar", u"Test Renderer"}));
  ComPtr<IUnknown> upstream;
  // Finding IMediaFilter upstream of the device shows the crossbar was connected to its input.
  EXPECT_EQ(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, device.Get(), IID_IMediaFilter, upstream.PutVoid()), S_OK);
}

TEST_F(CaptureBuilder, ControlStreamStartsAndStopsTheCapturePathAtTheTimesAsked) {
  auto source = Make<CPatternSource>(PatternOptions{.frames = 40, .streamControl = false});
  auto renderer = Make<CRecordingRenderer>();
  auto preview = Create(CLSID_NullRenderer);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Source"), S_OK);
  // Rendering the preview first inserts the Smart Tee, and its capture output then carries the
  // capture path.
  ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), nullptr, preview.Get()),
            VFW_S_NOPREVIEWPIN);
  ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), nullptr, renderer.Get()), S_OK);

  // The device pin has no stream control; the Smart Tee's capture pin on its path has.
  REFERENCE_TIME start = 10 * kFrameDuration, stop = 20 * kFrameDuration;
  ASSERT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source.Get(), &start, &stop, 5, 6), S_OK);
  // Starting from the renderer, no capture pin with stream control is found, so the call fails.
  EXPECT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, renderer.Get(), &start, &stop, 5, 6), E_FAIL);

  ASSERT_EQ(control_->Run(), S_OK);
  LONG_PTR cookie = 0;
  ASSERT_TRUE(AwaitEvent(EC_STREAM_CONTROL_STARTED, &cookie));
  EXPECT_EQ(cookie, 5);
  ASSERT_TRUE(AwaitEvent(EC_STREAM_CONTROL_STOPPED, &cookie));
  EXPECT_EQ(cookie, 6);
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE));
  EXPECT_EQ(renderer->Rendered(), Range(10, 19));
  control_->Stop();

  // Hold (start never, stop now), then release (start now, no stop): a recording's hold.
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(graph_.As(IID_IMediaSeeking, &seeking), S_OK);
  // Each run ends at frame 40, so the position is set back to 0 before running again.
  auto rewindAndRun = [&] {
    LONGLONG zero = 0;
    ASSERT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(AwaitEvent(EC_COMPLETE));
    control_->Stop();
  };
  REFERENCE_TIME never = MAX_TIME;
  // A null filter applies the control to every capture pin in the graph.
  ASSERT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0), S_OK);
  rewindAndRun();
  EXPECT_EQ(renderer->Rendered(), Range(10, 19));  // nothing while held
  ASSERT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &never, 0, 0), S_OK);
  rewindAndRun();
  // The renderer keeps its list across runs: the first run's 10..19, nothing from the held run,
  // then all 40 frames from the released one.
  auto expected = Range(10, 19);
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(renderer->Rendered(), expected);
}

TEST_F(CaptureBuilder, RenderFileOpensTheSourceRegisteredForTheExtensionAndRendersIt) {
  QTemporaryDir dir;
  // The upper-case extension must still match the ".avi" registration below.
  const QString clip = dir.filePath("clip.AVI");
  QFile(clip).open(QIODevice::WriteOnly);
  const QString other = dir.filePath("clip.xyz");
  QFile(other).open(QIODevice::WriteOnly);
  auto wide = [](const QString& s) { return reinterpret_cast<LPCWSTR>(s.utf16()); };
  InProcessClass sourceClass(CLSID_TestFileSource, &CPatternSource::CreateFileSource);
  InProcessClass rendererClass(CLSID_TestHalfScaler, &NewRecordingRenderer);
  ASSERT_EQ(RegisterRgb24Filter(CLSID_TestHalfScaler, u"Test Renderer", MERIT_NORMAL), S_OK);

  // Before any extension is registered the file type is unknown. An unregistered extension stays
  // unknown and a missing file fails, and none of these leave filters behind.
  EXPECT_EQ(graph_->RenderFile(wide(clip), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
  SetSourceFilterForExtension(".avi", CLSID_TestFileSource);
  EXPECT_EQ(graph_->RenderFile(wide(other), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
  EXPECT_TRUE(FAILED(graph_->RenderFile(wide(dir.filePath("missing.avi")), nullptr)));
  EXPECT_TRUE(FilterNames(graph_.Get()).empty());

  ASSERT_EQ(graph_->RenderFile(wide(clip), nullptr), S_OK);
  // The source filter is named by the file's full path.
  EXPECT_EQ(FilterNames(graph_.Get()), (std::vector<std::u16string>{clip.toStdU16String(), u"Test Renderer"}));
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE));
  control_->Stop();
  // Clears the extension mapping again.
  SetSourceFilterForExtension(".avi", GUID_NULL);
}

TEST_F(CaptureBuilder, AllocCapFileReservesTheSizeOnDiskAndCopyTakesOnlyWhatWasCaptured) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("capture.avi");
  // 8 MiB, that is 8 times 1048576 = 8388608 bytes.
  const uint64_t size = 8u << 20;
  ASSERT_EQ(builder_->AllocCapFile(reinterpret_cast<LPCWSTR>(path.utf16()), size), S_OK);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, size);  // really reserved, not a sparse file

  // A file already large enough keeps its size.
  ASSERT_EQ(builder_->AllocCapFile(reinterpret_cast<LPCWSTR>(path.utf16()), 1024), S_OK);
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);

  // A file in a folder that does not exist cannot be reserved.
  const QString missing = dir.filePath("no/such/folder/capture.avi");
  EXPECT_TRUE(FAILED(builder_->AllocCapFile(reinterpret_cast<LPCWSTR>(missing.utf16()), 1024)));

  // A capture wrote one RIFF chunk of 100 bytes at the start of the reserve.
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray chunk("RIFF");
    // The length is little-endian, with 100 in the low byte.
    const char length[4] = {100, 0, 0, 0};
    chunk.append(length, 4);
    chunk.append(QByteArray(100, 'x'));
    f.write(chunk);
  }
  const QString copy = dir.filePath("copy.avi");
  ASSERT_EQ(builder_->CopyCaptureFile(const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(path.utf16())),
                                      const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(copy.utf16())), 0, nullptr),
            S_OK);
  QFile copied(copy);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  // Only the RIFF chunk is copied: 4 tag bytes, 4 length bytes and 100 data bytes make 108, not
  // the 8 MiB reserve.
  EXPECT_EQ(copied.size(), 108);
}

// A copy's progress, handed to a function.
class CopyProgress final : public IAMCopyCaptureFileProgress {
 public:
  explicit CopyProgress(std::function<HRESULT(int)> progress) : progress_(std::move(progress)) {}
  // The object lives on the stack: AddRef and Release count nothing, and no other interface is
  // offered.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // The function's result goes back to the copy, and E_ABORT from it stops the copy.
  HRESULT Progress(int percent) override { return progress_(percent); }

 private:
  std::function<HRESULT(int)> progress_;
};

// A copy cut off for good (the program killed half way) leaves its temporary file behind; the
// next write into that folder removes it. A file of the coach's named like a temporary file is
// never written over nor removed, and a copy stopped by its caller leaves nothing.
TEST_F(CaptureBuilder, ACopyKilledHalfWayLeavesNothingForGoodAndNoFileOfTheCoachsIsTouched) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString capture = dir.filePath("capture.avi");
  {
    // One RIFF chunk of four copy blocks.
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The 8 header bytes plus this length make the chunk exactly 4 MiB.
    const uint32_t length = (4u << 20) - 8;
    QByteArray chunk("RIFF");
    chunk.append(reinterpret_cast<const char*>(&length), 4);
    chunk.append(QByteArray(int(length), 'x'));
    ASSERT_EQ(f.write(chunk), chunk.size());
  }
  const QString copy = dir.filePath("copy.avi");
  // A file already named like the copy's temporary file, which must survive untouched.
  QFile coachs(copy + ".part");
  ASSERT_TRUE(coachs.open(QIODevice::WriteOnly) && coachs.write("the coach's") > 0);
  coachs.close();
  auto copyTo = [&](const QString& target, IAMCopyCaptureFileProgress* progress) {
    return builder_->CopyCaptureFile(const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(capture.utf16())),
                                     const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(target.utf16())), 0, progress);
  };
  // Hidden entries are counted too, listed in name order.
  auto folder = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    CopyProgress killed([](int percent) {
      // The child kills itself once progress reaches 50 percent, so the copy is cut off mid-file
      // with no chance to clean up.
      if (percent >= 50) ::kill(::getpid(), SIGKILL);
      return S_OK;
    });
    // Reaching _exit means the copy returned before the kill, and the parent then sees a normal
    // exit and fails.
    copyTo(copy, &killed);
    ::_exit(1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy ended before it was killed";
  // The three entries are capture.avi, the coach's copy.avi.part and the file the killed copy left
  // behind.
  ASSERT_EQ(folder().size(), 3) << folder().join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(copy));

  CopyProgress stopped([](int) { return E_ABORT; });
  EXPECT_EQ(copyTo(dir.filePath("stopped.avi"), &stopped), E_ABORT);
  // The stopped copy wrote into the same folder, so the leftover file is gone, and the stop left
  // nothing of its own.
  EXPECT_EQ(folder(), QStringList({"capture.avi", "copy.avi.part"}));
  ASSERT_EQ(copyTo(copy, nullptr), S_OK);
  // The full copy holds the whole 4 MiB chunk.
  EXPECT_EQ(QFileInfo(copy).size(), 4 << 20);
  EXPECT_EQ(folder(), QStringList({"capture.avi", "copy.avi", "copy.avi.part"}));
  ASSERT_TRUE(coachs.open(QIODevice::ReadOnly));
  // The coach's file still has its own contents.
  EXPECT_EQ(coachs.readAll(), QByteArray("the coach's"));
}

}  // namespace
}  // namespace kestrom::dshow::test
