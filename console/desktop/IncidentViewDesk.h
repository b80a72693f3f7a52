// The incident view on the desk: a button on the main window's status line
// that opens the incident window, with the desk's voice replay, track replay
// and recordings plugged in.
#pragma once

#include "views/IncidentsWindow.h"

#include <QPointer>

namespace vantrel {

class CVantrelDlg;

class IncidentViewDesk {
public:
    IncidentViewDesk(IncidentDesk& desk, IncidentsWindow::Hooks hooks, Language language);
    ~IncidentViewDesk();
    IncidentViewDesk(const IncidentViewDesk&) = delete;
    IncidentViewDesk& operator=(const IncidentViewDesk&) = delete;

    void attach(CVantrelDlg& window);
    IncidentsWindow* window() const { return view_; }

private:
    IncidentDesk& desk_;
    IncidentsWindow::Hooks hooks_;
    Language language_;
    QPointer<IncidentsWindow> view_;
};

} // namespace vantrel
