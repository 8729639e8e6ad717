#pragma once

#include <QString>

// Decodes a stored constant: hexadecimal digit pairs, each plus the fixed
// offset, give one character. A trailing single digit is read on its own.
void DecodificaCostante(const QString& testoCodificato, QString& testoDecodificato);

// The offset the build used when it stored the constants.
int scartoCostanti();
