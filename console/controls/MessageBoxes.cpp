#include "controls/MessageBoxes.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace vantrel {
namespace {
MessageHook& hook() {
    static MessageHook h;
    return h;
}
} // namespace

void setMessageHook(MessageHook h) {
    hook() = std::move(h);
}

void showMessage(QWidget* owner, const QString& text, Language language) {
    const bool warning = usesWarningBox(language);
    if (hook()) {
        hook()(text, warning);
        return;
    }
    // Nobody can see or dismiss a box on a platform without a screen: a
    // modal box there would wait for ever, so the text goes to stderr.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return;
    }
    if (warning) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageBoxCaption), text,
                        QMessageBox::Ok);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kMessageBoxCaption), text,
                    QMessageBox::Ok, owner);
    box.exec();
}

void showMessage(QWidget* owner, MessageId id, Language language) {
    showMessage(owner, text(id, language), language);
}

} // namespace vantrel
