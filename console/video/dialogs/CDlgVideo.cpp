/*
 * The video dialog: eight frames, each with a title label, a VideoSurface the library renders into
 * and six buttons, placed in a grid by the chosen layout. It owns a VideoController built from the
 * surfaces, passes slot buttons to it or to the library by the slot's current peer, and answers
 * its signals by refreshing titles, showing messages and opening or dismissing call prompts kept
 * in prompts_ by peer. A one-second timer drives the controller's tick, and moves, resizes and
 * shows ask the library to lay out again.
 */
#include "CDlgVideo.h"

#include "CDlgVideoCallIn.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantrel::video {

namespace {

qint64 monotonic_ms() {
    // Started on the first call and never restarted, so values only grow; this is the default
    // Clock the controller and prompts measure talk time and countdowns with.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Where each visible slot sits in the grid: (row, column, row span, column span).
struct Cell {
    int row, column, rowSpan, columnSpan;
};

// For every layout the cell count equals visibleCountForLayout, 1, 2, 4, 4 or 8, so the frames
// placed are exactly the slots VideoSlots treats as visible.
std::vector<Cell> arrangement(int layout) {
    switch (layout) {
    case 0:
        return {{0, 0, 1, 1}};
    case 1:
        return {{0, 0, 1, 1}, {0, 1, 1, 1}};
    case 2:
        return {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
    case 3: // one large window beside three small ones
        // The large cell spans three rows and columns so its three neighbours, stacked in column
        // 3, take one row each.
        return {{0, 0, 3, 3}, {0, 3, 1, 1}, {1, 3, 1, 1}, {2, 3, 1, 1}};
    default: {
        std::vector<Cell> cells;
        for (int i = 0; i < kSlotCount; ++i) {
            cells.push_back({i / 4, i % 4, 1, 1});
        }
        return cells;
    }
    }
}

} // namespace

CDlgVideo::CDlgVideo(VideoCallApi& api, Language language, QWidget* parent, Clock clock)
    : QDialog(parent), language_(language), clock_(clock ? std::move(clock) : Clock(monotonic_ms)) {
    setWindowTitle(text(MessageId::VideoCallTypeVideo, language));
    std::array<voip::RendererHandle, kSlotCount> windows{};
    for (int i = 0; i < kSlotCount; ++i) {
        auto* frame = new QWidget(this);
        auto* box = new QVBoxLayout(frame);
        box->setContentsMargins(2, 2, 2, 2);
        titles_[static_cast<size_t>(i)] = new QLabel(frame);
        surfaces_[static_cast<size_t>(i)] = new VideoSurface(frame);
        box->addWidget(titles_[static_cast<size_t>(i)]);
        box->addWidget(surfaces_[static_cast<size_t>(i)], 1);
        // Two rows of three keep eight slots (four across) within a desk screen.
        auto* buttons = new QGridLayout;
        buttons->setSpacing(2);
        int added = 0;
        auto add = [&](MessageId label, auto action) {
            auto* b = new QPushButton(text(label, language), frame);
            connect(b, &QPushButton::clicked, this, action);
            // Buttons fill the grid row by row: the sixth (index 5) goes to row 1, column 2.
            buttons->addWidget(b, added / 3, added % 3);
            ++added;
        };
        // The peer is read at click time, so the buttons follow whichever call holds the slot now.
        auto peerOf = [this, i] { return controller_->slotTable().at(i).peer.toUtf8(); };
        add(MessageId::VideoHangUp, [this, i] { controller_->hangupSlot(i); });
        add(MessageId::VideoMuteRestore, [this, i] { controller_->toggleMute(i); });
        add(MessageId::VideoSwitchCamera,
            [peerOf] { voip::VOIP::GetInstance()->SwitchCamera(peerOf().constData()); });
        add(MessageId::VideoRotation,
            [peerOf] { voip::VOIP::GetInstance()->SetRotation(peerOf().constData()); });
        add(MessageId::VideoFullScreen, [this, i, peerOf] {
            // Full-screen state is kept per slot here; the library is only told the new value.
            bool& on = fullScreen_[static_cast<size_t>(i)];
            on = !on;
            voip::VOIP::GetInstance()->SetFullScreen(peerOf().constData(), on);
        });
        add(MessageId::VideoSnapshot,
            [peerOf] { voip::VOIP::GetInstance()->Snapshot(peerOf().constData()); });
        box->addLayout(buttons);
        frames_[static_cast<size_t>(i)] = frame;
        windows[static_cast<size_t>(i)] = surfaces_[static_cast<size_t>(i)];
    }
    controller_ = new VideoController(api, windows, clock_, this);
    controller_->setLanguage(language);
    connect(controller_, &VideoController::slotChanged, this, &CDlgVideo::refreshTitle);
    // The preview's slot hung up from its own buttons: the preview stops.
    connect(controller_, &VideoController::slotChanged, this, [this](int slot) {
        // The preview's slot no longer being reserved means it was hung up from its own buttons;
        // stopping here keeps previewSlot_ from pointing at a slot another call may take.
        if (slot == previewSlot_ && !controller_->isPreview(slot)) {
            voip::VOIP::GetInstance()->StopPreview();
            previewSlot_ = -1;
        }
    });
    connect(controller_, &VideoController::message, this, &CDlgVideo::showMessage);
    connect(controller_, &VideoController::incomingPrompt, this,
            [this](const QString& peer, const QString& name, int type) {
                openPrompt(PromptCountdown::Kind::Incoming, peer, name, type);
            });
    connect(controller_, &VideoController::outgoingPrompt, this,
            [this](const QString& peer, const QString& name, int type) {
                openPrompt(PromptCountdown::Kind::Outgoing, peer, name, type);
            });
    connect(controller_, &VideoController::promptDone, this, [this](const QString& peer) {
        // take removes the entry, so a later promptDone for the same peer finds nothing to
        // dismiss.
        if (auto prompt = prompts_.take(peer)) {
            prompt->dismiss();
        }
    });

    auto* outer = new QVBoxLayout(this);
    auto* layouts = new QHBoxLayout;
    for (int l = 0; l <= 4; ++l) {
        // Labels are the visible counts 1, 2, 4, 4+ and 8; the "+" tells layout 3 from layout 2.
        auto* b = new QPushButton(QString::number(visibleCountForLayout(l)) +
                                      (l == 3 ? QStringLiteral("+") : QString()),
                                  this);
        connect(b, &QPushButton::clicked, this, [this, l] { setLayoutMode(l); });
        layouts->addWidget(b);
    }
    auto* preview = new QPushButton(text(MessageId::VideoPreview, language), this);
    connect(preview, &QPushButton::clicked, this, &CDlgVideo::togglePreview);
    layouts->addWidget(preview);
    layouts->addStretch();
    outer->addLayout(layouts);
    grid_ = new QGridLayout;
    outer->addLayout(grid_, 1);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, controller_, &VideoController::tick);
    timer_->start(1000);
    // Starting in layout 4 matches VideoSlots, whose constructor also shows all eight.
    setLayoutMode(4);
}

CDlgVideo::~CDlgVideo() {
    // The library must be done with the windows before they go.
    auto* voip = voip::VOIP::GetInstance();
    // Preview stopped and the call left first, then the renderer list emptied, so the library
    // holds no surface when the child widgets are destroyed.
    voip->StopPreview();
    voip->Leave();
    voip->SetRendererWindowList(nullptr, 0);
}

QString CDlgVideo::slotTitle(int slot) const {
    return titles_[static_cast<size_t>(slot)]->text();
}

void CDlgVideo::refreshTitle(int slot) {
    if (VideoSlots::valid(slot)) {
        titles_[static_cast<size_t>(slot)]->setText(controller_->slotTitle(slot));
    }
}

void CDlgVideo::setLayoutMode(int layout) {
    // Every frame is taken out and hidden, then only the first cells.size() are put back, so slots
    // beyond the layout stay hidden.
    for (QWidget* frame : frames_) {
        grid_->removeWidget(frame);
        frame->hide();
    }
    const auto cells = arrangement(layout);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        grid_->addWidget(frames_[i], c.row, c.column, c.rowSpan, c.columnSpan);
        frames_[i]->show();
    }
    // The controller learns the layout so firstFree only offers the slots now shown.
    controller_->setLayout(layout);
    for (int i = 0; i < kSlotCount; ++i) {
        refreshTitle(i);
    }
    voip::VOIP::GetInstance()->RequestLayout();
}

void CDlgVideo::callFromMenu(int command, const QString& peer, const QString& name) {
    const int type = callTypeForMenuCommand(command);
    if (type == 0) {
        return;
    }
    // The connection is checked before show(), so a disconnected server gets only a message; an
    // empty peer still shows the dialog but places nothing.
    if (!controller_->serverConnected()) {
        showMessage(text(MessageId::VideoServerDisconnected, language_));
        return;
    }
    show();
    raise();
    if (!peer.isEmpty()) {
        controller_->placeCall(peer, name, type);
    }
}

void CDlgVideo::showMessage(const QString& message) {
    // A set present_ hook replaces the message boxes entirely.
    if (present_) {
        present_(message);
        return;
    }
    if (usesWarningBox(language_)) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageBoxCaption), message);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    } else {
        QMessageBox::information(this, windowTitle(), message);
    }
}

void CDlgVideo::openPrompt(PromptCountdown::Kind kind, const QString& peer, const QString& name,
                           int callType) {
    auto* prompt = new CDlgVideoCallIn(kind, peer, name, callType, language_, clock_, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    // A second prompt for the same peer replaces the first in prompts_. The captured kind decides
    // whether "Hang up" refuses an incoming call or ends an outgoing one.
    prompts_[peer] = prompt;
    connect(prompt, &CDlgVideoCallIn::accepted, this, [this](const QString& p, int type) {
        prompts_.remove(p);
        controller_->acceptIncoming(p, type);
    });
    connect(prompt, &CDlgVideoCallIn::hungUp, this, [this, kind](const QString& p) {
        prompts_.remove(p);
        if (kind == PromptCountdown::Kind::Incoming) {
            controller_->refuseIncoming(p);
        } else {
            controller_->hangupCall(p);
        }
    });
    prompt->show();
}

void CDlgVideo::togglePreview() {
    auto* voip = voip::VOIP::GetInstance();
    // A second press stops the preview and frees its slot; a failed reservation leaves
    // previewSlot_ at -1, so the next press tries again.
    if (previewSlot_ >= 0) {
        voip->StopPreview();
        controller_->releasePreview(previewSlot_);
        previewSlot_ = -1;
        return;
    }
    previewSlot_ = controller_->reservePreview();
    if (previewSlot_ < 0) {
        return; // reported by the controller
    }
    voip->SetPreviewWindow(surfaces_[static_cast<size_t>(previewSlot_)]);
    voip->StartPreview();
}

void CDlgVideo::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // Each move, resize and show asks the library to lay out again after the base handling.
    voip::VOIP::GetInstance()->RequestLayout();
}

void CDlgVideo::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    voip::VOIP::GetInstance()->RequestLayout();
}

void CDlgVideo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    voip::VOIP::GetInstance()->RequestLayout();
}

} // namespace vantrel::video
