#pragma once

#include "echolink/echolink.h"

#include <QHash>
#include <QStringList>

// EchoLink played by the test: its state is set directly, its events are
// emitted on demand, and any operation can be made to fail with a number.
class EchoLinkFinto : public EchoLink {
    Q_OBJECT
public:
    QString callsign = QStringLiteral("QQ0ABC");
    bool receiving = false;
    qint32 connectionState = 1;
    QStringList connessioni{QStringLiteral("*PORTEL*")};
    // Operation name -> error number thrown by every call of it.
    QHash<QString, qint32> errori;
    QStringList chiamate;

    bool Receiving() override {
        registra(QStringLiteral("Receiving"));
        return receiving;
    }
    qint32 ConnectionState() override {
        registra(QStringLiteral("ConnectionState"));
        return connectionState;
    }
    bool IsConnectedTo(const QString& nome) override {
        registra(QStringLiteral("IsConnectedTo"));
        return connessioni.contains(nome);
    }
    EchoLinkStation LocalStation() override {
        registra(QStringLiteral("LocalStation"));
        return {callsign};
    }

private:
    void registra(const QString& operazione) {
        chiamate.append(operazione);
        if (errori.contains(operazione))
            throw AutomationError(errori.value(operazione), QStringLiteral("errore di prova"));
    }
};
