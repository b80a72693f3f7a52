// One alarm prompt (SOS in red, man down in orange, white text) and the stack
// of prompts the main window keeps: every alarm opens a prompt on top of the
// others, and dismissing any of them silences the alarm sound.
#pragma once

#include "alarms/AlarmKind.h"
#include "app/Messages.h"
#include "engine/Services.h"
#include "views/MapBridge.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;

namespace vantrel {

class CDlgAlarmPrompt : public QDialog {
    Q_OBJECT
public:
    CDlgAlarmPrompt(AlarmKind kind, const QString& name, Language language,
                    QWidget* parent = nullptr);
    AlarmKind kind() const { return kind_; }
    QString text() const;
    QColor background() const;

private:
    AlarmKind kind_;
    QLabel* text_ = nullptr;
};

class AlarmPrompts : public QObject {
    Q_OBJECT
public:
    AlarmPrompts(QWidget* window, PromptSounds& sounds, MapBridge& map, Language language);

    // Raises the window, marks the position (unless both coordinates are 0)
    // and opens a prompt on top of any others.
    void raise(AlarmKind kind, const QString& name, double latitude, double longitude);

    QList<CDlgAlarmPrompt*> open() const;

private:
    QWidget* window_;
    PromptSounds& sounds_;
    MapBridge& map_;
    Language language_;
    QList<QPointer<CDlgAlarmPrompt>> prompts_;
};

} // namespace vantrel
