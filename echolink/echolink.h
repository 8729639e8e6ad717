#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

// A failed call on EchoLink's automation object, with the automation error
// number that the program reacts to (462 and -2147023170 mean EchoLink is gone).
class AutomationError : public std::exception {
public:
    AutomationError(qint32 number, QString description)
        : number_(number)
        , description_(std::move(description))
        , utf8_(description_.toUtf8()) {}
    qint32 number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    qint32 number_;
    QString description_;
    QByteArray utf8_;
};

namespace ErroreAutomazione {
inline constexpr qint32 ComponenteNonCreato = 429;
inline constexpr qint32 ServerNonDisponibile = 462;
inline constexpr qint32 ChiamataRemotaFallita = -2147023170; // 0x800706BE
inline constexpr qint32 OggettoNonImpostato = 91;

inline bool echoLinkScomparso(qint32 numero) {
    return numero == ServerNonDisponibile || numero == ChiamataRemotaFallita;
}
} // namespace ErroreAutomazione

// The local station as EchoLink reports it.
struct EchoLinkStation {
    QString Callsign;
};

// EchoLink's automation object: four operations and seven events. Every
// operation may throw AutomationError. Events are delivered on the GUI thread.
class EchoLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~EchoLink() override = default;

    virtual bool Receiving() = 0;
    virtual qint32 ConnectionState() = 0;
    virtual bool IsConnectedTo(const QString& callsign) = 0;
    virtual EchoLinkStation LocalStation() = 0;

signals:
    void Closing();
    void RX(bool bRX);
    void TX(bool bTX);
    void PTT(bool bPTT);
    void Connected(const QString& sCall, const QString& sName, const QString& sAddr);
    void Disconnected(const QString& sCall);
    void StationTextReceived(const QString& sText);
};

// Creates the automation object; throws AutomationError when EchoLink cannot
// be reached.
using EchoLinkFactory = std::function<std::unique_ptr<EchoLink>()>;
