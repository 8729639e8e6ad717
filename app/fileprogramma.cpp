/*
 * Finds the folders the program reads from and writes to, converts between Windows-1252 bytes and
 * QString one character per byte, and reads files by memory-mapping them or, failing that, copying
 * them. Fields of fixed-width records are read by 1-based position through the same conversion.
 */
#include "app/fileprogramma.h"

#include "app/testi.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <cstring>

#include <sys/stat.h>

namespace FileProgramma {

namespace {

// Windows-1252 code points for bytes 0x80..0x9F; the five unassigned bytes
// keep their Latin-1 value, as the system's code page conversion does.
constexpr std::array<char16_t, 32> alti = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline char16_t carattere(unsigned char b) {
    // Only 0x80 to 0x9F go through the table; every other byte has the same value as its code
    // point.
    return (b >= 0x80 && b <= 0x9F) ? alti[b - 0x80] : char16_t(b);
}

} // namespace

QString percorso(const QString& cartella, const QString& nome) {
    return QDir(cartella).filePath(nome);
}

QString cartellaDatiInstallati() {
    // The installed-data folder is fixed when the program is built.
    return QStringLiteral(CVN_CARTELLA_DATI);
}

namespace {

// Makes the folder and any missing parent with mode 0700, as the XDG base
// directory rules ask; a folder that exists is left as its owner set it.
bool creaPrivata(const QString& cartella) {
    if (QFileInfo(cartella).isDir())
        return true;
    const QString genitore = QFileInfo(cartella).path();
    // The path of "/" is "/" itself, which ends the recursion at the root.
    if (genitore != cartella && !creaPrivata(genitore))
        return false;
    const QByteArray nome = QFile::encodeName(cartella);
    // mkdir can fail because the folder appeared in the meantime; that still counts as success.
    if (::mkdir(nome.constData(), 0700) != 0)
        return QFileInfo(cartella).isDir();
    // The umask may have taken bits away, never added any: make it exactly 0700.
    return ::chmod(nome.constData(), 0700) == 0;
}

} // namespace

Cartelle cartelle(const QString& cartellaEseguibile, const QString& datiInstallati) {
    // A province file next to the executable keeps everything in the executable's folder.
    const QString accanto = percorso(cartellaEseguibile, Testi::fileProvince);
    if (QFileInfo(accanto).isFile())
        return {cartellaEseguibile, true, accanto};

    // A relative XDG_DATA_HOME is invalid and ignored.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString utente = QDir::cleanPath(base + QStringLiteral("/cvn-monitor"));
    // Whether the private folder could be made goes into the result; the province file is looked
    // for even when it could not.
    Cartelle esito{utente, creaPrivata(utente), {}};
    const QString propria = percorso(utente, Testi::fileProvince);
    // The user's own copy wins over the installed one.
    esito.fileProvince =
        QFileInfo(propria).isFile() ? propria : percorso(datiInstallati, Testi::fileProvince);
    return esito;
}

QString daWindows1252(const char* dati, qsizetype n) {
    QString s(n, Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = 0; i < n; ++i)
        out[i] = QChar(carattere(static_cast<unsigned char>(dati[i])));
    return s;
}

bool aWindows1252(const QString& testo, QByteArray& uscita) {
    uscita.resize(testo.size());
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const char16_t c = testo.at(i).unicode();
        // ASCII and 0xA0 to 0xFF map to the same byte; for example U+20AC is found at table
        // position 0 and becomes 0x80.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            uscita[i] = static_cast<char>(c);
            continue;
        }
        int trovato = -1;
        for (int j = 0; j < 32; ++j) {
            if (alti[j] == c) {
                trovato = j;
                break;
            }
        }
        // On failure the output already holds the characters converted before it.
        if (trovato < 0)
            return false;
        uscita[i] = static_cast<char>(0x80 + trovato);
    }
    return true;
}

FileLetto::FileLetto(const QString& percorso)
    : file_(percorso) {
    // A missing file is created empty, so reading it gives zero size instead of an error.
    if (!file_.exists()) {
        QFile nuovo(percorso);
        nuovo.open(QIODevice::WriteOnly);
    }
    if (!file_.open(QIODevice::ReadOnly))
        return;
    dimensione_ = file_.size();
    if (dimensione_ <= 0) {
        dimensione_ = 0;
        return;
    }
    // When mapping fails, the data is read into copia_, and dati_ then points at that copy.
    uchar* mappa = file_.map(0, dimensione_);
    if (mappa) {
        dati_ = reinterpret_cast<const char*>(mappa);
    } else {
        copia_ = file_.readAll();
        dimensione_ = copia_.size();
        dati_ = copia_.constData();
    }
}

QString campo(const char* record, int posizione, int larghezza) {
    // Positions are 1-based: campo(r, 1, 3) reads r[0] to r[2].
    return daWindows1252(record + posizione - 1, larghezza);
}

QString campoSenzaSpazi(const char* record, int posizione, int larghezza) {
    const char* inizio = record + posizione - 1;
    int n = larghezza;
    // Only trailing spaces are removed, and an all-space field gives an empty string.
    while (n > 0 && inizio[n - 1] == ' ')
        --n;
    return daWindows1252(inizio, n);
}

} // namespace FileProgramma
