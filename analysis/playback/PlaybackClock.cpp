/*
 * The playback clock: Play records the speed and a start time, and each Timer1Timer computes
 * PlayStart plus elapsed time times speed. It then loops or clamps that position to the last
 * frame, seeks the player, updates the host and sets the timer for the next frame's due moment.
 * PausePlayback and ResumePlayback pair through ResumePending, which StopPlayback clears.
 */
#include "analysis/playback/PlaybackClock.h"

#include "platform/core/Format.h"

#include <algorithm>
#include <cmath>

namespace kestrom::playback {

using core::Nearest;
using core::Trunc;

PlaybackClock::PlaybackClock(PlaybackHost& host, PlayerPort& player, const core::Clock& clock)
    : host_(host), player_(player), clock_(clock) {}

int PlaybackClock::IntervalFor(double frameDuration, double speed) {
  // The negated comparisons also send a NaN speed or duration to 1 ms.
  if (!(speed > 0) || !(frameDuration > 0)) return 1;
  // A zero interval would make the timer spin.
  return static_cast<int>(std::clamp<int64_t>(Trunc(frameDuration / speed + 0.01), 1, 1 << 30));
}

bool PlaybackClock::Play(double speed) {
  if (!video_.VideoOpen || video_.LengthMs <= 0) return false;
  host_.StopMediaPlayerPlay();
  PlaySpeed = speed;
  PlayStart = 0;
  ScrollTag = kClockMovesScrollBar;
  // This interval only starts the first tick; from then on AimAtNextFrame sets each wait.
  TimerInterval = IntervalFor(video_.FrameDuration, speed);
  host_.StartTimer(TimerInterval);
  PlayStartTime = clock_.NowMs();
  return true;
}

TickOutcome PlaybackClock::Timer1Timer() {
  if (!video_.VideoOpen) return TickOutcome::NoVideo;
  const int64_t now = clock_.NowMs();
  // For example, a start of 0 with 1000 ms elapsed at speed 0.25 gives 250.
  PlayPosition = PlayStart + Trunc((now - PlayStartTime) * PlaySpeed);

  // A loop starts again once the last frame has had its time; a play ends on the last frame.
  const int64_t last = LastFramePosition(video_.LengthFrames, video_.FrameDuration);
  const bool looping = host_.Looping();
  // With LengthMs 4000 and a last frame position of 3960, the loop comes at 4000, so the last
  // frame keeps its full time.
  const bool looped = looping && PlayPosition >= std::max(video_.LengthMs, last + 1);
  if (looped) {
    PlayStart = 0;
    PlayStartTime = now;
    PlayPosition = 0;
  }
  PlayPosition = std::min(PlayPosition, last);

  player_.SetPlayPosition(PlayPosition);
  host_.SetScrollPosition(PlayPosition);
  host_.ShowFrameNumber(FrameNumberAt(player_.Position(), video_.FrameDuration));

  host_.RedrawOverlays();
  // ResumePlayback sets this to 3, so the first three ticks after a resume also repaint the
  // margins.
  if (MarginRepaints >= 1) {
    --MarginRepaints;
    host_.PaintMargins();
  }
  if (looped) {
    AimAtNextFrame(now, 0);
    return TickOutcome::Looped;
  }

  // With 40 ms frames, the window comes to the top once the position is within 160 ms of the end.
  if (PlayPosition >= video_.LengthMs - 4 * Nearest(video_.FrameDuration)) host_.BringToTop();
  if (PlayPosition >= last && !looping) {
    // PlayStart becomes the reached position, so PauseOrContinue plays on from there.
    PlayStart = player_.Position();
    ScrollTag = 0;
    host_.StopTimer();
    if (PlayPosition > 0)
      host_.ShowDiagnostic(core::Printf("%.2f", 1000.0 * video_.LengthFrames / PlayPosition));
    if (!host_.PartlyOffScreen()) host_.SnapshotFrame();
    host_.BringToTop();
    return TickOutcome::Ended;
  }
  AimAtNextFrame(now, PlayPosition);
  return TickOutcome::Playing;
}

void PlaybackClock::AimAtNextFrame(int64_t now, int64_t position) {
  const double frame = video_.FrameDuration;
  if (!(frame > 0) || !(PlaySpeed > 0)) return;
  // The next frame's own position, reached by the first whole millisecond of clock time at which
  // start + elapsed x speed gets there; a late tick aims at the frame after the one it shows.
  const double next = static_cast<double>(FrameNumberAt(position, frame) + 1) * frame;
  // For example, next 120, PlayStart 0 and speed 0.5 give a wait of 240. The 1e-6 keeps an exact
  // quotient from being raised to the next millisecond.
  const double wait = std::ceil((next - static_cast<double>(PlayStart)) / PlaySpeed - 1e-6);
  const int64_t due = PlayStartTime + static_cast<int64_t>(wait);
  // A tick that is already late gets 1 ms and fires at once.
  host_.StartTimer(static_cast<int>(std::clamp<int64_t>(due - now, 1, 1 << 30)));
}

void PlaybackClock::StopPlayback() {
  host_.StopTimer();
  // A stop outranks an earlier pause: nothing may restart the clock behind the coach's back.
  ResumePending = false;
  ScrollTag = 0;
  host_.SnapshotFrame();
}

void PlaybackClock::PausePlayback() {
  // Only a running timer is paused, so a later ResumePlayback on an idle clock does nothing.
  if (!host_.TimerRunning()) return;
  ResumePending = true;
  host_.StopTimer();
}

void PlaybackClock::ResumePlayback() {
  if (!ResumePending) return;
  // Restarting from the player's position with a new start time keeps the paused time out of the
  // elapsed time.
  PlayStart = player_.Position();
  ResumePending = false;
  host_.StartTimer(TimerInterval);
  MarginRepaints = kResumeMarginRepaints;
  PlayStartTime = clock_.NowMs();
}

void PlaybackClock::PauseOrContinue() {
  if (host_.TimerRunning()) {
    host_.StopTimer();
    ScrollTag = 0;
    host_.SnapshotFrame();
    host_.ShowDiagnostic(QString::number(player_.Position()));
    return;
  }
  if (!video_.VideoOpen || video_.LengthMs <= 0) return;
  // Continuing keeps the PlaySpeed and TimerInterval of the last Play.
  PlayStart = player_.Position();
  ScrollTag = kClockMovesScrollBar;
  host_.StartTimer(TimerInterval);
  PlayStartTime = clock_.NowMs();
}

void PlaybackClock::Rewind() {
  host_.StopMediaPlayerPlay();
  ScrollTag = 0;
  host_.SetScrollPosition(0);
  player_.SetPosition(0);
  host_.StopTimer();
  host_.ShowFrameNumber(0);
  host_.ShowScrollPosition();
  host_.SnapshotFrame();
}

int64_t PlaybackClock::SeekFromScrollBar(int64_t positionMs) {
  player_.SetPosition(positionMs);
  host_.ShowDiagnostic(QStringLiteral("ScrollBar Step %1").arg(positionMs));
  // The label shows the frame the player actually reached, not the one asked for.
  const int64_t frame = FrameNumberAt(player_.Position(), video_.FrameDuration);
  host_.ShowFrameNumber(frame);
  return frame;
}

}  // namespace kestrom::playback
