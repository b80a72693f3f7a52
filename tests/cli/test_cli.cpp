// vantrel-cli against the server simulator: listings, monitored events, a
// server restart while monitoring, exit codes, and the speech file commands.
#include "PocsimProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

using vantrel::test::PocsimProcess;

// gtest looks for PrintTo next to the argument's type, so defining it in Qt's namespace makes
// failed QString comparisons print the text in quotes instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct CliRun {
    // Stays -1 when the process crashed or was killed, so a hang can never pass as exit code 0.
    int exitCode = -1;
    // A line that is not a JSON object becomes an empty object, which then matches no key.
    QList<QJsonObject> lines; // stdout, one JSON object per line
    QString err;
};

// The client with a configuration of its own (nothing touches the real home).
class Cli {
public:
    // Points each XDG variable at a folder named after it under home_, e.g. XDG_CONFIG_HOME
    // becomes <home>/XDG_CONFIG_HOME, so whatever the client stores by default lands in the
    // temporary directory and is removed with it.
    Cli() {
        env_ = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            env_.insert(QString::fromLatin1(v), home_.path() + "/" + v);
        }
    }

    // Leading options shared by the commands: a configuration file inside the temporary directory,
    // the simulator's address and account alpha; the password can be overridden to provoke a
    // refused login.
    QStringList base(const PocsimProcess& sim, const QString& password = "pw-a") const {
        return {"--config",   home_.path() + "/Corvane.ini",
                "--server",   sim.address(),
                "--account",  "alpha",
                "--password", password};
    }

    // Returns a heap process that the caller owns and is meant to hand to finish, which deletes
    // it; start-up gets up to five seconds.
    QProcess* start(const QStringList& args) {
        auto* p = new QProcess;
        p->setProcessEnvironment(env_);
        p->start(QStringLiteral(VANTREL_CLI_BIN), args);
        p->waitForStarted(5000);
        return p;
    }

    // Waits up to timeoutMs and kills the client if it is still running. The second wait lets a
    // killed process exit before its status and output are read. stdout is split on newlines, and
    // blank pieces, such as the one after the final newline, are dropped.
    static CliRun finish(QProcess* p, int timeoutMs = 30000) {
        CliRun r;
        if (!p->waitForFinished(timeoutMs)) {
            p->kill();
        }
        p->waitForFinished(2000);
        // A killed or crashed client reports a crash exit, which becomes -1.
        r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                r.lines << QJsonDocument::fromJson(line).object();
            }
        }
        r.err = QString::fromUtf8(p->readAllStandardError());
        delete p;
        return r;
    }

    CliRun run(const QStringList& args) { return finish(start(args)); }

    // `monitor --for seconds`, returned once it has logged in (its first line).
    QProcess* monitorOnline(const PocsimProcess& sim, int seconds) {
        QProcess* monitor =
            start(base(sim) + QStringList{"monitor", "--for", QString::number(seconds)});
        // Polls for the first stdout line for at most 100 × 100 ms, ten seconds; if none comes,
        // the process is returned anyway and the later expectations fail instead.
        for (int i = 0; i < 100 && !monitor->canReadLine(); ++i) {
            monitor->waitForReadyRead(100);
        }
        // A further half second passes before the caller drives the simulator.
        QThread::msleep(500);
        return monitor;
    }
    QString dir() const { return home_.path(); }

private:
    // Holds the configuration file and the XDG folders, so each Cli starts from an empty home.
    QTemporaryDir home_;
    QProcessEnvironment env_;
};

// Gives one entry per line, in order, with an empty string where the key is absent, so positions
// line up with the output. QVariant turns a JSON number such as 101 into the text "101".
QStringList values(const QList<QJsonObject>& lines, const QString& key) {
    QStringList v;
    for (const QJsonObject& o : lines) {
        v << o.value(key).toVariant().toString();
    }
    return v;
}

// Returns the lines whose event field equals name, in output order; the list is empty when there
// are none.
QList<QJsonObject> events(const CliRun& r, const QString& name) {
    QList<QJsonObject> found;
    for (const QJsonObject& o : r.lines) {
        if (o.value("event").toString() == name) {
            found << o;
        }
    }
    return found;
}

// The connection was lost, came back, and the client logged in again by itself.
void expectLostAndBack(const CliRun& r) {
    const QStringList order = values(r.lines, "event");
    const auto lost = order.indexOf("connection_lost");
    ASSERT_GE(lost, 0) << order.join(' ').toStdString();
    // The last reconnect must follow the first loss, and a logged_in must follow that reconnect.
    // For example, "logged_in connection_lost reconnected logged_in" gives lost 1 and back 2, with
    // a final logged_in at 3, which passes.
    const auto back = order.lastIndexOf("reconnected");
    ASSERT_GT(back, lost) << order.join(' ').toStdString();
    EXPECT_GT(order.lastIndexOf("logged_in"), back)
        << "logged in again without any action: " << order.join(' ').toStdString();
}

} // namespace

TEST(Cli, ListsGroupsAndMembers) {
    // The simulator runs without a scenario file; the names and ids below are the ones it serves
    // then.
    PocsimProcess sim({}, true);
    Cli cli;
    const CliRun groups = cli.run(cli.base(sim) + QStringList{"groups"});
    ASSERT_EQ(groups.exitCode, 0) << groups.err.toStdString();
    EXPECT_EQ(values(groups.lines, "name"), (QStringList{"North 北", "South"}));
    // A listing's first row carries no event key; the isEmpty check also fails the test when
    // nothing was listed.
    EXPECT_FALSE(groups.lines.isEmpty() || groups.lines[0].contains("event"))
        << "listings are plain rows";

    const CliRun members = cli.run(cli.base(sim) + QStringList{"members"});
    ASSERT_EQ(members.exitCode, 0) << members.err.toStdString();
    EXPECT_EQ(values(members.lines, "id"), (QStringList{"101", "102", "201", "202", "203", "204"}));

    const CliRun south = cli.run(cli.base(sim) + QStringList{"members", "2"});
    QStringList southNames = values(south.lines, "name");
    // Sorted first, so only the set of names in group 2 is checked, not their order.
    southNames.sort();
    EXPECT_EQ(southNames, (QStringList{"Alpha", "Gamma", "South unit"}));
}

TEST(Cli, MonitorPrintsWhatTerminalsRaise) {
    PocsimProcess sim({}, true);
    Cli cli;
    // The client ends this six-second monitor by itself, and the simulator raises the events below
    // during that time.
    QProcess* monitor = cli.monitorOnline(sim, 6);
    for (const char* command :
         {"sos 201", "stop 201", "mandown 202", "broadcast 204 21 at+csch?|101|3", "talk 201 1"}) {
        // Each simulator command answers with a line starting with ok when it was carried out.
        EXPECT_TRUE(sim.command(command).startsWith("ok")) << command;
    }
    const CliRun r = Cli::finish(monitor);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QStringList order = values(r.lines, "event");
    for (const char* e :
         {"logged_in", "sos", "alarm_stop", "man_down", "broadcast", "talk_start", "talk_end"}) {
        EXPECT_TRUE(order.contains(e)) << e << " missing from " << order.join(' ').toStdString();
    }
    EXPECT_LT(order.indexOf("sos"), order.indexOf("alarm_stop"));
    // value(0) gives an empty object when the event is missing, so the comparison fails instead of
    // indexing out of range.
    EXPECT_EQ(events(r, "sos").value(0).value("name").toString(), "Low");
    EXPECT_EQ(events(r, "talk_start").value(0).value("talker").toString(), "Low");
    EXPECT_EQ(events(r, "broadcast").value(0).value("type").toInt(), 21);
}

TEST(Cli, MonitorSurvivesAServerRestart) {
    PocsimProcess sim({}, true);
    Cli cli;
    // Nine seconds: the monitor must outlast the restart that "away 2" asks of the simulator and
    // still log in again.
    QProcess* monitor = cli.monitorOnline(sim, 9);
    EXPECT_TRUE(sim.command("away 2").startsWith("ok"));
    const CliRun r = Cli::finish(monitor);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectLostAndBack(r);
}

// A server that keeps the connection open but answers nothing is lost all the
// same (within half a minute of its last frame), and the client is back once
// it speaks again, without any action.
TEST(Cli, AMutedServerIsALostServer) {
    PocsimProcess sim({}, true);
    Cli cli;
    // The monitor runs 65 seconds while the server stays mute for 35, so the loss is seen and the
    // login repeated before the monitor ends.
    QProcess* monitor = cli.monitorOnline(sim, 65);
    EXPECT_TRUE(sim.command("mute 35").startsWith("ok"));
    // The 80-second limit exceeds the 65-second run; the 30-second default would kill the client
    // and give -1.
    const CliRun r = Cli::finish(monitor, 80000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectLostAndBack(r);
}

TEST(Cli, ExitCodes) {
    PocsimProcess sim({}, true);
    Cli cli;
    struct Case {
        const char* name;
        QStringList args;
        int code;
    };
    // Expected codes: 0 for success, 2 for a usage error, 3 for a refused login and 4 when no
    // server answers.
    const Case cases[] = {
        {"wrong password", cli.base(sim, "nope") + QStringList{"groups"}, 3},
        {"no server there",
         {"--config", cli.dir() + "/Corvane.ini", "--server", "127.0.0.254", "--account", "alpha",
          "--password", "pw-a", "groups"},
         4},
        {"unknown command", cli.base(sim) + QStringList{"dance"}, 2},
        {"call without ids", cli.base(sim) + QStringList{"call"}, 2},
        {"call", cli.base(sim) + QStringList{"call", "201", "202"}, 0},
        {"broadcast",
         cli.base(sim) + QStringList{"broadcast", "--type", "20", "--message", "ZJYX|204|at+csch?"},
         0},
    };
    for (const Case& c : cases) {
        const CliRun r = cli.run(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.name << ": " << r.err.toStdString();
        // A refused login must also say why on stderr.
        if (c.code == 3) {
            EXPECT_TRUE(r.err.contains("Account or password is wrong!")) << r.err.toStdString();
        }
    }
}

// An address of another form than a dotted quad, from the file or the command
// line, is called invalid (a usage error), not missing.
TEST(Cli, AnAddressThatIsNotADottedQuadIsRefusedAsInvalid) {
    struct Case {
        const char* what;
        QByteArray ini;     // the configuration file
        QStringList server; // --server, when given
        const char* message;
    } cases[] = {
        {"stored, cut short",
         "[NetworkSetup]\nIPaddr=10.0.0\n",
         {},
         "The server IP address is invalid"},
        {"given, a host name", "", {"--server", "localhost"}, "The server IP address is invalid"},
        {"none at all", "[UserInfo]\nUserID=alpha\n", {}, "IP address is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Cli per case, so no case sees another's configuration file.
        Cli cli;
        const QString ini = cli.dir() + "/Corvane.ini";
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.ini);
        f.close();
        // --server is passed only when the case gives it; otherwise the address comes from the
        // file. "10.0.0" has three parts and is invalid, while a file without it is reported as
        // empty.
        const CliRun r =
            cli.run(QStringList{"--config", ini, "--account", "alpha", "--password", "pw-a"} +
                    c.server + QStringList{"groups"});
        // An invalid address and an absent one are both usage errors with exit code 2; only the
        // message tells them apart.
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

// A listing changes no setting: the configuration file stays byte for byte
// as it was, with its time, and lines that could not be read are named.
TEST(Cli, AListingLeavesTheConfigurationFileAsItWas) {
    PocsimProcess sim({}, true);
    struct Case {
        const char* what;
        QByteArray ini;
        const char* report; // on stderr, or nullptr for none
    } cases[] = {
        {"garbage", "\x01\x02garbage\n%%%%\n[UserInfo]\nUserID=alpha\nnot a setting\n",
         "lines 1, 2, 5 could not be read"},
        {"keys missing", "[ProductInfo]\nLanguageType=1\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cli cli;
        const QString ini = cli.dir() + "/Corvane.ini";
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.ini);
        // Backdating the modification time by a day makes any rewrite show as a newer time, even
        // one within the same second.
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        f.close();
        const QDateTime before = QFileInfo(ini).lastModified();

        const CliRun r = cli.run(cli.base(sim) + QStringList{"groups"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile after(ini);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), c.ini);
        EXPECT_EQ(QFileInfo(ini).lastModified(), before);
        if (c.report) {
            // The report is prefixed with the configuration path and a colon.
            EXPECT_TRUE(r.err.contains(ini + ": " + c.report)) << r.err.toStdString();
        } else {
            // A file that is only missing keys is not reported at all.
            EXPECT_FALSE(r.err.contains("could not be read")) << r.err.toStdString();
        }
    }
}

TEST(Cli, EncodeThenDecodeKeepsTheSpeechLength) {
    Cli cli;
    const QString wav = cli.dir() + "/in.wav", evr = cli.dir() + "/out.evr",
                  back = cli.dir() + "/back.wav";
    {
        // One second of a two-tone signal at 16 kHz, 16-bit mono.
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray pcm;
        // 16000 samples at 16 kHz make one second. The amplitudes 8000 and 4000 add to at most
        // 12000, which fits in qint16. Each sample is written low byte first.
        for (int i = 0; i < 16000; ++i) {
            const auto s = static_cast<qint16>(8000 * std::sin(2 * M_PI * 220 * i / 16000.0) +
                                               4000 * std::sin(2 * M_PI * 440 * i / 16000.0));
            pcm.append(char(s & 0xFF)).append(char((s >> 8) & 0xFF));
        }
        // Writes the n low bytes of v, least significant first, as RIFF needs.
        auto le = [](quint32 v, int n) {
            QByteArray b;
            for (int i = 0; i < n; ++i) {
                b.append(char(v >> (8 * i)));
            }
            return b;
        };
        // A 44-byte header: RIFF size 36 + data length, a 16-byte fmt chunk, format 1 (PCM), one
        // channel, 16000 Hz, byte rate 32000 (16000 × 2), block align 2 and 16 bits.
        f.write("RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(pcm.size(), 4) +
                pcm);
    }
    ASSERT_EQ(cli.run({"encode", wav, evr}).exitCode, 0);
    // One second in 20 ms slots gives 50 slots of 23 bytes, 1150 bytes in all.
    EXPECT_EQ(QFileInfo(evr).size(), 50 * 23) << "one slot per 20 ms";
    const CliRun decoded = cli.run({"decode", evr, back});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    // A 46-byte header plus 320 bytes for each of the 50 slots gives 16046 bytes.
    EXPECT_EQ(QFileInfo(back).size(), 46 + 50 * 320);
    EXPECT_FALSE(decoded.err.contains("could not be decoded")) << decoded.err.toStdString();

    // A missing input file ends with exit code 1.
    EXPECT_EQ(cli.run({"decode", cli.dir() + "/missing.evr", back}).exitCode, 1);
}

// A mono WAV file with the header fields given, holding pcm as it is.
void writeWavFile(const QString& path, quint32 rate, quint16 bits, quint16 blockAlign,
                  const QByteArray& pcm) {
    auto le = [](quint32 v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i) {
            b.append(char(v >> (8 * i)));
        }
        return b;
    };
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The byte rate is derived as rate × blockAlign, but bits and blockAlign are written as given.
    // A header can therefore contradict itself, e.g. 16 bits with a block align of 3.
    f.write("RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
            le(rate, 4) + le(rate * blockAlign, 4) + le(blockAlign, 2) + le(bits, 2) + "data" +
            le(pcm.size(), 4) + pcm);
}

// Files the converters cannot read faithfully are failures, not output of the
// wrong length or silence: a recording whose frames mostly do not decode,
// and WAV headers whose samples are not what their size says.
TEST(Cli, BadSpeechFilesAreFailures) {
    Cli cli;
    QByteArray tone;
    // 8000 samples of a 300 Hz tone at 8 kHz make one second, which encodes to 50 slots.
    for (int i = 0; i < 8000; ++i) {
        const auto s = static_cast<qint16>(8000 * std::sin(2 * M_PI * 300 * i / 8000.0));
        tone.append(char(s & 0xFF)).append(char((s >> 8) & 0xFF));
    }
    const QString good = cli.dir() + "/good.wav", goodEvr = cli.dir() + "/good.evr";
    writeWavFile(good, 8000, 16, 2, tone);
    ASSERT_EQ(cli.run({"encode", good, goodEvr}).exitCode, 0);
    QFile evrFile(goodEvr);
    ASSERT_TRUE(evrFile.open(QIODevice::ReadOnly));
    const QByteArray frames = evrFile.readAll(); // 50 decodable slots
    ASSERT_EQ(frames.size(), 50 * 23);

    // 1150 pseudo-random bytes, the size of 50 slots, come from a linear congruential step with a
    // fixed seed, so every run feeds the decoder the same bytes; each byte is the state's top
    // eight bits.
    QByteArray noise(50 * 23, '\0');
    quint32 x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QByteArray fewBad = frames;
    // Damages the first byte of three slots, so exactly 3 of the 50 frames fail.
    for (int slot : {3, 17, 40}) {
        fewBad[slot * 23] = char(9); // no rate of ours
    }
    // Mostly undecodable input fails with exit code 1. A few bad frames still succeed with 0 but
    // are counted on stderr. The random case checks only the end of the message, so its count is
    // not pinned.
    const struct {
        const char* what;
        QByteArray evr;
        int exitCode;
        const char* says;
    } decodes[] = {
        {"random bytes", noise, 1, "of 50 frames could not be decoded"},
        {"a few damaged frames", fewBad, 0, "3 of 50 frames could not be decoded"},
    };
    for (const auto& c : decodes) {
        SCOPED_TRACE(c.what);
        const QString in = cli.dir() + "/in.evr", out = cli.dir() + "/out.wav";
        // Removed first so the existence check reflects this case only.
        QFile::remove(out);
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.evr);
        f.close();
        const CliRun r = cli.run({"decode", in, out});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(QFileInfo::exists(out), c.exitCode == 0);
    }

    const struct {
        quint16 bits;
        quint16 blockAlign;
        int exitCode;
    } headers[] = {{7, 1, 1}, {16, 3, 1}, {8, 1, 0}};
    for (const auto& h : headers) {
        SCOPED_TRACE(h.bits);
        const QString in = cli.dir() + "/odd.wav", out = cli.dir() + "/odd.evr";
        writeWavFile(in, 8000, h.bits, h.blockAlign, tone);
        const CliRun r = cli.run({"encode", in, out});
        EXPECT_EQ(r.exitCode, h.exitCode) << r.err.toStdString();
        if (h.exitCode != 0) {
            // The refusal names the header's bits field, e.g. "16 bits per sample" for the
            // block-align case.
            EXPECT_TRUE(r.err.contains(QByteArray::number(h.bits) + " bits per sample"))
                << r.err.toStdString();
        }
    }
}

// What a field of 50 bytes (40 for alarm and broadcast names) keeps of a
// longer name: whole characters from the start while they fit.
QString cutName(const QString& name, int capacity = 50) {
    // Reads each UTF-8 lead byte for its width: 4 bytes from 0xF0, 3 from 0xE0, 2 from 0xC0, else
    // 1. It stops before a character that would pass capacity − 1 bytes. The 78-byte group name of
    // 26 three-byte characters keeps 16 of them, 48 bytes, since a 17th would reach 51 > 49; 70
    // 's' keep 49.
    const QByteArray utf8 = name.toUtf8();
    int kept = 0;
    while (kept < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[kept]);
        const int width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // With capacity 40 the limit is 39 bytes, which 13 three-byte characters fill exactly.
        if (kept + width > capacity - 1) {
            break;
        }
        kept += width;
    }
    return QString::fromUtf8(utf8.left(kept));
}

// A server whose group, member and account names are 60 to 80 bytes: the
// login goes through, every group and member is listed under its name cut to
// the field, and the alarm and floor notices carry the cut names.
TEST(Cli, NamesLongerThanTheirFieldsAreCutAndNobodyIsLost) {
    const QString account =
        QString::fromUtf8("调度台 Dispatcher 调度台 Dispatcher 调度台 调度!!"); // 60
    const QString north =
        QString::fromUtf8("北区巡逻组北区巡逻组北区巡逻组北区巡逻组北区巡逻组北"); // 78
    const QString south = QString(70, QLatin1Char('s'));
    const QString car =
        QString::fromUtf8("Car 1 巡逻车 — patrol unit of the northern district é!"); // 60
    const QString van =
        QString::fromUtf8("Van 2 😀😀😀 — patrol unit of the northern district 北区"); // 66
    const QString bike = QString(80, QLatin1Char('b'));
    // Each name must overflow both the 40- and the 50-byte field while staying within 80 bytes.
    for (const QString& n : {account, north, south, car, van, bike}) {
        ASSERT_GE(n.toUtf8().size(), 60) << n.toStdString();
        ASSERT_LE(n.toUtf8().size(), 80) << n.toStdString();
    }

    QTemporaryDir dir;
    const QString scenario = dir.path() + "/long-names.json";
    {
        // Account alpha is user 101 and is in both groups; terminals 201 and 202 are in group 1,
        // and 203 is in group 2.
        const QJsonObject root{
            {"accounts",
             QJsonArray{QJsonObject{
                 {"account", "alpha"}, {"password", "pw-a"}, {"userId", 101}, {"name", account}}}},
            {"groups",
             QJsonArray{
                 QJsonObject{{"id", 1}, {"name", north}, {"members", QJsonArray{101, 201, 202}}},
                 QJsonObject{{"id", 2}, {"name", south}, {"members", QJsonArray{101, 203}}}}},
            {"terminals",
             QJsonArray{
                 QJsonObject{{"id", 201}, {"name", car}, {"position", QJsonArray{31.2, 121.4}}},
                 QJsonObject{{"id", 202}, {"name", van}, {"position", QJsonArray{31.3, 121.5}}},
                 QJsonObject{{"id", 203}, {"name", bike}, {"position", QJsonArray{30.9, 121.1}}}}}};
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(root).toJson());
    }
    PocsimProcess sim({"--scenario", scenario}, true);
    Cli cli;

    const CliRun groups = cli.run(cli.base(sim) + QStringList{"groups"});
    ASSERT_EQ(groups.exitCode, 0) << groups.err.toStdString();
    EXPECT_EQ(values(groups.lines, "id"), (QStringList{"1", "2"}));
    EXPECT_EQ(values(groups.lines, "name"), (QStringList{cutName(north), cutName(south)}));

    const CliRun members = cli.run(cli.base(sim) + QStringList{"members", "1"});
    ASSERT_EQ(members.exitCode, 0) << members.err.toStdString();
    // The account itself is listed among the members under its cut name.
    EXPECT_EQ(values(members.lines, "id"), (QStringList{"101", "201", "202"}));
    EXPECT_EQ(values(members.lines, "name"),
              (QStringList{cutName(account), cutName(car), cutName(van)}));
    const CliRun second = cli.run(cli.base(sim) + QStringList{"members", "2"});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    QStringList secondNames = values(second.lines, "name");
    secondNames.sort(); // present members first
    // The sort compares UTF-16 code units, so the run of 'b' comes before the account name, which
    // starts with a CJK character.
    EXPECT_EQ(secondNames, (QStringList{cutName(bike), cutName(account)}));

    QProcess* monitor = cli.monitorOnline(sim, 5);
    for (const char* command : {"sos 201", "mandown 202", "talk 202 1"}) {
        EXPECT_TRUE(sim.command(command).startsWith("ok")) << command;
    }
    const CliRun r = Cli::finish(monitor);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(events(r, "logged_in").value(0).value("user_name").toString(), cutName(account));
    // Alarm and man-down notices use the 40-byte field, while the login and talker names above and
    // below use 50.
    EXPECT_EQ(events(r, "sos").value(0).value("name").toString(), cutName(car, 40));
    EXPECT_EQ(events(r, "man_down").value(0).value("name").toString(), cutName(van, 40));
    EXPECT_EQ(events(r, "talk_start").value(0).value("talker").toString(), cutName(van));
}

int main(int argc, char** argv) {
    // The Qt application object exists before any test runs; InitGoogleTest then removes the gtest
    // flags from the arguments.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
