// The console's message boxes: English and Turkish texts in a warning box
// captioned "Vantrel" without owner, Chinese texts in a plain box owned by the
// window. Tests install a hook that receives the texts instead.
#pragma once

#include "app/Messages.h"

#include <QString>

#include <functional>

class QWidget;

namespace vantrel {

// Shows text in the box the language calls for; returns when it is dismissed
// (the event loop keeps running meanwhile).
void showMessage(QWidget* owner, const QString& text, Language language);
void showMessage(QWidget* owner, MessageId id, Language language);

// While set, showMessage() hands the text to the hook and shows nothing.
using MessageHook = std::function<void(const QString& text, bool warningBox)>;
void setMessageHook(MessageHook hook);

} // namespace vantrel
