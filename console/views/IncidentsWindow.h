// The incident view: a window of its own listing the journal's incidents
// (filtered by state, kind, member and time span), the timeline of the one
// chosen with the bursts around it, its acknowledgement and close, its
// evidence export, and the statistics of what is listed.
#pragma once

#include "app/Messages.h"
#include "incidents/EvidenceExport.h"
#include "incidents/IncidentDesk.h"

#include <QWidget>

#include <chrono>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace vantrel {

class SpeechCodec;

class IncidentsWindow : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        QString user;       // who acknowledges and closes at this desk
        QString callLogDir; // the call records, for the bursts around an incident
        std::chrono::seconds before{300};
        std::chrono::seconds after{300};
        SpeechCodec* codec = nullptr; // decodes recordings for the export; null: no export
        std::function<void(const QString& recording)> play;                         // may be empty
        std::function<void(qint32 member, QDateTime from, QDateTime to)> showTrack; // may be empty
    };

    IncidentsWindow(IncidentDesk& desk, Hooks hooks, Language language, QWidget* parent = nullptr);

    void refresh();
    // The selected incident (0: none).
    qint64 selected() const;
    void select(qint64 id);
    void acknowledgeSelected();
    void closeSelected(Outcome outcome, const QString& note);
    EvidenceResult exportSelected(const QString& directory);

    QTableWidget* list() const { return list_; }
    QTableWidget* timeline() const { return timeline_; }
    QString statsText() const;
    QString noticeText() const;

private:
    IncidentFilter filter() const;
    void showTimeline();
    QList<EvidenceBurst> burstsOf(const Incident& incident) const;
    QString kindText(AlarmKind kind) const;
    QString stateText(IncidentState state) const;
    QString eventText(IncidentEvent::What what) const;
    QString outcomeText(Outcome outcome) const;

    IncidentDesk& desk_;
    Hooks hooks_;
    Language language_;
    QComboBox* state_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLineEdit* member_ = nullptr;
    QCheckBox* span_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QTableWidget* list_ = nullptr;
    QTableWidget* timeline_ = nullptr;
    QComboBox* outcome_ = nullptr;
    QLineEdit* note_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* track_ = nullptr;
    QPushButton* export_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* stats_ = nullptr;
    QLabel* notice_ = nullptr;
};

} // namespace vantrel
