/*
 * Runs one login attempt as a timer-driven state machine through Connecting, LoggingIn,
 * FetchingGroups and EnteringGroup. start() checks the configured fields and starts the ticker.
 * Each tick either waits for the link to connect, or drains the frames that onFrame() queued since
 * the last tick; it moves on when the step's reply is accepted and calls stepFailed() otherwise.
 * Frames that answer nothing of the current step go to the pass-on sink in arrival order. Every
 * failure goes through finish(), and success is reported from tick().
 */
#include "engine/LoginExchange.h"

#include "engine/OutgoingFrames.h"
#include "engine/ServerAddress.h"
#include "engine/SignalDispatcher.h"

#include <cstring>

namespace vantrel {
namespace {

// A step may take several frames in one tick; more than this many unread is
// not an answer to anything.
constexpr size_t kMaxInbox = 256;
// The counter only matters below 3; it stops here instead of overflowing.
constexpr int kRetryCeiling = 1000000;

} // namespace

LoginExchange::LoginExchange(SignallingLink& link, Session& session, EngineEvents& events,
                             const EngineConfig& config, const EngineTimings& timings,
                             QObject* parent)
    : QObject(parent), link_(link), session_(session), events_(events), config_(config),
      timings_(timings), ticker_(this), resendTimer_(this) {
    connect(&ticker_, &QTimer::timeout, this, &LoginExchange::tick);
    resendTimer_.setSingleShot(true);
    // A resend sends the current step's request again without restarting the step clock, so the
    // step's time-out still counts from enterStep(); ticker_.start() with no argument reuses the
    // last interval.
    connect(&resendTimer_, &QTimer::timeout, this, [this] {
        sendStepRequest();
        ticker_.start();
    });
}

void LoginExchange::start() {
    // Stopping the timers first keeps a queued tick or resend of an earlier attempt from acting on
    // this one. retries_ is left as it is: after an attempt that failed with the counter at 3,
    // each request is sent once and then the step only waits for its time-out.
    cancel();
    const QString address = config_.serverAddress.trimmed();
    if (address.isEmpty()) {
        finish(UserMessage::IpAddressEmpty);
        return;
    }
    // Any other form (a host name, a shortened address) could never connect:
    // say so now instead of after the connect step's time-out.
    if (!isDottedIPv4(address)) {
        finish(UserMessage::IpAddressInvalid);
        return;
    }
    LoginRecord record;
    // Zeroing first leaves every field the config does not set at 0 in the login frame.
    std::memset(&record, 0, sizeof record);
    setText(record.serverAddress, address); // a dotted address always fits
    const bool accountFits = setText(record.account, config_.account);
    const bool passwordFits = setText(record.password, config_.password);
    // An empty field, or one whose text does not fit its record field (such as an account of 20
    // UTF-8 bytes), fails the attempt before any connection is made.
    if (config_.account.isEmpty() || config_.password.isEmpty() || !accountFits || !passwordFits) {
        finish(UserMessage::AccountOrPasswordInvalid);
        return;
    }
    session_.setLoginRecord(record);
    inbox_.clear();
    sawBadChecksum_ = false;
    enterStep(LoginStep::Connecting);
    // Connecting is polled, so the first tick comes one LoginInterval later.
    ticker_.start(config_.loginInterval_ms);
}

void LoginExchange::cancel() {
    ticker_.stop();
    resendTimer_.stop();
    inbox_.clear();
    // A finished login keeps Done, so step() still shows it.
    if (running()) {
        step_ = LoginStep::Idle;
    }
}

void LoginExchange::onFrame(uint8_t command, const QByteArray& body) {
    if (!running()) {
        return;
    }
    // At the cap the oldest frame is dropped, so at most 256 frames wait between ticks.
    if (inbox_.size() >= kMaxInbox) {
        inbox_.pop_front();
    }
    inbox_.emplace_back(command, body);
}

void LoginExchange::enterStep(LoginStep step) {
    step_ = step;
    stepClock_.start();
    events_.loginStepChanged(step);
}

bool LoginExchange::stepTimedOut() const {
    const qint64 limit_ms = timings_.loginStepTimeout.count() > 0
                                ? qint64(timings_.loginStepTimeout.count())
                                : qint64(config_.loginTimeOut_s) * 1000;
    // Example: LoginTimeOut 10 with loginStepTimeout 0 gives 10000 ms, and the step times out only
    // once more than that has passed since enterStep().
    return stepClock_.elapsed() > limit_ms;
}

void LoginExchange::sendStepRequest() {
    // Connecting has no request of its own, because tick() opens the socket; Idle and Done send
    // nothing.
    switch (step_) {
    case LoginStep::LoggingIn:
        link_.send(outgoing::login(session_.loginRecord()));
        break;
    case LoginStep::FetchingGroups:
        link_.send(outgoing::queryGroups());
        break;
    case LoginStep::EnteringGroup:
        link_.send(outgoing::enterGroup(quint32(session_.loginRecord().defaultGroupId)));
        break;
    default:
        break;
    }
}

LoginExchange::FrameCheck LoginExchange::checkFrames() {
    // A flagged checksum failure is the result only when no frame follows. Each frame read
    // overwrites result, so the last frame's outcome counts unless an acceptance stops the loop.
    FrameCheck result = sawBadChecksum_ ? FrameCheck::BadChecksum : FrameCheck::Nothing;
    sawBadChecksum_ = false;
    while (!inbox_.empty()) {
        const auto [command, bytes] = std::move(inbox_.front());
        inbox_.pop_front();
        const auto* body = reinterpret_cast<const uint8_t*>(bytes.constData());
        const auto size = uint32_t(bytes.size());
        FrameCheck check = FrameCheck::OtherFrame;
        // A reply counts only in the step that asked for it. The same command in another step
        // becomes OtherFrame, and passOn() drops it.
        if (command == PTT_PROTO_LOGIN_ACK && step_ == LoginStep::LoggingIn) {
            LoginRecord record = session_.loginRecord();
            // The acknowledgement is unpacked into a copy of the stored record, which is saved
            // only when unpacking succeeds.
            if (proto_unpack_login_ack(&record, body, size)) {
                session_.setLoginRecord(record);
                check = FrameCheck::LoginAccepted;
            } else {
                check = FrameCheck::LoginRefused;
            }
        } else if (command == PTT_PROTO_QUERY_GROUP_ACK && step_ == LoginStep::FetchingGroups) {
            if (proto_unpack_query_group_ack(body, size)) {
                events_.groupListReceived(copyGroupList());
                check = FrameCheck::GroupsAccepted;
            } else {
                check = FrameCheck::GroupsRefused;
            }
        } else if (command == PTT_PROTO_ENTER_GROUP_ACK && step_ == LoginStep::EnteringGroup) {
            const int32_t groupId = proto_unpack_enter_group_ack(body, size);
            if (groupId != 0) {
                session_.setCurrentGroupId(quint32(groupId));
                events_.groupEntered(quint32(groupId));
                check = FrameCheck::EnterAccepted;
            } else {
                check = FrameCheck::EnterRefused;
            }
        }
        result = check;
        if (check == FrameCheck::OtherFrame) {
            passOn(command, bytes);
        }
        // Example: in LoggingIn the inbox holds an alarm, a login acknowledgement and a floor
        // notice. The alarm is passed on, the acknowledgement gives LoginAccepted, and the floor
        // notice is passed on here.
        if (check == FrameCheck::LoginAccepted || check == FrameCheck::GroupsAccepted ||
            check == FrameCheck::EnterAccepted) {
            // Later frames answer nothing this exchange asked yet.
            while (!inbox_.empty()) {
                const auto [later, laterBytes] = std::move(inbox_.front());
                inbox_.pop_front();
                passOn(later, laterBytes);
            }
            break;
        }
    }
    return result;
}

void LoginExchange::passOn(uint8_t command, const QByteArray& body) {
    // A stale or repeated answer to one of the exchange's own requests means
    // nothing any more; everything else the server said goes on.
    const bool exchangeReply = command == PTT_PROTO_LOGIN_ACK ||
                               command == PTT_PROTO_QUERY_GROUP_ACK ||
                               command == PTT_PROTO_ENTER_GROUP_ACK;
    if (!exchangeReply && passOn_) {
        passOn_(command, body);
    }
}

void LoginExchange::tick() {
    if (step_ == LoginStep::Connecting) {
        // Checking the connection before the deadline lets a socket that connected just in time go
        // on to login. While the link is neither connected nor connecting, each tick starts a new
        // connect.
        if (link_.isConnected()) {
            enterStep(LoginStep::LoggingIn);
            sendStepRequest();
        } else if (stepTimedOut()) {
            link_.close();
            finish(UserMessage::ServerUnreachable);
        } else if (!link_.isConnecting()) {
            link_.connectToServer(textOf(session_.loginRecord().serverAddress),
                                  config_.signallingPort);
        }
        return;
    }
    // Idle after cancel() or finish(), and Done, ignore a tick that was still queued.
    if (!running()) {
        return;
    }
    const FrameCheck check = checkFrames();
    switch (step_) {
    case LoginStep::LoggingIn:
        if (check == FrameCheck::LoginAccepted) {
            retries_ = 0;
            enterStep(LoginStep::FetchingGroups);
            sendStepRequest();
            return;
        }
        break;
    case LoginStep::FetchingGroups:
        if (check == FrameCheck::GroupsAccepted) {
            retries_ = 0;
            enterStep(LoginStep::EnteringGroup);
            sendStepRequest();
            return;
        }
        break;
    case LoginStep::EnteringGroup:
        if (check == FrameCheck::EnterAccepted) {
            retries_ = 0;
            ticker_.stop();
            enterStep(LoginStep::Done);
            events_.loginFinished(UserMessage::None);
            return;
        }
        break;
    default:
        return;
    }
    // Every tick without the step's acceptance ends here, including one that found no frame, so
    // each silent LoginInterval counts as a failure.
    stepFailed();
}

void LoginExchange::stepFailed() {
    // Example: with no answer, ticks one and two bring retries_ to 1 and 2 and each resends after
    // a pause. On the third tick it reaches 3, and later ticks only wait for the time-out.
    if (retries_ < kRetryCeiling) {
        ++retries_;
    }
    if (retries_ < 3) {
        resendAfterPause();
        return;
    }
    if (!stepTimedOut()) {
        return;
    }
    UserMessage reason = UserMessage::AccountOrPasswordWrong;
    if (step_ == LoginStep::FetchingGroups) {
        reason = UserMessage::GroupInfoUnavailable;
    } else if (step_ == LoginStep::EnteringGroup) {
        reason = UserMessage::CannotEnterGroup;
    }
    // The next attempt then has to connect again in its Connecting step.
    link_.close();
    finish(reason);
}

void LoginExchange::resendAfterPause() {
    // The ticks pause with the resend, as they did behind the old blocking wait.
    ticker_.stop();
    resendTimer_.start(timings_.loginResendDelay);
}

void LoginExchange::finish(UserMessage failure) {
    ticker_.stop();
    resendTimer_.stop();
    inbox_.clear();
    step_ = LoginStep::Idle;
    // Idle is reported before the result. The link is left as it is, so callers that need it
    // closed close it first.
    events_.loginStepChanged(LoginStep::Idle);
    events_.loginFinished(failure);
}

} // namespace vantrel
