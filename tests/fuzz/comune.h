#pragma once

// Shared by the fuzz harnesses: a private scratch folder for the readers that
// take a path, and invariant checks that abort, so libFuzzer keeps the input.

#include "core/tracciati.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#define VERIFICA(cond)                                                                             \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

namespace detail {

inline std::string& cartella() {
    static std::string c;
    return c;
}

inline std::vector<std::string>& creati() {
    static std::vector<std::string> v;
    return v;
}

inline void pulisci() {
    for (const auto& f : creati())
        ::unlink(f.c_str());
    if (!cartella().empty())
        ::rmdir(cartella().c_str());
}

} // namespace detail

// The scratch folder, made once per process: in memory under /dev/shm when it
// can be written, so that rewriting the file at every input costs no disk I/O.
inline const std::string& cartella() {
    std::string& c = detail::cartella();
    if (c.empty()) {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string modello = base + "/cvn-fuzz-XXXXXX";
        if (!::mkdtemp(modello.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        c = modello;
        // Built before the handler is registered, so it is destroyed after it runs.
        detail::creati();
        std::atexit(detail::pulisci);
    }
    return c;
}

// A file in the scratch folder; the name is remembered so it is removed at exit.
inline QString percorso(const char* nome) {
    const std::string p = cartella() + "/" + nome;
    auto& v = detail::creati();
    bool noto = false;
    for (const auto& f : v)
        noto = noto || f == p;
    if (!noto)
        v.push_back(p);
    return QFile::decodeName(QByteArray::fromStdString(p));
}

inline void scrivi(const QString& percorso, const uint8_t* dati, size_t n) {
    const QByteArray nome = QFile::encodeName(percorso);
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    VERIFICA(fd >= 0);
    size_t fatto = 0;
    while (fatto < n) {
        const ssize_t w = ::write(fd, dati + fatto, n - fatto);
        if (w < 0 && errno == EINTR)
            continue;
        VERIFICA(w > 0);
        fatto += static_cast<size_t>(w);
    }
    ::close(fd);
}

inline void rimuovi(const QString& percorso) {
    ::unlink(QFile::encodeName(percorso).constData());
}

// The input as the whole file; an empty input stands for an absent file, which
// the reader must create.
inline void comeFile(const QString& percorso, const uint8_t* dati, size_t n) {
    if (n == 0)
        rimuovi(percorso);
    else
        scrivi(percorso, dati, n);
}

// Record `i` of the input as a reader sees it: a short last one padded with blanks.
inline QByteArray record(const uint8_t* dati, size_t n, qsizetype lunghezza, qsizetype i) {
    QByteArray r(lunghezza, ' ');
    const qsizetype inizio = i * lunghezza;
    const qsizetype resto = static_cast<qsizetype>(n) - inizio;
    std::memcpy(r.data(), dati + inizio, static_cast<size_t>(std::min(lunghezza, resto)));
    return r;
}

// A field as the readers give it back: within its width, no trailing blank.
inline bool senzaSpaziFinali(const QString& s, Tracciato::Campo c) {
    return s.size() <= c.larghezza && !s.endsWith(u' ');
}

} // namespace fuzz
