// Map pages in tests and benchmarks: WebEngine without a display, a GPU or a
// sandbox (CI runs as root), and without the network (tiles never load, so
// runs are the same with or without internet access).
#pragma once

#include <QByteArray>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace vantrel::test {

// Call before the application object exists.
inline void prepareHeadlessWebEngine() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --disable-logging");
}

// Lets local pages and their scripts load; blocks everything else.
class OfflineInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        // vantrel-tiles: the console's own tiles, served from this machine.
        if (scheme != u"file" && scheme != u"qrc" && scheme != u"data" &&
            scheme != u"vantrel-tiles") {
            info.block(true);
        }
    }
};

} // namespace vantrel::test
