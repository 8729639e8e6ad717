/*
 * Finds the program's folders, converts between Windows-1252 bytes and QString, and reads
 * fixed-length record files. cartelle uses the folder beside the executable when it holds the
 * provinces file, and otherwise a private per-user folder it creates and checks. FileLetto first
 * creates an absent file empty, then maps or copies the bytes of a regular file within a size
 * limit and keeps them until it is destroyed. campo and campoSenzaSpazi decode one field from
 * those bytes by its 1-based position.
 */
#include "core/fileprogramma.h"

#include "core/testi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileProgramma {

namespace {

// Windows-1252 code points for bytes 0x80..0x9F; the five unassigned bytes
// keep their Latin-1 value, as the system's code page conversion does.
constexpr std::array<char16_t, 32> alti = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only bytes 0x80..0x9F go through the table; every other byte equals its code point, as in
// Latin-1.
inline char16_t carattere(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? alti[b - 0x80] : char16_t(b);
}

} // namespace

QString percorso(const QString& cartella, const QString& nome) {
    return QDir(cartella).filePath(nome);
}

QString cartellaDatiInstallati() {
    return QStringLiteral(CVN_CARTELLA_DATI);
}

namespace {

// Makes the folder and any missing parent with mode 0700, as the XDG base
// directory rules ask.
bool creaPrivata(const QString& cartella) {
    // The recursion stops at the first existing ancestor; for "/" path() returns "/", so the guard
    // ends it at the root.
    if (QFileInfo(cartella).isDir())
        return true;
    const QString genitore = QFileInfo(cartella).path();
    if (genitore != cartella && !creaPrivata(genitore))
        return false;
    const QByteArray nome = QFile::encodeName(cartella);
    // A failed mkdir still counts as success when the folder exists by then, for example when
    // another process made it meanwhile.
    if (::mkdir(nome.constData(), 0700) != 0)
        return QFileInfo(cartella).isDir();
    // The umask may have taken bits away, never added any: make it exactly 0700.
    return ::chmod(nome.constData(), 0700) == 0;
}

} // namespace

Cartelle cartelle(const QString& cartellaEseguibile, const QString& datiInstallati) {
    const QString accanto = percorso(cartellaEseguibile, Testi::fileProvince);
    // That folder is taken as it stands, marked available, without the ownership and mode checks
    // below.
    if (QFileInfo(accanto).isFile())
        return {cartellaEseguibile, true, accanto};

    // A relative XDG_DATA_HOME is invalid and ignored.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString utente = QDir::cleanPath(base + QStringLiteral("/cvn-monitor"));
    Cartelle esito{utente, creaPrivata(utente), {}};
    if (esito.disponibile) {
        // What others could write there the program would read and trust:
        // the folder (or the one its link leads to) must be the user's, and
        // is made private; another user's is refused as it is.
        const int fd =
            ::open(QFile::encodeName(utente).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        // fstat and fchmod work on the opened descriptor, so both act on the same directory even
        // if the name changes between calls.
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            esito.disponibile = false;
        } else if (st.st_uid != ::geteuid()) {
            esito.disponibile = false;
            esito.altroProprietario = true;
        } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
            esito.disponibile = false;
        }
        if (fd >= 0)
            ::close(fd);
    }
    const QString propria = percorso(utente, Testi::fileProvince);
    // The user's own provinces file is chosen whenever it is a regular file, whatever disponibile
    // says.
    esito.fileProvince =
        QFileInfo(propria).isFile() ? propria : percorso(datiInstallati, Testi::fileProvince);
    return esito;
}

QString daWindows1252(const char* dati, qsizetype n) {
    // One byte gives one character, so the string is sized once and filled in place.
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
        // ASCII and 0xA0..0xFF keep their byte; any other character must match one of the 32 table
        // entries, searched in order.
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
        // On false, uscita holds only a partly converted prefix at the full length.
        if (trovato < 0)
            return false;
        uscita[i] = static_cast<char>(0x80 + trovato);
    }
    return true;
}

int apriFileRegolare(const QString& percorso, qint64 massimo, qint64& dimensione) {
    // dimensione is zeroed first, so any failure reports size 0.
    dimensione = 0;
    const int fd =
        ::open(QFile::encodeName(percorso).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > massimo) {
        ::close(fd);
        return -1;
    }
    dimensione = st.st_size;
    return fd;
}

FileLetto::FileLetto(const QString& percorso, qint64 massimo) {
    const QByteArray nome = QFile::encodeName(percorso);
    // O_EXCL creates nothing where any name, a dangling link included, exists.
    const int nuovo =
        ::open(nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // This descriptor is used only to create the file; reading goes through a fresh open that
    // checks type and size.
    if (nuovo >= 0)
        ::close(nuovo);
    const int fd = apriFileRegolare(percorso, massimo, dimensione_);
    if (fd < 0)
        return;
    // An empty file is not mapped, since mmap refuses length zero.
    if (dimensione_ > 0) {
        void* mappa =
            ::mmap(nullptr, static_cast<size_t>(dimensione_), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mappa != MAP_FAILED) {
            mappa_ = mappa;
            dati_ = static_cast<const char*>(mappa);
        } else {
            // When mapping fails the bytes are copied instead, and a short read shrinks
            // dimensione_ to what arrived; mappa_ stays unset, so the destructor unmaps nothing.
            QFile file;
            if (file.open(fd, QIODevice::ReadOnly))
                copia_ = file.read(dimensione_);
            dimensione_ = copia_.size();
            dati_ = copia_.constData();
        }
    }
    ::close(fd);
}

// The mapping outlives the closed descriptor and is released here with the same length it was made
// with.
FileLetto::~FileLetto() {
    if (mappa_)
        ::munmap(mappa_, static_cast<size_t>(dimensione_));
}

// posizione is 1-based and the field keeps its padding.
QString campo(const char* record, int posizione, int larghezza) {
    return daWindows1252(record + posizione - 1, larghezza);
}

// Only trailing blanks go, leading ones stay: "AB  " at width 4 gives "AB", and an all-blank field
// gives an empty string.
QString campoSenzaSpazi(const char* record, int posizione, int larghezza) {
    const char* inizio = record + posizione - 1;
    int n = larghezza;
    while (n > 0 && inizio[n - 1] == ' ')
        --n;
    return daWindows1252(inizio, n);
}

} // namespace FileProgramma
