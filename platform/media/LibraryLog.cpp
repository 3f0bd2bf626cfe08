#include "platform/media/LibraryLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#ifdef KESTROM_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace kestrom::media {

namespace {

struct Entry {
  QString text;
  int times = 1;
};

struct Log {
  std::mutex mutex;
  std::deque<Entry> entries;
  int levelKept = AV_LOG_WARNING;
};

Log& TheLog() {
  static Log log;
  return log;
}

void Add(QString text) {
  if (text.isEmpty()) return;
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  if (!log.entries.empty() && log.entries.back().text == text) {
    ++log.entries.back().times;
    return;
  }
  log.entries.push_back({std::move(text), 1});
  while (log.entries.size() > size_t(kLibraryLogSize)) log.entries.pop_front();
}

void Keep(void* object, int level, const char* format, va_list arguments) {
  if (level > TheLog().levelKept) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
  Add(QString::fromUtf8(line).trimmed());
}

#ifdef KESTROM_HAVE_ALSA
// The sound library says only errors, and says them on the terminal unless told otherwise: on a
// machine without a sound card every look at the devices would.
void KeepSound(const char*, int, const char* function, int error, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  QString text = QStringLiteral("ALSA lib %1: %2").arg(QString::fromUtf8(function), QString::fromUtf8(line).trimmed());
  if (error) text += QStringLiteral(": ") + QString::fromUtf8(snd_strerror(error));
  Add(std::move(text));
}
#endif

}  // namespace

void UseLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A program that chose a stricter level keeps it; the default keeps warnings and worse.
    TheLog().levelKept = std::min(av_log_get_level(), int(AV_LOG_WARNING));
    av_log_set_callback(Keep);
#ifdef KESTROM_HAVE_ALSA
    snd_lib_error_set_handler(KeepSound);
#endif
  });
}

QStringList LibraryMessages() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  QStringList lines;
  for (const Entry& e : log.entries)
    lines << (e.times > 1 ? QStringLiteral("%1 (%2 times)").arg(e.text).arg(e.times) : e.text);
  return lines;
}

void ClearLibraryMessages() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  log.entries.clear();
}

}  // namespace kestrom::media
