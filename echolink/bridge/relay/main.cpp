// cvn-echolink-bridge [--socket PATH] [--wine CMD] [--elbridge PATH] [--start-limit S] [-v]
//                     [--version]
//
// Runs the Windows half of the bridge (elbridge.exe) under Wine, next to
// EchoLink, and serves what it reports on the bridge socket.

#include "relay.h"

#include "echolink/bridge/bridgelog.h"
#include "echolink/bridge/stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>

namespace {

// Started first thing in main, so the seconds in every log line count from the start of the
// process.
QElapsedTimer sinceStart;

// Every note, the relay's own and Qt's, as one line "cvn-echolink-bridge:
// [seconds since start] text" on standard error, its control characters escaped.
void writeNote(QtMsgType, const QMessageLogContext&, const QString& text) {
    // The level is ignored: debug and info notes come out alike, and the logging rules decide
    // which ones appear.
    writeBridgeLog("cvn-echolink-bridge", sinceStart.elapsed(), text);
}

void say(const QString& text) {
    writeBridgeLogLine(QStringLiteral("cvn-echolink-bridge: %1").arg(text));
}

// elbridge.exe beside this program (a build tree), else where an installation puts it.
QString findElbridge(QStringList* looked) {
    const QString here = QCoreApplication::applicationDirPath();
    // The build-tree location is tried first. Each miss goes into `looked` as an absolute path so
    // the error can name both places.
    const QStringList candidates{here + QStringLiteral("/elbridge.exe"),
                                 here + QStringLiteral("/../libexec/cvn-monitor/elbridge.exe")};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
        looked->append(QFileInfo(candidate).absoluteFilePath());
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    sinceStart.start();
    // Installed before QCoreApplication is constructed, so notes from its setup already go through
    // writeNote.
    qInstallMessageHandler(writeNote);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cvn-echolink-bridge"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs elbridge.exe under Wine beside EchoLink and serves EchoLink's state "
                       "and events to cvn-monitor on the bridge socket."));
    parser.addHelpOption();
    // Not addVersionOption(): its -v is taken by --verbose.
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print the version and exit."));
    const QCommandLineOption socketOption(
        QStringLiteral("socket"),
        QStringLiteral("Endpoint to create (default: %1).").arg(defaultBridgeSocketPath()),
        QStringLiteral("PATH"), defaultBridgeSocketPath());
    const QCommandLineOption wineOption(
        QStringLiteral("wine"),
        QStringLiteral("Program that runs elbridge.exe (default: $CVN_WINE, else wine)."),
        QStringLiteral("CMD"));
    const QCommandLineOption elbridgeOption(
        QStringLiteral("elbridge"),
        QStringLiteral("The Windows half (default: elbridge.exe beside this program, else "
                       "../libexec/cvn-monitor/elbridge.exe from it)."),
        QStringLiteral("PATH"));
    const QCommandLineOption verboseOption(
        QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Also log every line from elbridge and clients coming and going "
                       "(the same as QT_LOGGING_RULES=cvn.relay.debug=true)."));
    const QCommandLineOption startLimitOption(
        QStringLiteral("start-limit"),
        QStringLiteral("Seconds elbridge.exe gets to bring EchoLink's state before the relay "
                       "gives up (default: 60)."),
        QStringLiteral("S"), QStringLiteral("60"));
    parser.addOption(socketOption);
    parser.addOption(startLimitOption);
    parser.addOption(wineOption);
    parser.addOption(elbridgeOption);
    parser.addOption(verboseOption);
    parser.addOption(versionOption);
    // process() handles --help and parse errors itself and exits, so the code below sees only
    // valid options.
    parser.process(app);
    if (parser.isSet(versionOption)) {
        std::printf("cvn-echolink-bridge %s\n", CVN_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        say(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
        return 1;
    }

    RelayOptions options;
    bool limitOk = false;
    const double limit = parser.value(startLimitOption).toDouble(&limitOk);
    // `!(limit > 0)` also rejects NaN. The 24-hour cap keeps `limit * 1000` within an int: 86400 s
    // gives 86,400,000 ms, below 2^31. A value of "1.5" gives 1500 ms.
    if (!limitOk || !(limit > 0) || limit > 24 * 3600) {
        say(QStringLiteral("--start-limit wants seconds, more than 0: %1")
                .arg(parser.value(startLimitOption)));
        return 1;
    }
    options.startLimitMs = int(limit * 1000);
    options.socketPath = parser.value(socketOption);
    // CVN_CONFERENCES comes from the build. Relay::start passes --conferences only when this
    // string is not empty.
    options.conferences = QStringLiteral(CVN_CONFERENCES);
    // Rules of QT_LOGGING_RULES still come after these and win.
    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("cvn.relay.debug=true"));
    options.wine = parser.value(wineOption);
    // Precedence is --wine first, then $CVN_WINE, then `wine` looked up on PATH.
    if (options.wine.isEmpty())
        options.wine = qEnvironmentVariable("CVN_WINE");
    if (options.wine.isEmpty())
        options.wine = QStringLiteral("wine");
    options.elbridge = parser.value(elbridgeOption);
    if (options.elbridge.isEmpty()) {
        QStringList looked;
        options.elbridge = findElbridge(&looked);
        if (options.elbridge.isEmpty()) {
            say(QStringLiteral("elbridge.exe not found (looked for %1); give its place with "
                               "--elbridge")
                    .arg(looked.join(QStringLiteral(" and "))));
            return 1;
        }
    }

    // It must outlive the Relay it signals; both live until main returns. Its received(int)
    // carries SIGINT or SIGTERM to Relay::stop.
    StopSignals stopSignals;
    if (!stopSignals.ok()) {
        say(QStringLiteral("socketpair failed"));
        return 1;
    }
    // A client that vanishes mid-write must not end the relay.
    ::signal(SIGPIPE, SIG_IGN);

    Relay relay(options);
    // The code passed to finished becomes the exit status. In Relay, 0 means stopped or the
    // clients closed, 1 a setup failure, 2 no full state in time, and 3 elbridge ended after
    // sending the whole state.
    QObject::connect(&relay, &Relay::finished, &app, [&app](int code) { app.exit(code); });
    QObject::connect(&stopSignals, &StopSignals::received, &relay, &Relay::stop);
    // Queued, so start runs inside exec(). A failure in start calls finish, which can lead to
    // app.exit(), and an exit() made before exec() begins would be lost.
    QMetaObject::invokeMethod(&relay, &Relay::start, Qt::QueuedConnection);
    return app.exec();
}
