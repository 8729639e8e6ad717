#pragma once

// Every signal of an EchoLink object as one line, in order, with what the
// handler could read back from the object when it ran: the state that goes
// with an event must already be in place.

#include "echolink/echolink.h"

#include <QObject>
#include <QStringList>

class EchoLinkRecorder {
public:
    explicit EchoLinkRecorder(EchoLink* link)
        : link_(link) {
        QObject::connect(link, &EchoLink::Closing, &guard_, [this] { log.append("Closing"); });
        QObject::connect(link, &EchoLink::RX, &guard_, [this](bool on) {
            log.append(QStringLiteral("RX %1 receiving=%2").arg(on).arg(read([this] {
                return link_->Receiving();
            })));
        });
        QObject::connect(link, &EchoLink::TX, &guard_,
                         [this](bool on) { log.append(QStringLiteral("TX %1").arg(on)); });
        QObject::connect(link, &EchoLink::PTT, &guard_,
                         [this](bool on) { log.append(QStringLiteral("PTT %1").arg(on)); });
        QObject::connect(link, &EchoLink::Connected, &guard_,
                         [this](const QString& call, const QString& name, const QString& addr) {
                             log.append(
                                 QStringLiteral("Connected %1|%2|%3 in=%4 state=%5")
                                     .arg(call, name, addr)
                                     .arg(read([&] { return link_->IsConnectedTo(call); }))
                                     .arg(read([this] { return link_->ConnectionState(); })));
                         });
        QObject::connect(link, &EchoLink::Disconnected, &guard_, [this](const QString& call) {
            log.append(QStringLiteral("Disconnected %1 in=%2 state=%3")
                           .arg(call)
                           .arg(read([&] { return link_->IsConnectedTo(call); }))
                           .arg(read([this] { return link_->ConnectionState(); })));
        });
        QObject::connect(link, &EchoLink::StationTextReceived, &guard_,
                         [this](const QString& text) { log.append("text " + text); });
    }
    EchoLinkRecorder(const EchoLinkRecorder&) = delete;
    EchoLinkRecorder& operator=(const EchoLinkRecorder&) = delete;

    QStringList log;

    // The station texts alone, as the handler received them.
    QStringList texts() const {
        QStringList t;
        for (const QString& line : log)
            if (line.startsWith(QLatin1String("text ")))
                t.append(line.mid(5));
        return t;
    }

private:
    // A value read back in a handler; a failed call shows as its error number.
    template <typename Call> static QString read(Call call) {
        try {
            return QString::number(call());
        } catch (const AutomationError& e) {
            return QStringLiteral("error %1").arg(e.number());
        }
    }

    EchoLink* link_;
    // Ends the connections with the recorder, whichever of the two goes first.
    QObject guard_;
};
