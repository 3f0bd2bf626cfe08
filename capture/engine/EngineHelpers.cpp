/*
 * Gathers engine helpers that share no flow of their own. They cover audio format and name tables,
 * media-type arithmetic, file-system probes for free space, writability and temporary files, line
 * lookups in text, a mutex-guarded monitor table, display-window settings and speaker-volume
 * arithmetic. MonitorRect answers only after FillMonitorTable has run and before ClearMonitorTable
 * empties the table again. Free space is measured through a replaceable probe once
 * SetFreeSpaceProbe has set one. Temporary files live in a per-user folder under TMPDIR or /tmp,
 * which is created and checked again on every call.
 */
#include "capture/engine/EngineHelpers.h"

#include "capture/engine/EngineComponent.h"
#include "platform/core/Paths.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/registry/Registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kestrom::engine {

// ---- audio formats ----

std::optional<TPcmFormat> AudioFormatOf(int value) {
  static constexpr int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  // The 28 values are 7 rates times 4 forms: 8 or 16 bits, each mono or stereo. Examples: value 1
  // gives 8000 Hz 8-bit mono; value 6 (i = 5) gives 11025 Hz 8-bit stereo; value 28 gives 48000 Hz
  // 16-bit stereo.
  if (value < 0 || value > 28) return std::nullopt;
  TPcmFormat f;
  // Value 0 keeps TPcmFormat's own field defaults, and its two derived fields are still computed
  // from them below.
  if (value > 0) {
    const int i = value - 1;
    f.SamplesPerSec = rates[i / 4];
    f.BitsPerSample = (i % 4) < 2 ? 8 : 16;
    f.Channels = (i % 2) == 0 ? 1 : 2;
  }
  // Example: 44100 Hz 16-bit stereo gives BlockAlign 4 and 176400 bytes per second.
  f.BlockAlign = f.Channels * f.BitsPerSample / 8;
  f.AvgBytesPerSec = f.BlockAlign * f.SamplesPerSec;
  return f;
}

QStringList AudioFormatNames() {
  // List positions match AudioFormatOf's values: index 0 is "default", then one name for each
  // value from 1 to 28.
  QStringList names{QStringLiteral("default")};
  for (int v = 1; v <= 28; ++v) {
    // The dereference cannot fail, because every value from 1 to 28 yields a format.
    const TPcmFormat f = *AudioFormatOf(v);
    names << QStringLiteral("%1 Hz, %2-bit %3")
                 .arg(f.SamplesPerSec)
                 .arg(f.BitsPerSample)
                 .arg(f.Channels == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo"));
  }
  return names;
}

// ---- name tables ----

QStringList AnalogVideoStandardNames(uint32_t mask) {
  static const std::pair<uint32_t, const char*> table[] = {
      {0x1, "NTSC M"},        {0x2, "NTSC M J"},     {0x4, "NTSC 433"},     {0x10, "PAL B"},
      {0x20, "PAL D"},        {0x80, "PAL H"},       {0x100, "PAL I"},      {0x200, "PAL M"},
      {0x400, "PAL N"},       {0x800, "PAL 60"},     {0x1000, "SECAM B"},   {0x2000, "SECAM D"},
      {0x4000, "SECAM G"},    {0x8000, "SECAM H"},   {0x10000, "SECAM K"},  {0x20000, "SECAM K1"},
      {0x40000, "SECAM L"},   {0x80000, "SECAM L1"}, {0x100000, "PAL N COMBO"}};
  QStringList names;
  // Each set bit adds its name in table order; bits the table does not list are ignored.
  for (const auto& [bit, name] : table)
    if (mask & bit) names << QString::fromLatin1(name);
  return names;
}

namespace {
struct DVCommandInfo {
  int mode;
  const char* label;
};
// The array position is the command number DVCommandMode takes, and DVModeName searches it the
// other way.
constexpr DVCommandInfo kDVCommands[] = {
    {4296, "play"},        {4297, "stop"},          {4298, "freeze"},      {4299, "thaw"},
    {4300, "ff"},          {4301, "rew"},           {4302, "record"},      {4904, "record freeze"},
    {4303, "record strobe"}, {4304, "fwd"},         {4905, "rev"},         {4305, "shuttle"},
    {5029, "fastest fwd"}, {5030, "slowest fwd"},   {5031, "fastest rev"}, {5032, "slowest rev"}};
}  // namespace

int DVCommandMode(int command) {
  // A command outside the table gives mode 0.
  if (command < 0 || command >= static_cast<int>(std::size(kDVCommands))) return 0;
  return kDVCommands[command].mode;
}

QString DVModeName(int mode) {
  // An unknown mode gives "-". The first entry with a matching mode supplies the label.
  for (const auto& c : kDVCommands)
    if (c.mode == mode) return QString::fromLatin1(c.label);
  return QStringLiteral("-");
}

QString ThirdPartySlotName(int slot) {
  static const char* const names[] = {"video source", "video preview", "video capture",
                                      "audio source", "audio render",  "audio capture"};
  // Only slots 0 to 5 have names; any other slot gives an empty string.
  if (slot < 0 || slot >= 6) return {};
  return QString::fromLatin1(names[slot]);
}

// ---- media types ----

int BitmapHeaderOffset(int kind) {
  // Kinds 0 and 3 share one offset and kinds 1 and 4 share another; every other kind gives -1.
  switch (kind) {
    case 0:
    case 3: return 48;
    case 1:
    case 4: return 72;
    default: return -1;
  }
}

QString SubtypeName(const QString& subtype) {
  // A quick shape check runs before parsing: at least 15 characters, a leading '{', and '-' at
  // index 9. Anything else, or a parse failure, gives an empty name.
  if (subtype.size() < 15 || !subtype.startsWith(QLatin1Char('{')) || subtype.at(9) != QLatin1Char('-'))
    return {};
  const std::optional<com::GUID> guid = com::GuidFromString(subtype);
  return guid ? dshow::SubtypeName(*guid) : QString();
}

QString SubtypeEntryName(const QString& entry) {
  const QString text = entry.trimmed();
  const QString name = SubtypeName(text);
  // An entry without a known name is returned as its trimmed text.
  return name.isEmpty() ? text : name;
}

void BitmapFormatOf(const QString& name, uint32_t& compression, int& bitCount) {
  auto digitsAfter = [&](const QString& prefix, uint32_t comp) {
    // Examples: "RGB24" sets compression 0 and 24 bits, and "BITF16" sets compression 3 and 16
    // bits. A bare "RGB" or non-digits after the prefix match nothing here.
    if (!name.startsWith(prefix) || name.size() == prefix.size()) return false;
    bool ok = false;
    const int bits = name.mid(prefix.size()).toInt(&ok);
    if (!ok) return false;
    compression = comp;
    bitCount = bits;
    return true;
  };
  auto fourcc = [](const QString& n) {
    const QByteArray b = n.toLatin1();
    // The first character goes into the low byte. Each name that reaches this lambda has exactly
    // four characters.
    return uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
           uint32_t(uint8_t(b[3])) << 24;
  };
  // A name that matches none of the forms leaves both outputs as the caller passed them.
  if (digitsAfter(QStringLiteral("RGB"), 0) || digitsAfter(QStringLiteral("BITF"), 3)) return;
  if (name == QLatin1String("RLE8")) {
    compression = 1;
    bitCount = 8;
  } else if (name == QLatin1String("RLE4")) {
    compression = 2;
    bitCount = 4;
  } else if (name == QLatin1String("YUY2") || name == QLatin1String("UYVY")) {
    compression = fourcc(name);
    bitCount = 16;
  } else if (name == QLatin1String("YV12") || name == QLatin1String("IYUV") || name == QLatin1String("I420")) {
    compression = fourcc(name);
    bitCount = 12;
  } else if (name == QLatin1String("YVU9")) {
    compression = fourcc(name);
    bitCount = 9;
  }
}

int64_t BitmapStride(int width, int bitCount) {
  // Rows are padded to whole 4-byte units. Example: width 101 at 24 bits is 2424 bits; (2424 + 31)
  // / 32 = 76, and 76 x 4 = 304 bytes.
  return ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4;
}

int64_t ImageSize(int width, int height, int bitCount) {
  // The height's sign is dropped, so a negative height gives the same size as its positive.
  return std::llabs(static_cast<int64_t>(height)) * BitmapStride(width, bitCount);
}

QString GuidFromText(const QString& text) {
  const QString t = text.trimmed();
  // Only the length of 38 characters is checked, not the characters themselves; any other length
  // gives NullGuidText.
  return t.size() == 38 ? t : QString::fromLatin1(NullGuidText);
}

QString UniqueName(const QString& name) {
  // The number appended lies in 0 to 2147483646 and is not checked against earlier names.
  return name + QString::number(QRandomGenerator::global()->bounded(2147483647));
}

// ---- drives, folders and files ----

std::optional<QString> DriveOf(const QString& path) {
  auto letterOf = [](const QString& p) -> std::optional<QString> {
    // A path such as "c:..." gives "C:". Without a letter, the current directory is tried, and if
    // that has none either, the result is nothing.
    if (p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter()) return p.left(2).toUpper();
    return std::nullopt;
  };
  if (auto d = letterOf(path)) return d;
  return letterOf(QDir::currentPath());
}

namespace {
FreeSpaceProbe& Probe() {
  static FreeSpaceProbe probe;
  return probe;
}
}  // namespace

void SetFreeSpaceProbe(FreeSpaceProbe probe) { Probe() = std::move(probe); }

std::optional<uint64_t> VolumeFreeSpace(const QString& path) {
  // The probe is empty until SetFreeSpaceProbe sets one; while set, it replaces the whole
  // measurement.
  if (Probe()) return Probe()(path);
  // A file about to be written does not exist yet: measure the volume of its nearest folder.
  QFileInfo info(QDir::current().absoluteFilePath(path));
  QString probe = info.absoluteFilePath();
  // The walk climbs to the nearest existing ancestor and stops at the root, whose parent is
  // itself.
  while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) break;
    probe = parent;
  }
  return core::FreeSpace(probe);
}

std::optional<uint64_t> RoomForRecording(const QString& file) {
  std::optional<uint64_t> room = VolumeFreeSpace(file);
  struct stat st {};
  // Only an existing regular file adds its blocks, because overwriting it frees them. st_blocks
  // counts 512-byte units.
  if (room && ::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode))
    *room += uint64_t(st.st_blocks) * 512u;  // allocated blocks: a sparse file frees no more than it holds
  return room;
}

bool FolderTakesFiles(const QString& folder) {
  // Creating an entry needs both write and search permission on the folder.
  if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0) return true;
  // Only read-only, access and permission errors count as refusal; any other failure, such as a
  // missing folder, returns true.
  return errno != EROFS && errno != EACCES && errno != EPERM;
}

bool EnoughDiskSpace(const QString& path) {
  // An empty path is never taken to have enough space; EnoughFreeSpace decides on the measured
  // value, which may be empty.
  if (path.isEmpty()) return false;
  return EnoughFreeSpace(VolumeFreeSpace(path));
}

int DriveKind(const QString& path) {
  if (path.isEmpty()) return 0;
  QString probe = QDir::current().absoluteFilePath(path);
  // The climb reaches an existing ancestor; if even the root does not exist, the result is 0.
  while (!QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) return 0;
    probe = parent;
  }
  struct statfs st {};
  if (statfs(QFile::encodeName(probe).constData(), &st) != 0) return 0;
  // Network file systems give 1, optical-disc file systems give 2, and everything else, including
  // a failed statfs, gives 0.
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x564C:      // NCP
    case 0x65735546:  // FUSE (sshfs and the like)
      return 1;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return 2;
    default: return 0;
  }
}

bool DirectoryExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool ForceDirectories(const QString& path) {
  // Paths shorter than 3 characters return true without anything being created.
  if (path.isEmpty() || path.size() < 3 || DirectoryExists(path)) return true;
  QString p = path;
  while (p.size() > 1 && (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))) p.chop(1);
  if (DirectoryExists(p)) return true;
  const QString parent = QFileInfo(p).path();
  // Ancestors are created first, by recursion that stops at the root.
  if (parent != p && !parent.isEmpty() && !ForceDirectories(parent)) return false;
  // A failed mkdir still succeeds when another process has made the folder meanwhile.
  return QDir().mkdir(p) || DirectoryExists(p);
}

QString EngineTempFolder() {
  QString base = qEnvironmentVariable("TMPDIR");
  if (base.isEmpty() || !QFileInfo(base).isDir()) base = QStringLiteral("/tmp");
  const QString folder = base + QStringLiteral("/kestrom-") + QString::number(getuid());
  const QByteArray encoded = QFile::encodeName(folder);
  // An existing folder is accepted here and then checked below like a new one.
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return {};
  // Only a real folder of our own, closed to others, is trusted with our files.
  struct stat st {};
  // lstat does not follow a symlink, so a link in place of the folder is refused, as is a
  // directory owned by another user.
  if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  // Any group or other permission bits are removed; if that fails, no folder is returned.
  if ((st.st_mode & 0077) != 0 && ::chmod(encoded.constData(), 0700) != 0) return {};
  return folder;
}

QString TempFileName(const QString& prefix) {
  const QString folder = EngineTempFolder();
  if (folder.isEmpty()) return {};
  // The prefix is cut to 3 characters. mkstemps replaces XXXXXX and keeps the 4-character ".tmp"
  // suffix, creating the file empty.
  QByteArray pattern = QFile::encodeName(folder + QLatin1Char('/') + prefix.left(3)) + "XXXXXX.tmp";
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return {};
  ::close(fd);
  // The descriptor is closed and only the name is returned; the empty file stays on disk.
  return QFile::decodeName(pattern);
}

void RemoveOldEngineTempFiles() {
  static std::mutex lock;
  // swept makes the sweep run at most once per folder per process; the mutex guards the set.
  static QSet<QString> swept;
  const QString folder = EngineTempFolder();
  if (folder.isEmpty()) return;
  {
    std::lock_guard guard(lock);
    if (swept.contains(folder)) return;
    swept.insert(folder);
  }
  // Files of earlier runs only: another process of ours may have written its module a moment
  // ago and not loaded it yet (here a file can be deleted while it is in use).
  const QDateTime earlier = QDateTime::currentDateTimeUtc().addSecs(-60);
  QDir dir(folder);
  // Only files starting with "tfk", the prefix EngineTempFileName uses, are removed, hidden ones
  // included.
  for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("tfk*")}, QDir::Files | QDir::Hidden | QDir::System))
    if (file.lastModified().toUTC() < earlier) dir.remove(file.fileName());
}

QString EngineTempFileName(bool clean) {
  if (clean) RemoveOldEngineTempFiles();
  return TempFileName(QStringLiteral("tfk"));
}

// Returns a 1-based position, with 0 when the character is absent: 'a' in "banana" gives 6.
int LastIndexOf(QChar c, const QString& text) { return static_cast<int>(text.lastIndexOf(c)) + 1; }

namespace {
QStringList LinesOf(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  // Splitting text that ends in a newline leaves one empty last line, which is dropped.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
}  // namespace

int IndexOfLine(const QString& text, const QString& line) {
  const QStringList lines = LinesOf(text);
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].compare(line, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString LineAt(const QString& text, int index) {
  const QStringList lines = LinesOf(text);
  return index >= 0 && index < lines.size() ? lines[index] : QString();
}

void MoveToTop(QStringList& list, const QString& line) {
  const qsizetype at = list.indexOf(line);
  // Only the first occurrence moves; a line that is already first, or missing (-1), leaves the
  // list unchanged.
  if (at > 0) list.move(at, 0);
}

// ---- monitors ----

namespace {
std::mutex monitorMutex;
std::array<TMonitorInfo, 10> monitors;
bool monitorsSet = false;
}  // namespace

void FillMonitorTable() {
  std::lock_guard lock(monitorMutex);
  // All 10 entries are reset first, so a screen that has gone keeps no old rectangle.
  for (int i = 0; i < 10; ++i) monitors[i] = TMonitorInfo{false, {}, nullptr, 0, i};
  monitorsSet = true;
  // Without a GUI application the table is marked filled but has no monitor in it.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Screens beyond the tenth are not recorded.
  for (int i = 0; i < screens.size() && i < 10; ++i) {
    monitors[i].Exists = true;
    monitors[i].Rect = screens[i]->geometry();
    monitors[i].Handle = screens[i];
  }
}

void ClearMonitorTable() {
  std::lock_guard lock(monitorMutex);
  monitorsSet = false;
  monitors = {};
}

bool MonitorRect(int index, QRect& rect) {
  std::lock_guard lock(monitorMutex);
  // False before FillMonitorTable, after ClearMonitorTable, and for a missing or out-of-range
  // monitor; rect is then left unchanged.
  if (!monitorsSet || index < 0 || index > 9 || !monitors[index].Exists) return false;
  rect = monitors[index].Rect;
  return true;
}

// ---- display window settings ----

TVideoWindow::TVideoWindow(int windowIndex) : windowIndex_(windowIndex) {
  const bool display = windowIndex == 0;
  // Window 0 gets different defaults in three flags and in the sixth integer.
  bools_ = {display, true, display, false, true, false, true, true};
  ints_ = {0, 0, 0, 320, 240, display ? 10 : 400, 10};
}

bool TVideoWindow::GetBool(int index) const {
  // Flags use indices 0 to 7; integers use 8 to 14, stored at index - 8. Any other index reads as
  // false or 0.
  return index >= 0 && index < 8 ? bools_[index] : false;
}

void TVideoWindow::SetBool(int index, bool value) {
  // An unchanged value returns early, so onChange_ fires only on a real change.
  if (index < 0 || index >= 8 || bools_[index] == value) return;
  bools_[index] = value;
  if (value && partner_ && (index == Embedded || index == FullScreen || index == VideoPortEnabled))
    partner_->bools_[index] = false;  // only one window at a time; the partner is not told
  // cachedState_ is reset to -1 whenever Embedded or FullScreen changes.
  if (index == Embedded || index == FullScreen) cachedState_ = -1;
  if (onChange_) onChange_(*this, index, value ? 1 : 0);
}

int TVideoWindow::GetInt(int index) const {
  return index >= 8 && index < 15 ? ints_[index - 8] : 0;
}

void TVideoWindow::SetInt(int index, int value) {
  if (index < 8 || index >= 15 || ints_[index - 8] == value) return;
  ints_[index - 8] = value;
  if (onChange_) onChange_(*this, index, value);
}

// ---- mixer: the volume arithmetic (the device side is in Mixer.cpp) ----

void SplitSpeakerVolume(int volume, int balance, int& left, int& right) {
  if (balance <= 0) {
    left = volume;
    // At balance 0 the formula gives a hair above volume (and above the channel's maximum at
    // full volume): the right channel is never louder than the left here.
    right = std::min(volume, static_cast<int>(std::lround(volume * (balance + 32768.0) / 32767.0)));
  } else {
    // Example: volume 1000 at balance 16384 gives left = lround(1000 x 16383 / 32767) = 500.
    left = static_cast<int>(std::lround(volume * (32767.0 - balance) / 32767.0));
    right = volume;
  }
}

void JoinSpeakerVolume(int left, int right, int& volume, int& balance) {
  // Equal channels, both 0 included, take this branch, so the divisions below always divide by the
  // louder channel.
  if (left == right) {
    volume = left;
    balance = 0;
  } else if (right < left) {
    volume = left;
    // Example: left 1000 and right 500 gives 0.5 x 32767 - 32768 = -16384.5, which lround makes
    // -16385.
    balance = static_cast<int>(std::lround(static_cast<double>(right) / left * 32767.0 - 32768.0));
  } else {
    volume = right;
    balance = static_cast<int>(std::lround(32767.0 - static_cast<double>(left) / right * 32767.0));
  }
}

// ---- modules ----

bool LoadWmvcore(EngineComponent* component) {
  (void)component;
  return true;
}

void ProgramFolders(QString& programFiles, QString& commonFiles) {
  registry::TRegistry reg(registry::HKEY_LOCAL_MACHINE, registry::KEY_READ);
  // Both outputs are cleared first, so a missing key or value leaves them empty.
  programFiles.clear();
  commonFiles.clear();
  if (!reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion"))) return;
  programFiles = reg.ReadString(QStringLiteral("ProgramFilesDir")).value_or(QString());
  commonFiles = reg.ReadString(QStringLiteral("CommonFilesDir")).value_or(QString());
}

}  // namespace kestrom::engine
