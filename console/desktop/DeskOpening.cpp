#include "desktop/DeskOpening.h"

#include "app/Settings.h"
#include "views/CLoginDlg.h"

namespace vantrel {

DeskOpening::DeskOpening(CPocMainThread& engine) : engine_(engine) {
    // Until the window connects, the engine keeps what the server sends (an
    // alarm right behind the login reply, the login's group list) for it.
    engine_.holdEvents();
}

DeskOpening::Login DeskOpening::login(Settings& settings) {
    CLoginDlg dialog(settings, &engine_);
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        loggedIn_ = dialog.config();
        return Login::Accepted;
    }
    engine_.cancelLogin();
    return result == CLoginDlg::RestartUi ? Login::RestartUi : Login::Cancelled;
}

std::unique_ptr<CVantrelDlg>
DeskOpening::openWindow(MainWindowContext ctx, const std::function<void(CVantrelDlg&)>& plug) {
    ctx.requests = &engine_;
    ctx.engine = &engine_;
    auto window = std::make_unique<CVantrelDlg>(ctx);
    if (plug) {
        plug(*window);
    }
    engine_.releaseEvents();
    window->show();
    return window;
}

} // namespace vantrel
