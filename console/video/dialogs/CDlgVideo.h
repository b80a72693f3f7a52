// The video dialog: eight renderer slots in five layouts, each with its title
// (call time, mute) and buttons, the prompts, and the preview. It shows the
// controller's state and forwards the buttons; the logic is VideoController.
#pragma once

#include "VideoSurface.h"
#include "video/calls/VideoController.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <array>

class QGridLayout;
class QLabel;
class QTimer;

namespace vantrel::video {

class CDlgVideoCallIn;

class CDlgVideo : public QDialog {
    Q_OBJECT

public:
    using Clock = VideoController::Clock;

    CDlgVideo(VideoCallApi& api, Language language, QWidget* parent = nullptr,
              Clock clock = nullptr);
    ~CDlgVideo() override;

    VideoController& controller() { return *controller_; }
    VideoSurface* surface(int slot) const { return surfaces_[static_cast<size_t>(slot)]; }
    QString slotTitle(int slot) const;

    // A member menu command (Video call, Voice call, ...) for this member.
    void callFromMenu(int command, const QString& peer, const QString& name);
    void setLayoutMode(int layout);
    // How messages reach the dispatcher (a message box unless replaced, e.g. by tests).
    void setMessagePresenter(std::function<void(const QString&)> present) {
        present_ = std::move(present);
    }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showMessage(const QString& message);
    void refreshTitle(int slot);
    void openPrompt(PromptCountdown::Kind kind, const QString& peer, const QString& name,
                    int callType);
    void togglePreview();

    Language language_;
    Clock clock_;
    VideoController* controller_ = nullptr;
    std::array<VideoSurface*, kSlotCount> surfaces_{};
    std::array<QLabel*, kSlotCount> titles_{};
    std::array<QWidget*, kSlotCount> frames_{};
    std::array<bool, kSlotCount> fullScreen_{};
    QGridLayout* grid_ = nullptr;
    QTimer* timer_ = nullptr;
    QMap<QString, QPointer<CDlgVideoCallIn>> prompts_;
    int previewSlot_ = -1;
    std::function<void(const QString&)> present_;
};

} // namespace vantrel::video
