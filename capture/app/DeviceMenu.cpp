/*
 * Builds the capture form's device menu from the component's video device list and decides what
 * the form does with it. BuildDeviceMenu skips hidden names and caps the count, recording in
 * DeviceIndexMap where each kept item sat in the source list, so VideoDeviceOf can turn a menu
 * choice back into a device index. CheckCameraSignal takes only the menu's item count and picks
 * the message, the no-camera flag and whether item 0 is selected. ArrivalMaySelectDevice and
 * StartRefused both read the same CaptureWork snapshot, the latter through RunningModeOf.
 */
#include "capture/app/DeviceMenu.h"

#include "capture/app/CaptureModes.h"
#include "capture/engine/EngineComponent.h"

namespace kestrom::capture {

// Any item outside the map, negative included, gives -1 instead of reading past it: with a map {0,
// 2}, item 1 gives 2 and item 2 gives -1.
int DeviceMenu::VideoDeviceOf(int item) const {
  return item >= 0 && item < DeviceIndexMap.size() ? DeviceIndexMap[item] : -1;
}

DeviceMenu BuildDeviceMenu(const QStringList& videoDevices) {
  DeviceMenu menu;
  // The loop stops once kMaxMenuDevices items are kept, not after that many source entries, so
  // hidden devices do not use up the cap.
  for (qsizetype i = 0; i < videoDevices.size() && menu.items.size() < kMaxMenuDevices; ++i) {
    if (videoDevices[i].startsWith(kHiddenDevicePrefix)) continue;
    menu.items << videoDevices[i];
    // The source index is kept, not the menu position: with devices {"SMRT x", "Cam"} the menu
    // holds "Cam" at item 0 and the map holds 1.
    menu.DeviceIndexMap << static_cast<int>(i);
  }
  return menu;
}

FormMessage NoSignalMessage() {
  return {QStringLiteral("No signal is being received from your camcorder.\r\n"
                         "Please check that it is connected and switched on.\r\n"
                         "Then select it from the Video Device Menu.\r\n"
                         " \r\n"
                         "        ---------------------   \r\n"
                         " \r\n"
                         "NOTE:- The only option if no camera is available\r\n"
                         "is to check and/or setup the Pre-Allocation files"),
          520};
}

FormMessage SeveralDevicesMessage() {
  return {QStringLiteral("More than one Video Device has been detected. Please \r\n"
                         "check that one of these devices is your camcorder.\r\n"
                         "Then select it from the Video Device Menu."),
          508};
}

FormMessage DeviceLostMessage() {
  return {QStringLiteral("No signal is being received from the camera.\r\n"
                         "Please check that it is connected and switched on.\r\n"
                         "Please return to Preview Mode and Reset Preview"),
          520};
}

CameraSignalOutcome CheckCameraSignal(int menuItems) {
  CameraSignalOutcome outcome;
  // Zero or a negative count keeps the defaults: no-camera mode on, nothing selected, and only the
  // no-signal message.
  if (menuItems <= 0) {
    outcome.message = NoSignalMessage();
    return outcome;
  }
  // Several devices still select item 0; the message only asks the user to check that it is the
  // camcorder.
  if (menuItems > 1) outcome.message = SeveralDevicesMessage();
  outcome.NoCameraMode = false;
  outcome.selectFirstDevice = true;
  return outcome;
}

bool ArrivalMaySelectDevice(const CaptureWork& work) {
  // Unlike StartRefused, this does not look at sequenceRunning, stepPending or reencodingStarted.
  const bool idleOrPreview = work.state == engine::cs_None || work.state == engine::cs_Preview;
  return idleOrPreview && !work.RelayMode && !work.VideoFromImagesRun && !work.PreallocationRunning;
}

// Any mode but None refuses, so an open player with no other flag set (state 3) refuses nothing.
bool StartRefused(const CaptureWork& work) { return RunningModeOf(work) != RunningMode::None; }

}  // namespace kestrom::capture
