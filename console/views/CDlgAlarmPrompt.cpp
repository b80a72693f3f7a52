#include "views/CDlgAlarmPrompt.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

CDlgAlarmPrompt::CDlgAlarmPrompt(AlarmKind kind, const QString& name, Language language,
                                 QWidget* parent)
    : QDialog(parent), kind_(kind) {
    setWindowTitle(vantrel::text(kind == AlarmKind::ManDown ? MessageId::ManDownAlarmCaption
                                                            : MessageId::SosAlarmCaption,
                                 language));
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background());
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    text_ = new QLabel(name, this);
    QFont f = text_->font();
    f.setPointSizeF(f.pointSizeF() * 2);
    f.setBold(true);
    text_->setFont(f);
    text_->setAlignment(Qt::AlignCenter);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addWidget(ok);
    resize(360, 180);
}

QString CDlgAlarmPrompt::text() const {
    return text_->text();
}

QColor CDlgAlarmPrompt::background() const {
    return kind_ == AlarmKind::ManDown ? QColor(255, 165, 0) : QColor(255, 0, 0);
}

AlarmPrompts::AlarmPrompts(QWidget* window, PromptSounds& sounds, MapBridge& map, Language language)
    : QObject(window), window_(window), sounds_(sounds), map_(map), language_(language) {}

void AlarmPrompts::raise(AlarmKind kind, const QString& name, double latitude, double longitude) {
    window_->showMaximized();
    window_->raise();
    window_->activateWindow();
    if (latitude != 0.0 || longitude != 0.0) {
        map_.addMarker(
            name + QStringLiteral("-SOSALARM"), QString::asprintf("%.6f", longitude),
            QString::asprintf("%.6f", latitude),
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    // Window-modal but not a nested loop: later alarms stack on top.
    auto* prompt = new CDlgAlarmPrompt(kind, name, language_, window_);
    prompt->setWindowModality(Qt::WindowModal);
    connect(prompt, &QDialog::finished, this, [this] { sounds_.stop(); });
    prompts_.append(prompt);
    prompt->show();
    prompt->raise();
}

QList<CDlgAlarmPrompt*> AlarmPrompts::open() const {
    QList<CDlgAlarmPrompt*> out;
    for (const auto& p : prompts_) {
        if (p && p->isVisible()) {
            out.append(p.data());
        }
    }
    return out;
}

} // namespace vantrel
