/*
 * Tests the file source filter on generated AVI clips. It checks the stored types it offers,
 * stream copy, decoding through the registered decoders, frame seeking, dropped frames, automatic
 * graph building, file naming, refusal of unreadable files, and recordings cut short by a crash.
 * DecodeAll drives source, decoder and collector by pausing them directly and reads the painted
 * frame number back from every picture. RecordCutShort and RecordFrames run the real writer chain
 * to capture a file while it is still being written.
 */
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/FilterGraph.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/sources/Decoders.h"
#include "platform/dshow/sources/FileSource.h"
#include "platform/dshow/sources/GraphInterfaces.h"
#include "platform/dshow/sources/Registration.h"
#include "platform/dshow/sources/StreamTypes.h"
#include "platform/dshow/writers/FileWriter.h"
#include "platform/dshow/writers/WriterFilters.h"
#include "platform/dshow/writers/WriterInterfaces.h"
#include "platform/media/VideoReader.h"
#include "platform/registry/Registry.h"
#include "tests/platform/dshow/sources/Collector.h"
#include "tests/platform/dshow/sources/FrameReading.h"
#include "tests/platform/dshow/support/TestFilters.h"
#include "tools/ClipWriter.h"
#include "tools/FrameCode.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace kestrom::dshow {
namespace {

using namespace com;
using namespace test;

// Skips index pins and takes the next one, so an index at or past the pin count gives an empty
// pointer; the loops below rely on that to stop. Results of EnumPins are not checked.
ComPtr<IPin> PinOf(IBaseFilter* filter, int index) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  pins->Skip(static_cast<ULONG>(index));
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  pins->Next(1, pin.Put(), &fetched);
  return pin;
}

// Hands the single reference taken here to the ComPtr.
ComPtr<CCollector> NewCollector(CCollector::Accept accept = nullptr) {
  auto* c = new CCollector(std::move(accept));
  c->NonDelegatingAddRef();
  return ComPtr<CCollector>::Attach(c);
}

class FileSource : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    registry::SetRegistryDirectory(dir_.filePath("registry"));
    ASSERT_EQ(RegisterSourceFilters(), S_OK);
    ASSERT_EQ(RegisterWriterFilters(), S_OK);
  }
  void TearDown() override { registry::SetRegistryDirectory({}); }

  // Every clip has a keyframe every tenth frame (gop 10), which the seek test relies on; dropped
  // lists the frames written as empty chunks.
  QString WriteClip(const QString& name, const QString& codec, int frames, bool audio, QSize size = {320, 240},
                    std::vector<int> dropped = {}) {
    tools::ClipSpec clipSpec;
    clipSpec.path = dir_.filePath(name);
    clipSpec.codec = codec;
    clipSpec.size = size;
    clipSpec.frames = frames;
    clipSpec.audio = audio;
    clipSpec.gop = 10;
    clipSpec.droppedFrames = std::move(dropped);
    QString error;
    EXPECT_TRUE(tools::WriteClip(clipSpec, &error)) << error.toStdString();
    return clipSpec.path;
  }

  // Returns the source even when Load gives the expected failure, so refusal tests can call it
  // just for the check.
  ComPtr<IBaseFilter> Open(const QString& path, HRESULT expected = S_OK) {
    ComPtr<IBaseFilter> source;
    EXPECT_EQ(CoCreateInstance(CLSID_KestromFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid()), S_OK);
    ComPtr<IFileSourceFilter> file;
    EXPECT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), S_OK);
    EXPECT_EQ(file->Load(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr), expected);
    return source;
  }

  // Runs source -> decoder -> collector in a graph and returns the numbers of the pictures; with
  // GUID_NULL for the decoder, the stored (uncompressed) pictures go to the collector as they are.
  std::vector<int> DecodeAll(IBaseFilter* source, REFCLSID decoderClass, LONGLONG firstFrame = -1,
                             std::vector<REFERENCE_TIME>* starts = nullptr) {
    // Each call builds a fresh graph around the same source, so a source can be decoded more than
    // once, as the crash test does.
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    ComPtr<IBaseFilter> decoder;
    if (decoderClass != GUID_NULL) {
      EXPECT_EQ(CoCreateInstance(decoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.PutVoid()), S_OK);
    }
    // The collector takes only RGB24, so with no decoder the stored pictures themselves must be
    // RGB24.
    auto collector = NewCollector([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_RGB24; });
    graph->AddFilter(source, u"Source");
    if (decoder) graph->AddFilter(decoder.Get(), u"Decoder");
    graph->AddFilter(collector.Get(), u"Collector");
    if (decoder) {
      EXPECT_EQ(graph->ConnectDirect(PinOf(source, 0).Get(), PinOf(decoder.Get(), 0).Get(), nullptr), S_OK);
      EXPECT_EQ(graph->ConnectDirect(PinOf(decoder.Get(), 1).Get(), collector->Input(), nullptr), S_OK);
    } else {
      EXPECT_EQ(graph->ConnectDirect(PinOf(source, 0).Get(), collector->Input(), nullptr), S_OK);
    }
    // The seek goes to the source's first pin, in frame units, before anything runs, so delivery
    // starts at that frame.
    if (firstFrame >= 0) {
      ComPtr<IMediaSeeking> seeking;
      EXPECT_EQ(PinOf(source, 0)->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
      EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
      EXPECT_EQ(seeking->SetPositions(&firstFrame, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    }
    // The filters are paused without Run, with the collector first and the source last, so each
    // downstream filter is ready before the source's thread starts pushing. Stopping goes the
    // other way, source first.
    collector->Pause();
    if (decoder) decoder->Pause();
    EXPECT_EQ(source->Pause(), S_OK);
    EXPECT_TRUE(collector->WaitForEndOfStream());
    source->Stop();
    if (decoder) decoder->Stop();
    collector->Stop();
    std::vector<int> numbers;
    // The collector's connected type tells ReadNumber how to read each picture's bytes.
    const CMediaType type = collector->Type();
    for (const ReceivedSample& s : collector->Samples()) {
      numbers.push_back(ReadNumber(type, s.bytes));
      if (starts) starts->push_back(s.start);
    }
    // Filters leave the graph in reverse order of adding before the graph pointer goes.
    graph->RemoveFilter(collector.Get());
    if (decoder) graph->RemoveFilter(decoder.Get());
    graph->RemoveFilter(source);
    return numbers;
  }

  // How a recording's file stood when the program recording it was killed: the real writer
  // (compressor, AVI mux, file writer) is given frames and the bytes on disk are copied while it
  // still runs, so the header keeps its unset sizes and counts and no index has been written.
  enum class Into { NewFile, OlderLongerRecording, PreallocatedFile };
  // With OlderLongerRecording, a finished recording of twice as many frames, numbered from 500, is
  // written to the path first, and the new recording overwrites it. With PreallocatedFile, a 16
  // MiB file is made first. Either way the copy taken mid-recording is what's returned.
  QString RecordCutShort(const QString& name, bool compressed, Into into, int frames) {
    const QString path = dir_.filePath(name);
    if (into == Into::OlderLongerRecording) RecordFrames(path, compressed, 500, 2 * frames, false);
    if (into == Into::PreallocatedFile) {
      EXPECT_TRUE(AllocateFile(path, 16 << 20));
    }
    const QString cut = dir_.filePath("cut-" + name);
    RecordFrames(path, compressed, 0, frames, true, cut);
    return cut;
  }
  // Frames [first, first + count) through the writer into path; with snapshot, the file is copied
  // there before the writer is stopped (stopping a live graph finishes the file).
  void RecordFrames(const QString& path, bool compressed, int first, int count, bool audio, const QString& snapshot = {}) {
    // Frames are 320x240 RGB24 at 25 a second (400000 units of 100 ns each); sound is 22050 Hz
    // mono 16-bit.
    constexpr int kWidth = 320, kHeight = 240, kRate = 22050;
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    std::vector<ComPtr<IBaseFilter>> chain;
    // Keeps every filter added so it can be run, stopped and removed together.
    const auto add = [&](ComPtr<IBaseFilter> f, const char16_t* name) {
      EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), name)));
      chain.push_back(f);
      return f;
    };
    const auto create = [](REFCLSID clsid) {
      ComPtr<IBaseFilter> f;
      EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
      return f;
    };
    // Finds the first input pin not yet connected, so the mux gets a new input for each stream; it
    // gives an empty pointer when none is left.
    const auto freeInput = [](IBaseFilter* f) {
      for (int i = 0;; ++i) {
        ComPtr<IPin> pin = PinOf(f, i), other;
        PIN_DIRECTION dir = PINDIR_OUTPUT;
        if (!pin) return pin;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && pin->ConnectedTo(other.Put()) != S_OK) return pin;
      }
    };
    // Finds the first output pin, or an empty pointer if there is none.
    const auto output = [](IBaseFilter* f) {
      for (int i = 0;; ++i) {
        ComPtr<IPin> pin = PinOf(f, i);
        PIN_DIRECTION dir = PINDIR_INPUT;
        if (!pin || (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT)) return pin;
      }
    };
    ComPtr<IBaseFilter> writer = add(create(CLSID_FileWriter), u"File Writer");
    ComPtr<IBaseFilter> mux = add(create(CLSID_AviDest), u"AVI Mux");
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, sink.PutVoid()), S_OK);
    ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr), S_OK);
    // The mux feeds the file writer; the name must be set before the writer can connect.
    ASSERT_EQ(graph->ConnectDirect(output(mux.Get()).Get(), freeInput(writer.Get()).Get(), nullptr), S_OK);
    auto video = test::MakeFilter<test::CTestSource>(MakeRgbVideoType(24, kWidth, kHeight, 400000));
    ComPtr<IPin> videoOut = video->Output();
    add(ComPtr<IBaseFilter>(video.Get()), u"Camera");
    // When compressed, the camera feeds the MPEG-4 V2 compressor and the compressor's output goes
    // to the mux; otherwise raw RGB goes straight in.
    if (compressed) {
      ComPtr<IBaseFilter> encoder = add(create(CLSID_Mpeg4V2Compressor), u"Video Compressor");
      ASSERT_EQ(graph->ConnectDirect(videoOut.Get(), freeInput(encoder.Get()).Get(), nullptr), S_OK);
      videoOut = output(encoder.Get());
    }
    ASSERT_EQ(graph->ConnectDirect(videoOut.Get(), freeInput(mux.Get()).Get(), nullptr), S_OK);
    ComPtr<test::CTestSource> sound;
    if (audio) {
      CMediaType pcm;
      pcm.SetType(MEDIATYPE_Audio);
      pcm.SetSubtype(MEDIASUBTYPE_PCM);
      pcm.SetFormatType(FORMAT_WaveFormatEx);
      // Mono, 22050 samples a second, 44100 bytes a second, 2-byte blocks, 16 bits.
      WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, kRate, 2 * kRate, 2, 16, 0};
      pcm.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
      pcm.lSampleSize = 1 << 16;  // the test source sizes its buffers from this
      sound = test::MakeFilter<test::CTestSource>(pcm);
      add(ComPtr<IBaseFilter>(sound.Get()), u"Microphone");
      ASSERT_EQ(graph->ConnectDirect(sound->Output(), freeInput(mux.Get()).Get(), nullptr), S_OK);
    }
    // Every filter is run directly with start time 0, so frames can be delivered at once.
    for (const auto& f : chain) ASSERT_TRUE(SUCCEEDED(f->Run(0)));
    QImage picture(kWidth, kHeight, QImage::Format_RGB888);
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 3);
    for (int i = 0; i < count; ++i) {
      // Each picture shows frame number first + i. It is converted to BGR and stored bottom-up
      // before delivery.
      tools::PaintCodedFrame(picture, first + i, first + count);
      const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
      for (int y = 0; y < kHeight; ++y)  // bottom-up, as cameras deliver RGB
        std::memcpy(&bytes[size_t(kHeight - 1 - y) * kWidth * 3], bgr.constScanLine(y), size_t(kWidth) * 3);
      ASSERT_EQ(video->DeliverFrame(bytes, i * 400000LL, (i + 1) * 400000LL), S_OK);
      if (sound) {
        // 882 samples of 2 bytes per 400000-unit frame, which is 22050 Hz over 25 frames; every
        // byte is the frame index.
        ASSERT_EQ(sound->DeliverFrame(std::vector<uint8_t>(2 * 882, uint8_t(i)), i * 400000LL, (i + 1) * 400000LL), S_OK);
      }
    }
    // The copy is made while the writer still runs, because stopping it would write the sizes, the
    // counts and the index.
    if (!snapshot.isEmpty()) {
      QFile::remove(snapshot);
      ASSERT_TRUE(QFile::copy(path, snapshot));
    }
    for (const auto& f : chain) f->Stop();
    for (const auto& f : chain) graph->RemoveFilter(f.Get());
  }

  // Half-open: Range(25, 40) gives frames 25 to 39.
  static std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) r.push_back(i);
    return r;
  }

  QTemporaryDir dir_;
};

// A ten-frame MPEG-4 V2 clip with sound: the video pin offers the MP42 type with 25 frames a
// second, and the audio pin offers 22050 Hz PCM.
TEST_F(FileSource, DeliversTheStoredTypesOfAnMpeg4V2Recording) {
  const QString path = WriteClip("clip.avi", "msmpeg4v2", 10, true);
  ComPtr<IBaseFilter> source = Open(path);
  ComPtr<IPin> video = PinOf(source.Get(), 0), audio = PinOf(source.Get(), 1);
  ASSERT_TRUE(video && audio);

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(video->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(1, &type, &fetched), S_OK);
  EXPECT_TRUE(type->majortype == MEDIATYPE_Video);
  EXPECT_TRUE(type->subtype == dshow::FourccSubtype(dshow::Fourcc('M', 'P', '4', '2')));
  EXPECT_TRUE(type->formattype == FORMAT_VideoInfo);
  const BITMAPINFOHEADER* h = GetBitmapInfoHeader(*type);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->biCompression, dshow::Fourcc('M', 'P', '4', '2'));
  EXPECT_EQ(h->biWidth, 320);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame, 400000);
  DeleteMediaType(type);

  types.Reset();
  ASSERT_EQ(audio->EnumMediaTypes(types.Put()), S_OK);
  ASSERT_EQ(types->Next(1, &type, &fetched), S_OK);
  EXPECT_TRUE(type->majortype == MEDIATYPE_Audio);
  ASSERT_TRUE(type->formattype == FORMAT_WaveFormatEx);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx->nSamplesPerSec, 22050u);
  DeleteMediaType(type);

  // A stream copy: the stored frames pass unchanged to a pin that takes the stored type.
  auto copy = NewCollector();
  ASSERT_EQ(video->Connect(copy->Input(), nullptr), S_OK);
  ASSERT_EQ(copy->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(copy->WaitForEndOfStream());
  source->Stop();
  copy->Stop();
  const auto samples = copy->Samples();
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_TRUE(samples[0].sync);
  EXPECT_EQ(samples[3].start, 3 * 400000);
  // Both sides are disconnected, since the pins hold each other.
  video->Disconnect();
  copy->Input()->Disconnect();
}

// Each codec gets its own 25-frame clip, and every picture must come back in order, from 0 to 24.
TEST_F(FileSource, DecodersDeliverEveryFrameInOrder) {
  const struct {
    const char* name;
    const char* codec;
    CLSID decoder;
  } cases[] = {{"mp42.avi", "msmpeg4v2", CLSID_Mpeg4V2VideoDecoder},
               {"mjpeg.avi", "mjpeg", CLSID_MjpegVideoDecoder},
               {"mpeg4.avi", "mpeg4", CLSID_Mpeg4VideoDecoder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    ComPtr<IBaseFilter> source = Open(WriteClip(c.name, c.codec, 25, false));
    EXPECT_EQ(DecodeAll(source.Get(), c.decoder), Range(0, 25));
  }
}

// An empty video chunk of an AVI is a frame the capture dropped: it keeps its position and its
// time and shows the frame before it, whether the frames depend on each other or not, read from
// the start or from a seek onto or just past it.
TEST_F(FileSource, ADroppedFrameShowsTheFrameBeforeItAtItsOwnTime) {
  // A dropped frame takes the position of the one before it: positions runs 0, 1, 2, 2, 2, 5
  // through 11, 11, 13 through 19.
  constexpr int kFrames = 20;
  const std::vector<int> dropped = {3, 4, 12};
  std::vector<int> positions;
  for (int i = 0; i < kFrames; ++i)
    positions.push_back(std::find(dropped.begin(), dropped.end(), i) != dropped.end() ? positions.back() : i);
  const struct {
    const char* codec;
    CLSID decoder;
  } cases[] = {{"msmpeg4v2", CLSID_Mpeg4V2VideoDecoder}, {"mjpeg", CLSID_MjpegVideoDecoder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    const QString path = WriteClip(QString("dropped-%1.avi").arg(c.codec), c.codec, kFrames, false, {320, 240}, dropped);
    // -1 plays from the start, 12 seeks onto a dropped frame and 13 seeks just past it; the
    // duration still counts all 20 frames, empty ones included.
    for (const LONGLONG first : {LONGLONG(-1), LONGLONG(12), LONGLONG(13)}) {
      SCOPED_TRACE(first);
      ComPtr<IBaseFilter> source = Open(path);
      LONGLONG frames = 0;
      ComPtr<IMediaSeeking> seeking;
      ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
      ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
      ASSERT_EQ(seeking->GetDuration(&frames), S_OK);
      EXPECT_EQ(frames, kFrames);
      std::vector<REFERENCE_TIME> starts;
      const size_t from = first < 0 ? 0 : size_t(first);
      EXPECT_EQ(DecodeAll(source.Get(), c.decoder, first, &starts),
                std::vector<int>(positions.begin() + std::ptrdiff_t(from), positions.end()));
      // Sample times count from zero at the first delivered frame, so after seeking to 13 the
      // first start is 0, not 5200000.
      for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], REFERENCE_TIME(i) * 400000) << "position " << from + i;
    }
  }
}

// Forty frames: the duration is 40 in frame units and 16000000 in media time.
TEST_F(FileSource, SeeksToAFrameAndCountsFramesFromTheIndex) {
  ComPtr<IBaseFilter> source = Open(WriteClip("seek.avi", "msmpeg4v2", 40, false));
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG frames = 0, duration = 0;
  ASSERT_EQ(seeking->GetDuration(&frames), S_OK);
  EXPECT_EQ(frames, 40);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 40 * 400000);
  // Frame 25 is not a keyframe (every tenth is): the frames before it only prime the decoder.
  EXPECT_EQ(DecodeAll(source.Get(), CLSID_Mpeg4V2VideoDecoder, 25), Range(25, 40));
}

// graph->Connect must insert a decoder between the compressed video and the RGB24-only collector,
// and the graph names it; the PCM pin connects to the sound collector without one.
TEST_F(FileSource, AutomaticConnectionFindsTheDecoder) {
  ComPtr<IBaseFilter> source = Open(WriteClip("auto.avi", "msmpeg4v2", 5, true));
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  auto video = NewCollector([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_RGB24; });
  auto sound = NewCollector([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_PCM; });
  graph->AddFilter(source.Get(), u"Source");
  graph->AddFilter(video.Get(), u"Video");
  graph->AddFilter(sound.Get(), u"Sound");
  ASSERT_EQ(graph->Connect(PinOf(source.Get(), 0).Get(), video->Input()), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(source.Get(), 1).Get(), sound->Input()), S_OK);  // PCM goes straight through
  ComPtr<IBaseFilter> decoder;
  EXPECT_EQ(graph->FindFilterByName(u"MPEG-4 V2 Video Decoder", decoder.Put()), S_OK);
  // Pins hold each other: disconnect everything before the graph goes.
  ComPtr<IEnumFilters> filters;
  graph->EnumFilters(filters.Put());
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  // Each filter the enumerator hands out is attached, so its reference is released, and every pin
  // is disconnected until PinOf runs out.
  while (filters->Next(1, &f, &n) == S_OK) {
    ComPtr<IBaseFilter> held = ComPtr<IBaseFilter>::Attach(f);
    for (int i = 0; ComPtr<IPin> pin = PinOf(f, i); ++i) pin->Disconnect();
  }
}

// The name pointer starts non-null, so the test can see that GetCurFile sets it to null when
// nothing is loaded.
TEST_F(FileSource, NamesItsFileOnlyOnceLoaded) {
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(CoCreateInstance(CLSID_KestromFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid()), S_OK);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), S_OK);
  LPWSTR name = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(file->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_EQ(name, nullptr);

  // A name with a space and a letter outside Latin-1 comes back unchanged.
  const QString path = WriteClip(QStringLiteral("long jump \u0142.avi"), "msmpeg4v2", 2, false);
  ASSERT_EQ(file->Load(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr), S_OK);
  AM_MEDIA_TYPE type;
  // The returned name is allocated for the caller and freed with CoTaskMemFree.
  ASSERT_EQ(file->GetCurFile(&name, &type), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(name)), path);
  EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
  CoTaskMemFree(name);
}

// 4096 bytes of 'x' give VFW_E_INVALID_FILE_FORMAT; a file that doesn't exist gives the other code
// expected here.
TEST_F(FileSource, RefusesWhatItCannotRead) {
  QFile junk(dir_.filePath("junk.avi"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  Open(junk.fileName(), VFW_E_INVALID_FILE_FORMAT);
  Open(dir_.filePath("missing.avi"), HRESULT(0x80070002));
}

// A recording cut short by a crash: RIFF and movi sizes unset, no frame count in the header, no
// index. Its whole frames play in order, also after a seek (through the frames that depend on
// others), and as many as the analysis side's reader finds; the half-written chunk at the cut, the
// unused rest of a preallocated file and the frames of an older, longer recording the file held
// before are no frames of it.
TEST_F(FileSource, ARecordingCutShortByACrashGivesTheWholeFramesItHolds) {
  // Raw and MPEG-4 V2 recordings, each into a new file, over an older longer recording, and into a
  // preallocated file. The compressed cases use more frames.
  const struct {
    const char* name;
    bool compressed;
    Into into;
    int frames;
  } cases[] = {{"raw.avi", false, Into::NewFile, 24},
               {"mp42.avi", true, Into::NewFile, 120},
               {"raw-over-older.avi", false, Into::OlderLongerRecording, 24},
               {"mp42-over-older.avi", true, Into::OlderLongerRecording, 120},
               {"raw-preallocated.avi", false, Into::PreallocatedFile, 24},
               {"mp42-preallocated.avi", true, Into::PreallocatedFile, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cut = RecordCutShort(c.name, c.compressed, c.into, c.frames);
    {
      QFile f(cut);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // Bytes 4 to 7 hold the RIFF size, still all 0xff as the running writer left them.
      ASSERT_EQ(f.read(8).mid(4), QByteArray(4, '\xff'));  // as the writer left it
    }
    ComPtr<IBaseFilter> source = Open(cut);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG frames = 0, duration = 0;
    ASSERT_EQ(seeking->GetDuration(&frames), S_OK);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // For 24 frames recorded, between 12 and 23 may be found.
    EXPECT_GE(frames, c.frames / 2);  // the writer holds back less than half of them
    EXPECT_LT(frames, c.frames);      // the last is never whole on disk before the writer finishes
    EXPECT_EQ(duration, frames * 400000);
    media::VideoReader reader;
    ASSERT_TRUE(reader.Open(cut)) << reader.ErrorString().toStdString();
    EXPECT_EQ(reader.Info().frameCount, frames);
    // Raw recordings are RGB24 already, so they go straight to the collector.
    const CLSID decoder = c.compressed ? CLSID_Mpeg4V2VideoDecoder : GUID_NULL;
    EXPECT_EQ(DecodeAll(source.Get(), decoder), Range(0, int(frames)));
    // Seeking to the frame after the middle, e.g. 11 of 20 frames, must give 11 to 19 even when it
    // is no keyframe.
    EXPECT_EQ(DecodeAll(source.Get(), decoder, frames / 2 + 1), Range(int(frames / 2 + 1), int(frames)));
  }
}

}  // namespace
}  // namespace kestrom::dshow
