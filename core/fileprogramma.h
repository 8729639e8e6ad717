#pragma once

#include "core/tracciati.h"

#include <QByteArray>
#include <QString>

// The program's data files (archive, node database) are single-byte
// Windows-1252 text with fixed-width, blank-padded fields.
namespace FileProgramma {

QString percorso(const QString& cartella, const QString& nome);

// The data folder the build installs the province table into.
QString cartellaDatiInstallati();

// Where the program keeps its files.
struct Cartelle {
    // The downloaded files are written and read here.
    QString programma;
    // False when that folder is missing and could not be made, or is refused.
    bool disponibile = false;
    // The province table.
    QString fileProvince;
    // The folder exists and belongs to another user: refused.
    bool altroProprietario = false;
};

// The one place that decides where the files live. A program in a folder of
// its own (the province table beside the executable: the build tree, an
// unpacked copy) keeps them in that folder. An installed one keeps them in
// the user's data folder, $XDG_DATA_HOME/cvn-monitor (~/.local/share/cvn-monitor
// by default), made with mode 0700 when missing and made 0700 when the user
// owns it (another user's is refused), and reads the province table
// from there when the user put one there, else from the installed data folder.
Cartelle cartelle(const QString& cartellaEseguibile,
                  const QString& datiInstallati = cartellaDatiInstallati());

// Windows-1252 to text; every byte maps to one character.
QString daWindows1252(const char* dati, qsizetype n);
// Text to Windows-1252; false when a character has no single-byte form.
bool aWindows1252(const QString& testo, QByteArray& uscita);

// A regular file of at most `massimo` bytes, opened for reading without
// blocking: a FIFO, a device, a directory or a larger file gives -1, as an
// absent one does. `dimensione` receives the length.
int apriFileRegolare(const QString& percorso, qint64 massimo, qint64& dimensione);

// One file opened for reading as the program's readers do: an absent file is
// created empty first (never through a link). Anything but a regular file of
// at most `massimo` bytes reads as empty. The content is mapped, not copied,
// and the mapping goes with the object.
class FileLetto {
public:
    FileLetto(const QString& percorso, qint64 massimo);
    ~FileLetto();
    FileLetto(const FileLetto&) = delete;
    FileLetto& operator=(const FileLetto&) = delete;

    qint64 lunghezza() const { return dimensione_; }
    const char* dati() const { return dati_; }

private:
    void* mappa_ = nullptr;
    QByteArray copia_;
    const char* dati_ = nullptr;
    qint64 dimensione_ = 0;
};

// Walks fixed-length records from the first byte; a short final record is
// padded with blanks. `visita(const char* record)` gets `lunghezza` bytes and
// returns false to stop the walk.
template <typename Visita>
void perOgniRecord(const FileLetto& file, int lunghezza, Visita&& visita) {
    const qint64 totale = file.lunghezza();
    const char* dati = file.dati();
    for (qint64 p = 0; p < totale; p += lunghezza) {
        if (totale - p >= lunghezza) {
            if (!visita(dati + p))
                return;
        } else {
            QByteArray ultimo(lunghezza, ' ');
            memcpy(ultimo.data(), dati + p, static_cast<size_t>(totale - p));
            visita(ultimo.constData());
            return;
        }
    }
}

// A field cut by 1-based position and width, decoded, with or without its
// trailing blanks.
QString campo(const char* record, int posizione, int larghezza);
QString campoSenzaSpazi(const char* record, int posizione, int larghezza);
inline QString campo(const char* record, Tracciato::Campo c) {
    return campo(record, c.posizione, c.larghezza);
}
inline QString campoSenzaSpazi(const char* record, Tracciato::Campo c) {
    return campoSenzaSpazi(record, c.posizione, c.larghezza);
}

} // namespace FileProgramma
