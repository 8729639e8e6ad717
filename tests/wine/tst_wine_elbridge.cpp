// elbridge.exe under Wine against the stand-in EchoLink: the lines it writes
// for each of EchoLink's events and states, and how it ends.

#include "wine.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace Wine;

// Each slot makes its own Standin and Elbridge objects, and their destructors end whatever still
// runs when the slot returns, including after a failed check.
class TstWineElbridge : public QObject {
    Q_OBJECT

private slots:
    void forwardsEveryEventInOrder();
    void startingListHoldsOnlyWhatItCanKnow_data();
    void startingListHoldsOnlyWhatItCanKnow();
    void createsEchoLinkThroughCom();
    void burstOfConnectionEvents();
    void valuesWithoutEventsArePolled();
    void overlongLineIsDropped();
    void echoLinkKilled();
    void standardInputClosed();
    void echoLinkNotInstalled();
    void badArguments();
};

namespace {

// The first line elbridge writes once it has attached; every check on a full line list starts with
// it.
const QByteArray hello = R"({"type":"hello","protocol":1,"revision":0,"bridge":"elbridge"})";

// Builds the full state line, with keys always in the order receiving, connectionState,
// connections, localCallsign; `connections` is pasted in as raw JSON text and `call` unescaped.
// For example, fullState(R"(["*PORTEL*"])", "QQ0DEM") gives
// {"type":"state","receiving":false,"connectionState":1,"connections":["*PORTEL*"],"localCallsign":"QQ0DEM"}.
QByteArray fullState(const QByteArray& connections, const QByteArray& call, bool receiving = false,
                     int connectionState = 1) {
    return R"({"type":"state","receiving":)" + QByteArray(receiving ? "true" : "false") +
           R"(,"connectionState":)" + QByteArray::number(connectionState) + R"(,"connections":)" +
           connections + R"(,"localCallsign":")" + call + "\"}";
}

// The stand-in connected to *PORTEL* as QQ0DEM, elbridge attached to it and
// its first two lines read.
struct Attached {
    // Declared before elbridge, so it is destroyed after it: elbridge is asked to end while its
    // EchoLink still runs.
    Standin standin;
    Elbridge elbridge;

    // A null `before` plays the default setup (QQ0DEM connected to *PORTEL*); any other value,
    // even an empty one, is played exactly as given. It returns false at the first step that
    // fails, so the caller can print both logs.
    bool start(const QByteArray& before = {}, const QStringList& args = {}) {
        if (!standin.start())
            return false;
        standin.commands(before.isNull() ? "local QQ0DEM\n"
                                           "connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n"
                                         : before);
        // "wait 0" is queued after the setup, so finding it in the log shows every setup line was
        // played before elbridge reads EchoLink's state.
        standin.commands("wait 0\n");
        if (!standin.waitLog(QStringLiteral("wait 0"), 10000) || !elbridge.start(args))
            return false;
        // The two lines are hello and the full state.
        return elbridge.waitLines(2, 20000) && standin.waitLog(QStringLiteral("advised"), 10000);
    }
};

} // namespace

void TstWineElbridge::forwardsEveryEventInOrder() {
    Attached a;
    QVERIFY2(a.start(), qPrintable(a.standin.log() + a.elbridge.errors()));

    // Texts as EchoLink sends them: CR separators, quotes, accents, a character
    // outside the basic plane.
    a.standin.commands(
        "rx on\n"
        "text \"*PORTEL*\\rConferenza Portel\\r\\r->QQ1ABC Mario \\\"il Rosso\\\"\\rQQ0DEM "
        "Citt\xc3\xa0\\\\Demo \xf0\x9f\x93\xbb\\r*VESTORA* (QQ9XYZ-R Monte)\\r\"\n"
        "rx off\n"
        "tx on\n"
        "ptt on\n"
        "ptt off\n"
        "tx off\n"
        "connect QQ2DEF Lucia 198.51.100.7\n"
        "connect *PORTEL*\n"
        "disconnect QQ2DEF\n"
        "wait 300\n"
        "disconnect *PORTEL*\n"
        "wait 300\n"
        "connect QQ5XYZ-L\n"
        "closing 2000\n");

    // Each event comes right after a state line with just the values it changed, and TX and PTT
    // bring none. Texts keep CR as \r, the escaped quotes and one backslash, and the accented and
    // four-byte characters as raw UTF-8. Dropping the last connection gives connectionState 0 and
    // an empty list; a connect with no name or address gives empty strings.
    const QList<QByteArray> expected = {
        hello,
        fullState(R"(["*PORTEL*"])", "QQ0DEM"),
        R"({"type":"state","receiving":true})",
        R"({"type":"event","event":"RX","on":true})",
        R"({"type":"event","event":"StationTextReceived","text":"*PORTEL*\rConferenza Portel\r\r->QQ1ABC Mario \"il Rosso\"\rQQ0DEM )"
        "Citt\xc3\xa0\\\\Demo \xf0\x9f\x93\xbb"
        R"(\r*VESTORA* (QQ9XYZ-R Monte)\r"})",
        R"({"type":"state","receiving":false})",
        R"({"type":"event","event":"RX","on":false})",
        R"({"type":"event","event":"TX","on":true})",
        R"({"type":"event","event":"PTT","on":true})",
        R"({"type":"event","event":"PTT","on":false})",
        R"({"type":"event","event":"TX","on":false})",
        R"({"type":"state","connections":["*PORTEL*","QQ2DEF"]})",
        R"({"type":"event","event":"Connected","call":"QQ2DEF","name":"Lucia","addr":"198.51.100.7"})",
        R"({"type":"state","connections":["*PORTEL*"]})",
        R"({"type":"event","event":"Disconnected","call":"QQ2DEF"})",
        R"({"type":"state","connectionState":0,"connections":[]})",
        R"({"type":"event","event":"Disconnected","call":"*PORTEL*"})",
        R"({"type":"state","connectionState":1,"connections":["QQ5XYZ-L"]})",
        R"({"type":"event","event":"Connected","call":"QQ5XYZ-L","name":"","addr":""})",
        R"({"type":"event","event":"Closing"})",
    };
    // The exit must come within 20 s of Closing, and the lines are read only afterwards, so none
    // can still be on the way.
    QCOMPARE(a.elbridge.waitExit(20000), 0);
    QCOMPARE(a.elbridge.lines(), expected);
    // It let go without a word to the closing EchoLink, which ends by itself.
    QCOMPARE(a.standin.waitExit(10000), 0);
    // The Standin must end by itself with 0, its log holding no "unadvised".
    QVERIFY(!a.standin.log().contains(QStringLiteral("unadvised")));
}

void TstWineElbridge::startingListHoldsOnlyWhatItCanKnow_data() {
    // A row gives the stations connected before elbridge starts, its arguments and the connections
    // list expected in its first state line.
    QTest::addColumn<QByteArray>("connected");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("list");
    // Stations connected before the bridge came are not asked about.
    QTest::newRow("the network's conferences")
        << QByteArray("connect QQ1ABC\nconnect *MONTARGO*\nconnect *VESTORA*\nconnect *portel*\n")
        << QStringList() << QByteArray(R"(["*VESTORA*","*MONTARGO*"])");
    // --conferences replaces the known names: *VESTORA* no longer counts, and *NUOVA*, never
    // connected, is absent.
    QTest::newRow("conferences of another network")
        << QByteArray("connect *VESTORA*\nconnect *ALTRA*\n")
        << QStringList{QStringLiteral("--conferences"), QStringLiteral("*ALTRA*,*NUOVA*")}
        << QByteArray(R"(["*ALTRA*"])");
    // With nothing connected, the test expects connectionState 0 instead of 1.
    QTest::newRow("nothing connected") << QByteArray() << QStringList() << QByteArray("[]");
}

void TstWineElbridge::startingListHoldsOnlyWhatItCanKnow() {
    QFETCH(QByteArray, connected);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, list);
    Attached a;
    // Prefixing "local QQ0DEM\n" makes `before` non-null, so the default *PORTEL* connection is
    // not added.
    QVERIFY2(a.start("local QQ0DEM\n" + connected, args),
             qPrintable(a.standin.log() + a.elbridge.errors()));
    // value(1) yields an empty array when fewer lines came, so that case fails as a mismatch
    // rather than an index error.
    QCOMPARE(a.elbridge.lines().value(1),
             fullState(list, "QQ0DEM", false, connected.isEmpty() ? 0 : 1));
}

// The Standin gets its script and log file through the environment variables that environment()
// otherwise removes, so only this elbridge's server reads them.
void TstWineElbridge::createsEchoLinkThroughCom() {
    // No EchoLink runs: creating the object starts the registered server.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("com.scn"));
    const QString log = dir.filePath(QStringLiteral("standin.log"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("local QQ0DEM\n"
            "connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n"
            "advised\n"
            "wait 500\n"
            "rx on\n"
            "rx off\n"
            "wait 300\n"
            "closing 1000\n");
    f.close();
    QProcessEnvironment env = environment();
    // The Standin is a Windows program, so it gets paths in the Z: form.
    env.insert(QStringLiteral("CVN_STANDIN_SCRIPT"), windowsPath(script));
    env.insert(QStringLiteral("CVN_STANDIN_LOG"), windowsPath(log));
    Elbridge e;
    QVERIFY(e.start({}, env));
    QCOMPARE(e.waitExit(30000), 0);
    QCOMPARE(e.lines(), (QList<QByteArray>{
                            hello,
                            fullState(R"(["*PORTEL*"])", "QQ0DEM"),
                            R"({"type":"state","receiving":true})",
                            R"({"type":"event","event":"RX","on":true})",
                            R"({"type":"state","receiving":false})",
                            R"({"type":"event","event":"RX","on":false})",
                            R"({"type":"event","event":"Closing"})",
                        }));
    QFile l(log);
    QVERIFY(l.open(QIODevice::ReadOnly));
    // The Standin's log file shows COM started it, not the test.
    QVERIFY(l.readAll().contains("running (started by COM)"));
}

void TstWineElbridge::burstOfConnectionEvents() {
    // Fired back to back: a value read while handling one event may already
    // be a later one's. The program must never see a Connected with
    // connectionState 0, and the poll settles the end.
    Attached a;
    QVERIFY2(a.start(), qPrintable(a.standin.log() + a.elbridge.errors()));
    // Three rounds of four commands: twelve events, six of them connects.
    for (int i = 0; i < 3; ++i)
        a.standin.commands("disconnect *PORTEL*\nconnect QQ5XYZ-L\ndisconnect QQ5XYZ-L\n"
                           "connect *PORTEL*\n");
    // The default setup already logged one "connect *PORTEL*", so the fourth shows that the last
    // round was played.
    QVERIFY(a.standin.waitLog(QStringLiteral("connect *PORTEL*"), 10000, 4));
    // Leaves time for the poll to settle the final values before the lines are read.
    QTest::qWait(2500);
    QJsonObject merged;
    int connected = 0;
    // `merged` folds each partial state line into what the program knows at that point, so each
    // Connected is checked against the state sent before it.
    for (const QJsonObject& o : a.elbridge.objects()) {
        if (o.value("type") == QLatin1String("state")) {
            for (auto it = o.begin(); it != o.end(); ++it)
                merged.insert(it.key(), it.value());
        } else if (o.value("event") == QLatin1String("Connected")) {
            ++connected;
            QVERIFY(merged.value("connectionState").toInt() != 0);
            QVERIFY(merged.value("connections").toArray().contains(o.value("call")));
        }
    }
    // Two connects per round, over three rounds.
    QCOMPARE(connected, 6);
    QCOMPARE(merged.value("connectionState").toInt(), 1);
    QCOMPARE(merged.value("connections").toArray(), QJsonArray{"*PORTEL*"});
}

void TstWineElbridge::valuesWithoutEventsArePolled() {
    Attached a;
    QVERIFY2(a.start(), qPrintable(a.standin.log() + a.elbridge.errors()));
    // "receiving" and "local" change a value without firing an event, so only polling can report
    // them.
    const struct {
        QByteArray command, line;
    } changes[] = {
        {"receiving on\n", R"({"type":"state","receiving":true})"},
        {"local QQ7AB-L\n", R"({"type":"state","localCallsign":"QQ7AB-L"})"},
    };
    // Starts past hello and the full state; each change must add exactly one line within 5 s.
    int count = 2;
    for (const auto& c : changes) {
        QElapsedTimer t;
        t.start();
        a.standin.commands(c.command);
        QVERIFY(a.elbridge.waitLines(++count, 5000));
        qInfo("a change without an event was forwarded after %lld ms", t.elapsed());
        QCOMPARE(a.elbridge.lines().value(count - 1), c.line);
    }
    // Unchanged values are not sent again.
    QTest::qWait(2500);
    // After 2.5 s of polling no further line has come, so unchanged values were not sent again.
    QCOMPARE(a.elbridge.lines().size(), count);
}

void TstWineElbridge::overlongLineIsDropped() {
    Attached a;
    QVERIFY2(a.start(), qPrintable(a.standin.log() + a.elbridge.errors()));
    // The line around a text of n bytes is 56 bytes longer.
    const qsizetype around =
        QByteArray(R"({"type":"event","event":"StationTextReceived","text":""})").size();
    for (const qsizetype length : {qsizetype(65536), qsizetype(65537)})
        a.standin.commands("text \"" + QByteArray(length - around, 'x') + "\"\n");
    a.standin.commands("tx on\n");
    QVERIFY(a.elbridge.waitLines(4, 10000));
    const QList<QByteArray> l = a.elbridge.lines();
    QCOMPARE(l.size(), 4);
    QCOMPARE(l.at(2).size(), 65536);
    QCOMPARE(l.at(3), QByteArray(R"({"type":"event","event":"TX","on":true})"));
    QVERIFY2(a.elbridge.errors().contains(
                 QStringLiteral("dropped a StationTextReceived of 65537 bytes")),
             qPrintable(a.elbridge.errors()));
}

void TstWineElbridge::echoLinkKilled() {
    Attached a;
    QVERIFY2(a.start(), qPrintable(a.standin.log() + a.elbridge.errors()));
    QElapsedTimer t;
    t.start();
    a.standin.kill();
    // Exit status 3 marks a lost EchoLink; the time taken to notice is printed.
    QCOMPARE(a.elbridge.waitExit(10000), 3);
    qInfo("elbridge noticed after %lld ms", t.elapsed());
    QCOMPARE(a.elbridge.lines().size(), 2);
    QVERIFY2(a.elbridge.errors().contains(QStringLiteral("EchoLink is gone")),
             qPrintable(a.elbridge.errors()));
    // Restarts the prefix's wine server so that later slots can create the object again.
    QVERIFY(settleAfterKill());
}

void TstWineElbridge::standardInputClosed() {
    Attached a;
    QVERIFY2(a.start(), qPrintable(a.standin.log() + a.elbridge.errors()));
    a.elbridge.closeStdin();
    // Exit status 4 marks closed standard input.
    QCOMPARE(a.elbridge.waitExit(10000), 4);
    // It let go of EchoLink's events on the way out.
    QVERIFY2(a.standin.waitLog(QStringLiteral("sink 1 unadvised"), 5000),
             qPrintable(a.standin.log()));
}

// The Standin's class is taken out of the registry for this slot and put back after it.
void TstWineElbridge::echoLinkNotInstalled() {
    auto registration = [](const QString& how) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(wine(), {standinExe(), how});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QVERIFY(registration(QStringLiteral("/UnregServer")));
    Elbridge e;
    QVERIFY(e.start());
    const int status = e.waitExit(30000);
    // Registers again before any check, because a failed QCOMPARE returns from the slot and would
    // leave the class out for later slots.
    const bool registeredAgain = registration(QStringLiteral("/RegServer"));
    // Exit status 2 marks an EchoLink that is not registered; nothing is written to standard
    // output.
    QCOMPARE(status, 2);
    QVERIFY(registeredAgain);
    QVERIFY(e.lines().isEmpty());
    QVERIFY2(e.errors().contains(QStringLiteral("not registered")), qPrintable(e.errors()));
}

void TstWineElbridge::badArguments() {
    // An unknown option, and --conferences without its value; each must end with status 1, no
    // output and the usage text on stderr.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--bogus")}, QStringList{QStringLiteral("--conferences")}}) {
        Elbridge e;
        QVERIFY(e.start(args));
        QCOMPARE(e.waitExit(30000), 1);
        QVERIFY(e.lines().isEmpty());
        QVERIFY2(e.errors().contains(QStringLiteral("elbridge: usage: elbridge.exe")),
                 qPrintable(e.errors()));
    }
}

QTEST_GUILESS_MAIN(TstWineElbridge)
#include "tst_wine_elbridge.moc"
