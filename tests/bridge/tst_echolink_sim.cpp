// The simulator on its own: its endpoint, its scenario language, the
// shipped scenarios and its way of ending.

#include "echolink/bridge/bridgeclient.h"
#include "scenario.h"
#include "simprocess.h"
#include "socketfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Result of lstat; a failed call leaves exists false with zero mode and uid.
struct Stat {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
};

// lstat rather than stat, so a symbolic link is reported as a link and not as its target.
Stat lstatOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_mode, st.st_uid};
}

// A socket file nobody listens on, as a crashed bridge leaves it.
bool makeStaleSocket(const QString& path) {
    // The socket is bound but never listened on, then closed without unlinking, so its file stays
    // with no listener and connections to it are refused; bind fails, giving false, if the path
    // already exists.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // addr was zero-filled, so a path shorter than sun_path stays NUL-terminated.
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An unreadable file gives an empty list, which shippedScenariosAreValid rejects; a parse error is
// only warned about, and whatever parseSimScenario filled in is returned.
QList<SimCommand> loadScenario(const QString& name) {
    QFile file(QStringLiteral(SCENARIO_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<SimCommand> commands;
    QString error;
    if (!parseSimScenario(QString::fromUtf8(file.readAll()), name, commands, &error))
        qWarning("%s", qPrintable(error));
    return commands;
}

// Collects every call sign a scenario names: the first argument of local, connect and disconnect,
// and from each text, the first word of every line after the first two.
QStringList callSignsIn(const QList<SimCommand>& commands) {
    QStringList calls;
    for (const SimCommand& c : commands) {
        if (c.kind == SimCommand::Kind::Local || c.kind == SimCommand::Kind::Connect ||
            c.kind == SimCommand::Kind::Disconnect)
            calls.append(c.args.first());
        if (c.kind != SimCommand::Kind::Text)
            continue;
        const QStringList lines = c.text.split(QLatin1Char('\r'));
        for (qsizetype i = 2; i < lines.size(); ++i) { // the conference and its description
            QString l = lines.at(i);
            // "->" marks the current talker and is dropped before the call is read.
            if (l.startsWith(QLatin1String("->")))
                l = l.mid(2);
            // A conference line such as "*VESTORA* (QQ1ABC Mario)" yields QQ1ABC from the
            // parentheses, then its first word "*VESTORA*" is kept and appended below.
            if (l.startsWith(QLatin1Char('*'))) {
                const auto m = QRegularExpression(QStringLiteral(R"(^\*\w+\* \((\S+) )")).match(l);
                if (m.hasMatch())
                    calls.append(m.captured(1));
                l = l.section(QLatin1Char(' '), 0, 0);
            }
            if (!l.isEmpty())
                calls.append(l.section(QLatin1Char(' '), 0, 0));
        }
    }
    return calls;
}

} // namespace

class TstEchoLinkSim : public QObject {
    Q_OBJECT

private:
    // Renewed before each test function and data row, so sockets and directories from one test
    // never reach the next.
    SocketFolder tmp_;

private slots:
    void init() { QVERIFY(tmp_.renew()); }

    void endpointIsPrivate() {
        SimProcess sim(tmp_.socketPath());
        QVERIFY(sim.start());
        const Stat dir = lstatOf(tmp_.dirPath());
        QVERIFY(dir.exists && S_ISDIR(dir.mode));
        // Masking with 07777 drops the file type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        QCOMPARE(dir.mode & 07777, mode_t(0700));
        QCOMPARE(dir.uid, ::geteuid());
        const Stat sock = lstatOf(tmp_.socketPath());
        QVERIFY(sock.exists && S_ISSOCK(sock.mode));
        QCOMPARE(sock.mode & 07777, mode_t(0600));
        QCOMPARE(sock.uid, ::geteuid());
    }

    void defaultEndpointFollowsXdgRuntimeDir() {
        // The path given to SimProcess is where the test expects the default endpoint under the
        // XDG_RUNTIME_DIR it sets below.
        SimProcess sim(tmp_.filePath(QStringLiteral("cvn-monitor/echolink.sock")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp_.path());
        sim.process().setProcessEnvironment(env);
        QVERIFY(sim.start({}, false));
        QVERIFY(lstatOf(sim.socketPath()).exists);
        // The directory the simulator creates itself must also be 0700.
        QCOMPARE(lstatOf(tmp_.filePath(QStringLiteral("cvn-monitor"))).mode & 07777, mode_t(0700));
    }

    void unsafeDirectoryIsRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("symlink");
        QTest::addColumn<QString>("complaint");
        // Any group or other bit, including search alone, and the sticky bit are refused; the
        // complaint names the mode in octal.
        QTest::newRow("0755") << 0755 << false << false << "has mode 0755";
        QTest::newRow("0750") << 0750 << false << false << "has mode 0750";
        QTest::newRow("0705") << 0705 << false << false << "has mode 0705";
        QTest::newRow("0701") << 0701 << false << false << "has mode 0701";
        QTest::newRow("0710") << 0710 << false << false << "has mode 0710";
        QTest::newRow("sticky 1777") << 01777 << false << false << "has mode 1777";
        QTest::newRow("symlink to a 0700 directory")
            << 0700 << false << true << "is not a directory";
        // Giving the directory to another uid needs chown, hence the skip when not root.
        QTest::newRow("owned by another user") << 0700 << true << false << "belongs to uid 65534";
    }
    void unsafeDirectoryIsRefused() {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, symlink);
        QFETCH(QString, complaint);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("needs root to give a directory away");
        // With a link, the real directory is created beside it with a safe mode, so only the link
        // itself is at fault.
        const QString real = symlink ? tmp_.filePath(QStringLiteral("real")) : tmp_.dirPath();
        const QByteArray realPath = QFile::encodeName(real);
        QVERIFY(::mkdir(realPath.constData(), 0700) == 0);
        // mkdir's mode is reduced by the umask, so chmod sets the exact mode the row asks for.
        QVERIFY(::chmod(realPath.constData(), mode_t(mode)) == 0);
        if (otherOwner)
            QVERIFY(::chown(realPath.constData(), 65534, 65534) == 0);
        if (symlink)
            QVERIFY(QFile::link(real, tmp_.dirPath()));

        SimProcess sim(tmp_.socketPath());
        QVERIFY(!sim.start());
        // An unsafe directory ends the simulator with status 1 before it creates any socket, and
        // the directory's mode is left untouched.
        QCOMPARE(sim.waitForExit(5000), 1);
        QVERIFY2(sim.stderrText().contains(complaint), qPrintable(sim.stderrText()));
        QVERIFY(!lstatOf(tmp_.socketPath()).exists);
        QCOMPARE(lstatOf(real).mode & 07777, mode_t(mode)); // left as it was
    }

    void existingSocketFile_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("starts");
        QTest::newRow("stale socket is replaced") << "stale" << true;
        QTest::newRow("live bridge is left alone") << "live" << false;
        QTest::newRow("regular file is left alone") << "file" << false;
    }
    void existingSocketFile() {
        QFETCH(QString, what);
        QFETCH(bool, starts);
        // The directory is made 0700 first so that the start judges the socket path itself and not
        // its directory.
        QVERIFY(QDir().mkpath(tmp_.dirPath()));
        QVERIFY(QFile::setPermissions(tmp_.dirPath(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        std::unique_ptr<SimProcess> first;
        if (what == QLatin1String("stale")) {
            QVERIFY(makeStaleSocket(tmp_.socketPath()));
        } else if (what == QLatin1String("live")) {
            first = std::make_unique<SimProcess>(tmp_.socketPath());
            QVERIFY(first->start());
        } else {
            QFile file(tmp_.socketPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }

        SimProcess sim(tmp_.socketPath());
        // Only the stale socket is replaced; a live bridge or a regular file makes the second
        // simulator exit with status 1.
        QCOMPARE(sim.start(), starts);
        if (starts) {
            auto link = connectEchoLinkBridge(tmp_.socketPath());
            QCOMPARE(link->ConnectionState(), 0);
            return;
        }
        QCOMPARE(sim.waitForExit(5000), 1);
        if (first) {
            // The first simulator still serves its clients.
            auto link = connectEchoLinkBridge(tmp_.socketPath());
            QCOMPARE(link->ConnectionState(), 0);
        } else {
            QFile file(tmp_.socketPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The regular file keeps its contents.
            QCOMPARE(file.readAll(), QByteArray("keep me"));
        }
    }

    void signalsEndItCleanly_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    }
    void signalsEndItCleanly() {
        QFETCH(int, signo);
        QFETCH(QString, name);
        SimProcess sim(tmp_.socketPath());
        QVERIFY(sim.start());
        // A client is connected when the signal arrives, so the clean end happens with a client
        // present.
        auto link = connectEchoLinkBridge(tmp_.socketPath());
        sim.signal(signo);
        // A signal ends the simulator with status 0, logs which signal, and removes the socket
        // file.
        QCOMPARE(sim.waitForExit(5000), 0);
        QVERIFY(sim.stderrText().contains(QStringLiteral("stopped by ") + name));
        QVERIFY(!lstatOf(tmp_.socketPath()).exists);
    }

    void oneLogLinePerCommand() {
        SimProcess sim(tmp_.socketPath());
        QVERIFY(sim.start());
        // The second connect finds the station already connected, disconnect names a station never
        // connected, and repeat is read from standard input.
        const QStringList commands{
            "local QQ0DEM",     "connect *PORTEL* \"Conferenza Portel\" 203.0.113.10",
            "text \"a\\rb\"",   "wait 10",
            "connect *PORTEL*", "disconnect QQ1ABC",
            "repeat",
        };
        sim.send("# a comment\n\n" + commands.join('\n').toUtf8() + "\nnonsense\n");
        QVERIFY(sim.waitForStderr(QStringLiteral("nonsense"), 5000));
        // Waiting for the last command as well ensures every line has been logged before counting.
        QVERIFY(sim.waitForStderr(QStringLiteral("repeat"), 5000));
        // A line that cannot be parsed is reported on arrival, not when its turn comes.
        QStringList lines = sim.stderrText().split('\n', Qt::SkipEmptyParts);
        const QStringList errors = lines.filter(QStringLiteral("unknown command"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().endsWith(QStringLiteral("<stdin>:10: unknown command: nonsense")));
        lines.removeAll(errors.first());
        // One listening line plus seven command lines.
        QCOMPARE(lines.size(), 1 + commands.size()); // listening, then one per command
        QVERIFY(lines.first().contains(QStringLiteral("listening on ") + tmp_.socketPath()));
        for (qsizetype i = 0; i < commands.size(); ++i)
            QVERIFY2(lines.at(i + 1).contains(QStringLiteral("<stdin>:%1: ").arg(i + 3) +
                                              commands.at(i)),
                     qPrintable(lines.at(i + 1)));
        // After the listening line, index 5 is the second connect, 6 the disconnect and 7 the
        // repeat.
        QVERIFY(lines.at(5).endsWith(QStringLiteral("(already connected: nothing happens)")));
        QVERIFY(lines.at(6).endsWith(QStringLiteral("(not connected: nothing happens)")));
        QVERIFY(lines.at(7).contains(QStringLiteral("only a scenario file can be repeated")));
    }

    void repeatStartsOver_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("withinMs");
        QTest::addColumn<int>("atMost");
        // atMost is a loose ceiling: 900 ms at 50 ms a pass allows about 18 passes.
        QTest::newRow("with a wait") << QByteArray("text \"tick\"\nwait 50\nrepeat\n") << 900 << 40;
        // Without any wait it must not flood the clients: one pass a second.
        QTest::newRow("without a wait") << QByteArray("text \"tick\"\nrepeat\n") << 900 << 1;
    }
    void repeatStartsOver() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, withinMs);
        QFETCH(int, atMost);
        const QString file = tmp_.filePath(QStringLiteral("loop.scn"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scenario);
        f.close();
        SimProcess sim(tmp_.socketPath());
        QVERIFY(sim.start({file}));
        QTest::qWait(withinMs);
        const qsizetype passes = sim.stderrText().count(QStringLiteral("loop.scn:1: text"));
        QVERIFY2(passes >= 1 && passes <= atMost, qPrintable(QString::number(passes)));
        // The further wait, of up to 3000 ms, checks that repeating goes on past the passes
        // already counted.
        QVERIFY(sim.waitForStderr(QStringLiteral("loop.scn:1: text"), 3000, int(passes) + 2));
    }

    void badScenarioFileStopsBeforeListening_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("unknown command")
            << QByteArray("local QQ0DEM\n\nfly away\n") << "bad.scn:3: unknown command: fly";
        QTest::newRow("bad switch") << QByteArray("rx maybe\n") << "bad.scn:1: usage: rx on|off";
        QTest::newRow("unterminated text")
            << QByteArray("# ok\ntext \"abc\n") << "bad.scn:2: unterminated quote";
    }
    void badScenarioFileStopsBeforeListening() {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, complaint);
        const QString file = tmp_.filePath(QStringLiteral("bad.scn"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scenario);
        f.close();
        SimProcess sim(tmp_.socketPath());
        QVERIFY(!sim.start({file}));
        // A bad scenario exits with status 2, unlike the 1 of a refused endpoint, and the
        // directory is never created because the file is parsed before listening.
        QCOMPARE(sim.waitForExit(5000), 2);
        QVERIFY2(sim.stderrText().contains(complaint), qPrintable(sim.stderrText()));
        QVERIFY(!lstatOf(tmp_.dirPath()).exists);
    }

    void closingWithoutClientsEndsAtOnce() {
        SimProcess sim(tmp_.socketPath());
        QVERIFY(sim.start());
        QElapsedTimer clock;
        clock.start();
        // With no client to warn, the 60 s closing must not be waited out.
        sim.send("closing 60000\n");
        QCOMPARE(sim.waitForExit(5000), 0);
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(!lstatOf(tmp_.socketPath()).exists);
    }

    void commandSyntax_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("result"); // SimParse
        // The summary is the numeric Kind, then a space and the command's detail if it has one.
        QTest::addColumn<QString>("summary");
        using P = SimParse;
        QTest::newRow("comment") << "  # connect *PORTEL*" << int(P::Nothing) << "";
        QTest::newRow("blank") << " \t " << int(P::Nothing) << "";
        QTest::newRow("local") << "local QQ0DEM" << int(P::Command) << "0 QQ0DEM";
        QTest::newRow("keyword case") << "LOCAL QQ0DEM" << int(P::Command) << "0 QQ0DEM";
        // Arguments are joined with '|', so the omitted name and address show as two empty fields.
        QTest::newRow("connect, call only")
            << "connect *PORTEL*" << int(P::Command) << "2 *PORTEL*||";
        QTest::newRow("connect, all") << "connect QQ1ABC \"Mario Rossi\" 198.51.100.7"
                                      << int(P::Command) << "2 QQ1ABC|Mario Rossi|198.51.100.7";
        QTest::newRow("connect, too many")
            << "connect A B C D" << int(P::Error) << "usage: connect CALL [NAME] [ADDR]";
        QTest::newRow("connect, empty call")
            << "connect \"\"" << int(P::Error) << "empty call sign";
        // Keywords and on/off switches are accepted in any case and stored as lower-case on/off.
        QTest::newRow("rx ON") << "rx ON" << int(P::Command) << "4 on";
        QTest::newRow("ptt off") << "ptt off" << int(P::Command) << "6 off";
        QTest::newRow("tx without switch") << "tx" << int(P::Error) << "usage: tx on|off";
        QTest::newRow("text escapes")
            << "text \"a\\rb\\nc\\td\\\\e\\\"f\"" << int(P::Command) << "7 a\rb\nc\td\\e\"f";
        QTest::newRow("text unquoted") << "text hello" << int(P::Command) << "7 hello";
        QTest::newRow("text two words")
            << "text hello world" << int(P::Error) << "usage: text \"...\"";
        QTest::newRow("text bad escape")
            << R"(text "a\qb")" << int(P::Error) << "unknown escape \\q";
        QTest::newRow("text glued quote")
            << R"(text "a"b)" << int(P::Error) << "a quoted word must be followed by a blank";
        QTest::newRow("text trailing backslash")
            << "text \"a\\" << int(P::Error) << "unterminated quote";
        // closing without a time defaults to 5000 ms.
        QTest::newRow("closing default") << "closing" << int(P::Command) << "8 5000";
        QTest::newRow("closing ms") << "closing 250" << int(P::Command) << "8 250";
        QTest::newRow("wait") << "wait 0" << int(P::Command) << "9 0";
        QTest::newRow("wait negative")
            << "wait -5" << int(P::Error) << "not a time in milliseconds: -5";
        // One millisecond over a day, 86400000 ms, is refused.
        QTest::newRow("wait a day and a bit")
            << "wait 86400001" << int(P::Error) << "not a time in milliseconds: 86400001";
        QTest::newRow("wait missing") << "wait" << int(P::Error) << "usage: wait MS";
        // repeat and exit carry no detail, so the summary is the number alone.
        QTest::newRow("repeat") << "repeat" << int(P::Command) << "10";
        QTest::newRow("repeat with args") << "repeat 3" << int(P::Error) << "usage: repeat";
        QTest::newRow("exit") << "exit" << int(P::Command) << "11";
        QTest::newRow("unknown") << "jump" << int(P::Error) << "unknown command: jump";
    }
    void commandSyntax() {
        QFETCH(QString, line);
        QFETCH(int, result);
        QFETCH(QString, summary);
        SimCommand c;
        QString error;
        const SimParse got = parseSimCommand(line, c, &error);
        QCOMPARE(int(got), result);
        // For an error only the message is compared; Nothing leaves no command to check.
        if (got == SimParse::Error) {
            QCOMPARE(error, summary);
            return;
        }
        if (got == SimParse::Nothing)
            return;
        QString detail;
        switch (c.kind) {
        case SimCommand::Kind::Local:
        case SimCommand::Kind::Connect:
        case SimCommand::Kind::Disconnect:
            detail = c.args.join('|');
            break;
        case SimCommand::Kind::Receiving:
        case SimCommand::Kind::Rx:
        case SimCommand::Kind::Tx:
        case SimCommand::Kind::Ptt:
            detail = c.on ? "on" : "off";
            break;
        case SimCommand::Kind::Text:
            detail = c.text;
            break;
        case SimCommand::Kind::Closing:
        case SimCommand::Kind::Wait:
            detail = QString::number(c.ms);
            break;
        default:
            break;
        }
        // A null detail adds no trailing space; an empty but non-null detail still adds one.
        QCOMPARE(QString(QString::number(int(c.kind)) + (detail.isNull() ? "" : " " + detail)),
                 summary);
    }

    void shippedScenariosAreValid_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("local");
        QTest::addColumn<int>("last"); // SimCommand::Kind
        // Each shipped scenario must open with local and the expected call, and end with the given
        // kind.
        QTest::newRow("demo-portel") << "demo-portel.scn"
                                     << "QQ0DEM" << int(SimCommand::Kind::Repeat);
        QTest::newRow("closing") << "closing.scn"
                                 << "QQ0DEM" << int(SimCommand::Kind::Closing);
        QTest::newRow("vanish") << "vanish.scn"
                                << "QQ0DEM" << int(SimCommand::Kind::Exit);
        QTest::newRow("link-station") << "link-station.scn"
                                      << "QQ7AB-L" << int(SimCommand::Kind::Repeat);
    }
    void shippedScenariosAreValid() {
        QFETCH(QString, file);
        QFETCH(QString, local);
        QFETCH(int, last);
        const QList<SimCommand> commands = loadScenario(file);
        QVERIFY(!commands.isEmpty());
        QCOMPARE(commands.first().kind, SimCommand::Kind::Local);
        QCOMPARE(commands.first().args.first(), local);
        QCOMPARE(int(commands.last().kind), last);

        // Every text must come after a connect to *PORTEL*.
        bool connectedToPortel = false;
        for (const SimCommand& c : commands) {
            if (c.kind == SimCommand::Kind::Connect && c.args.first() == QLatin1String("*PORTEL*"))
                connectedToPortel = true;
            if (c.kind != SimCommand::Kind::Text)
                continue;
            QVERIFY(connectedToPortel);
            // The program stops on a text from a non-base conference without it.
            QVERIFY2(c.text.contains(QStringLiteral("*VESTORA* (")), qPrintable(c.source));
            QVERIFY2(c.text.startsWith(QStringLiteral("*PORTEL*\r")), qPrintable(c.source));
            // Lines in a text are separated by \r, never \n.
            QVERIFY2(!c.text.contains('\n'), qPrintable(c.source));
            // Exactly one line marks the talker: a call followed by a name, or *VESTORA* with a
            // call and a name in parentheses.
            const QStringList talkers = c.text.split('\r').filter(QRegularExpression("^->"));
            QCOMPARE(talkers.size(), 1);
            QVERIFY2(QRegularExpression(R"(^->(\S+ \S|\*VESTORA\* \(\S+ \S.*\)$))")
                         .match(talkers.first())
                         .hasMatch(),
                     qPrintable(talkers.first()));
        }
        // Only made-up call signs: QQ prefixes, or Italian-looking with a four-letter suffix.
        const QRegularExpression madeUp(
            R"(^(QQ\d[A-Z0-9]+|I\d[A-Z]{4})(-[LR])?$|^\*(PORTEL|VESTORA)\*$)");
        // Every call the scenario names, including those inside texts, must match the made-up
        // pattern.
        for (const QString& call : callSignsIn(commands))
            QVERIFY2(madeUp.match(call).hasMatch(), qPrintable(call));
    }

    // The demo must last 45 to 75 s of waits, use user, link and base-conference talkers, and show
    // each turn as rx on, text, rx off.
    void demoTalkersTakeTurnsForAboutAMinute() {
        const QList<SimCommand> commands = loadScenario(QStringLiteral("demo-portel.scn"));
        int totalMs = 0;
        QSet<QString> kinds;
        QStringList sequence;
        for (const SimCommand& c : commands) {
            if (c.kind == SimCommand::Kind::Wait)
                totalMs += c.ms;
            if (c.kind == SimCommand::Kind::Rx)
                sequence.append(c.on ? "rx on" : "rx off");
            if (c.kind != SimCommand::Kind::Text)
                continue;
            sequence.append("text");
            // first() relies on the single talker line that shippedScenariosAreValid requires.
            const QString talker = c.text.split('\r').filter(QRegularExpression("^->")).first();
            if (talker.startsWith(QLatin1String("->*VESTORA* (")))
                kinds.insert("through the base conference");
            else if (talker.section(' ', 0, 0).endsWith(QLatin1String("-L")))
                kinds.insert("link");
            else
                kinds.insert("user");
        }
        QVERIFY2(totalMs >= 45000 && totalMs <= 75000, qPrintable(QString::number(totalMs)));
        QCOMPARE(kinds.size(), 3);
        // At least nine entries means at least three turns.
        QVERIFY(sequence.size() >= 9);
        // Each entry must match the rx on, text, rx off cycle at its position, so a turn out of
        // order fails; a partial turn at the end still passes.
        for (qsizetype i = 0; i < sequence.size(); ++i)
            QCOMPARE(sequence.at(i), QStringList({"rx on", "text", "rx off"}).at(i % 3));
    }
};

QTEST_GUILESS_MAIN(TstEchoLinkSim)
#include "tst_echolink_sim.moc"
