/*
 * Manages media types whose format block lives in COM task memory. FreeMediaType, CopyMediaType
 * and CreateMediaType work on plain AM_MEDIA_TYPE values. CMediaType wraps one and routes its
 * constructors, assignments and destructor through CopyMediaType and FreeMediaType, so each object
 * has its own format block and holds its own reference on pUnk. Further helpers compare types,
 * find the bitmap header of video formats, name subtypes and build RGB video types.
 */
#include "platform/dshow/base/MediaType.h"

#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"

#include <cstring>

namespace kestrom::dshow {

// A held pUnk is released as well; both pointers end null, so a second call does nothing.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat) com::CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  com::CoTaskMemFree(type);
}

// After a member-wise copy, the format pointer is replaced by a fresh task-memory copy, so target
// and source never share a block, while pUnk is shared and gains one reference. A source with size
// 0 or no block leaves the target with none; failed allocation returns E_OUTOFMEMORY with no block
// in the target.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return com::E_POINTER;
  *target = *source;
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) return com::E_OUTOFMEMORY;
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return com::S_OK;
}

// Unlike operator==, this also compares the sample fields; the format bytes match only when both
// blocks exist, so a nonzero cbFormat with a null block never matches.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.bFixedSizeSamples == b.bFixedSizeSamples && a.bTemporalCompression == b.bTemporalCompression &&
         a.lSampleSize == b.lSampleSize && a.cbFormat == b.cbFormat &&
         (a.cbFormat == 0 || (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}

// Raw allocation is enough because CopyMediaType overwrites every field; a null source or a failed
// copy frees it and returns null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (com::FAILED(CopyMediaType(type, source))) {
    com::CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

// Defaults to fixed-size samples of 1 byte and no format block.
CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
  bFixedSizeSamples = 1;
  lSampleSize = 1;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} { CopyMediaType(this, &other); }

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE{} { CopyMediaType(this, &other); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  // Without this check, a self-assignment would free the source's own block before copying it.
  if (&other != this) {
    FreeMediaType(*this);
    CopyMediaType(this, &other);
  }
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

// Size 0 marks samples of variable size.
void CMediaType::SetSampleSize(ULONG size) {
  lSampleSize = size;
  bFixedSizeSamples = size != 0;
}

// The old block is freed first, even for size 0, which leaves no block and returns null.
BYTE* CMediaType::AllocFormatBuffer(ULONG size) {
  ResetFormatBuffer();
  if (size == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(size));
  if (!pbFormat) return nullptr;
  std::memset(pbFormat, 0, size);
  cbFormat = size;
  return pbFormat;
}

// Returns true for size 0 (block cleared) and false only when memory runs out.
bool CMediaType::SetFormat(const void* data, ULONG size) {
  if (!AllocFormatBuffer(size)) return size == 0;
  std::memcpy(pbFormat, data, size);
  return true;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) com::CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// True when any one of the three GUIDs is GUID_NULL.
bool CMediaType::IsPartiallySpecified() const {
  return majortype == com::GUID_NULL || subtype == com::GUID_NULL || formattype == com::GUID_NULL;
}

// Only this object's GUID_NULL fields act as wildcards; the format bytes are checked only when
// this format type is given and this block is not empty.
bool CMediaType::MatchesPartial(const CMediaType& other) const {
  if (!(majortype == com::GUID_NULL) && !(majortype == other.majortype)) return false;
  if (!(subtype == com::GUID_NULL) && !(subtype == other.subtype)) return false;
  if (!(formattype == com::GUID_NULL)) {
    if (!(formattype == other.formattype)) return false;
    if (cbFormat && (cbFormat != other.cbFormat || std::memcmp(pbFormat, other.pbFormat, cbFormat) != 0))
      return false;
  }
  return true;
}

// The sample size and compression fields are not compared.
bool CMediaType::operator==(const CMediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
         cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

const BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE& type) {
  // Each size check keeps the cast from reading past the block; e.g. a VideoInfo2 block shorter
  // than VIDEOINFOHEADER2 gives null.
  if (!type.pbFormat) return nullptr;
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  // MPEG-1 and MPEG-2 video blocks begin with a VideoInfo and a VideoInfo2 header.
  if ((type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video) && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  if (type.formattype == FORMAT_MPEGVideo && type.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  return nullptr;
}

namespace {

// The uncompressed RGB kinds differ only in the lowest byte of the class id's first field.
constexpr GUID kRgbFamily = com::MakeGuid("{E436EB00-524F-11CE-9F53-0020AF0BA770}");
constexpr GUID kMpeg2Video = com::MakeGuid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");

// Clearing the lowest byte of Data1 lets every RGB kind compare equal to the family id.
bool InRgbFamily(const GUID& subtype) {
  GUID kind = subtype;
  kind.Data1 &= 0xFFFFFF00u;
  return kind == kRgbFamily;
}

const char* RgbKindName(uint32_t lowByte) {
  switch (lowByte) {
    case 0x78: return "RGB1";
    case 0x79: return "RGB4";
    case 0x7A: return "RGB8";
    case 0x7B: return "RGB565";
    case 0x7C: return "RGB555";
    case 0x7D: return "RGB24";
    case 0x7E: return "RGB32";
    default: return "RGB";
  }
}

}  // namespace

// E.g. an RGB-family subtype whose Data1 ends in byte 0x7D gives "RGB24", and
// FourccSubtype(Fourcc('Y','U','Y','2')) gives "YUY2".
QString SubtypeName(const GUID& subtype) {
  if (InRgbFamily(subtype)) return QString::fromLatin1(RgbKindName(subtype.Data1 & 0xFF));
  if (subtype == kMpeg2Video) return QStringLiteral("MPEG2");
  // The code's bytes, first character in the lowest byte; a wave format tag shares the form of
  // such a subtype but its bytes are no letters.
  const uint32_t code = FourccOfSubtype(subtype);
  QString name;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>((code >> (8 * i)) & 0xFF);
    // A byte outside printable ASCII gives an empty name, which SubtypeLabel turns into the GUID
    // text.
    if (c < 0x20 || c > 0x7E) return {};
    name += QLatin1Char(static_cast<char>(c));
  }
  return name;
}

QString SubtypeLabel(const GUID& subtype) {
  const QString name = SubtypeName(subtype);
  return name.isEmpty() ? com::GuidToString(subtype) : name;
}

// Any bit count other than 32 picks the RGB24 subtype, yet biBitCount keeps the value passed. E.g.
// width 641 at 24 bits gives a stride of (641*24+31)/32*4 = 1924, and height -480 gives imageSize
// 1924*480 = 923520 in a top-down image.
CMediaType MakeRgbVideoType(int bitCount, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame) {
  CMediaType mt;
  mt.SetType(MEDIATYPE_Video);
  mt.SetSubtype(bitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
  mt.SetFormatType(FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  const LONG absHeight = height < 0 ? -height : height;
  const ULONG imageSize = static_cast<ULONG>(RgbStride(width, bitCount)) * static_cast<ULONG>(absHeight);
  if (vih) {
    vih->AvgTimePerFrame = avgTimePerFrame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = imageSize;
  }
  // The sample size is set even when the format block could not be allocated.
  mt.SetSampleSize(imageSize);
  mt.SetTemporalCompression(false);
  return mt;
}

}  // namespace kestrom::dshow
