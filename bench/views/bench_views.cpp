// Desktop console figures: the login dialog built and shown, login to a main
// window populated with 2,000 members against the simulator, and a refresh of
// 5,000 members applied to the tree.
#include "app/Settings.h"
#include "controls/MessageBoxes.h"
#include "engine/CPocMainThread.h"
#include "views/CLoginDlg.h"
#include "views/CVantrelDlg.h"
#include "views/MapBridge.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace vantrel;

namespace {

// Prompt sounds with empty bodies, so the window can start and stop prompts without producing
// audio.
struct NoSounds : PromptSounds {
    void playOnce(const QString&) override {}
    void playLooping(const QString&) override {}
    void stop() override {}
};

// Reports the link as connected while every request does nothing, so the window behaves as online
// but nothing is sent.
struct NoRequests : EngineRequests {
    bool isDisconnected() const override { return false; }
    void requestFloor() override {}
    void releaseFloor() override {}
    void queryGroups() override {}
    void queryMembers(quint32) override {}
    void enterGroup(quint32) override {}
    void sendTempCall(const QList<quint32>&) override {}
    void sendLocationRequest(const LocationRequest&) override {}
    void sendBroadcast(const BroadcastInfo&) override {}
};

// Builds CRLF-separated INI text in which only IPaddr varies; the product, user and password
// entries are fixed.
QByteArray iniFor(const QString& address) {
    return "[ProductInfo]\r\nLanguageType=1\r\n[UserInfo]\r\nUserID=dispatch\r\n"
           "UserPass=MTIzNA==\r\nSavePass=1\r\n[NetworkSetup]\r\nIPaddr=" +
           address.toUtf8() + "\r\n";
}

// The config file is written once, outside the loop; each iteration loads Settings from it, builds
// the dialog with no engine, shows it and handles pending events once.
void BM_LoginDialogShown(benchmark::State& state) {
    QTemporaryDir dir;
    QFile ini(dir.filePath("Corvane.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(iniFor("127.0.0.1"));
    ini.close();
    for (auto _ : state) {
        Settings settings(dir.filePath("Corvane.ini"), dir.path() + "/");
        settings.load({});
        CLoginDlg dialog(settings, nullptr);
        dialog.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(dialog.isVisible());
    }
}
BENCHMARK(BM_LoginDialogShown)->Unit(benchmark::kMillisecond);

// The program started as a process until its login dialog runs (as it reports
// with VANTREL_TRACE_STARTUP).
void BM_ProcessStartToLoginDialog(benchmark::State& state) {
    QTemporaryDir dir;
    for (auto _ : state) {
        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VANTREL_TRACE_STARTUP", "1");
        env.insert("VANTREL_INSTANCE_LOCK", dir.filePath("lock"));
        env.insert("XDG_DATA_HOME", dir.path());
        console.setProcessEnvironment(env);
        console.start(VANTREL_BIN, {"--config", dir.filePath("Corvane.ini")});
        QElapsedTimer t;
        t.start();
        QByteArray err;
        // Reads the child's stderr in 20 ms waits until the start-up line appears, giving up after
        // 10 s.
        while (!err.contains("ms after start") && t.elapsed() < 10000) {
            console.waitForReadyRead(20);
            err += console.readAllStandardError();
        }
        // The child is killed as soon as its figure is read; the time reported is the child's own
        // figure, not the time spent here.
        console.kill();
        console.waitForFinished(3000);
        // The figure follows "shown ", which is six characters long: for "shown 412.5 ms after
        // start", mid gives "412.5 ms…", the first word is 412.5, and the iteration records 0.4125
        // s.
        const qsizetype at = err.indexOf("shown ");
        if (at < 0) {
            state.SkipWithError("no start-up figure");
            break;
        }
        state.SetIterationTime(err.mid(at + 6).split(' ').value(0).toDouble() / 1000.0);
    }
}
// Manual time makes the reported time the SetIterationTime figures; five iterations, because each
// one starts a process.
BENCHMARK(BM_ProcessStartToLoginDialog)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Member ids run from 10000; status is 0 where (i + variant) % 3 == 0. Between variants 0 and 1,
// i=0 gives 0 then 1, i=1 gives 1 in both, and i=2 gives 1 then 0.
QList<MemberEntry> members(int count, int variant) {
    QList<MemberEntry> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        MemberEntry m;
        m.userId = 10000 + i;
        m.name = QStringLiteral("Terminal %1").arg(i);
        m.status = static_cast<quint8>((i + variant) % 3 == 0 ? 0 : 1);
        m.present = true;
        out.append(m);
    }
    return out;
}

// Builds the main window once with the inert requests, sounds and map, then times only the
// member-list updates.
void BM_MemberRefresh5000(benchmark::State& state) {
    QTemporaryDir dir;
    Settings settings(dir.filePath("Corvane.ini"), dir.path() + "/");
    settings.load({});
    NoRequests requests;
    NoSounds sounds;
    NullMapBridge map;
    MainWindowContext ctx;
    ctx.settings = &settings;
    ctx.requests = &requests;
    ctx.sounds = &sounds;
    ctx.map = &map;
    ctx.session.userId = 1001;
    ctx.session.currentGroupId = 10;
    ctx.callLogDir = dir.filePath("log") + "/";
    CVantrelDlg window(ctx);
    window.show();
    window.onGroupList({{10, 1, "Patrol"}, {20, 2, "Security"}});
    // Two lists that differ in every third member's state: each refresh redraws.
    const QList<MemberEntry> lists[2] = {members(5000, 0), members(5000, 1)};
    int n = 0;
    for (auto _ : state) {
        // n++ % 2 alternates between the two lists, so no update repeats the previous one.
        window.onMemberList(lists[n++ % 2]);
        // Processing events inside the loop puts the queued tree updates in the measured time.
        QCoreApplication::processEvents();
    }
    // Reports the child count of the first top-level item after the last update.
    state.counters["members"] = window.tree()->topLevelItem(0)->childCount();
}
BENCHMARK(BM_MemberRefresh5000)->Unit(benchmark::kMillisecond);

// Login button to a main window showing every member of a 2,000-member group.
void BM_LoginToPopulatedWindow(benchmark::State& state) {
    QTemporaryDir dir;
    QJsonArray terminals;
    QJsonArray memberIds{1001};
    // Terminal ids run from 5000 to 6999 and every fourth one (i % 4 == 0) is offline; the group's
    // member list starts with the dispatcher's 1001, giving 2001 members, the count checked below.
    for (int i = 0; i < 2000; ++i) {
        const int id = 5000 + i;
        memberIds.append(id);
        terminals.append(QJsonObject{{"id", id},
                                     {"name", QStringLiteral("Unit %1").arg(i)},
                                     {"online", i % 4 != 0},
                                     {"group", 10},
                                     {"position", QJsonArray{31.2, 121.4}}});
    }
    const QJsonObject scenario{
        {"accounts", QJsonArray{QJsonObject{{"account", "dispatch"},
                                            {"password", "1234"},
                                            {"userId", 1001},
                                            {"name", "Dispatcher"},
                                            {"defaultGroup", 10}}}},
        {"groups", QJsonArray{QJsonObject{{"id", 10}, {"name", "Big"}, {"members", memberIds}}}},
        {"terminals", terminals}};
    QFile file(dir.filePath("big.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(scenario).toJson());
    file.close();
    const QString address = "127.0.9.9";
    QProcess pocsim;
    // With --exit-on-stdin-eof, closing the write channel at the end stops the simulator; its
    // first output is taken as the sign that it is ready.
    pocsim.start(POCSIM_BIN, {"--address", address, "--tcp-port", "2074", "--udp-port", "2075",
                              "--scenario", dir.filePath("big.json"), "--exit-on-stdin-eof"});
    if (!pocsim.waitForReadyRead(10000)) {
        state.SkipWithError("pocsim did not start");
        return;
    }
    QFile ini(dir.filePath("Corvane.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(iniFor(address));
    ini.close();
    Settings settings(dir.filePath("Corvane.ini"), dir.path() + "/");
    settings.load({});
    // Swallows messages during the runs; the hook is cleared once they finish.
    setMessageHook([](const QString&, bool) {});
    NoSounds sounds;
    NullMapBridge map;
    for (auto _ : state) {
        // A fresh engine each iteration; events are held until the window exists and released
        // before it is shown, so lists that arrived during login reach the window.
        CPocMainThread engine(EngineConfig{}, {});
        engine.start();
        engine.holdEvents(); // as the program does until its window connects
        QElapsedTimer clock;
        clock.start();
        CLoginDlg login(settings, &engine);
        login.show();
        login.startLogin();
        // Runs the event loop for up to 10 s until the dialog is accepted.
        if (!QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 10000)) {
            state.SkipWithError("login failed");
            break;
        }
        MainWindowContext ctx;
        ctx.settings = &settings;
        ctx.requests = &engine;
        ctx.engine = &engine;
        ctx.sounds = &sounds;
        ctx.map = &map;
        // The session is copied from the engine only after login has succeeded.
        ctx.session = engine.session();
        ctx.callLogDir = dir.filePath("log") + "/";
        CVantrelDlg window(ctx);
        engine.releaseEvents();
        window.show();
        const bool populated = QTest::qWaitFor(
            [&] {
                QTreeWidget* t = window.tree();
                return t->topLevelItemCount() > 0 && t->topLevelItem(0)->childCount() == 2001;
            },
            10000);
        // Time runs from dialog creation to the full tree, and it is recorded before the success
        // check.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!populated) {
            // Prints the group and member counts for diagnosis; -1 means there is no group item.
            std::fprintf(stderr, "groups %d members %d\n", window.tree()->topLevelItemCount(),
                         window.tree()->topLevelItemCount() > 0
                             ? window.tree()->topLevelItem(0)->childCount()
                             : -1);
            state.SkipWithError("members not shown");
            break;
        }
        engine.stop();
    }
    setMessageHook({});
    pocsim.closeWriteChannel();
    pocsim.waitForFinished(5000);
}
BENCHMARK(BM_LoginToPopulatedWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set before QApplication is built, so widgets work without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
