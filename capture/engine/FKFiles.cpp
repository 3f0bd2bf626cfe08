// Recording files: naming the recording and writing files, the disk checks, the preallocated
// capture file, switching files during a recording, and producing the recording file from the
// writing file once the recording stopped.
#include "capture/engine/FK.h"

#include "capture/engine/GraphHelpers.h"
#include "capture/engine/SyncManager.h"
#include "platform/com/ComRuntime.h"
#include "platform/core/Paths.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <sys/stat.h>

namespace kestrom::engine {

using com::ComPtr;
using namespace dshow;
using com::FAILED;
using com::SUCCEEDED;

// Normalises to forward slashes, ensures a trailing slash and creates the folder. For example,
// "C:\cap" becomes "C:/cap/".
QString TFK::StorageFolder() {
  QString folder = QDir::fromNativeSeparators(StoragePath_);
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  ForceDirectories(folder);
  return folder;
}

// Sets the recording and writing names and returns the writing file; it returns an empty string
// when the folder takes no files or the disk is too full.
QString TFK::MakeRecordingFileNames() {
  recordingFile_.clear();
  writingFile_.clear();
  // A preallocated file or compression after recording writes to a separate .rec file, named after
  // the host object when no name is set. Only when that file is not copied afterwards is it also
  // the recording file.
  if (PreallocCapFileEnabled_ || snapshot_.compressionMode == cm_CompressAfterRecording) {
    writingFile_ = PreallocCapFileName_.isEmpty()
                       ? core::JoinPath(StorageFolder(), (host_.sender ? host_.sender->objectName() : QString()) + QStringLiteral(".rec"))
                       : PreallocCapFileName_;
    if (!PreallocCapFileCopiedAfterRecording_) recordingFile_ = writingFile_;
  }
  if (recordingFile_.isEmpty()) {
    // The name "RENEW" is treated like no name, so an automatic name is made.
    if (!RecordingFileName_.isEmpty() && RecordingFileName_ != QLatin1String("RENEW")) {
      recordingFile_ = RecordingFileName_;
    } else {
      const QString folder = StorageFolder(), ext = CaptureFileExtension();
      QString stamp;
      if (AutoFileName_ == fn_DateTime) {
        stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_hhmmss_zzz"));
      } else {
        // For example, prefix "cap", number 42 and extension "avi" give folder + "cap000042.avi".
        stamp = QStringLiteral("%1").arg(NextSequentialNumber(folder, AutoFilePrefix_, ext), 6, 10, QLatin1Char('0'));
        sequentialIndex_ = SequentialIndexOf(folder, AutoFilePrefix_, ext);
        sequentialNumber_ = SequentialCount(sequentialIndex_);
      }
      recordingFile_ = folder + AutoFilePrefix_ + stamp + QLatin1Char('.') + ext;
    }
  }
  if (writingFile_.isEmpty()) writingFile_ = recordingFile_;
  // Records whether this run creates the writing file.
  writingFileMade_ = !QFileInfo::exists(writingFile_);
  // A folder that takes no file is not a full disk, however little room its volume has.
  const QString writingFolder = QFileInfo(writingFile_).absolutePath();
  if (!writingFile_.isEmpty() && !FolderTakesFiles(writingFolder)) {
    CheckAndLog(this, true, ll_Error, QStringLiteral("cannot write to ") + writingFolder, TLogType::e_failed_to_create_file);
    writingFile_.clear();
    return QString();
  }
  // A recording copied or compressed out of another writing file replaces its file only once the
  // new one is whole: then the old file's space is not the recording's.
  const bool enough =
      !recordingFile_.isEmpty() &&
      EnoughFreeSpace(writingFile_ == recordingFile_ ? RoomForRecording(recordingFile_) : VolumeFreeSpace(recordingFile_),
                      recordingSpaceNeeded_);
  // A failed space check fires OnDiskFull and clears the writing name, so a failed run leaves no
  // writing file behind.
  if (!enough) {
    CheckAndLog(this, true, ll_Error, QStringLiteral("disk full!"), TLogType::e_disk_full);
    Fire(&TFKEvents::OnDiskFull);
    writingFile_.clear();
    return QString();
  }
  const QString folder = StorageFolder();
  const int kind = DriveKind(folder);
  CheckAndLog(this, kind == 1, ll_Warning,
              QStringLiteral("StoragePath= ") + folder +
                  QStringLiteral("\r\nNetwork drives or slow drives may produce high rate of dropped frames"),
              TLogType::w_storage_path_on_network);
  CheckAndLog(this, kind == 2, ll_Error,
              QStringLiteral("StoragePath= ") + folder + QStringLiteral("\r\nstorage set on read-only drive"),
              TLogType::e_storage_path_read_only);
  // The preallocated file is checked on its own drive, which can differ from the storage folder,
  // and then allocated or reused.
  if (PreallocCapFileEnabled_) {
    const int writingKind = DriveKind(writingFile_);
    CheckAndLog(this, writingKind == 1, ll_Warning,
                QStringLiteral("PreallocCapFile= ") + writingFile_ +
                    QStringLiteral("\r\nNetwork drives or slow drives may produce high rate of dropped frames"),
                TLogType::w_storage_path_on_network);
    CheckAndLog(this, writingKind == 2, ll_Error,
                QStringLiteral("PreallocCapFile= ") + writingFile_ +
                    QStringLiteral("\r\npreallocated recording file set on read-only drive"),
                TLogType::e_storage_path_read_only);
    PrepareCaptureFile(builder_.Get(), writingFile_);
  }
  // compressAfterRecording_ and the last-file names are set only on success; FinishRecordingFile
  // reads them after teardown.
  compressAfterRecording_ = snapshot_.compressionMode == cm_CompressAfterRecording;
  lastRecordingFile_ = recordingFile_;
  lastWritingFile_ = writingFile_;
  return writingFile_;
}

QSize TFK::GetRecordedVideoSize() const {
  // An empty size unless recording with a writer.
  if (!writer_ || state_ != cs_Recording) return {};
  for (const ComPtr<IPin>& pin : PinsOf(writer_.Get())) {
    PIN_DIRECTION direction{};
    AM_MEDIA_TYPE type{};
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_INPUT || FAILED(pin->ConnectionMediaType(&type)))
      continue;
    const BITMAPINFOHEADER* header = type.majortype == MEDIATYPE_Video ? BitmapHeaderOf(type) : nullptr;
    // The height is made positive, since a bottom-up bitmap header stores it negative.
    const QSize size = header ? QSize(header->biWidth, std::abs(header->biHeight)) : QSize();
    FreeMediaType(type);
    if (!size.isEmpty()) return size;
  }
  return {};
}

bool TFK::PrepareCaptureFile(ICaptureGraphBuilder2* builder, QString name) {
  if (name.isEmpty())
    name = core::JoinPath(StorageFolder(), (host_.sender ? host_.sender->objectName() : QString()) + QStringLiteral(".rec"));
  const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
  const QFileInfo existing(name);
  if (existing.exists()) {
    // The size is compared in whole mebibytes: a 600 MiB file meets a 500 MB setting and is kept;
    // a smaller one is deleted and allocated again.
    if ((existing.size() >> 20) >= PreallocCapFileSizeInMB_) {
      CheckAndLog(this, true, ll_Info, QStringLiteral("prealloc. cap. file ") + quoted + QStringLiteral(" large enough"),
                  TLogType::i_preallocated_file_size_large_enough);
      return true;
    }
    QFile::remove(name);
    CheckAndLog(this, true, ll_Info, QStringLiteral("resizing prealloc. cap. file ") + quoted + QStringLiteral("..."),
                TLogType::i_preallocated_file_size_changed);
  }
  Fire(&TFKEvents::OnCreatePreallocFileStarted, name);
  ComPtr<ICaptureGraphBuilder2> own;
  // Without a given builder, a temporary one is created just for the allocation; if that fails, ok
  // is false.
  if (!builder &&
      CreateInstanceLogged(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, own.PutVoid(), QStringLiteral("Graph Builder")))
    builder = own.Get();
  const std::u16string file = name.toStdU16String();
  const bool ok = builder && SUCCEEDED(builder->AllocCapFile(file.c_str(), uint64_t(PreallocCapFileSizeInBytes())));
  CheckAndLog(this, !ok, ll_Error, QStringLiteral("cannot allocate capture file  ") + quoted,
              TLogType::e_failed_to_allocate_recording_file);
  Fire(&TFKEvents::OnCreatePreallocFileCompleted, name, ok);
  return ok;
}

// Closes the current file and continues the recording into a new one. It is refused with a
// preallocated file or compression after recording.
void TFK::RenewRecordingFile() {
  if (!fileSink_ || state_ != cs_Recording) return;
  if (CheckAndLog(this, PreallocCapFileEnabled_, ll_Error,
                  QStringLiteral("creating a new AVI file during recording not allowed when using a preallocated file"),
                  TLogType::e_failed_to_create_file) ||
      CheckAndLog(this, snapshot_.compressionMode == cm_CompressAfterRecording, ll_Error,
                  QStringLiteral("creating a new AVI file during Recording not allowed when reencoding after capture"),
                  TLogType::e_failed_to_create_file))
    return;
  const int runState = runState_;
  // Stopping the graph makes the writer finish and close its file: that is the closed file's success.
  const bool closed = SetGraphState(0, QStringLiteral("ncfdac"));
  const QString closedFile = recordingFile_, closedWritingFile = writingFile_;
  Fire(&TFKEvents::OnRecordingCompleted, closedFile, closed);
  if (closed) lastRecordedFile_ = closedFile;
  // Resetting the index makes MakeRecordingFileNames take a fresh sequential number.
  sequentialIndex_ = -1;
  const QString next = MakeRecordingFileNames();
  const std::u16string file = next.toStdU16String();
  if (next.isEmpty() || FAILED(fileSink_->SetFileName(file.c_str(), nullptr))) {
    // No new file: the graph stays stopped and the recording's file is the one just closed. Its
    // completion has been told, so the stop that ends this recording tells none again.
    // The closed file holds the recording: its teardown gives no number back and removes nothing.
    if (sequentialIndex_ != -1) ReleaseSequentialNumber(sequentialIndex_, sequentialNumber_);
    sequentialIndex_ = -1;
    writingFileMade_ = false;
    recordingFile_ = lastRecordingFile_ = closedFile;
    writingFile_ = lastWritingFile_ = closedWritingFile;
    recordingWritingStarted_ = false;
    return;
  }
  // The graph returns to the run state it had before the stop.
  SetGraphState(runState, QStringLiteral("ncfdac2"));
  Fire(&TFKEvents::OnRecordingStarted, recordingFile_);
}

bool TFK::FinishRecordingFile() {
  // Copying applies only to a preallocated file copied afterwards and not re-encoded; re-encoding
  // takes precedence.
  const bool copyDue = PreallocCapFileEnabled_ && !compressAfterRecording_ && PreallocCapFileCopiedAfterRecording_;
  const bool reencodeDue = compressAfterRecording_;
  // Cleared before the work, so a second call finds nothing due and returns true.
  compressAfterRecording_ = false;
  // The teardown has cleared the engine's names; these are the stopped recording's.
  const QString writing = lastWritingFile_, recording = lastRecordingFile_;
  const bool audio = snapshot_.audioRecording;  // as the recording was made
  if (copyDue) {
    Fire(&TFKEvents::OnCopyPreallocDataStarted, writing, recording);
    const bool ok = Reencode(writing, recording, true, false, false, false, audio);
    Fire(&TFKEvents::OnCopyPreallocDataCompleted, writing, recording, ok);
    return ok;
  }
  if (reencodeDue) {
    Fire(&TFKEvents::OnReencodingStarted, writing, recording);
    const int type = CompressionType_;
    // The audio and video compression flags follow CompressionType_; for example, ct_AudioVideo
    // sets both.
    const bool ok = Reencode(writing, recording, false, type == ct_Audio || type == ct_AudioVideo,
                             type == ct_Video || type == ct_AudioVideo, false, audio);
    Fire(&TFKEvents::OnReencodingCompleted, writing, recording, ok);
    return ok;
  }
  return true;
}

}  // namespace kestrom::engine
