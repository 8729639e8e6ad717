#pragma once

#include <QString>

// Decodes a stored constant: hexadecimal digit pairs, each plus the fixed
// offset, give one character. A trailing single digit is read on its own.
void DecodificaCostante(const QString& testoCodificato, QString& testoDecodificato);

// The offset the build used when it stored the constants.
int scartoCostanti();

// The five constants in their stored form, and the network's web address,
// which the window shows as it is.
struct CostantiMemorizzate {
    const char* titolo;
    const char* confBase;
    const char* confSeconda;
    const char* confTerza;
    const char* server;
    const char* sitoWeb;
    int scarto;
};

// Generated at configure time into a small library of its own; each
// executable links exactly one: the program's, or a test build's.
const CostantiMemorizzate& costantiMemorizzate();
