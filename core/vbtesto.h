#pragma once

#include <QString>

// Text slicing with the forgiving rules the program's texts were written for:
// positions are 1-based, and no position or length past the end of a text fails.
namespace vb {

inline QString Left(const QString& s, qsizetype n) {
    return n <= 0 ? QString() : s.left(n);
}

inline QString Right(const QString& s, qsizetype n) {
    return n <= 0 ? QString() : s.right(n);
}

// Mid from 1-based position `start`, `n` characters or to the end when n < 0.
inline QString Mid(const QString& s, qsizetype start, qsizetype n = -1) {
    if (start < 1)
        start = 1;
    if (start > s.size())
        return QString();
    return n < 0 ? s.mid(start - 1) : s.mid(start - 1, n);
}

// 1-based position of the first occurrence of `sub`, 0 when absent.
inline qsizetype InStr(const QString& s, const QString& sub) {
    if (sub.isEmpty())
        return s.isEmpty() ? 0 : 1;
    return s.indexOf(sub) + 1;
}

// Trailing blanks removed (blanks only, as the fixed-width files pad with them).
inline QString RTrim(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == u' ')
        --n;
    return s.left(n);
}

inline bool contiene(const QString& s, const QString& sub) {
    return s.contains(sub, Qt::CaseSensitive);
}

// The link-station rule: the last two characters are "-L" or "-R".
inline bool finisceConLink(const QString& nominativo) {
    const QString fine = Right(nominativo, 2);
    return fine == u"-L" || fine == u"-R";
}

// The looser test used by row pictures, the detail panel and the talker
// analysis: "-L" or "-R" anywhere in the call sign.
inline bool contieneLink(const QString& nominativo) {
    return contiene(nominativo, QStringLiteral("-L")) || contiene(nominativo, QStringLiteral("-R"));
}

inline constexpr const char16_t* stazioneEsente = u"QQ9AAA-L";

// A radio link or repeater that the program refuses to run at.
inline bool stazioneRifiutata(const QString& nominativo) {
    return finisceConLink(nominativo) && nominativo != QString::fromUtf16(stazioneEsente);
}

} // namespace vb

namespace vb {
// Runtime error numbers the program's own arithmetic can raise.
inline constexpr int erroreOverflow = 6;
} // namespace vb
