#pragma once

#include <QList>
#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGINT and SIGTERM (or the signals given) delivered through the event loop,
// so that a bridge can remove its socket and let its children go, and the
// program its transfers, before it ends. One per process.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr, QList<int> signos = {SIGINT, SIGTERM});
    ~StopSignals() override;

    bool ok() const { return notifier_ != nullptr; }

signals:
    void received(int signo);

private:
    QSocketNotifier* notifier_ = nullptr;
    QList<int> signos_;
};
