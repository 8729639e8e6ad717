#pragma once

// What each indexed control of the window is for. The indices are the
// window's identity (object names, the handlers' Index); these names say
// which is which.

// LabelInfo, apart from the counters.
namespace Info {
enum : int {
    RigaRX = 0,             // the green receive line
    TitoloStazione = 1,     // title of the selected station's box
    TitoloElenco = 2,       // above the table: connected users, archive date
    Parlante = 3,           // the station on the air
    Dettaglio = 4,          // the selected station's details
    TitoloInformazioni = 5, // title of the information box
    RigaParlante = 7,       // the talker's detail lines, in turn
    Sito = 11,              // the network's web address
};
} // namespace Info

// LabelInfo: the four counters under the logo.
namespace Contatore {
enum : int { LinkRadio = 6, User = 8, NodiDigitali = 9, Conferenze = 10 };
// In the order the handlers clear them.
inline constexpr int tutti[] = {NodiDigitali, User, LinkRadio, Conferenze};
} // namespace Contatore

// ShapeUC: the boxes behind the controls.
namespace Riquadro {
enum : int {
    Contatori = 0,
    Termina = 1, // behind the end icon
    Attesa = 2,  // behind the waiting picture
    Scarica = 3, // behind the download icon
    Parlante = 4,
    Informazioni = 5,
    RX = 6,
    LogoEchoLink = 7,
};
} // namespace Riquadro

// ImageIcon: the two command icons.
namespace Icona {
enum : int { Termina = 0, Scarica = 1 };
} // namespace Icona

// ImageRegione: the region map and its two icons.
namespace Regione {
enum : int { Cartina = 0, ChiudiCartina = 1, ApriCartina = 2 };
} // namespace Regione

// ImageLogo.
namespace Logo {
enum : int { EchoLink = 0, CVN = 1 };
} // namespace Logo

// Heights of the details box, in twips: beside the information box, and
// reaching down over it while the region map is shown.
inline constexpr int altezzaDettaglio = 1425;
inline constexpr int altezzaDettaglioConCartina = 4185;
