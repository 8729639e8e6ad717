// echolink-sim [--socket PATH] [-v] [SCENARIO-FILE]
//
// Plays EchoLink behind the bridge socket, from a scenario file or from
// commands typed on standard input. See README.md for the commands.

#include "scenario.h"
#include "simulator.h"

#include "echolink/bridge/endpoint.h"
#include "echolink/bridge/stopsignals.h"
#include "echolink/bridge/wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Every message goes to stderr with the program's name, in the local 8-bit encoding.
void say(const QString& text) {
    std::fputs(QStringLiteral("echolink-sim: %1\n").arg(text).toLocal8Bit().constData(), stderr);
}

// Typed commands arrive in pieces; each complete line is parsed and queued.
class StdinReader : public QObject {
public:
    // Reading is driven by the event loop: the notifier fires whenever standard input can be read.
    explicit StdinReader(Simulator* sim)
        : sim_(sim)
        , notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

private:
    // One read of up to 4096 bytes per activation; an incomplete last line waits in `pending_` for
    // the next read. EAGAIN and EINTR only mean trying again later; end of input or any other
    // error stops reading, and an unterminated last line is never parsed.
    void readSome() {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            notifier_.setEnabled(false); // end of input: keep serving what was played
            return;
        }
        pending_.append(buf, n);
        qsizetype nl;
        while ((nl = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(nl));
            pending_.remove(0, nl + 1);
            // Every complete line is counted, blank or wrong ones too, so the numbers in messages
            // match the typed lines.
            ++lineNo_;
            SimCommand c;
            QString error;
            switch (parseSimCommand(line, c, &error)) {
            case SimParse::Nothing:
                break;
            case SimParse::Command:
                c.line = lineNo_;
                // The command carries its line number into the Simulator.
                sim_->append(c);
                break;
            case SimParse::Error:
                // A wrong line is reported and skipped; reading goes on.
                say(QStringLiteral("<stdin>:%1: %2").arg(lineNo_).arg(error));
                break;
            }
        }
    }

    Simulator* sim_;
    QSocketNotifier notifier_;
    QByteArray pending_;
    int lineNo_ = 0;
};

} // namespace

// A bad command line or scenario file ends with 2 before the endpoint exists; a failure to create
// or serve it ends with 1. Otherwise the exit code is the one the Simulator finishes with, or 0
// after SIGINT or SIGTERM.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("echolink-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays EchoLink behind the bridge socket, from a scenario file or from "
                       "commands typed on standard input."));
    parser.addHelpOption();
    const QCommandLineOption socketOption(
        QStringLiteral("socket"),
        QStringLiteral("Endpoint to create (default: %1).").arg(defaultBridgeSocketPath()),
        QStringLiteral("PATH"), defaultBridgeSocketPath());
    const QCommandLineOption verboseOption(
        QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Also log clients coming and going."));
    parser.addOption(socketOption);
    parser.addOption(verboseOption);
    parser.addPositionalArgument(QStringLiteral("SCENARIO-FILE"),
                                 QStringLiteral("Commands to play; without it, standard input."));
    parser.process(app);
    // More than one positional argument ends with 2.
    if (parser.positionalArguments().size() > 1) {
        say(QStringLiteral("one scenario file at most"));
        return 2;
    }

    QList<SimCommand> scenario;
    QString sourceName = QStringLiteral("<stdin>");
    const bool fromFile = !parser.positionalArguments().isEmpty();
    if (fromFile) {
        const QString fileName = parser.positionalArguments().first();
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
            return 2;
        }
        // Messages name only the file, not its path.
        sourceName = QFileInfo(fileName).fileName();
        QString error;
        if (!parseSimScenario(QString::fromUtf8(file.readAll()), sourceName, scenario, &error)) {
            say(error);
            return 2;
        }
    }

    Endpoint endpoint;
    QString error;
    if (!openEndpoint(parser.value(socketOption), endpoint, &error)) {
        say(error);
        return 1;
    }

    StopSignals stopSignals;
    if (!stopSignals.ok()) {
        say(QStringLiteral("socketpair failed"));
        // From here on, each early return first removes the endpoint it opened.
        removeEndpoint(endpoint);
        return 1;
    }
    // A client that vanishes mid-write must not kill EchoLink.
    ::signal(SIGPIPE, SIG_IGN);

    int exitCode = 0;
    {
        QLocalServer server;
        // The server listens on the descriptor openEndpoint already opened, instead of opening the
        // path again.
        if (!server.listen(qintptr(endpoint.fd))) {
            say(QStringLiteral("cannot serve %1: %2").arg(endpoint.path, server.errorString()));
            removeEndpoint(endpoint);
            return 1;
        }
        Simulator sim(&server, sourceName, parser.isSet(verboseOption));
        QObject::connect(&sim, &Simulator::finished, &app, [&](int code) {
            exitCode = code;
            app.quit();
        });

        QObject::connect(&stopSignals, &StopSignals::received, &app, [&](int signo) {
            say(QStringLiteral("stopped by %1").arg(signo == SIGINT ? "SIGINT" : "SIGTERM"));
            exitCode = 0;
            app.quit();
        });

        say(QStringLiteral("listening on %1").arg(endpoint.path));
        std::unique_ptr<StdinReader> reader;
        if (fromFile) {
            sim.load(scenario);
        } else {
            sim.setInteractive(true);
            // F_GETFD fails when descriptor 0 is closed; then there is no reader, and the
            // Simulator still runs in interactive mode.
            if (::fcntl(STDIN_FILENO, F_GETFD) != -1)
                reader = std::make_unique<StdinReader>(&sim);
        }
        app.exec();
        // The reader goes first and the endpoint is removed while the server still exists; leaving
        // the block then ends the Simulator and the server before main returns.
        reader.reset();
        removeEndpoint(endpoint);
    }
    return exitCode;
}
