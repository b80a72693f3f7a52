/*
 * Builds the text of a named script call, checks that the page exists and has loaded, and runs it
 * on the page. Every failure goes through fail, which stores the cause behind the "JSCall Error:"
 * prefix and returns false.
 */
#include "views/map/CWebPage.h"

#include "map/MapScript.h"

#include <QWebEnginePage>

namespace vantrel {

bool CWebPage::fail(const QString& cause) {
    error_ = QStringLiteral("JSCall Error:\n") + cause;
    return false;
}

bool CWebPage::setDocument(QWebEnginePage* page) {
    page_ = page;
    if (!page) {
        return fail(QStringLiteral("NULL pointer"));
    }
    return true;
}

bool CWebPage::getScript() const {
    // A page that has no document yet (still loading the first URL or blank)
    // has no functions to call.
    return page_ && !page_->url().isEmpty() && !page_->isLoading();
}

bool CWebPage::callJScript(const QString& name, const QStringList& args,
                           std::function<void(const QVariant&)> result) {
    // page_ is a QPointer, so a page destroyed since setDocument reads as null here and fails the
    // same way.
    if (!page_) {
        return fail(QStringLiteral("NULL pointer"));
    }
    if (!getScript()) {
        return fail(QStringLiteral("Cannot GetScript"));
    }
    QString cause;
    const auto text = scriptCallText(name, args, &cause);
    // When scriptCallText gives no text, the cause it set becomes the error text.
    if (!text) {
        return fail(cause);
    }
    if (result) {
        page_->runJavaScript(*text, [result](const QVariant& v) { result(v); });
    } else {
        page_->runJavaScript(*text);
    }
    return true;
}

} // namespace vantrel
