// The call records of the main window: the list of this session's calls (with
// its CSV export), the local-records search over the daily record files, the
// per-caller statistics with their CSV, and the free-space line.
#pragma once

#include "app/Messages.h"
#include "voice/callrecords/CallRecords.h"

#include <QFuture>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <optional>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace vantrel {

class CallRecordsView : public QTabWidget {
    Q_OBJECT
public:
    CallRecordsView(CallRecordBook& book, QString recordRoot, Language language,
                    QWidget* parent = nullptr);
    // An export still running is told to stop and waited for: it uses the
    // voice path, which ends after the window.
    ~CallRecordsView() override;

    // A finished call of this session; one with a recording joins the
    // local-records list too.
    void addCall(const CallRecord& record);
    // Runs the search of the local-records form; returns the rows shown.
    QList<CallRecord> search();
    void refreshFreeSpace();
    // The recording root changed in the settings: the free space is its drive's.
    void setRecordRoot(const QString& root);

    // Writes the CSV of the call list / the statistics; false and a message
    // when the file cannot be written.
    bool exportCallList(const QString& path);
    bool exportStatistics(const QString& path);

    // What became of a replay request: it started; it was refused with a
    // message to show; or it was ignored without a word (a talk burst holds
    // the sound device).
    struct ReplayAnswer {
        enum class Kind { Started, Refused, Ignored };
        Kind kind = Kind::Started;
        MessageId message{};
    };
    // Replay of a recording. Export: runs off the user-interface thread and
    // returns the outcome's message and path. Without them the buttons stay
    // disabled.
    using ReplayFn = std::function<ReplayAnswer(const QString& path)>;
    using ExportFn = std::function<std::pair<MessageId, QString>(const QStringList& recordings,
                                                                 const QString& directory)>;
    void setReplay(ReplayFn replay, std::function<void()> stop);
    // cancel makes a running export stop at its next frame.
    void setExport(ExportFn exportFn, std::function<void()> cancel);
    // Exports the selected recordings into dir (the button asks for it first).
    void exportTo(const QString& dir);
    bool exporting() const { return exportJob_.isRunning(); }
    // The replay of path ended (or was cut short): its controls and countdown
    // reset. An end reported for another recording than the one replaying
    // (a late report of an earlier one) changes nothing; an empty path ends
    // whatever replays.
    void replayFinished(const QString& path = {});
    bool replaying() const { return replayTimer_.isActive(); }

    QTableWidget* callList() const { return calls_; }
    QTableWidget* localList() const { return local_; }
    QTableWidget* statisticsList() const { return stats_; }
    QDateTimeEdit* beginEdit() const { return begin_; }
    QDateTimeEdit* endEdit() const { return end_; }
    QLineEdit* callerEdit() const { return caller_; }
    QComboBox* typeBox() const { return type_; }
    QLabel* freeSpaceLabel() const { return freeSpace_; }
    QLabel* rangeLabel() const { return rangeLabel_; }
    QLabel* countdownLabel() const { return countdown_; }

private:
    QWidget* buildLocalTab();
    void fill(QTableWidget* table, const QList<CallRecord>& rows);
    void fillStatistics(const QList<CallRecord>& rows);
    bool writeFile(const QString& path, const QByteArray& bytes);

    CallRecordBook& book_;
    QString recordRoot_;
    Language language_;
    QList<CallRecord> sessionCalls_;
    QList<CallerStatistics> statistics_;
    QTableWidget* calls_ = nullptr;
    QTableWidget* local_ = nullptr;
    QTableWidget* stats_ = nullptr;
    QDateTimeEdit* begin_ = nullptr;
    QDateTimeEdit* end_ = nullptr;
    QLineEdit* caller_ = nullptr;
    QComboBox* type_ = nullptr;
    QLabel* freeSpace_ = nullptr;
    QLabel* rangeLabel_ = nullptr; // the range of the last search
    QPushButton* replayButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* countdown_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer replayTimer_;
    int replayLeft_s_ = 0;
    QString replayPath_;
    ReplayFn replay_;
    std::function<void()> stopReplay_;
    ExportFn export_;
    std::function<void()> cancelExport_;
    QFuture<std::pair<MessageId, QString>> exportJob_;

public:
    void startReplay();

private:
    void startExport();
    QStringList selectedRecordings() const;
};

} // namespace vantrel
