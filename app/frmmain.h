#pragma once

#include "app/ambiente.h"
#include "app/controlli.h"
#include "app/ruoli.h"
#include "app/tempi.h"
#include "archive/archiviouc.h"
#include "archive/tabellauc.h"
#include "echolink/echolink.h"

#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

// The program's one window: its controls, the program state and every handler.
// Handlers live beside their subsystem: start-up, modes and shutdown in app/,
// the archive cycle in archive/, EchoLink's traffic in echolink/, the station
// panels in station/.
namespace Consulta {
class FrmRegistro;
}

class FrmMain : public QWidget {
    Q_OBJECT
public:
    explicit FrmMain(Ambiente ambiente, QWidget* parent = nullptr);
    ~FrmMain() override;

    // Controls, by the names and indices every handler uses.
    Etichetta* LabelInfo(int indice) const { return labelInfo_.at(indice); }
    Etichetta* LblInfo(int indice) const;
    Forma* ShapeUC(int indice) const { return shapeUC_.at(indice); }
    Immagine* ImageIcon(int indice) const { return imageIcon_.at(indice); }
    Immagine* ImageRegione(int indice) const { return imageRegione_.at(indice); }
    Immagine* ImageLogo(int indice) const { return imageLogo_.at(indice); }
    ElencoUtenti* ListViewUC = nullptr;
    BarraProgresso* ProgBarXP1 = nullptr;
    Immagine* ImageUC = nullptr;
    Immagine* Sfondo = nullptr;
    // Row pictures by 1-based position; region pictures by key.
    QList<QIcon> ImageList1;
    QMap<QString, QString> ImageList2;

    QTimer* TimerR = nullptr;
    QTimer* TimerRilev = nullptr;
    QTimer* TimerEchoChiuso = nullptr;
    QTimer* TimerEsci = nullptr;
    QTimer* Timer6 = nullptr;

    std::unique_ptr<EchoLink> EchoL;

    // Module state.
    QString titolo;
    QString testoCodificato;
    QString testoDecodificato;
    QString messaggio;
    qint16 idx = 0;

    // Window state.
    qint16 modoInfo = 0;
    QString confCollegata;
    QString mioNominativo;
    QString nomeVestora;
    QString nomePortel;
    QString nomeMontargo;
    qint16 confTrovata = 0;
    QString indirizzoServer;
    qint16 contaMinuti = 0;
    QString nominativoTX;
    QString dataArchivio;
    qint16 archivioVuoto = 0;
    // A table may hold more rows than a 16-bit index reaches.
    int rigaSelezionata = 0;
    qint16 evidenzia = 0;
    qint16 confVestora = 0;
    qint16 confPortel = 0;
    qint16 confMontargo = 0;
    QString rigaTX1;
    QString rigaTX2;
    QString rigaTX3;
    qint16 contaRigaTX = 0;
    qint16 contaRilev = 0;
    qint16 mostraCartina = 0;

    // The controls in the order the eye reads them, for assistive tools.
    const QList<QWidget*>& ordineDiLettura() const { return ordineDiLettura_; }

    // True once the window has been unloaded: no handler runs after it.
    bool scaricata() const { return scaricata_; }
    const Ambiente& ambiente() const { return ambiente_; }

signals:
    // What the window read, for whoever keeps a record of it; the window
    // itself depends on no listener. A talker named by the station text:
    void talkerNominato(const QString& nominativo, const QString& testoRX);
    // A table filled from an archive (also when the same file is read again):
    void archivioLetto(const QString& percorso, const std::vector<ArchivioUC::RigaTabella>& righe);

public slots:
    // Start-up, modes, shutdown and command icons.
    void Form_Load();
    void Form_Unload();
    void Form_Terminate();
    void TimerEsci_Timer();
    void VerificaStazione();
    void ImpostaModo(int modo);
    void MostraInfo();
    void MostraMessaggio(int codice);
    void ImageIcon_Click(int Index);
    void ImageIcon_MouseMove(int Index);
    void LabelInfo_MouseMove(int Index);

    // Archive: download cycle, table, highlighting, minute supervisor.
    void TimerRilev_Timer();
    void CaricaArchivio();
    void ShowFileInfo(const QString& filespec);
    void LabelInfo_Click(int Index);
    void EvidenziaTabella();
    void Timer6_Timer();

    // EchoLink: traffic indicators, closing, connections.
    void EchoL_RX(bool bRX);
    void EchoL_PTT(bool bPTT);
    void EchoL_TX(bool bTX);
    void ScriviTX();
    void TimerR_Timer();
    void EchoL_Closing();
    void TimerEchoChiuso_Timer();
    void EchoL_Connected(const QString& sCall, const QString& sName, const QString& sAddr);
    void EchoL_Disconnected(const QString& sCall);

    // Station: detail panel, talker analysis, region map.
    void ListViewUC_Click();
    void ListViewUC_KeyPress(int KeyAscii);
    void EchoL_StationTextReceived(const QString& sText);
    void AggiornaCartina(const std::optional<RecordUC>& record);
    void ImageRegione_Click(int Index);
    void ImageRegione_MouseMove(int Index);

    // Register: its window, and a station chosen there selected in the table
    // as a click would; false when the table does not hold it.
    void ApriRegistro();
    bool SelezionaNominativo(const QString& nominativo);

signals:
    // The register window was just made: whoever keeps the register binds it
    // (Consulta::collegaArchivio).
    void registroAperto(Consulta::FrmRegistro* finestra);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void creaControlli();
    void collegaRegistro();
    void collegaEventiEchoLink();
    void rilasciaEchoLink();
    // EchoLink's object, or error 91 when it has been released.
    EchoLink& echo();
    void avviaScaricatore(const QString& nomeFile,
                          Scaricatore::Ciclo ciclo = Scaricatore::Ciclo::Nuovo);
    QString percorso(const QString& nomeFile) const;
    ArchivioUC::NomiConferenze nomiConferenze() const;
    // Shared by the table build and the highlighting rebuild.
    struct Conteggi {
        qint64 user = 0;
        qint64 linkRadio = 0;
        qint64 nodiDigitali = 0;
    };
    Conteggi riempiTabella(const QString& percorsoArchivio);
    void scriviStatoArchivio();
    void scriviContatori(const Conteggi& conteggi);
    void nascondiCartina();
    // The region map's name for a screen reader, from its picture's key.
    static QString nomeCartina(const QString& chiave);
    bool trafficoAmmesso();
    void dettagliTalker();
    void fineImmediata();
    // Stops every timer and event: nothing of the program runs after it.
    void fermaTutto();

    // Runs a handler for an event: nothing after the unload, and an error no
    // handler expected ends the program with its text.
    template <typename F> void esegui(F&& handler);
    void erroreNonGestito(const AutomationError& errore);

    Ambiente ambiente_;
    std::unique_ptr<Scaricatore> scaricatore_;
    std::array<Etichetta*, 12> labelInfo_{};
    Etichetta* lblInfo4_ = nullptr;
    std::array<Forma*, 8> shapeUC_{};
    std::array<Immagine*, 2> imageIcon_{};
    std::array<Immagine*, 3> imageRegione_{};
    std::array<Immagine*, 2> imageLogo_{};
    QList<QWidget*> ordineDiLettura_;
    bool scaricata_ = false;
    QPointer<QWidget> registro_;
};

template <typename F> void FrmMain::esegui(F&& handler) {
    if (scaricata_)
        return;
    try {
        handler();
    } catch (const AutomationError& errore) {
        erroreNonGestito(errore);
    }
}
