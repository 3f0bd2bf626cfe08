// What the media libraries say goes to the programs' library log, never to the terminal.
#include "platform/media/LibraryLog.h"
#include "tests/TestSupport.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

extern "C" {
#include <libavutil/log.h>
}

#if __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>
#define KESTROM_TEST_ALSA 1
#endif

namespace kestrom::media {
namespace {

bool Kept(const QString& part) {
  for (const QString& line : LibraryMessages())
    if (line.contains(part)) return true;
  return false;
}

TEST(LibraryLog, VideoAndSoundLibraryMessagesGoToTheLogNotTheTerminal) {
  UseLibraryLog();
  struct Case {
    const char* what;
    std::function<void()> say;
    QString kept;
  };
  std::vector<Case> cases = {
      {"a video library warning", [] { av_log(nullptr, AV_LOG_WARNING, "kestrom test warning\n"); },
       "kestrom test warning"},
#ifdef KESTROM_TEST_ALSA
      // A device that is not there, as on every machine without a sound card.
      {"a sound library error",
       [] {
         snd_pcm_t* pcm = nullptr;
         if (snd_pcm_open(&pcm, "kestrom_no_such_device", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0)
           snd_pcm_close(pcm);
       },
       "kestrom_no_such_device"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLibraryMessages();
    EXPECT_EQ(kestrom::test::TerminalOutput(c.say).toStdString(), "");
    EXPECT_TRUE(Kept(c.kept)) << LibraryMessages().join('\n').toStdString();
  }
}

}  // namespace
}  // namespace kestrom::media
