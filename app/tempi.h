#pragma once

// The window's timings, in milliseconds.
namespace Tempi {

// Timer6, the supervisor: one tick a minute.
inline constexpr int minuto = 60 * 1000;
// The supervisor checks the station and downloads the archive again on every
// fifth tick.
inline constexpr int minutiPerControllo = 5;
// TimerRilev, the download cycle: a tick a second until the archive has been
// fetched twice, then a tick every tenth of a second.
inline constexpr int tickCiclo = 1000;
inline constexpr int tickCicloRapido = 100;
// The cycle tick from which it runs fast.
inline constexpr int tickPrimoRapido = 3;
// TimerR: how long each talking station of a linked conference is shown.
inline constexpr int rotazione = 3000;
// TimerEchoChiuso: the wait before a closed EchoLink is reported.
inline constexpr int attesaChiusura = 2000;
// TimerEsci after a stop message: time to read it before the program ends.
inline constexpr int ritardoArresto = 15000;
// TimerEsci after the end icon.
inline constexpr int ritardoFine = 500;

} // namespace Tempi
