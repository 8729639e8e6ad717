#pragma once

#include <QList>
#include <QString>

// What one station text received from EchoLink asks the window to show.
struct VisualizzazioneTalker {
    QString testoRX;    // text of the receive indicator
    QString nominativo; // the talker; empty when only the indicator changes
    bool operator==(const VisualizzazioneTalker&) const = default;
};

struct AnalisiTesto {
    // The displays in the order the text produces them. A display repeated
    // right after itself is listed once: showing it again changes nothing.
    QList<VisualizzazioneTalker> visualizzazioni;
    // True when the text names the base conference followed by " (".
    bool baseCollegata = false;
};

// Walks the text line by line (lines end with a single CR); the talker's line
// begins with "->", and the talker search runs at every blank of that line, so
// the last blank decides. A text without any CR is never searched.
AnalisiTesto analizzaTestoStazione(const QString& sText, const QString& confCollegata,
                                   const QString& nomeVestora);
