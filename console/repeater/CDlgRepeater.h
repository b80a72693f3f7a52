// The repeater control dialog: a modeless window owned by the main window,
// opened for one member from its context menu. It sends the four commands as
// broadcasts and shows what the repeater answers.
#pragma once

#include "app/Messages.h"
#include "engine/EngineRequests.h"
#include "repeater/RepeaterCommands.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantrel {

class CDlgRepeater : public QDialog {
    Q_OBJECT
public:
    CDlgRepeater(EngineRequests& engine, Language language, QWidget* parent = nullptr);

    // Arms the dialog for a member; ids below 1 leave it unarmed.
    void openFor(qint32 ownId, qint32 targetId, const QString& targetName);
    // A broadcast addressed to the console (the dispatcher already checked the
    // addressee).
    void onReply(const BroadcastInfo& reply);

    RepeaterCommand pending() const { return pending_; }
    QString statusText() const;
    QLineEdit* currentField() const { return current_; }
    QLineEdit* totalField() const { return total_; }
    QPushButton* queryButton() const { return query_; }
    QPushButton* setButton() const { return set_; }
    QPushButton* powerOnButton() const { return powerOn_; }
    QPushButton* powerOffButton() const { return powerOff_; }

private:
    void send(RepeaterCommand command, int channel = 0);
    void onSet();
    void setStatus(const QString& text);

    EngineRequests& engine_;
    Language language_;
    qint32 ownId_ = 0;
    qint32 targetId_ = 0;
    RepeaterCommand pending_ = RepeaterCommand::None;
    QLineEdit* current_ = nullptr;
    QLineEdit* total_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* query_ = nullptr;
    QPushButton* set_ = nullptr;
    QPushButton* powerOn_ = nullptr;
    QPushButton* powerOff_ = nullptr;
};

} // namespace vantrel
