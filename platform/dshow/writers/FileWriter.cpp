/*
 * Writes a byte stream into one file, either from samples on the input pin or by positioned reads
 * and writes through the pin's IFileWriterStream. The file opens on Pause from the stopped state
 * or on BeginSession, and closes only once the filter is stopped and no session is open
 * (CloseIfIdleLocked). fileLock_ guards the descriptor and its bookkeeping: end_ is the furthest
 * byte written, and riffWritten_ records whether the file starts with RIFF, so that CloseLocked
 * can cover leftover bytes with a JUNK chunk. Old content is cleared at the first write or resize
 * after an open. AllocateFile prepares a file of a given size beforehand.
 */
#include "platform/dshow/writers/FileWriter.h"

#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/writers/FfmpegTypes.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrom::dshow {

using namespace com;

namespace {

// Loops because pwrite may write less than asked: EINTR retries, and a write of zero bytes is
// reported as ENOSPC so that errno carries an error. The descriptor's file offset is not used.
bool WriteAll(int fd, const BYTE* data, size_t length, off_t position) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, data, length, position);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    length -= size_t(n);
    position += n;
  }
  return true;
}

// What an existing file held (an older, longer recording, or the last use of a preallocated
// file) reads as zeros from the first write of a new recording, its allocation kept: a recording
// cut short before the writer could finish it then ends where its own chunks end, and no reader
// takes the older chunks beyond for its frames. Until that first write the file stays as it was,
// so a recording cancelled before it wrote anything loses nothing.
void ClearOldContent(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return;
  const off_t size = st.st_size;
  // Zeroing in place keeps the blocks allocated in one step; where that is unsupported, punching
  // holes and then allocating again reads the same.
  if (fallocate(fd, FALLOC_FL_ZERO_RANGE, 0, size) == 0) return;
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
    posix_fallocate(fd, 0, size);  // allocated again where the file system can
    return;
  }
  // Neither: the file starts empty and grows as it is written.
  [[maybe_unused]] const int emptied = ftruncate(fd, 0);
}

}  // namespace

// Takes every media type; Receive appends samples, and the IFileWriterStream calls pass straight
// to the writer.
class CFileWriter::InputPin final : public CBaseInputPin, public IFileWriterStream {
 public:
  InputPin(CFileWriter* writer, std::recursive_mutex* lock)
      : CBaseInputPin("file writer input", writer, lock, nullptr, u"in"), writer_(writer) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IFileWriterStream) return GetInterface(static_cast<IFileWriterStream*>(this), object);
    return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* sample) override {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return writer_->AppendSample(sample);
  }
  HRESULT EndOfStream() override {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // Posts EC_COMPLETE but leaves the file open until Stop.
    writer_->StreamEnded();
    return S_OK;
  }

  HRESULT BeginSession() override { return writer_->BeginSession(); }
  HRESULT WriteAt(LONGLONG position, const BYTE* data, LONG length) override {
    return writer_->WriteAt(position, data, length);
  }
  HRESULT EndSession() override { return writer_->EndSession(); }
  HRESULT ReadAt(LONGLONG position, BYTE* data, LONG length, LONG* read) override {
    return writer_->ReadAt(position, data, length, read);
  }
  HRESULT GetSize(LONGLONG* size) override { return writer_->GetSize(size); }
  HRESULT SetSize(LONGLONG size) override { return writer_->SetSize(size); }

 private:
  CFileWriter* writer_;
};

CFileWriter::CFileWriter(IUnknown* outer) : CBaseFilter("file writer", outer, &filterLock_, CLSID_FileWriter) {
  pin_ = std::make_unique<InputPin>(this, &filterLock_);
}

CFileWriter::~CFileWriter() {
  std::lock_guard lock(fileLock_);
  // Closes the file even while a session is open.
  CloseLocked();
}

CUnknown* CFileWriter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CFileWriter(outer);
  if (!f && hr) *hr = E_OUTOFMEMORY;
  return f;
}

HRESULT CFileWriter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IFileSinkFilter2) return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
  if (iid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
  if (iid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* CFileWriter::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

HRESULT CFileWriter::Pause() {
  std::lock_guard lock(filterLock_);
  if (IsStopped()) {
    std::lock_guard file(fileLock_);
    // stopped_ is cleared so that EndSession will not close the file while the graph runs, and it
    // is set back if the open fails.
    stopped_ = false;
    const HRESULT hr = OpenLocked();
    if (FAILED(hr)) {
      stopped_ = true;
      return hr;
    }
  }
  return CBaseFilter::Pause();
}

HRESULT CFileWriter::Stop() {
  std::lock_guard lock(filterLock_);
  // Unlike Pause, the base class acts first; the file then closes unless a session still holds it.
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard file(fileLock_);
  stopped_ = true;
  CloseIfIdleLocked();
  return hr;
}

HRESULT CFileWriter::SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE*) {
  if (!fileName) return E_POINTER;
  const QString name = QString::fromUtf16(fileName);
  if (name.isEmpty()) return E_INVALIDARG;
  std::lock_guard file(fileLock_);
  fileName_ = name;  // used when the next file is opened
  return S_OK;
}

HRESULT CFileWriter::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) {
  if (!fileName) return E_POINTER;
  std::lock_guard file(fileLock_);
  *fileName = nullptr;
  // The type reported is a stream of AVI subtype whatever was written.
  if (type) {
    *type = AM_MEDIA_TYPE{};
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_Avi;
    type->formattype = FORMAT_None;
  }
  if (fileName_.isEmpty()) return S_OK;
  const size_t bytes = size_t(fileName_.size() + 1) * sizeof(WCHAR);
  *fileName = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*fileName) return E_OUTOFMEMORY;
  std::memcpy(*fileName, fileName_.utf16(), bytes);
  return S_OK;
}

HRESULT CFileWriter::SetMode(DWORD flags) {
  if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
  std::lock_guard file(fileLock_);
  mode_ = flags;
  return S_OK;
}

HRESULT CFileWriter::GetMode(DWORD* flags) {
  if (!flags) return E_POINTER;
  *flags = mode_;
  return S_OK;
}

HRESULT CFileWriter::OpenLocked() {
  // An open file is kept, so a session begun before Pause and the graph share one descriptor.
  if (fd_ >= 0) return S_OK;
  if (fileName_.isEmpty()) return E_INVALIDARG;
  // Read and write: a multiplexer reads back what it wrote when it must mend a cut-off file.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  // With AM_FILE_OVERWRITE, O_TRUNC empties an existing file at open; without it the file is
  // opened as it is.
  if (mode_ & AM_FILE_OVERWRITE) flags |= O_TRUNC;
  fd_ = open(QFile::encodeName(fileName_).constData(), flags, 0666);
  end_ = 0;
  riffWritten_ = false;
  errorPosted_ = false;
  // An open failure posts EC_ERRORABORT at once and marks it posted.
  if (fd_ < 0) {
    const HRESULT hr = HResultFromErrno(errno);
    errorPosted_ = true;
    Notify(EC_ERRORABORT, hr, 0);
    return hr;
  }
  // The old bytes stay until the first WriteAt or SetSize clears them.
  oldContentKept_ = true;
  return S_OK;
}

void CFileWriter::ClearOldContentLocked() {
  // std::exchange lets the clearing run at most once per open.
  if (std::exchange(oldContentKept_, false)) ClearOldContent(fd_);
}

HRESULT CFileWriter::CloseLocked() {
  if (fd_ < 0) return S_OK;
  HRESULT result = S_OK;
  // A file larger than what was written (preallocated, or an older file written into) keeps its
  // size; a JUNK chunk makes AVI readers skip the rest. Whether it is a RIFF file is known from
  // what was written.
  struct stat st {};
  // The JUNK chunk is written only when no error has been posted and the file began with RIFF.
  if (!errorPosted_ && riffWritten_ && fstat(fd_, &st) == 0) {
    // RIFF chunks are padded to even lengths, so the chunk goes at the next even offset. For
    // example, end_ 1001 in a 4096-byte file puts it at 1002 with rest 3094, and the size field
    // 3086 reaches the end.
    LONGLONG at = end_ + (end_ & 1);
    const LONGLONG rest = LONGLONG(st.st_size) - at;
    // Fewer than 8 spare bytes leave no room for a chunk header and stay as they are.
    if (rest >= 8) {
      // Capped at 0xFFFFFFF0 to fit the 32-bit field, stored little-endian below.
      const uint32_t size = uint32_t(std::min<LONGLONG>(rest - 8, 0xFFFFFFF0LL));
      BYTE junk[8] = {'J', 'U', 'N', 'K', BYTE(size), BYTE(size >> 8), BYTE(size >> 16), BYTE(size >> 24)};
      if (!WriteAll(fd_, junk, sizeof junk, off_t(at))) result = HResultFromErrno(errno);
    }
  }
  // The descriptor is released even when the JUNK write failed.
  if (close(fd_) != 0 && SUCCEEDED(result)) result = HResultFromErrno(errno);
  fd_ = -1;
  if (FAILED(result) && !errorPosted_) {
    errorPosted_ = true;
    Notify(EC_ERRORABORT, result, 0);
  }
  return result;
}

void CFileWriter::CloseIfIdleLocked() {
  if (stopped_ && !session_) CloseLocked();
}

// A session keeps the file open across Stop; if the open fails, the session ends at once.
HRESULT CFileWriter::BeginSession() {
  std::lock_guard file(fileLock_);
  session_ = true;
  const HRESULT hr = OpenLocked();
  if (FAILED(hr)) session_ = false;
  return hr;
}

HRESULT CFileWriter::EndSession() {
  std::lock_guard file(fileLock_);
  session_ = false;
  CloseIfIdleLocked();
  return S_OK;
}

HRESULT CFileWriter::WriteAt(LONGLONG position, const BYTE* data, LONG length) {
  if (!data && length > 0) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  std::lock_guard file(fileLock_);
  if (fd_ < 0) return VFW_E_WRONG_STATE;
  ClearOldContentLocked();
  // Only the first write error of an open is posted; each failing write still returns its own
  // error.
  if (!WriteAll(fd_, data, size_t(length), off_t(position))) {
    const HRESULT hr = HResultFromErrno(errno);
    if (!errorPosted_) {
      errorPosted_ = true;
      Notify(EC_ERRORABORT, hr, 0);
    }
    return hr;
  }
  // end_ grows to the end of the furthest write and never shrinks here.
  end_ = std::max(end_, position + length);
  // The latest write of at least 4 bytes at offset 0 decides, so a header rewritten later counts.
  if (position == 0 && length >= 4) riffWritten_ = std::memcmp(data, "RIFF", 4) == 0;
  return S_OK;
}

HRESULT CFileWriter::ReadAt(LONGLONG position, BYTE* data, LONG length, LONG* read) {
  if (!read || (!data && length > 0)) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  *read = 0;
  std::lock_guard file(fileLock_);
  if (fd_ < 0) return VFW_E_WRONG_STATE;
  // Reads until length bytes arrive or the file ends; S_OK with a short count means the end was
  // reached. Errors here are not posted.
  while (*read < length) {
    const ssize_t n = pread(fd_, data + *read, size_t(length - *read), off_t(position + *read));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HResultFromErrno(errno);
    if (n == 0) break;
    *read += LONG(n);
  }
  return S_OK;
}

HRESULT CFileWriter::GetSize(LONGLONG* size) {
  if (!size) return E_POINTER;
  std::lock_guard file(fileLock_);
  if (fd_ < 0) return VFW_E_WRONG_STATE;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return HResultFromErrno(errno);
  *size = LONGLONG(st.st_size);
  return S_OK;
}

HRESULT CFileWriter::SetSize(LONGLONG size) {
  if (size < 0) return E_INVALIDARG;
  std::lock_guard file(fileLock_);
  if (fd_ < 0) return VFW_E_WRONG_STATE;
  ClearOldContentLocked();
  if (ftruncate(fd_, off_t(size)) != 0) return HResultFromErrno(errno);
  // Shrinking pulls end_ back so the closing JUNK chunk starts within the new size; growing leaves
  // end_ alone.
  end_ = std::min(end_, size);
  return S_OK;
}

HRESULT CFileWriter::AppendSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  REFERENCE_TIME start = 0, stop = 0;
  LONGLONG position;
  {
    std::lock_guard file(fileLock_);
    // Without a sample time, the bytes go right after the furthest byte written so far.
    position = end_;
  }
  // Samples of a byte stream carry their file position as their time.
  if (SUCCEEDED(sample->GetTime(&start, &stop))) position = start;
  return WriteAt(position, data, sample->GetActualDataLength());
}

void CFileWriter::StreamEnded() { Notify(EC_COMPLETE, S_OK, 0); }

void CFileWriter::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IFilterGraph* graph = graph_;
  if (!graph) return;
  ComPtr<IMediaEventSink> sink;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid())) && sink) sink->Notify(code, param1, param2);
}

// Returns false with errno set on failure; an existing file is never truncated or shrunk.
bool AllocateFile(const QString& path, int64_t bytes) {
  if (bytes < 0) {
    errno = EINVAL;
    return false;
  }
  const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // posix_fallocate returns its error rather than setting errno.
  int error = posix_fallocate(fd, 0, off_t(bytes));
  // File systems without allocation still get a file of the size.
  if (error == EOPNOTSUPP || error == EINVAL) {
    struct stat st {};
    // ftruncate runs only when the file is smaller than asked.
    error = fstat(fd, &st) != 0 ? errno : (st.st_size < bytes && ftruncate(fd, off_t(bytes)) != 0 ? errno : 0);
  }
  // A close error counts only when everything before it succeeded.
  if (close(fd) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

}  // namespace kestrom::dshow
