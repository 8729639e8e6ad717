// The program's bridge client against the real bridge under Wine (the relay
// running elbridge.exe beside the stand-in EchoLink): what the protocol
// promises every client, checked on the real chain.

#include "wine.h"

#include "echolink/bridge/bridgeclient.h"
#include "echolinkrecorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Wine;

class TstWineClient : public QObject {
    Q_OBJECT

private slots:
    void everyClientGetsTheSameSequence();
};

namespace {

// A client with what its handlers saw, read back through the client as the
// program's handlers would.
struct Client {
    std::unique_ptr<EchoLink> link;
    EchoLinkRecorder recorder{link.get()};

    explicit Client(const QString& socket)
        : link(connectEchoLinkBridge(socket)) {}

    // The number of the error every call now fails with; 0 while calls work.
    int failure() {
        try {
            link->Receiving();
        } catch (const AutomationError& e) {
            return e.number();
        }
        return 0;
    }
};

} // namespace

void TstWineClient::everyClientGetsTheSameSequence() {
    Standin standin;
    QVERIFY2(standin.start(), qPrintable(standin.log()));
    standin.commands("local QQ0DEM\nconnect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n");

    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = runtime.filePath(QStringLiteral("cvn/echolink.sock"));
    QProcess relay;
    relay.setProcessEnvironment(environment());
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.start(QStringLiteral(CVN_RELAY),
                {QStringLiteral("--socket"), socket, QStringLiteral("--wine"), wine(),
                 QStringLiteral("--elbridge"), elbridgeExe()});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

    Client first(socket), second(socket);
    QCOMPARE(first.link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
    QVERIFY(first.link->IsConnectedTo(QStringLiteral("*PORTEL*")));

    standin.commands("connect QQ1ABC Mario 198.51.100.7\n"
                     "rx on\n"
                     "text \"*PORTEL*\\r\\r->QQ1ABC Mario\\r\"\n"
                     "rx off\n"
                     "disconnect QQ1ABC\n");
    // The state that goes with an event is in place when its handler runs.
    const QStringList expected = {
        QStringLiteral("Connected QQ1ABC|Mario|198.51.100.7 in=1 state=1"),
        QStringLiteral("RX 1 receiving=1"),
        QStringLiteral("text *PORTEL*\r\r->QQ1ABC Mario\r"),
        QStringLiteral("RX 0 receiving=0"),
        QStringLiteral("Disconnected QQ1ABC in=0 state=1"),
    };
    QTRY_COMPARE_WITH_TIMEOUT(first.recorder.log, expected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.log, expected, 5000);

    // A client coming later gets the state as it is now, not the past events.
    standin.commands("receiving on\n");
    QTest::qWait(1500);
    Client late(socket);
    QCOMPARE(late.link->Receiving(), true);
    QCOMPARE(late.link->ConnectionState(), 1);
    QVERIFY(late.link->IsConnectedTo(QStringLiteral("*PORTEL*")));
    QVERIFY(!late.link->IsConnectedTo(QStringLiteral("QQ1ABC")));
    standin.commands("tx on\n");
    QTRY_COMPARE_WITH_TIMEOUT(late.recorder.log, QStringList{QStringLiteral("TX 1")}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(first.recorder.log.last(), QStringLiteral("TX 1"), 5000);

    // EchoLink vanishes: every client's calls fail with 462 and the relay
    // removes its socket and says EchoLink went away.
    standin.kill();
    for (Client* c : {&first, &second, &late})
        QTRY_COMPARE_WITH_TIMEOUT(c->failure(), int(ErroreAutomazione::ServerNonDisponibile),
                                  10000);
    QTRY_COMPARE_WITH_TIMEOUT(relay.state(), QProcess::NotRunning, 10000);
    QCOMPARE(relay.exitCode(), 3);
    QVERIFY(!QFile::exists(socket));
    QVERIFY(settleAfterKill());
}

QTEST_GUILESS_MAIN(TstWineClient)
#include "tst_wine_client.moc"
