/*
 * Repeater dialog. Each button calls send(), which records the command in pending_ and passes the
 * broadcast from repeaterBroadcast to the engine. onReply reads an answer through
 * readRepeaterReply, which uses pending_ to tell a set reply from a query reply, and copies any
 * channel, total or status into the widgets. openFor must run first, because send does nothing
 * until both ids are positive.
 */
#include "repeater/CDlgRepeater.h"

#include "controls/MessageBoxes.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

CDlgRepeater::CDlgRepeater(EngineRequests& engine, Language language, QWidget* parent)
    : QDialog(parent), engine_(engine), language_(language) {
    setWindowTitle(text(MessageId::RepeaterTitle, language_));
    current_ = new QLineEdit(this);
    total_ = new QLineEdit(this);
    // Channels have at most three digits; the field rejects anything else.
    current_->setValidator(new QIntValidator(0, 999, current_));
    total_->setValidator(new QIntValidator(0, 999, total_));
    // The total is filled only from replies; checkChannelToSet compares the typed channel against
    // it.
    total_->setReadOnly(true);
    status_ = new QLabel(this);
    query_ = new QPushButton(text(MessageId::RepeaterQueryChannel, language_), this);
    set_ = new QPushButton(text(MessageId::RepeaterSetChannel, language_), this);
    powerOn_ = new QPushButton(text(MessageId::RepeaterPowerOn, language_), this);
    powerOff_ = new QPushButton(text(MessageId::RepeaterPowerOff, language_), this);
    for (QPushButton* b : {query_, set_, powerOn_, powerOff_}) {
        // With auto-default off, none of these buttons becomes the default button that Enter in a
        // field would press.
        b->setAutoDefault(false);
    }

    auto* form = new QFormLayout;
    form->addRow(text(MessageId::RepeaterCurrentChannelLabel, language_), current_);
    form->addRow(text(MessageId::RepeaterTotalChannelsLabel, language_), total_);
    auto* buttons = new QGridLayout;
    buttons->addWidget(query_, 0, 0);
    buttons->addWidget(set_, 0, 1);
    buttons->addWidget(powerOn_, 1, 0);
    buttons->addWidget(powerOff_, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(status_);

    connect(query_, &QPushButton::clicked, this, [this] { send(RepeaterCommand::QueryChannel); });
    connect(set_, &QPushButton::clicked, this, &CDlgRepeater::onSet);
    connect(powerOn_, &QPushButton::clicked, this, [this] { send(RepeaterCommand::PowerOn); });
    connect(powerOff_, &QPushButton::clicked, this, [this] { send(RepeaterCommand::PowerOff); });
}

void CDlgRepeater::openFor(qint32 ownId, qint32 targetId, const QString& targetName) {
    ownId_ = ownId;
    targetId_ = targetId;
    // With pending_ back to None, a channel reply reads as a query result rather than a set
    // result.
    pending_ = RepeaterCommand::None;
    current_->clear();
    total_->clear();
    setStatus({});
    setWindowTitle(
        QStringLiteral("%1(%2)").arg(text(MessageId::RepeaterTitle, language_), targetName));
    query_->setFocus();
}

void CDlgRepeater::send(RepeaterCommand command, int channel) {
    if (ownId_ <= 0 || targetId_ <= 0) {
        return; // not armed for a member
    }
    // pending_ stays set after the reply arrives, so a repeated reply is read against the same
    // command.
    pending_ = command;
    setStatus({});
    engine_.sendBroadcast(repeaterBroadcast(command, ownId_, targetId_, channel));
}

void CDlgRepeater::onSet() {
    const ChannelCheck check = checkChannelToSet(current_->text(), total_->text());
    // A refusal shows a message box and sends nothing, leaving pending_ as it was.
    if (check.refusal) {
        showMessage(this, *check.refusal, language_);
        return;
    }
    send(RepeaterCommand::SetChannel, check.channel);
}

void CDlgRepeater::onReply(const BroadcastInfo& reply) {
    const auto update = readRepeaterReply(reply, pending_);
    if (!update) {
        return;
    }
    // Each part is optional: a power reply changes only the status, while a channel reply sets all
    // three.
    if (update->channel) {
        current_->setText(QString::number(*update->channel));
    }
    if (update->total) {
        total_->setText(QString::number(*update->total));
    }
    if (update->status) {
        setStatus(text(*update->status, language_));
    }
}

void CDlgRepeater::setStatus(const QString& t) {
    status_->hide();
    status_->setText(t);
    status_->show();
}

QString CDlgRepeater::statusText() const {
    return status_->text();
}

} // namespace vantrel
