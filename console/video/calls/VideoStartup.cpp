/*
 * Brings the video library up: lists its devices, checks the configured server address, keeps the
 * recording folder in step with the settings and starts the library. startVideoLibrary fixes the
 * order: Init only when an ini file exists and the address passes videoServerConfigured, then the
 * event handler with the controller as context, then the MP4 folder and each chosen device, each
 * only when its setting is non-empty.
 */
#include "VideoStartup.h"

#include "VideoController.h"

#include <QDir>
#include <QHostAddress>
#include <array>

namespace vantrel::video {

namespace {

using ListFn = int (voip::VOIP::*)(char**, int, int);

// The library writes names into caller memory, so five fixed 100-byte buffers are handed over
// through an array of pointers; the returned count is also capped at the buffer count in case the
// library reports more.
QStringList deviceNames(voip::VOIP& voip, ListFn list) {
    std::array<std::array<char, kVideoDeviceNameBytes>, kMaxVideoDevices> buffers{};
    std::array<char*, kMaxVideoDevices> pointers{};
    for (size_t i = 0; i < buffers.size(); ++i) {
        pointers[i] = buffers[i].data();
    }
    const int count = (voip.*list)(pointers.data(), kMaxVideoDevices, kVideoDeviceNameBytes);
    QStringList names;
    for (int i = 0; i < count && i < kMaxVideoDevices; ++i) {
        // A library that forgets the terminator must not make us read past the buffer.
        auto& b = buffers[static_cast<size_t>(i)];
        b.back() = '\0';
        names << QString::fromUtf8(b.data());
    }
    return names;
}

} // namespace

VideoDeviceLists queryVideoDevices(voip::VOIP& voip) {
    VideoDeviceLists lists;
    lists.cameras = deviceNames(voip, &voip::VOIP::VideoDeviceList);
    lists.recorders = deviceNames(voip, &voip::VOIP::RecordAudioDeviceList);
    lists.players = deviceNames(voip, &voip::VOIP::PlayoutAudioDeviceList);
    return lists;
}

bool videoServerConfigured(const QString& videoIpAddress) {
    QHostAddress address;
    // Four dotted parts only: the address library also takes "1.2.3" and "1".
    return videoIpAddress.count(QLatin1Char('.')) == 3 && address.setAddress(videoIpAddress) &&
           address.protocol() == QAbstractSocket::IPv4Protocol &&
           address != QHostAddress(QHostAddress::AnyIPv4);
}

void applyVideoFolder(VideoController& controller, const QString& videoPath,
                      const std::function<void(const QString&)>& setDirectory) {
    // An unchanged path does nothing, so the library's directory is not set again on every save of
    // the settings.
    if (videoPath == controller.videoPath()) {
        return;
    }
    controller.setVideoPath(videoPath);
    // An emptied path is stored in the controller, but the library's recording folder is left as
    // it was.
    if (!videoPath.isEmpty()) {
        setDirectory(QDir(videoPath).filePath(QStringLiteral("MP4")));
    }
}

bool startVideoLibrary(voip::VOIP& voip, const VideoStartConfig& config,
                       VideoController* controller) {
    const bool init = config.iniExists && videoServerConfigured(config.videoIpAddress);
    if (init) {
        voip.Init(config.videoIpAddress.toUtf8().constData(),
                  config.pocIpAddress.toUtf8().constData(), voip::kDefaultVideoPort,
                  config.userId.toUtf8().constData(), config.userName.toUtf8().constData());
    }
    // The handler is registered even when Init is skipped, so the controller still receives
    // whatever events the library sends.
    voip.SetOnEventHandler(VideoController::handler(), controller);
    // The recording folder is set only when saving is on and a path exists.
    if (config.saveVideo && !config.videoPath.isEmpty()) {
        voip.SetVideoDirectory(
            QDir(config.videoPath).filePath(QStringLiteral("MP4")).toUtf8().constData());
    }
    if (!config.camera.isEmpty()) {
        voip.SetCameraId(config.camera.toUtf8().constData());
    }
    if (!config.speaker.isEmpty()) {
        voip.SetSpeakerId(config.speaker.toUtf8().constData());
    }
    if (!config.microphone.isEmpty()) {
        voip.SetMicrophoneId(config.microphone.toUtf8().constData());
    }
    return init;
}

} // namespace vantrel::video
