// Calls a map page's global script function by name with text arguments, as
// every console-side caller does: built fresh for each call from the page it
// targets; a failed call leaves "JSCall Error:\n" and the cause in lastError().
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QWebEnginePage;

namespace vantrel {

class CWebPage {
public:
    explicit CWebPage(QWebEnginePage* page = nullptr) { setDocument(page); }

    // False ("NULL pointer") for no page.
    bool setDocument(QWebEnginePage* page);
    // The page must have finished loading ("Cannot GetScript" otherwise).
    bool getScript() const;

    // Allowed argument counts: 0, 1, 2, 8, 9 and 10. The call runs
    // asynchronously; result (when given) receives the function's return
    // value, or an invalid QVariant when the page threw.
    bool callJScript(const QString& name, const QStringList& args = {},
                     std::function<void(const QVariant&)> result = {});

    QString lastError() const { return error_; }

private:
    bool fail(const QString& cause);

    QPointer<QWebEnginePage> page_;
    QString error_;
};

} // namespace vantrel
