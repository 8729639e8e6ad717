#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM delivered through the event loop, so that a bridge can
// remove its socket and let its children go before it ends. One per process.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool ok() const { return notifier_ != nullptr; }

signals:
    void received(int signo);

private:
    QSocketNotifier* notifier_ = nullptr;
};
