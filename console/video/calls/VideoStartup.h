// Bringing the video library up with the console: the device lists at
// start-up, and Init with its settings after login.
#pragma once

#include "app/Settings.h"
#include "video/voip/VOIP.h"

#include <QString>
#include <functional>

namespace vantrel::video {

class VideoController;

inline constexpr int kMaxVideoDevices = 5;
inline constexpr int kVideoDeviceNameBytes = 100;

// The library's cameras, recording and playout devices (five of each at most).
VideoDeviceLists queryVideoDevices(voip::VOIP& voip);

// True when the address names a video server: a dotted IPv4 address that is
// not "0.0.0.0".
bool videoServerConfigured(const QString& videoIpAddress);

struct VideoStartConfig {
    bool iniExists = false;
    QString videoIpAddress;
    QString pocIpAddress;
    QString userId;
    QString userName;
    bool saveVideo = false;
    QString videoPath; // recordings go to its "MP4" folder
    QString camera, speaker, microphone;
};

// The video folder as the settings dialog saved it: when it changed, the
// library records into its "MP4" folder (setDirectory: VOIP::SetVideoDirectory)
// and snapshots go to its "Snapshot".
void applyVideoFolder(VideoController& controller, const QString& videoPath,
                      const std::function<void(const QString&)>& setDirectory);

// Init when configured, then the handler (the controller as context), the
// recording folder and the devices. True when Init was called.
bool startVideoLibrary(voip::VOIP& voip, const VideoStartConfig& config,
                       VideoController* controller);

} // namespace vantrel::video
