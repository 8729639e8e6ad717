/*
 * Drives a BridgeServer from a list of SimCommands. Each command updates the shared BridgeState,
 * broadcasts an event to all clients, or both. play runs commands in order until it meets a wait,
 * a closing, a client that is behind, or the end of the script. The single-shot timer and the
 * behindChanged signal both resume it. Commands arrive all at once through load or one by one
 * through append; in interactive mode, commands already played are dropped from the script.
 */
#include "simulator.h"

#include "echolink/bridge/bridgelog.h"
#include "echolink/bridge/bridgeprotocol.h"
#include "echolink/bridge/bridgeserver.h"

#include <QCoreApplication>

using namespace EchoLinkBridge;

namespace {
// A scenario that repeats without ever waiting would flood the clients.
constexpr int RepeatPauseMs = 1000;
} // namespace

// The server receives a callback returning state_.message(), a logging callback, and a second
// logging callback only when verbose is set.
Simulator::Simulator(QLocalServer* server, QString sourceName, bool verbose, QObject* parent)
    : QObject(parent)
    , clients_(new BridgeServer(
          QStringLiteral("echolink-sim"), [this] { return state_.message(); },
          [this](const QString& text) { log(text); },
          verbose ? BridgeServer::Log([this](const QString& text) { log(text); })
                  : BridgeServer::Log(),
          this))
    , sourceName_(std::move(sourceName))
    , verbose_(verbose) {
    // Started here, so every log time counts from construction.
    clock_.start();
    clients_->serve(server);
    // A client far behind makes the scenario wait, as EchoLink would wait for the bridge.
    connect(clients_, &BridgeServer::behindChanged, this, [this](bool behind) {
        if (!behind)
            play();
    });
    connect(clients_, &BridgeServer::closed, this, [this] { emit finished(0); });
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer); // a coarse timer may end a wait early
    // When a wait or repeat pause ends, waiting_ is cleared and play carries on from next_.
    connect(&timer_, &QTimer::timeout, this, [this] {
        waiting_ = false;
        play();
    });
}

// Replaces the whole script and starts again from the first command.
void Simulator::load(const QList<SimCommand>& commands) {
    script_ = commands;
    next_ = 0;
    // Played from the event loop, so that finished() is heard.
    QMetaObject::invokeMethod(this, &Simulator::play, Qt::QueuedConnection);
}

// Plays at once when nothing is holding play back; otherwise the command stays queued until play
// resumes.
void Simulator::append(const SimCommand& command) {
    script_.append(command);
    play();
}

void Simulator::log(const QString& what) const {
    writeBridgeLog("echolink-sim", clock_.elapsed(), what);
}

void Simulator::play() {
    // Each command is logged after it runs, with file:line only when it came from a file, and any
    // note in parentheses, for example "demo.txt:4: connect X  (already connected: nothing
    // happens)".
    while (!waiting_ && !closing_ && !clients_->behind() && next_ < script_.size()) {
        const SimCommand c = script_.at(next_++);
        const QString note = execute(c);
        const QString where =
            c.line > 0 ? QStringLiteral("%1:%2: ").arg(sourceName_).arg(c.line) : QString();
        log(where + c.source + (note.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(note)));
    }
    // In interactive mode, played commands are removed so the script holds only pending ones. A
    // file keeps its whole list because repeat sets next_ back to 0.
    if (interactive_ && next_ > 0) {
        script_.remove(0, next_);
        next_ = 0;
    }
}

QString Simulator::execute(const SimCommand& c) {
    using K = SimCommand::Kind;
    switch (c.kind) {
    case K::Local:
        state_.localCallsign = c.args.at(0);
        broadcastState();
        break;
    case K::Receiving:
        state_.receiving = c.on;
        broadcastState();
        break;
    case K::Connect:
        // EchoLink cannot connect twice to one station; this also lets a
        // repeated scenario start with its connect lines.
        if (state_.connections.contains(c.args.at(0)))
            return QStringLiteral("already connected: nothing happens");
        state_.connections.append(c.args.at(0));
        broadcastState();
        broadcastEvent(Ev::Connected, {{Field::Call, c.args.at(0)},
                                       {Field::Name, c.args.at(1)},
                                       {Field::Addr, c.args.at(2)}});
        break;
    case K::Disconnect:
        // removeAll returns how many entries it removed; zero means the call was not in the list.
        if (!state_.connections.removeAll(c.args.at(0)))
            return QStringLiteral("not connected: nothing happens");
        broadcastState();
        broadcastEvent(Ev::Disconnected, {{Field::Call, c.args.at(0)}});
        break;
    case K::Rx:
        // rx also sets receiving, so the state update goes out before the RX event.
        state_.receiving = c.on;
        broadcastState();
        broadcastEvent(Ev::RX, {{Field::On, c.on}});
        break;
    case K::Tx:
        // tx and ptt change no state and send only the event.
        broadcastEvent(Ev::TX, {{Field::On, c.on}});
        break;
    case K::Ptt:
        broadcastEvent(Ev::PTT, {{Field::On, c.on}});
        break;
    case K::Text:
        broadcastEvent(Ev::StationTextReceived, {{Field::Text, c.text}});
        break;
    case K::Closing:
        startClosing(c.ms);
        break;
    case K::Wait:
        waiting_ = true;
        // Records that this pass through the script paused, so a following repeat needs no extra
        // pause.
        waitedThisPass_ = true;
        timer_.start(c.ms);
        break;
    case K::Repeat:
        if (interactive_)
            return QStringLiteral("ignored: only a scenario file can be repeated");
        // Restarts the script; if no wait ran since the last repeat, it pauses RepeatPauseMs. For
        // example, a script of connect, disconnect, repeat loops once a second.
        next_ = 0;
        if (!waitedThisPass_) {
            waiting_ = true;
            timer_.start(RepeatPauseMs);
        }
        waitedThisPass_ = false;
        break;
    case K::Exit:
        vanish();
        break;
    }
    return {};
}

void Simulator::startClosing(int ms) {
    broadcastEvent(Ev::Closing);
    // Setting closing_ stops play after this command; later commands are never run.
    closing_ = true;
    clients_->holdForClosing(ms);
}

void Simulator::vanish() {
    // EchoLink crashed: no Closing, the sockets just drop.
    closing_ = true;
    // Stopping the timer keeps a pending wait from resuming play.
    timer_.stop();
    clients_->dropAll(true);
    // Queued so that finished is emitted only after the current play loop has returned.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(0); }, Qt::QueuedConnection);
}

void Simulator::broadcastState() {
    // 1 while any connection is listed, otherwise 0.
    state_.connectionState = state_.connections.isEmpty() ? 0 : 1;
    clients_->broadcast(state_.message());
}

// fields is taken by value; the type and event keys are added last, so they replace any keys of
// the same name.
void Simulator::broadcastEvent(QLatin1StringView name, QJsonObject fields) {
    fields.insert(Field::Type, Msg::Event);
    fields.insert(Field::Event, name);
    clients_->broadcast(fields);
}
