/*
 * Fixed screen bounds for the pair's layouts, and the line that maps the leading clip's position
 * onto the following clip's.
 */
#include "analysis/playback/WindowPair.h"

namespace kestrom::playback {

PairBounds LayoutBounds(int layout, QSize screen) {
  // The full-height layouts leave room for the desktop's task bar.
  const int fullHeight = screen.height() - 28;
  const int half = screen.width() / 2;
  switch (layout) {
    case kVerticalLayout: return {QRect(0, 0, 504, 721), QRect(510, 0, 504, 721)};
    case kHorizontalLayout: return {QRect(0, 0, 744, 380), QRect(0, 380, 744, 380)};
    case kTeachingLayout: return {QRect(0, 0, screen.width() - 2, fullHeight), std::nullopt};
    case kSplitScreenLayout: return {QRect(0, 0, half - 2, fullHeight), QRect(half, 0, half - 2, fullHeight)};
    // The free size and any unknown layout give both bounds empty, so neither window is moved.
    default: return {};
  }
}

SyncLine SyncLineAt(int64_t leaderPosition, int leaderFps, int64_t followerPosition, int followerFps) {
  SyncLine line;
  // Example: leader at 1000 ms at 25 fps and follower at 1500 ms at 50 fps give ratio 2 and
  // intercept 1500 - 2000 = -500.
  if (leaderFps > 0 && followerFps > 0) line.ratio = static_cast<double>(followerFps) / leaderFps;
  line.intercept = static_cast<double>(followerPosition) - static_cast<double>(leaderPosition) * line.ratio;
  return line;
}

}  // namespace kestrom::playback
