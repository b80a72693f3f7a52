/*
 * Keeps the settings, log and language. attach and detach do nothing, and the destructor calls
 * detach.
 */
#include "views/app/VideoDesk.h"

namespace vantrel {

VideoDesk::VideoDesk(Settings& settings, DiagnosticLog& log, Language language)
    : settings_(settings), log_(log), language_(language) {}

VideoDesk::~VideoDesk() {
    detach();
}

void VideoDesk::attach(CVantrelDlg&) {}

void VideoDesk::detach() {}

} // namespace vantrel
