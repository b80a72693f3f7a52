/*
 * Brings the video dialog and the video library up with the main window and takes them down before
 * the window closes. attach() builds the dialog as the window's child, starts the library with the
 * saved login and video settings, and registers the device-settings and member-menu handlers.
 * detach() releases the library. Both are guarded by attached_, so repeated calls do nothing, and
 * the destructor calls detach().
 */
#include "desktop/VideoDesk.h"

#include "app/DiagnosticLog.h"
#include "app/Settings.h"
#include "video/calls/VideoSlots.h"
#include "video/calls/VideoStartup.h"
#include "video/dialogs/CDlgVideo.h"
#include "video/voip/VOIP.h"
#include "views/CVantrelDlg.h"

#include <QObject>

namespace vantrel {

namespace {

// Maps member commands to the dialog's menu codes; 0 marks any command that is not a call, which
// the handler below declines.
int menuCommandFor(MemberCommand command) {
    switch (command) {
    case MemberCommand::VideoCall:
        return video::kMenuVideoCall;
    case MemberCommand::VoiceCall:
        return video::kMenuVoiceCall;
    case MemberCommand::VideoTransfer:
        return video::kMenuVideoTransfer;
    case MemberCommand::VideoMonitor:
        return video::kMenuVideoMonitor;
    case MemberCommand::VideoNoHint:
        return video::kMenuVideoNoHint;
    default:
        return 0;
    }
}

// A saved device choice goes to the library at once; an empty choice leaves
// the library's own.
void applyVideoDevices(const SettingsValues& v) {
    voip::VOIP* voip = voip::VOIP::GetInstance();
    if (!v.videoDevice.isEmpty()) {
        voip->SetCameraId(v.videoDevice.toUtf8().constData());
    }
    if (!v.videoSpeaker.isEmpty()) {
        voip->SetSpeakerId(v.videoSpeaker.toUtf8().constData());
    }
    if (!v.videoMicrophone.isEmpty()) {
        voip->SetMicrophoneId(v.videoMicrophone.toUtf8().constData());
    }
}

} // namespace

VideoDesk::VideoDesk(Settings& settings, DiagnosticLog& log, Language language)
    : settings_(settings), log_(log), language_(language) {}

VideoDesk::~VideoDesk() {
    detach();
}

video::CDlgVideo* VideoDesk::dialog() const {
    return dialog_;
}

void VideoDesk::attach(CVantrelDlg& window) {
    // A second attach leaves the first dialog and its handlers in place.
    if (attached_) {
        return;
    }
    attached_ = true;
    auto* dialog = new video::CDlgVideo(api_, language_, &window);
    dialog_ = dialog;
    video::VideoController& controller = dialog->controller();

    const SettingsValues values = settings_.values();
    const auto login = settings_.loadLogin();
    video::VideoStartConfig config;
    // Without saved login data the library gets no server addresses.
    config.iniExists = login.has_value();
    if (login) {
        config.videoIpAddress = login->videoServerAddress;
        config.pocIpAddress = login->serverAddress;
    }
    config.userId = QString::number(window.session().userId);
    config.userName = window.session().userName;
    config.saveVideo = values.saveVideo;
    config.videoPath = values.videoPath;
    config.camera = values.videoDevice;
    config.speaker = values.videoSpeaker;
    config.microphone = values.videoMicrophone;
    video::startVideoLibrary(*voip::VOIP::GetInstance(), config, &controller);

    controller.setSaveVideo(values.saveVideo);
    controller.setVideoPath(values.videoPath);
    controller.setLog(&log_);
    CVantrelDlg* w = &window;
    // Turns a peer id into a member name when the id is numeric and the window knows the member;
    // otherwise the id itself is shown, so "abc" stays "abc".
    controller.setNameLookup([w](const QString& id) {
        bool ok = false;
        const qint32 userId = id.toInt(&ok);
        const QString name = ok ? w->memberName(userId) : QString();
        return name.isEmpty() ? id : name;
    });
    // A call that the dispatcher accepted, or a hands-free call that came
    // straight into a slot, is shown even when the dialog was closed.
    QObject::connect(&controller, &video::VideoController::slotChanged, dialog, [dialog](int slot) {
        // A slot with a peer holds a call; an empty peer leaves the dialog as it is.
        if (!dialog->controller().slotTable().at(slot).peer.isEmpty() && !dialog->isVisible()) {
            dialog->show();
            dialog->raise();
        }
    });

    // The settings callback may outlive the dialog; the QPointer then skips the folder, while the
    // devices are still applied.
    QPointer<video::CDlgVideo> settingsTarget = dialog;
    window.setVideoDevices(
        [] { return video::queryVideoDevices(*voip::VOIP::GetInstance()); },
        [settingsTarget](const SettingsValues& v) {
            applyVideoDevices(v);
            if (settingsTarget) {
                video::applyVideoFolder(
                    settingsTarget->controller(), v.videoPath, [](const QString& folder) {
                        voip::VOIP::GetInstance()->SetVideoDirectory(folder.toUtf8().constData());
                    });
            }
        });

    QPointer<video::CDlgVideo> guarded = dialog;
    window.addMemberCommandHandler(
        [guarded](MemberCommand command, qint32 userId, const QString& name) {
            const int menu = menuCommandFor(command);
            // Non-call commands and a destroyed dialog report the command as not handled.
            if (menu == 0 || guarded.isNull()) {
                return false;
            }
            guarded->callFromMenu(menu, QString::number(userId), name);
            return true;
        });
}

void VideoDesk::detach() {
    if (!attached_) {
        return;
    }
    attached_ = false;
    // Release ends every call and returns once the library no longer draws
    // into the dialog's windows, so the dialog may go with the main window.
    voip::VOIP* voip = voip::VOIP::GetInstance();
    // Release comes before removing the event handler, and the dialog is only hidden here, because
    // the window owns it and deletes it.
    voip->Release();
    voip->SetOnEventHandler({}, nullptr);
    if (dialog_) {
        dialog_->hide();
    }
}

} // namespace vantrel
