// Video and voice calls on the desk: the video dialog beside the main window,
// the video library brought up after login and released when the window
// closes, and the member menu's call entries.
#pragma once

#include "app/Messages.h"
#include "video/calls/VideoController.h"

#include <QPointer>

namespace vantrel {

class CVantrelDlg;
class DiagnosticLog;
class Settings;

namespace video {
class CDlgVideo;
}

class VideoDesk {
public:
    VideoDesk(Settings& settings, DiagnosticLog& log, Language language);
    ~VideoDesk(); // releases the library when attach started it
    VideoDesk(const VideoDesk&) = delete;
    VideoDesk& operator=(const VideoDesk&) = delete;

    // Builds the dialog for the window, starts the library (when a video server
    // is configured) and takes the window's video and voice call commands.
    void attach(CVantrelDlg& window);
    // Before the window goes: ends the calls and releases the library.
    void detach();

    video::CDlgVideo* dialog() const;

private:
    Settings& settings_;
    DiagnosticLog& log_;
    Language language_;
    video::VoipLibraryApi api_;
    QPointer<video::CDlgVideo> dialog_;
    bool attached_ = false;
};

} // namespace vantrel
