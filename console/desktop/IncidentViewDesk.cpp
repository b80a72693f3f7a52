/*
 * Puts a status-line button on the main window that opens the incident window, built on the first
 * click and reused after that.
 */
#include "desktop/IncidentViewDesk.h"

#include "controls/UiTexts.h"
#include "views/CVantrelDlg.h"

#include <QPushButton>

namespace vantrel {

IncidentViewDesk::IncidentViewDesk(IncidentDesk& desk, IncidentsWindow::Hooks hooks,
                                   Language language)
    : desk_(desk), hooks_(std::move(hooks)), language_(language) {}

IncidentViewDesk::~IncidentViewDesk() {
    // The incident window has no parent, so the desk deletes it; if it is already gone, the
    // QPointer yields null and the delete does nothing.
    delete view_.data();
}

void IncidentViewDesk::attach(CVantrelDlg& window) {
    if (!desk_.ready()) {
        return;
    }
    auto* button = new QPushButton(uiText(UiText::Incidents, language_), &window);
    window.addStatusButton(button);
    QObject::connect(button, &QPushButton::clicked, button, [this] {
        if (!view_) {
            view_ = new IncidentsWindow(desk_, hooks_, language_);
        }
        view_->refresh();
        view_->show();
        view_->raise();
        view_->activateWindow();
    });
}

} // namespace vantrel
