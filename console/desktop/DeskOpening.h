// The way from the login dialog to the main window, one sequence for the
// program and its tests: the engine holds its events from the login on and
// hands them over only once the window and the parts of the desk listen, so
// an alarm that the server sends right behind its login reply is shown.
#pragma once

#include "engine/CPocMainThread.h"
#include "views/CVantrelDlg.h"

#include <functional>
#include <memory>

namespace vantrel {

class Settings;

class DeskOpening {
public:
    enum class Login { Accepted, RestartUi, Cancelled };

    // Holds the engine's events from now until openWindow().
    explicit DeskOpening(CPocMainThread& engine);

    // The login dialog, modal (it logs in by itself when automatic login is
    // on). A login that does not end accepted is cancelled.
    Login login(Settings& settings);
    // The engine configuration of the accepted login.
    const EngineConfig& loggedIn() const { return loggedIn_; }

    // The main window on ctx, driven by this engine; `plug` attaches the parts
    // of the desk (map, video) before the held events are handed over. The
    // window is shown.
    std::unique_ptr<CVantrelDlg> openWindow(MainWindowContext ctx,
                                            const std::function<void(CVantrelDlg&)>& plug = {});

private:
    CPocMainThread& engine_;
    EngineConfig loggedIn_;
};

} // namespace vantrel
