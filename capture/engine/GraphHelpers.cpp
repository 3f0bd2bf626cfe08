/*
 * Implements the DirectShow pin and filter walks. PinsOf and FiltersOf first take a snapshot of a
 * filter's pins or a graph's filters as reference-holding pointers. The finders then narrow that
 * snapshot by direction, connection, name or offered media type and hand back the first match.
 * RemoveDownstream and LogFilterChain recurse along connected pins to reach each peer's filter.
 * The filter and graph references that DirectShow returns inside PIN_INFO and FILTER_INFO are
 * either released at once or attached to a ComPtr.
 */
#include "capture/engine/GraphHelpers.h"

#include "capture/engine/EngineHelpers.h"
#include "capture/engine/EngineLog.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"

#include <algorithm>
#include <cstdlib>

namespace kestrom::engine {

using namespace kestrom::dshow;
using com::ComPtr;
using com::E_FAIL;
using com::FAILED;
using com::S_OK;
using com::SUCCEEDED;

// Order decides ties: an MPEG-1 system stream with FORMAT_MPEGVideo returns 3 before the mpeg1
// fallback 6. A video type with any other format, or audio without WaveFormatEx, returns 8.
int MediaFormatKind(const AM_MEDIA_TYPE& type) {
  const GUID& major = type.majortype;
  const GUID& format = type.formattype;
  const bool video = major == MEDIATYPE_Video;
  const bool mpeg1 = major == MEDIATYPE_MPEG1SystemStream;
  if (video && format == FORMAT_VideoInfo) return 0;
  if (video && format == FORMAT_VideoInfo2) return 1;
  if (major == MEDIATYPE_Interleaved && format == FORMAT_DvInfo) return 2;
  if ((video || mpeg1) && format == FORMAT_MPEGVideo) return 3;
  if ((video || mpeg1) && format == FORMAT_MPEG2Video) return 4;
  if (mpeg1 && format == FORMAT_MPEGStreams) return 5;
  if (mpeg1) return 6;
  if (major == MEDIATYPE_Audio && format == FORMAT_WaveFormatEx) return 7;
  return 8;
}

const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& type) {
  const int offset = BitmapHeaderOffset(MediaFormatKind(type));
  // A negative offset means the kind has no bitmap header. The size check makes sure the whole
  // header lies inside the format block before it is cast.
  if (offset < 0 || !type.pbFormat || type.cbFormat < offset + sizeof(BITMAPINFOHEADER)) return nullptr;
  return reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + offset);
}

int64_t ImageSize(const BITMAPINFOHEADER* header) {
  return header ? ImageSize(header->biWidth, header->biHeight, header->biBitCount) : 0;
}

bool CreateInstanceLogged(const GUID& clsid, const GUID& iid, void** object, const QString& name) {
  const HRESULT hr =
      com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER, iid, object);
  // Success needs both a succeeded HRESULT and a non-null object, so a server that reports success
  // without an object still counts as a failure.
  return LogYesNo(SUCCEEDED(hr) && object && *object, QStringLiteral("instance: ") + name);
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (!filter || FAILED(filter->EnumPins(e.Put())) || !e) return pins;
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  while (e->Next(1, pin.Put(), &fetched) == S_OK && fetched == 1) pins.push_back(pin);
  return pins;
}

namespace {

QString FromWide(const WCHAR* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) ++n;
  return QString::fromUtf16(text, static_cast<qsizetype>(n));
}

bool HasDirection(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION d = PINDIR_INPUT;
  // If QueryDirection fails, the answer is false whatever direction was asked for.
  return SUCCEEDED(pin->QueryDirection(&d)) && d == direction;
}

bool IsConnected(IPin* pin) {
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
}

}  // namespace

std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> e;
  if (!graph || FAILED(graph->EnumFilters(e.Put())) || !e) return filters;
  ComPtr<IBaseFilter> filter;
  ULONG fetched = 0;
  while (e->Next(1, filter.Put(), &fetched) == S_OK && fetched == 1) filters.push_back(filter);
  return filters;
}

QString PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns the owning filter with a reference added. Only the name is needed here,
  // so that reference is dropped at once.
  if (info.pFilter) info.pFilter->Release();
  return FromWide(info.achName, MAX_PIN_NAME);
}

QString FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
  // pGraph is null for a filter outside any graph, hence the check before releasing it.
  if (info.pGraph) info.pGraph->Release();
  return FromWide(info.achName, MAX_FILTER_NAME);
}

HRESULT FindPinByName(IBaseFilter* filter, PIN_DIRECTION direction, const QString& name, ComPtr<IPin>& pin,
                      bool unconnectedOnly, bool partial) {
  // Both sides are upper-cased, so a partial search for "capture" matches a pin named "Video
  // Capture". A partial search with an empty name matches the first pin of the direction, since
  // every string contains the empty string.
  const QString wanted = name.toUpper();
  for (const ComPtr<IPin>& p : PinsOf(filter)) {
    if (!HasDirection(p.Get(), direction)) continue;
    if (unconnectedOnly && IsConnected(p.Get())) continue;
    const QString pinName = PinName(p.Get()).toUpper();
    if (partial ? pinName.contains(wanted) : pinName == wanted) {
      pin = p;
      return S_OK;
    }
  }
  return E_FAIL;
}

QString PinNames(PIN_DIRECTION direction, IBaseFilter* filter) {
  QString text;
  for (const ComPtr<IPin>& p : PinsOf(filter))
    if (HasDirection(p.Get(), direction)) text += PinName(p.Get()) + QStringLiteral("\r\n");
  return text;
}

bool PinSupportsType(IPin* pin, const GUID& majorType, const std::vector<GUID>& subtypes) {
  ComPtr<IEnumMediaTypes> e;
  if (!pin || FAILED(pin->EnumMediaTypes(e.Put())) || !e) return false;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  bool found = false;
  while (!found && e->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    if (type->majortype == majorType) {
      // An empty subtype list accepts any subtype of the major type. Otherwise one matching
      // subtype is enough. Every fetched type is freed before the loop checks found.
      found = subtypes.empty();
      for (const GUID& s : subtypes) found = found || type->subtype == s;
    }
    DeleteMediaType(type);
  }
  return found;
}

HRESULT FindPinOfType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID& majorType, ComPtr<IPin>& pin,
                      const GUID& subtype) {
  const std::vector<GUID> subtypes =
      subtype == com::GUID_NULL ? std::vector<GUID>{} : std::vector<GUID>{subtype};
  for (const ComPtr<IPin>& p : PinsOf(filter)) {
    if (HasDirection(p.Get(), direction) && PinSupportsType(p.Get(), majorType, subtypes)) {
      pin = p;
      return S_OK;
    }
  }
  return E_FAIL;
}

bool FindGraphPin(IFilterGraph* graph, PIN_DIRECTION direction, bool unconnected, const QString& filterName,
                  ComPtr<IPin>& pin, const GUID& majorType) {
  for (const ComPtr<IBaseFilter>& f : FiltersOf(graph)) {
    if (!filterName.isEmpty() && FilterName(f.Get()) != filterName) continue;
    for (const ComPtr<IPin>& p : PinsOf(f.Get())) {
      // With unconnected true, connected pins are skipped; with false, unconnected pins are
      // skipped. The filter name is compared case-sensitively, unlike FindPinByName.
      if (!HasDirection(p.Get(), direction) || IsConnected(p.Get()) != !unconnected) continue;
      if (!PinSupportsType(p.Get(), majorType, {})) continue;
      pin = p;
      return true;
    }
  }
  return false;
}

void DisconnectAll(IBaseFilter* filter) {
  for (const ComPtr<IPin>& p : PinsOf(filter)) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(p->ConnectedTo(peer.Put())) && peer) {
      // Both ends are disconnected, peer first. Pins without a peer are left alone.
      peer->Disconnect();
      p->Disconnect();
    }
  }
}

void RemoveDownstream(IFilterGraph* graph, IPin* pin, const std::vector<ComPtr<IBaseFilter>>& keep) {
  ComPtr<IPin> peer;
  if (!graph || !pin || FAILED(pin->ConnectedTo(peer.Put())) || !peer) return;
  PIN_INFO info{};
  if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
    // Attach takes over the reference that QueryPinInfo added, so it is released when next goes
    // out of scope.
    ComPtr<IBaseFilter> next = ComPtr<IBaseFilter>::Attach(info.pFilter);
    const bool kept = std::any_of(keep.begin(), keep.end(), [&](const ComPtr<IBaseFilter>& f) {
      return f.Get() == next.Get();
    });
    if (kept) {
      graph->Disconnect(peer.Get());
    } else {
      // Deeper filters go first. For A to B to C with keep holding C, a call on A's output removes
      // B and leaves C in the graph, disconnected only.
      for (const ComPtr<IPin>& p : PinsOf(next.Get()))
        if (HasDirection(p.Get(), PINDIR_OUTPUT)) RemoveDownstream(graph, p.Get(), keep);
      for (const ComPtr<IPin>& p : PinsOf(next.Get())) graph->Disconnect(p.Get());
      graph->RemoveFilter(next.Get());
    }
  }
  graph->Disconnect(pin);
}

void LogFilterChain(IBaseFilter* filter, int depth, QStringList& names) {
  if (!filter || depth > 64) return;  // a graph with a loop must not take us down with it
  const QString name = FilterName(filter);
  names << name;
  WriteLog(QString(2 * depth, QLatin1Char(' ')) + QLatin1Char('.') + name);
  for (const ComPtr<IPin>& p : PinsOf(filter)) {
    if (!HasDirection(p.Get(), PINDIR_OUTPUT)) continue;
    ComPtr<IPin> peer;
    if (FAILED(p->ConnectedTo(peer.Put())) || !peer) continue;
    PIN_INFO info{};
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
      ComPtr<IBaseFilter> next = ComPtr<IBaseFilter>::Attach(info.pFilter);
      LogFilterChain(next.Get(), depth + 1, names);
    }
  }
}

}  // namespace kestrom::engine
