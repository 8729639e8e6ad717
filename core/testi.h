/*
 * Every user-visible text lives here as an inline constant or a small function that composes one.
 * Inline variables give one shared instance across all translation units. Several constants are
 * concatenated at static initialization from the line-break constants and from each other, so a
 * text must be defined below the pieces it uses. Only informazioni and messaggioStop build their
 * result at call time, from a parameter.
 */
#pragma once

#include <QString>

// Every text the window shows, word for word. Line breaks are as the window
// expects them: CR LF in the about and stop messages, single characters elsewhere.
namespace Testi {

// These come first because later constants are built from them during static initialization. An
// inline variable defined earlier in this header is initialized before the ones below it, so
// moving these lower would concatenate strings not yet constructed.
inline const QString CRLF = QStringLiteral("\r\n");
inline const QString LF = QStringLiteral("\n");
inline const QString CR = QStringLiteral("\r");

inline const QString suffissoTitolo = QStringLiteral(" v1.0.2023");
// Ends with a slash, unlike the bare file names that follow.
inline const QString perProgEsterni = QStringLiteral("perprogesterni/");
inline const QString fileArchivio = QStringLiteral("archiviouc.dat");
// ScaricatoreHttp::limitiPredefiniti compares a destination's file name with this constant to pick
// the node database's size cap. Any other name, the archive included, gets the archive's cap, so
// renaming this file changes which limit applies.
inline const QString fileNodi = QStringLiteral("dbcvn.dat");
inline const QString fileProvince = QStringLiteral("pvmap.dat");

inline const QString utentiConnessi = QStringLiteral("Utenti connessi sul C.V.N.");
inline const QString archivioNonDisponibile = QStringLiteral(" (archivio non disponibile)");
// Leaves its parenthesis open, unlike archivioNonDisponibile; whatever follows it must supply the
// closing one.
inline const QString archivioAperto = QStringLiteral(" (archivio ");

inline const QString suggerimentoNormale =
    LF + QStringLiteral("L'archivio aggiornato viene scaricato in automatico ogni minuto.");

// Repeats the sentence of suggerimentoNormale as a separate literal rather than reusing that
// constant, so editing one does not change the other.
inline const QString benvenuto =
    LF + QStringLiteral("L'archivio aggiornato viene scaricato in automatico ogni minuto.") + LF +
    LF +
    QStringLiteral("Fai click sul Nominativo in tabella per visualizzare le relative informazioni "
                   "nel riquadro superiore di questo programma.");

// Uses bare CR breaks, while the about and stop messages use CR LF.
inline const QString archivioIndisponibile =
    CR +
    QStringLiteral(
        "L'archivio Utenti connessi non \u00e8 al momento disponibile sul server VESTORA:") +
    CR + CR +
    QStringLiteral("questo programmino riprover\u00e0 a scaricare l'archivio tra circa un minuto.");

inline QString informazioni(const QString& sitoWeb) {
    // Only sitoWeb varies. It is placed on its own line after a single CR LF, and the fixed text
    // ends with no trailing break.
    return QStringLiteral("Questo programmino \u00e8 fornito in forma gratuita ") +
           QStringLiteral("ed \u00e8 utilizzabile se sei connesso ") +
           QStringLiteral("su una delle Conferenze presenti nel ") +
           QStringLiteral("Circuito VESTORA Network") + CRLF + CRLF +
           QStringLiteral("Per altre info oppure per conoscere i nomi ") +
           QStringLiteral("delle Conferenze presenti sul Circuito VESTORA Network ") +
           QStringLiteral("visita il sito web") + CRLF + sitoWeb;
}

// Begins with two CR LF pairs, which leave a blank line when it is appended to a message. When
// messaggioStop returns it alone, the text starts with those breaks.
inline const QString chiusuraMessaggio =
    CRLF + CRLF + QStringLiteral("Questo programmino verr\u00e0 terminato tra qualche secondo...");

inline QString messaggioStop(int codice) {
    // Codes 1, 2 and 3 each select an explanation followed by the closing notice. Any other code,
    // such as 0 or 4, yields the closing notice only.
    switch (codice) {
    case 1:
        return QStringLiteral("Questo programmino di supporto \u00e8 stato concepito e realizzato "
                              "per l'utilizzo come User EchoLink:") +
               CRLF +
               QStringLiteral("utilizzandolo su un Link Radio (-L o -R) risulterebbe superfluo e "
                              "inutile.") +
               chiusuraMessaggio;
    case 2:
        return QStringLiteral("Il software principale EchoLink \u00e9 stato chiuso, \u00e9 andato "
                              "in errore oppure \u00e9 rimasto in memoria in forma non corretta.") +
               chiusuraMessaggio;
    case 3:
        return QStringLiteral("Per utilizzare questo programmino la Conferenza dove sei connesso "
                              "deve essere connessa sulla Conferenza base *VESTORA*") +
               chiusuraMessaggio;
    default:
        return chiusuraMessaggio;
    }
}

// The eight leading blanks are part of the text.
inline const QString titoloInfoUtente = QStringLiteral("        Info sull'Utente selezionato");
inline const QString titoloInformazioni = QStringLiteral("Informazioni su questo programmino");
inline const QString rxEchoLink = QStringLiteral("RX EchoLink");
inline const QString trafficoEchoLink = QStringLiteral(" Traffico EchoLink ");

// The tooltips carry a blank at each end as part of their wording.
inline const QString tooltipTermina = QStringLiteral(" Termina questo programmino ");
inline const QString tooltipScarica = QStringLiteral(" Scarica adesso l'archivio aggiornato ");
inline const QString tooltipChiudiCartina =
    QStringLiteral(" Chiudi la finestra con la cartina regionale ");
inline const QString tooltipCartina = QStringLiteral(
    " Visualizza la cartina con l'indicazione della regione relativa all'Utente selezionato ");

// Each label starts with a blank, so it can follow another value directly.
inline const QString conferenze = QStringLiteral(" Conferenze");
inline const QString nodoDigitale = QStringLiteral(" Nodo Digitale");
inline const QString nodiDigitali = QStringLiteral(" Nodi Digitali");
inline const QString user = QStringLiteral(" User");
inline const QString linkRadio = QStringLiteral(" Link Radio");

inline const QString hoverLinkRadio =
    QStringLiteral(" Fai click qui per evidenziare nella tabella i Link Radio -L e -R ");
inline const QString hoverUser =
    QStringLiteral(" Fai click qui per evidenziare nella tabella gli User ");
inline const QString hoverNodiDigitali =
    QStringLiteral(" Fai click qui per evidenziare nella tabella i Nodi Digitali");
inline const QString hoverBluLinkRadio =
    QStringLiteral(" Fai click qui per evidenziare in blu i Link Radio -L e -R nella tabella ");
inline const QString hoverBluUser =
    QStringLiteral(" Fai click qui per evidenziare in blu gli User nella tabella ");
inline const QString hoverBluNodiDigitali =
    QStringLiteral(" Fai click qui per evidenziare in blu i Nodi Digitali nella tabella ");

inline const QString attualeLinkTX = QStringLiteral("Attuale Link Radio in TX: ");
inline const QString attualeUserTX = QStringLiteral("Attuale User in TX: ");
inline const QString ultimoLinkTX = QStringLiteral("Ultimo Link Radio in TX: ");
inline const QString ultimoUserTX = QStringLiteral("Ultimo User in TX: ");

// Opens a parenthesis it does not close, while suConfTalker instead has a blank on each side.
inline const QString suConf = QStringLiteral(" (su Conf.");
inline const QString suConfTalker = QStringLiteral(" su Conf. ");
inline const QString gestore = QStringLiteral("Gestore: ");
inline const QString operatore = QStringLiteral("Operatore: ");
inline const QString qth = QStringLiteral("QTH: ");
inline const QString qthAssente = QStringLiteral("(informazioni non presenti in archivio)");
inline const QString postaz = QStringLiteral("Postaz");

// Starts with a blank, as does routineTimer6.
inline const QString erroreInterno = QStringLiteral(" ERRORE INTERNO CODICE");
inline const QString routineTimer6 = QStringLiteral(" nella routine Timer6");

} // namespace Testi
