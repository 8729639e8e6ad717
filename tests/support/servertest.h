#pragma once

// Pieces the tests' scripted loopback web servers share.

#include <QByteArray>
#include <QTcpSocket>

#include <functional>
#include <memory>

// Whether this test runs under AddressSanitizer, whose memory overhead makes
// peak-memory figures meaningless.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sottoAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool sottoAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool sottoAddressSanitizer = false;
#endif

// Sends `totale` bytes of `riempitivo` made as the socket drains, then closes:
// the server never holds the body. `inviati` hears of every block written.
inline void inviaMentreSvuota(QTcpSocket* s, qint64 totale, char riempitivo,
                              std::function<void(qint64)> inviati = {}) {
    auto resto = std::make_shared<qint64>(totale);
    const auto riempi = [s, resto, riempitivo, inviati] {
        const QByteArray blocco(64 * 1024, riempitivo);
        while (*resto > 0 && s->bytesToWrite() < 4 * blocco.size()) {
            const qint64 n = qMin<qint64>(*resto, blocco.size());
            if (inviati)
                inviati(n);
            s->write(blocco.constData(), n);
            *resto -= n;
        }
        if (*resto == 0) {
            *resto = -1;
            s->disconnectFromHost();
        }
    };
    QObject::connect(s, &QTcpSocket::bytesWritten, s, riempi);
    riempi();
}
