// The end-to-end tests' view into the running program, linked only into the
// test build. It exists only when CVN_SONDA names a folder owned by this user
// that nobody else can enter. The folder is opened once and every file is
// reached through that handle: renaming a parent folder afterwards, and
// putting another folder at the old path, changes nothing.
//
// In that folder it keeps `stato.json`, the window's state, and plays the
// lines of a file `comandi` as input through Qt's event system, so that a
// click reaches the window by the same path as a user's:
//   click <control> <index>   LabelInfo, LblInfo, ImageIcon, ImageRegione
//   click <control>           ListViewUC, ImageUC, ProgBarXP1
//   select <row>              a click on that table row, 1-based
//   key <code>                a character code (13 Enter, 32 Space) or a key
//                             name ("Down") pressed on the table
//   grab <name.png>           a picture of the window, saved in the folder
//   tick Timer6               the minute supervisor's tick, now

#include "app/sonda.h"

#include "app/frmmain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder's handle, or -1 when the probe stays off.
int apriCartellaSonda() {
    const QByteArray percorso = qgetenv("CVN_SONDA");
    if (percorso.isEmpty())
        return -1;
    const int fd = ::open(percorso.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool scriviTutto(int fd, const QByteArray& dati) {
    qsizetype fatti = 0;
    while (fatti < dati.size()) {
        const ssize_t n =
            ::write(fd, dati.constData() + fatti, static_cast<size_t>(dati.size() - fatti));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        fatti += n;
    }
    return true;
}

// A whole new file in the folder: written aside, then renamed over the name.
bool scriviNellaCartella(int cartella, const char* nome, const QByteArray& dati) {
    const QByteArray temporaneo = QByteArray(".") + nome + ".tmp";
    const int fd = ::openat(cartella, temporaneo.constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool scritto = scriviTutto(fd, dati);
    if (::close(fd) != 0 || !scritto ||
        ::renameat(cartella, temporaneo.constData(), cartella, nome) != 0) {
        ::unlinkat(cartella, temporaneo.constData(), 0);
        return false;
    }
    return true;
}

QJsonObject etichetta(const Etichetta* e) {
    return {{"caption", e->caption()},
            {"hidden", e->isHidden()},
            {"toolTip", e->toolTip()},
            {"height", e->height()}};
}

QJsonObject immagine(const Immagine* i) {
    return {{"hidden", i->isHidden()}, {"picture", i->picture()}, {"toolTip", i->toolTip()}};
}

class Sonda : public QObject {
public:
    Sonda(FrmMain& finestra, int cartella)
        : QObject(&finestra)
        , f_(finestra)
        , cartella_(cartella) {
        connect(&stato_, &QTimer::timeout, this, [this] { scriviStato(); });
        connect(&comandi_, &QTimer::timeout, this, [this] { leggiComandi(); });
        stato_.start(150);
        comandi_.start(100);
    }

    ~Sonda() override { ::close(cartella_); }

private:
    QJsonObject stato() const {
        QJsonArray labelInfo;
        for (int i = 0; i < 12; ++i)
            labelInfo.append(etichetta(f_.LabelInfo(i)));
        const Etichetta* lbl = f_.LblInfo(4);
        QJsonArray icone, regioni, forme, righe;
        for (int i = 0; i < 2; ++i)
            icone.append(immagine(f_.ImageIcon(i)));
        for (int i = 0; i < 3; ++i)
            regioni.append(immagine(f_.ImageRegione(i)));
        for (int i = 0; i < 8; ++i)
            forme.append(f_.ShapeUC(i)->isHidden());
        const QAbstractItemModel* modello = f_.ListViewUC->model();
        for (int i = 0; i < modello->rowCount(); ++i) {
            const QModelIndex nominativo = modello->index(i, 1);
            const QBrush colore = nominativo.data(Qt::ForegroundRole).value<QBrush>();
            righe.append(QJsonObject{
                {"text", nominativo.data(Qt::DisplayRole).toString()},
                {"blue", colore.style() != Qt::NoBrush && colore.color() == QColor(0, 0, 255)}});
        }
        return {
            {"comandi", eseguiti_},
            {"errore", errore_},
            {"title", f_.windowTitle()},
            {"enabled", f_.isEnabled()},
            {"LabelInfo", labelInfo},
            {"LblInfo4", QJsonObject{{"caption", lbl->caption()},
                                     {"hidden", lbl->isHidden()},
                                     {"color", lbl->foreColor().name()}}},
            {"ImageIcon", icone},
            {"ImageRegione", regioni},
            {"ImageUC", QJsonObject{{"hidden", f_.ImageUC->isHidden()}}},
            {"ProgBarXP1",
             QJsonObject{{"hidden", f_.ProgBarXP1->isHidden()}, {"value", f_.ProgBarXP1->value()}}},
            {"ShapeUC", forme},
            {"righe", righe},
            {"rigaTabella", f_.ListViewUC->rigaSelezionata()},
            {"timer", QJsonObject{{"TimerR", f_.TimerR->isActive()},
                                  {"TimerRilev", f_.TimerRilev->isActive()},
                                  {"TimerEchoChiuso", f_.TimerEchoChiuso->isActive()},
                                  {"TimerEsci", f_.TimerEsci->isActive()},
                                  {"Timer6", f_.Timer6->isActive()}}},
            {"modoInfo", f_.modoInfo},
            {"confTrovata", f_.confTrovata},
            {"confCollegata", f_.confCollegata},
            {"mioNominativo", f_.mioNominativo},
            {"nominativoTX", f_.nominativoTX},
            {"rigaSelezionata", f_.rigaSelezionata},
            {"mostraCartina", f_.mostraCartina},
            {"contaMinuti", f_.contaMinuti},
            {"contaRilev", f_.contaRilev},
        };
    }

    // Written only when it changed, and always right after a command, so that
    // a test that sees a command counted sees its effect too.
    void scriviStato() {
        const QByteArray testo = QJsonDocument(stato()).toJson(QJsonDocument::Compact);
        if (testo == ultimo_)
            return;
        if (scriviNellaCartella(cartella_, "stato.json", testo))
            ultimo_ = testo;
    }

    void leggiComandi() {
        // Renamed before reading: lines the test adds meanwhile go to a new file.
        if (::renameat(cartella_, "comandi", cartella_, "comandi.letti") != 0)
            return;
        QByteArray testo;
        const int fd =
            ::openat(cartella_, "comandi.letti", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char blocco[4096];
            ssize_t n;
            while ((n = ::read(fd, blocco, sizeof blocco)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    testo.append(blocco, n);
        }
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(cartella_, "comandi.letti", 0);
        for (const QByteArray& riga : testo.split('\n')) {
            const QString comando = QString::fromUtf8(riga).trimmed();
            if (comando.isEmpty())
                continue;
            const QString esito = esegui(comando.split(u' ', Qt::SkipEmptyParts));
            ++eseguiti_;
            if (!esito.isEmpty())
                errore_ = comando + QStringLiteral(": ") + esito;
            scriviStato();
        }
    }

    QWidget* controllo(const QString& nome, int indice) const {
        if (nome == u"LabelInfo" && indice >= 0 && indice < 12)
            return f_.LabelInfo(indice);
        if (nome == u"LblInfo")
            return f_.LblInfo(indice);
        if (nome == u"ImageIcon" && indice >= 0 && indice < 2)
            return f_.ImageIcon(indice);
        if (nome == u"ImageRegione" && indice >= 0 && indice < 3)
            return f_.ImageRegione(indice);
        if (nome == u"ListViewUC")
            return f_.ListViewUC;
        if (nome == u"ImageUC")
            return f_.ImageUC;
        if (nome == u"ProgBarXP1")
            return f_.ProgBarXP1;
        return nullptr;
    }

    // Move, press and release at a point of `w`, sent to the window as the
    // platform would: Qt picks the widget under the pointer, so a hidden or
    // covered control does not get the click.
    QString clic(QWidget* w, QPoint punto) {
        QWindow* finestra = f_.windowHandle();
        if (!finestra)
            return QStringLiteral("window not shown");
        const QPointF locale = w->mapTo(&f_, punto);
        const QPointF globale = w->mapToGlobal(punto);
        const auto invia = [&](QEvent::Type tipo, Qt::MouseButton tasto, Qt::MouseButtons tasti) {
            QMouseEvent e(tipo, locale, locale, globale, tasto, tasti, Qt::NoModifier);
            QCoreApplication::sendEvent(finestra, &e);
        };
        invia(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
        invia(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        invia(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        return {};
    }

    QString tasto(const QString& codice) {
        bool numero = false;
        const int n = codice.toInt(&numero);
        int chiave = 0;
        QString testo;
        if (numero && n == 13) {
            chiave = Qt::Key_Return;
            testo = QStringLiteral("\r");
        } else if (numero && n > 0 && n < 0x10000) {
            testo = QString(QChar(char16_t(n)));
            chiave = testo.toUpper().at(0).unicode();
        } else {
            const QKeySequence sequenza = QKeySequence::fromString(codice);
            if (sequenza.isEmpty())
                return QStringLiteral("unknown key");
            chiave = sequenza[0].key();
        }
        QKeyEvent premuto(QEvent::KeyPress, chiave, Qt::NoModifier, testo);
        QCoreApplication::sendEvent(f_.ListViewUC, &premuto);
        QKeyEvent rilasciato(QEvent::KeyRelease, chiave, Qt::NoModifier, testo);
        QCoreApplication::sendEvent(f_.ListViewUC, &rilasciato);
        return {};
    }

    QString esegui(const QStringList& parole) {
        const QString verbo = parole.value(0);
        if (verbo == u"click" && parole.size() <= 3) {
            QWidget* w = controllo(parole.value(1), parole.value(2, QStringLiteral("0")).toInt());
            if (!w)
                return QStringLiteral("unknown control");
            return clic(w, w->rect().center());
        }
        if (verbo == u"select" && parole.size() == 2) {
            const QModelIndex nominativo =
                f_.ListViewUC->model()->index(parole.at(1).toInt() - 1, 1);
            if (!nominativo.isValid())
                return QStringLiteral("no such row");
            // The user scrolls to the row first, then clicks on its call sign.
            f_.ListViewUC->scrollTo(nominativo.siblingAtColumn(0));
            const QRect r = f_.ListViewUC->visualRect(nominativo);
            return clic(f_.ListViewUC->viewport(), r.center());
        }
        if (verbo == u"key" && parole.size() == 2)
            return tasto(parole.at(1));
        if (verbo == u"grab" && parole.size() == 2) {
            const QString nome = parole.at(1);
            if (nome.contains(u'/') || !nome.endsWith(QStringLiteral(".png")))
                return QStringLiteral("a plain .png file name is expected");
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            return f_.grab().save(&buffer, "PNG") &&
                           scriviNellaCartella(cartella_, QFile::encodeName(nome).constData(), png)
                       ? QString()
                       : QStringLiteral("cannot save");
        }
        if (verbo == u"tick" && parole.value(1) == u"Timer6" && parole.size() == 2)
            return QMetaObject::invokeMethod(f_.Timer6, "timeout", Qt::DirectConnection)
                       ? QString()
                       : QStringLiteral("cannot tick");
        return QStringLiteral("unknown command");
    }

    FrmMain& f_;
    int cartella_;
    QTimer stato_;
    QTimer comandi_;
    QByteArray ultimo_;
    int eseguiti_ = 0;
    QString errore_;
};

} // namespace

void installaSonda(FrmMain& finestra) {
    const int cartella = apriCartellaSonda();
    if (cartella >= 0)
        new Sonda(finestra, cartella);
}
