#pragma once

#include <QObject>

#include <memory>

class FrmMain;
class Registro;
class Notifiche;

// The register attached to the running program: it listens to the window's
// events and hands them to the store, which opens once the window has drawn
// its first frame. The window itself knows nothing of it.
class RegistroProgramma : public QObject {
    Q_OBJECT
public:
    // Becomes a child of the window; the store lives in `cartella`.
    static RegistroProgramma* installa(FrmMain& finestra, const QString& cartella);
    // The one attached to this window, if any.
    static RegistroProgramma* di(const FrmMain& finestra);

    ~RegistroProgramma() override;

    Registro& registro() { return *registro_; }

private:
    RegistroProgramma(FrmMain& finestra, const QString& cartella);
    bool eventFilter(QObject* oggetto, QEvent* evento) override;
    void apri();
    void collegaEchoLink();
    void aggiornaConferenza();

    FrmMain& finestra_;
    std::unique_ptr<Registro> registro_;
    std::unique_ptr<Notifiche> notifiche_;
    qint64 avvio_ = 0;
    bool aperto_ = false;
};
