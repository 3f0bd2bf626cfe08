/*
 * A row of seven tool buttons that drive a MediaPlayer. Each click goes through Press, which first
 * emits Click with a flag that a receiver may clear, then does the player's own action unless it
 * was cleared, and then always emits PostClick.
 */
#include "platform/media/MediaPlayerBar.h"

#include "platform/media/MediaPlayer.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace kestrom::media {

MediaPlayerBar::MediaPlayerBar(MediaPlayer* player, QWidget* parent) : QWidget(parent), player_(player) {
  struct ButtonDef {
    const char* name;
    QStyle::StandardPixmap icon;
    const char* tip;
  };
  // Entry i is sent to Press as MPButton(i), so these entries must stay in the order of MPButton's
  // values.
  static const ButtonDef specs[] = {
      {"Play", QStyle::SP_MediaPlay, "Play"},
      {"Pause", QStyle::SP_MediaPause, "Pause"},
      {"Stop", QStyle::SP_MediaStop, "Stop"},
      {"Next", QStyle::SP_MediaSkipForward, "Next"},
      {"Prev", QStyle::SP_MediaSkipBackward, "Previous"},
      {"Step", QStyle::SP_MediaSeekForward, "Step"},
      {"Back", QStyle::SP_MediaSeekBackward, "Back"},
  };
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  // 7 is the number of entries in specs.
  for (int i = 0; i < 7; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(specs[i].name);
    button->setIcon(style()->standardIcon(specs[i].icon));
    button->setToolTip(specs[i].tip);
    button->setAutoRaise(false);
    layout->addWidget(button);
    buttons_[i] = button;
    connect(button, &QToolButton::clicked, this, [this, i] { Press(MPButton(i)); });
  }
}

void MediaPlayerBar::Press(MPButton which) {
  bool doDefault = true;
  // A receiver that sets doDefault to false keeps the player untouched. PostClick is still
  // emitted.
  emit Click(which, &doDefault);
  if (doDefault && player_) {
    switch (which) {
      case MPButton::Play: player_->Play(); break;
      case MPButton::Pause:
        // The Pause button toggles: a paused player plays on from where it stands.
        if (player_->Mode() == MPMode::Paused) player_->Play();
        else player_->Pause();
        break;
      case MPButton::Stop: player_->Stop(); break;
      case MPButton::Next: player_->Next(); break;
      case MPButton::Prev: player_->Previous(); break;
      case MPButton::Step: player_->Step(); break;
      case MPButton::Back: player_->Back(); break;
    }
  }
  emit PostClick(which);
}

}  // namespace kestrom::media
