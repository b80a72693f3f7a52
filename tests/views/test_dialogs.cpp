// The login dialog, the two settings dialogs and the repeater dialog: what
// they refuse, what they send, and what they show.
#include "ViewsTestSupport.h"

#include "repeater/CDlgRepeater.h"
#include "views/CDlgSetup.h"
#include "views/CDlgSetupIP.h"
#include "views/CLoginDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {
// The base configuration: LanguageType=1 with an account, a stored password, SavePass on,
// AutoLogin off and a loopback server. The expected texts in this file are English under it.
const QByteArray kEnglishIni = "[ProductInfo]\r\nLanguageType=1\r\n"
                               "[UserInfo]\r\nUserID=dispatch\r\nUserPass=MTIzNA==\r\n"
                               "SavePass=1\r\nAutoLogin=0\r\n"
                               "[NetworkSetup]\r\nIPaddr=127.0.0.1\r\n";
} // namespace

// ---- login dialog

TEST(LoginDialog, RefusesMissingServerAccountOrPassword) {
    // Each case builds its own settings from its ini and types an account and password. It expects
    // startLogin to refuse with exactly one message and to leave the login button enabled.
    struct Case {
        const char* what;
        QByteArray ini;
        QString account, password;
        QString message;
    } cases[] = {
        {"no configuration file", {}, "dispatch", "1234", "IP address is empty, please set IP!"},
        {"address cut short", QByteArray(kEnglishIni).replace("127.0.0.1", "127.0.1"), "dispatch",
         "1234", "The server IP address is invalid, please set IP!"},
        {"host name", QByteArray(kEnglishIni).replace("127.0.0.1", "server.example"), "dispatch",
         "1234", "The server IP address is invalid, please set IP!"},
        {"no account", kEnglishIni, "", "1234", "Please input the correct account and password!"},
        {"no password", kEnglishIni, "dispatch", "",
         "Please input the correct account and password!"},
    };
    // New settings and a new message catcher for every case, so no message carries into the next
    // one.
    for (const Case& c : cases) {
        ScratchSettings s(c.ini);
        MessageCatcher messages;
        // No engine is given; these tests drive the dialog's step and finish handlers directly.
        CLoginDlg dialog(*s.settings, nullptr);
        dialog.accountField()->setText(c.account);
        dialog.passwordField()->setText(c.password);
        EXPECT_FALSE(dialog.startLogin()) << c.what;
        EXPECT_EQ(messages.texts, QStringList{c.message}) << c.what;
        EXPECT_TRUE(dialog.loginButton()->isEnabled()) << c.what;
    }
}

// The form is filled from the ini: the server label, the account and the stored password.
TEST(LoginDialog, FillsTheFormAndShowsTheSteps) {
    ScratchSettings s(kEnglishIni);
    MessageCatcher messages;
    CLoginDlg dialog(*s.settings, nullptr);
    EXPECT_EQ(dialog.serverLabel()->text(), "127.0.0.1");
    EXPECT_EQ(dialog.accountField()->text(), "dispatch");
    EXPECT_EQ(dialog.passwordField()->text(), "1234");
    ASSERT_TRUE(dialog.startLogin());
    // Starting disables the button until onLoginFinished re-enables it.
    EXPECT_FALSE(dialog.loginButton()->isEnabled()) << "one exchange at a time";
    EXPECT_EQ(dialog.config().account, "dispatch");
    const std::pair<LoginStep, const char*> steps[] = {
        {LoginStep::Connecting, "Connecting to the server..."},
        {LoginStep::LoggingIn, "Logging in..."},
        {LoginStep::FetchingGroups, "Fetching groups..."},
        {LoginStep::EnteringGroup, "Entering the group..."},
    };
    for (const auto& [step, shown] : steps) {
        dialog.onLoginStep(step);
        EXPECT_EQ(dialog.stepText(), shown);
    }
    // A failed finish reports its message and keeps the dialog open, so its result stays the
    // default Rejected. A second start followed by a clean finish accepts it.
    dialog.onLoginFinished(UserMessage::AccountOrPasswordWrong);
    EXPECT_EQ(messages.texts, QStringList{"Account or password is wrong!"});
    EXPECT_TRUE(dialog.loginButton()->isEnabled()) << "the dialog stays open for another try";
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    ASSERT_TRUE(dialog.startLogin());
    dialog.onLoginFinished(UserMessage::None);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The remember-password and automatic-login choices hold from the moment the
// login starts, whether it then succeeds or not; the account and password are
// kept only once they have worked.
TEST(LoginDialog, StoresTheChoicesWhenTheLoginStarts) {
    // In each case "desk2" and "secret" are typed over the stored account. SavePass and AutoLogin
    // follow the boxes whatever the outcome, but UserID and UserPass change only on success. So
    // the refused case keeps "dispatch" and the old stored password. Unticking remember clears
    // UserPass even though the server was unreachable.
    struct Case {
        const char* what;
        bool remember, autoLogin;
        UserMessage outcome;
        const char *savePass, *autoLoginFlag, *userPass, *userId;
    } cases[] = {
        {"automatic login, refused", true, true, UserMessage::AccountOrPasswordWrong, "1", "1",
         "MTIzNA==", "dispatch"},
        {"forget the password, unreachable", false, false, UserMessage::ServerUnreachable, "0", "0",
         "", "dispatch"},
        {"automatic login, accepted", true, true, UserMessage::None, "1", "1", "c2VjcmV0", "desk2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchSettings s(kEnglishIni);
        MessageCatcher messages;
        CLoginDlg dialog(*s.settings, nullptr);
        dialog.accountField()->setText("desk2");
        dialog.passwordField()->setText("secret");
        dialog.rememberBox()->setChecked(c.remember);
        dialog.autoLoginBox()->setChecked(c.autoLogin);
        ASSERT_TRUE(dialog.startLogin());
        dialog.onLoginFinished(c.outcome);
        // Read back from the file on disk, so the checks see what was written rather than values
        // held in memory.
        const IniFile ini(s.settings->iniPath());
        EXPECT_EQ(ini.value(keys::SavePass.section, keys::SavePass.name), c.savePass);
        EXPECT_EQ(ini.value(keys::AutoLogin.section, keys::AutoLogin.name), c.autoLoginFlag);
        EXPECT_EQ(ini.value(keys::UserPass.section, keys::UserPass.name), c.userPass);
        EXPECT_EQ(ini.value(keys::UserID.section, keys::UserID.name), c.userId);
    }
}

// Index 0 of the language box is not the language in the ini, so saving asks for the interface to
// be rebuilt. The login dialog given that flag finishes with RestartUi. A new dialog on the same
// settings shows the other language's text.
TEST(LoginDialog, ALanguageChangeClosesItForARebuild) {
    ScratchSettings s(kEnglishIni);
    MessageCatcher messages;
    CDlgSetupIP setup(*s.settings);
    setup.languageBox()->setCurrentIndex(0);
    setup.modify();
    EXPECT_TRUE(setup.restartUi());
    CLoginDlg dialog(*s.settings, nullptr);
    dialog.afterServerSettings(setup.restartUi());
    EXPECT_EQ(dialog.result(), CLoginDlg::RestartUi);
    CLoginDlg rebuilt(*s.settings, nullptr);
    EXPECT_EQ(rebuilt.loginButton()->text(), "登录");
}

// ---- settings dialogs

TEST(GeneralSettings, ValidationTable) {
    // Each case sets one of three fields and leaves the others at their loaded values. Only the
    // success text accepts the dialog. The rules shown are: at least 2 for the interval with no
    // recording, 30 to 365 for automatic deletion, and at least 20 for the refresh. "007" and "+5"
    // count as not numbers, while "-5" counts as too small.
    struct Case {
        const char* field; // which field gets the value
        QString value;
        QString message;
    } cases[] = {
        {"noRec", "2", "Setting modification succeed!"},
        {"noRec", "1", "The number is too small for time interval"},
        {"noRec", "007", "Only number can input in time interval"},
        {"noRec", "+5", "Only number can input in time interval"},
        {"noRec", "-5", "The number is too small for time interval"},
        {"noRec", "", "Only number can input in time interval"},
        {"autoDel", "365", "Setting modification succeed!"},
        {"autoDel", "366", "Then number is too big for auto delete recording file interval"},
        {"autoDel", "29", "Then number is too small for auto delete recording file interval"},
        {"refresh", "20", "Setting modification succeed!"},
        {"refresh", "19", "Then number is too small for group list refresh interval"},
    };
    for (const Case& c : cases) {
        ScratchSettings s(kEnglishIni);
        MessageCatcher messages;
        CDlgSetup dialog(*s.settings);
        // Record and video paths inside the temporary directory are accepted, as the success cases
        // show, so only the field under test can refuse.
        dialog.recordPathField()->setText(s.dir.filePath("rec"));
        dialog.videoPathField()->setText(s.dir.filePath("video"));
        QLineEdit* field = QString(c.field) == "noRec"     ? dialog.noRecIntervalField()
                           : QString(c.field) == "autoDel" ? dialog.autoDelField()
                                                           : dialog.refreshField();
        field->setText(c.value);
        dialog.modify();
        EXPECT_EQ(messages.texts, QStringList{c.message})
            << c.field << " " << c.value.toStdString();
        EXPECT_EQ(dialog.result() == QDialog::Accepted,
                  c.message == "Setting modification succeed!");
    }
}

TEST(GeneralSettings, VideoDevicesAreOfferedAndTheChoiceIsSaved) {
    // A camera is already stored, and the devices offered are passed in: two cameras, one speaker
    // and no microphones.
    ScratchSettings s(
        QByteArray(kEnglishIni)
            .replace("LanguageType=1\r\n", "LanguageType=1\r\nVideoDevice=Old camera\r\n"));
    VideoDeviceLists devices;
    devices.cameras = {"Camera A", "Camera B"};
    devices.players = {"Speaker"};
    MessageCatcher messages;
    CDlgSetup dialog(*s.settings, nullptr, devices);
    dialog.recordPathField()->setText(s.dir.filePath("rec"));
    dialog.videoPathField()->setText(s.dir.filePath("video"));

    // A stored camera the library no longer lists is still offered, and chosen.
    QStringList cameras;
    for (int i = 0; i < dialog.cameraField()->count(); ++i) {
        cameras << dialog.cameraField()->itemText(i);
    }
    EXPECT_EQ(cameras, QStringList({"Old camera", "Camera A", "Camera B"}));
    EXPECT_EQ(dialog.cameraField()->currentText(), "Old camera");
    // Nothing stored: nothing chosen, even with a device on offer.
    EXPECT_EQ(dialog.speakerField()->currentText(), "");
    EXPECT_EQ(dialog.microphoneField()->count(), 0);

    dialog.cameraField()->setCurrentText("Camera B");
    dialog.modify();
    ASSERT_EQ(messages.texts, QStringList{"Setting modification succeed!"});
    // The speaker and microphone are saved empty because nothing was chosen.
    const SettingsValues v = s.settings->values();
    EXPECT_EQ(v.videoDevice, "Camera B");
    EXPECT_EQ(v.videoSpeaker, "");
    EXPECT_EQ(v.videoMicrophone, "");
}

TEST(GeneralSettings, FontSizeAndNightThemeAreSavedWithTheRest) {
    // A [Desk] section holds the font size; with no theme key, the night theme starts unticked.
    ScratchSettings s(QByteArray(kEnglishIni) + "[Desk]\r\nFontSize=13\r\n");
    MessageCatcher messages;
    CDlgSetup dialog(*s.settings);
    EXPECT_EQ(dialog.fontSizeField()->value(), 13);
    EXPECT_FALSE(dialog.darkThemeField()->isChecked());
    dialog.recordPathField()->setText(s.dir.filePath("rec"));
    dialog.videoPathField()->setText(s.dir.filePath("video"));
    dialog.fontSizeField()->setValue(16);
    dialog.darkThemeField()->setChecked(true);
    dialog.modify();
    ASSERT_EQ(messages.texts, QStringList{"Setting modification succeed!"});
    // A second Settings reads the ini again, proving both values reached the file.
    Settings reread(s.dir.filePath("Corvane.ini"), s.dir.path() + "/");
    reread.load({});
    EXPECT_EQ(reread.values().fontSize_pt, 16);
    EXPECT_TRUE(reread.values().darkTheme);
}

TEST(ServerSettings, ValidationTable) {
    // The login interval follows the same digit rules as the general settings. All four server
    // fields blank and some blank are different refusals. An empty video address passes, but a
    // partial one does not.
    struct Case {
        const char* what;
        QString interval;
        QStringList server, video;
        QString message;
    } cases[] = {
        {"good", "200", {"127", "0", "0", "1"}, {}, "Setting succeed!"},
        {"interval 007",
         "007",
         {"127", "0", "0", "1"},
         {},
         "Only number can input in Login interval"},
        {"interval +5",
         "+5",
         {"127", "0", "0", "1"},
         {},
         "Only number can input in Login interval"},
        {"blank server", "200", {"", "", "", ""}, {}, "POC server IP address should be not empty!"},
        {"partial server", "200", {"127", "", "0", "1"}, {}, "POC server IP address is not full!"},
        {"partial video",
         "200",
         {"127", "0", "0", "1"},
         {"10", "", "", ""},
         "Video server IP address is not full!"},
    };
    for (const Case& c : cases) {
        ScratchSettings s(kEnglishIni);
        MessageCatcher messages;
        CDlgSetupIP dialog(*s.settings);
        dialog.loginIntervalField()->setText(c.interval);
        for (int i = 0; i < 4; ++i) {
            // QStringList::value gives an empty string past the end, so an empty list clears all
            // four fields.
            dialog.serverFields()[i]->setText(c.server.value(i));
            dialog.videoFields()[i]->setText(c.video.value(i));
        }
        dialog.modify();
        EXPECT_EQ(messages.texts, QStringList{c.message}) << c.what;
    }
}

// The map list opens on the map the pages draw with: a MapType none of the
// five (edited by hand) is the Baidu map, and saving keeps it so rather than
// turning it into another map.
TEST(ServerSettings, MapChoiceOpensOnTheMapDrawn) {
    // MapType is read as a list index. "2" and "4" open on their own entries, while the
    // out-of-range "9" and the non-numeric "2x" both open on index 0 and are saved as "0".
    struct Case {
        const char* mapType;
        int shown;
        const char* saved;
    } cases[] = {
        {"2", 2, "2"},
        {"4", 4, "4"},
        {"9", 0, "0"},
        {"2x", 0, "0"},
    };
    for (const Case& c : cases) {
        ScratchSettings s(QByteArray("[ProductInfo]\r\nLanguageType=1\r\nMapType=") + c.mapType +
                          "\r\n[NetworkSetup]\r\nIPaddr=127.0.0.1\r\n");
        MessageCatcher messages;
        CDlgSetupIP dialog(*s.settings);
        EXPECT_EQ(dialog.mapBox()->currentIndex(), c.shown) << c.mapType;
        dialog.modify();
        ASSERT_EQ(messages.texts, QStringList{"Setting succeed!"}) << c.mapType;
        EXPECT_EQ(IniFile(s.settings->iniPath()).value(keys::MapType.section, keys::MapType.name),
                  c.saved)
            << c.mapType;
    }
}

// ---- repeater

namespace {
// The dialog is opened for ids 1001 and 2012 under the name "Repeater". FakeRequests records each
// broadcast it would send.
struct Repeater : ::testing::Test {
    FakeRequests requests;
    MessageCatcher messages;
    CDlgRepeater dialog{requests, Language::English};
    void SetUp() override { dialog.openFor(1001, 2012, "Repeater"); }
    // Builds a server reply of the given type and text for onReply.
    BroadcastInfo reply(quint32 type, const char* text) {
        BroadcastInfo b;
        b.type = type;
        b.message = text;
        return b;
    }
};
} // namespace

// Each button sends its own type: query 20 with an "at+csch?" text, power on 24 and power off 26.
// The two ids lead the text, joined by '|'.
TEST_F(Repeater, CommandsCarryTheIdsAndTheirText) {
    dialog.queryButton()->click();
    dialog.powerOnButton()->click();
    dialog.powerOffButton()->click();
    ASSERT_EQ(requests.broadcasts.size(), 3);
    EXPECT_EQ(requests.broadcasts[0].type, 20u);
    EXPECT_EQ(requests.broadcasts[0].message, "1001|2012|at+csch?");
    EXPECT_EQ(requests.broadcasts[1].type, 24u);
    EXPECT_EQ(requests.broadcasts[1].message, "1001|2012");
    EXPECT_EQ(requests.broadcasts[2].type, 26u);
    EXPECT_EQ(dialog.windowTitle(), "Repeater control(Repeater)");
}

TEST_F(Repeater, SetIsRefusedUntilTheChannelIsValid) {
    // The fields keep their text from case to case, and only the message list is cleared. The
    // total is checked before the current channel, so an empty total is reported even when a
    // current one is set.
    struct Case {
        QString current, total, message;
    } cases[] = {
        {"3", "",
         "The total number of channels cannot be empty , Please check the current channel first !"},
        {"", "16", "The current channel cannot be empty !"},
        {"0", "16", "Set the current channel to not be 0 !"},
        {"17", "16", "Set the current channel to not exceed the total number of channels !"},
    };
    for (const Case& c : cases) {
        messages.texts.clear();
        dialog.currentField()->setText(c.current);
        dialog.totalField()->setText(c.total);
        dialog.setButton()->click();
        EXPECT_EQ(messages.texts, QStringList{c.message}) << c.current.toStdString();
    }
    EXPECT_TRUE(requests.broadcasts.isEmpty());

    // The total is still "16" from the last case, so a current channel equal to the total is
    // allowed and the set is sent as type 22.
    dialog.currentField()->setText("16");
    dialog.setButton()->click();
    ASSERT_EQ(requests.broadcasts.size(), 1);
    EXPECT_EQ(requests.broadcasts[0].type, 22u);
    EXPECT_EQ(requests.broadcasts[0].message, "1001|2012|at+csch=16");
}

// A type-21 reply carries the ids in reverse order and "+csch:current,total". The status text
// depends on whether a set or a query was sent last. Types 25 and 27 answer power on and power
// off.
TEST_F(Repeater, RepliesUpdateFieldsAndStatus) {
    dialog.currentField()->setText("5");
    dialog.totalField()->setText("16");
    dialog.setButton()->click();
    dialog.onReply(reply(21, "2012|1001|+csch:5,16"));
    EXPECT_EQ(dialog.currentField()->text(), "5");
    EXPECT_EQ(dialog.statusText(), "Successfully setup the current channel !");

    dialog.queryButton()->click();
    dialog.onReply(reply(21, "2012|1001|+csch:7,12"));
    EXPECT_EQ(dialog.currentField()->text(), "7");
    EXPECT_EQ(dialog.totalField()->text(), "12");
    EXPECT_EQ(dialog.statusText(), "Query current channel successful !");

    dialog.onReply(reply(25, "2012|1001|OK"));
    EXPECT_EQ(dialog.statusText(), "Remote power on successful !");
    dialog.onReply(reply(27, "2012|1001|OK"));
    EXPECT_EQ(dialog.statusText(), "Remote power off successful !");
}

// A reply with fewer than three '|'-separated parts is dropped, and so is type 23. The fields and
// status stay empty.
TEST_F(Repeater, ShortAndOtherRepliesAreIgnored) {
    dialog.queryButton()->click();
    dialog.onReply(reply(21, "2012+csch:9,9"));
    dialog.onReply(reply(21, "2012|+csch:9,9"));
    dialog.onReply(reply(23, "2012|1001|+csch:9,9"));
    EXPECT_EQ(dialog.currentField()->text(), "");
    EXPECT_EQ(dialog.statusText(), "");
}

// A dialog that openFor was never called on has no member, so its buttons send nothing.
TEST_F(Repeater, NothingIsSentBeforeItHasAMember) {
    CDlgRepeater unarmed(requests, Language::English);
    unarmed.queryButton()->click();
    EXPECT_TRUE(requests.broadcasts.isEmpty());
}
