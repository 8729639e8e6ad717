#!/usr/bin/python3
"""Reads the running program's window through AT-SPI, as a screen reader does.

Runs inside a D-Bus session with the accessibility bus up and an X display
(esegui.sh makes them). It starts, and only ever ends, its own processes: a
web server on loopback serving a copy of the sample files, echolink-sim as a
PC user on *PORTEL*, and the program. Then, through AT-SPI only:

  - the window, the status line and the hint text are read;
  - the fetch icon is pressed through its action, and the cycle starts;
  - the counters, announced as they change, and the status line are read;
  - the table, named by its heading, and every picture have a name, and at
    least seven controls besides the table take the focus, in the order the
    eye reads them;
  - EchoLink closes, and the stop message is read.

--installato runs the program where it is (an installed one) with a private
HOME, and checks that the archive lands in the user's data folder; without it
the program is copied with pvmap.dat into a folder of its own. --foto saves a
picture of the window. --foto-cartina and --foto-parlante first bring the
window to the states the README shows, through AT-SPI and the simulator, and
save a picture of each: a station selected in the table with its region map,
and the station talking now beside the selected one.
"""

import argparse
import functools
import http.server
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from gi.repository import Atspi, GLib

TITOLO = "Monitor Utenti C.V.N. v1.0.2023"
SUGGERIMENTO = "\nL'archivio aggiornato viene scaricato in automatico ogni minuto."
STOP_CHIUSO = (
    "Il software principale EchoLink \u00e9 stato chiuso, \u00e9 andato in errore oppure "
    "\u00e9 rimasto in memoria in forma non corretta.\n\n"
    "Questo programmino verr\u00e0 terminato tra qualche secondo..."
)
TOOLTIP_SCARICA = " Scarica adesso l'archivio aggiornato "


def fallisci(messaggio):
    raise AssertionError(messaggio)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Richieste(http.server.SimpleHTTPRequestHandler):
    contate = {}
    blocco = threading.Lock()

    def do_GET(self):
        with Richieste.blocco:
            nome = self.path.rsplit("/", 1)[-1]
            Richieste.contate[nome] = Richieste.contate.get(nome, 0) + 1
        super().do_GET()

    def log_message(self, *args):
        pass


def campione(www):
    """Call signs and counter captions of the sample archive, read here on their own."""
    with open(os.path.join(www, "perprogesterni", "archiviouc.dat"), "rb") as f:
        dati = f.read()
    record = [dati[p : p + 102] for p in range(0, len(dati), 102)]
    nominativi = [r[:8].decode("cp1252").strip() for r in record]
    link = sum(1 for n in nominativi if n.endswith("-L") or n.endswith("-R"))
    conferenze = sum(
        1 for c in (b"*VESTORA*", b"*PORTEL*", b"*MONTARGO*") if any(c in r[92:102] for r in record)
    )
    return nominativi, {
        "conferenze": f"{conferenze} Conferenze",
        "link": f"{link} Link Radio",
        "user": f"{len(nominativi) - link} User",
    }, dati


class Lettore:
    """The window as AT-SPI shows it, read afresh at every look."""

    def __init__(self, nome_applicazione):
        self.nome_applicazione = nome_applicazione
        self.finestra = None
        self.nomi_cambiati = []
        pyatspi.Registry.registerEventListener(
            self._nome_cambiato, "object:property-change:accessible-name"
        )

    def _nome_cambiato(self, evento):
        try:
            self.nomi_cambiati.append((evento.source.getRoleName(), evento.source.name))
        except GLib.Error:
            pass

    @staticmethod
    def gira(secondi=0.05):
        contesto = GLib.MainContext.default()
        fine = time.monotonic() + secondi
        while True:
            while contesto.pending():
                contesto.iteration(False)
            if time.monotonic() >= fine:
                return
            time.sleep(0.01)

    def attendi(self, condizione, secondi, cosa):
        fine = time.monotonic() + secondi
        ultimo = None
        while time.monotonic() < fine:
            self.gira()
            try:
                ultimo = condizione()
            except (GLib.Error, LookupError, AttributeError) as errore:
                ultimo = errore
                continue
            if ultimo:
                return ultimo
        fallisci(f"{cosa}: not within {secondi} s (last: {ultimo!r})\n{self.descrivi()}")

    def trova_finestra(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != self.nome_applicazione:
                continue
            app.set_cache_mask(Atspi.Cache.NONE)
            for figlio in app:
                if figlio is not None and figlio.getRoleName() == "frame":
                    self.finestra = figlio
                    return figlio
        return None

    def controlli(self):
        """(role, name, description, showing, accessible) of every control, depth first."""
        esito = []

        def visita(nodo):
            for figlio in nodo:
                if figlio is None:
                    continue
                figlio.clear_cache()
                stati = figlio.getState()
                esito.append(
                    (
                        figlio.getRoleName(),
                        figlio.name,
                        figlio.description,
                        stati.contains(pyatspi.STATE_SHOWING),
                        figlio,
                    )
                )
                visita(figlio)

        self.finestra.clear_cache()
        visita(self.finestra)
        return esito

    def figli_finestra(self):
        """(role, name, focusable, showing) of the window's children, in reading order."""
        self.finestra.clear_cache()
        esito = []
        for figlio in self.finestra:
            if figlio is None:
                continue
            figlio.clear_cache()
            stati = figlio.getState()
            esito.append(
                (
                    figlio.getRoleName(),
                    figlio.name,
                    stati.contains(pyatspi.STATE_FOCUSABLE),
                    stati.contains(pyatspi.STATE_SHOWING),
                )
            )
        return esito

    def etichette(self):
        return [c for c in self.controlli() if c[0] == "label"]

    def pulsanti(self):
        return [c for c in self.controlli() if c[0] == "push button"]

    def contatori(self):
        parole = (" Conferenze", " Link Radio", " User", " Nodi Digitali", " Nodo Digitale")
        return {c[1] for c in self.pulsanti() if c[1].endswith(parole)}

    def descrivi(self):
        if self.finestra is None:
            try:
                nomi = [app.name for app in pyatspi.Registry.getDesktop(0) if app is not None]
            except GLib.Error as errore:
                nomi = errore
            return f"(no window; applications on the bus: {nomi})"
        try:
            return "\n".join(
                f"  {r} {n!r} {d!r}{'' if s else ' (hidden)'}" for r, n, d, s, _ in self.controlli()
            )
        except GLib.Error as errore:
            return f"(window unreadable: {errore})"


def main():
    argomenti = argparse.ArgumentParser()
    argomenti.add_argument("--programma", required=True)
    argomenti.add_argument("--simulatore", required=True)
    argomenti.add_argument("--www", required=True)
    # 0: a free port, which the test build of the program is told.
    argomenti.add_argument("--porta", type=int, default=0)
    argomenti.add_argument("--pvmap")
    argomenti.add_argument("--installato", action="store_true")
    argomenti.add_argument("--foto")
    argomenti.add_argument("--foto-cartina")
    argomenti.add_argument("--foto-parlante")
    argomenti.add_argument("--screenshot")
    a = argomenti.parse_args()

    nominativi, attesi, archivio = campione(a.www)
    figli = []
    tmp = tempfile.mkdtemp(prefix="cvn-atspi-")
    os.chmod(tmp, 0o700)
    server = None
    try:
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        www = os.path.join(tmp, "www")
        shutil.copytree(a.www, www)
        server = Server(("127.0.0.1", a.porta), functools.partial(Richieste, directory=www))
        threading.Thread(target=server.serve_forever, daemon=True).start()

        ambiente = dict(os.environ, XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8")
        ambiente["CVN_E2E_PORTA"] = str(server.server_address[1])
        simulatore = subprocess.Popen(
            [a.simulatore],
            stdin=subprocess.PIPE,
            stderr=open(os.path.join(tmp, "sim.log"), "wb"),
            env=ambiente,
        )
        figli.append(simulatore)

        def comando(riga):
            simulatore.stdin.write(riga.encode() + b"\n")
            simulatore.stdin.flush()

        comando("local QQ0DEM")
        comando('connect *PORTEL* "Conferenza Portel" 203.0.113.10')
        presa = os.path.join(runtime, "cvn-monitor", "echolink.sock")
        for _ in range(100):
            if os.path.exists(presa):
                break
            time.sleep(0.1)
        else:
            fallisci("echolink-sim opened no socket")

        if a.installato:
            programma = a.programma
            home = os.path.join(tmp, "home")
            os.mkdir(home, 0o700)
            ambiente["HOME"] = home
            ambiente.pop("XDG_DATA_HOME", None)
            cartella_dati = os.path.join(home, ".local", "share", "cvn-monitor")
        else:
            cartella_dati = os.path.join(tmp, "programma")
            os.mkdir(cartella_dati, 0o700)
            programma = shutil.copy(a.programma, cartella_dati)
            shutil.copy(a.pvmap, cartella_dati)
        ambiente.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        errori = os.path.join(tmp, "programma.log")
        monitor = subprocess.Popen([programma], stderr=open(errori, "wb"), env=ambiente)
        figli.append(monitor)

        lettore = Lettore(os.path.basename(programma))
        try:
            lettore.attendi(lettore.trova_finestra, 30, "the program's window on the accessibility bus")
            lettore.attendi(lambda: lettore.finestra.name == TITOLO, 10, "the window's title")
            # Start-up: the status line and the hint, line break as shown.
            lettore.attendi(
                lambda: {"Utenti connessi sul C.V.N.", SUGGERIMENTO}
                <= {c[1] for c in lettore.etichette()},
                10,
                "the status line and the hint",
            )
            if lettore.contatori():
                fallisci(f"counters before any download: {lettore.contatori()}")

            # The fetch icon, pressed through its action as a screen reader user would.
            scarica = [c for c in lettore.pulsanti() if c[2] == TOOLTIP_SCARICA]
            if len(scarica) != 1 or not scarica[0][3]:
                fallisci(f"one shown fetch button expected\n{lettore.descrivi()}")
            if scarica[0][1] != TOOLTIP_SCARICA.strip():
                fallisci(f"fetch button named {scarica[0][1]!r}")
            azione = scarica[0][4].queryAction()
            nomi_azioni = [azione.getName(i) for i in range(azione.nActions)]
            if nomi_azioni != ["Press"]:
                fallisci(f"fetch button actions: {nomi_azioni}")
            prima = Richieste.contate.get("archiviouc.dat", 0)
            lettore.nomi_cambiati.clear()
            azione.doAction(0)

            # The cycle starts: the icon goes away and the archive is fetched.
            lettore.attendi(
                lambda: not [c for c in lettore.pulsanti() if c[2] == TOOLTIP_SCARICA and c[3]],
                5,
                "the fetch icon hidden by the cycle",
            )
            lettore.attendi(
                lambda: Richieste.contate.get("archiviouc.dat", 0) > prima,
                5,
                "a download of archiviouc.dat",
            )
            # The counters, buttons now, as the sample archive makes them.
            contatori = lettore.attendi(
                lambda: lettore.contatori() >= set(attesi.values()) and lettore.contatori(),
                20,
                f"the counters {sorted(attesi.values())}",
            )
            annunciati = {n for r, n in lettore.nomi_cambiati}
            if not set(attesi.values()) <= annunciati:
                fallisci(f"counter changes announced: {sorted(annunciati)}")
            stato = lettore.attendi(
                lambda: [
                    c[1]
                    for c in lettore.etichette()
                    if re.fullmatch(
                        r"Utenti connessi sul C\.V\.N\. \(archivio \d\d/\d\d/\d{4} \d\d:\d\d\)", c[1]
                    )
                ],
                10,
                "the status line with the archive's date",
            )
            # The table's rows read as the call signs of the archive.
            lettore.attendi(
                lambda: set(nominativi) <= {c[1] for c in lettore.controlli()},
                10,
                "every call sign of the sample archive in the table",
            )
            print(f"counters: {sorted(contatori)}; status line: {stato[0]}")

            # What a screen reader user meets walking the window: the table
            # named by its heading, every picture named, the commands focusable.
            controlli = lettore.figli_finestra()
            tabelle = [f for f in controlli if f[0] in ("table", "tree table", "tree")]
            if len(tabelle) != 1 or tabelle[0][1] != stato[0] or not tabelle[0][2]:
                fallisci(f"one focusable table named {stato[0]!r} expected: {tabelle}")
            if controlli[0][1] != stato[0] or controlli[1] != tabelle[0]:
                fallisci(f"the heading and the table are not read first: {controlli[:2]}")
            senza_nome = [f for f in controlli if f[0] in ("image", "push button") and not f[1]]
            if senza_nome:
                fallisci(f"pictures or buttons without a name: {senza_nome}")
            focalizzabili = [f for f in controlli if f[2] and f not in tabelle]
            if len(focalizzabili) < 7:
                fallisci(f"{len(focalizzabili)} focusable controls besides the table: {controlli}")
            immagini = [f for f in controlli if f[0] == "image"]
            print(
                f"focusable besides the table: {len(focalizzabili)} "
                f"({', '.join(f[1] for f in focalizzabili)}); "
                f"pictures named: {len(immagini)} ({', '.join(f[1] for f in immagini)}); "
                f"table: {tabelle[0][0]} {tabelle[0][1]!r}"
            )

            if a.installato:
                with open(os.path.join(cartella_dati, "archiviouc.dat"), "rb") as f:
                    if f.read() != archivio:
                        fallisci("the archive in the user's data folder differs from the served one")
                modo = stat.S_IMODE(os.stat(cartella_dati).st_mode)
                if modo != 0o700:
                    fallisci(f"the user's data folder has mode {modo:o}")
                print(f"files in {cartella_dati}: {sorted(os.listdir(cartella_dati))}")

            def fotografa(destinazione):
                estensione = lettore.finestra.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                lettore.gira(0.5)
                subprocess.run(
                    [
                        a.screenshot,
                        destinazione,
                        "--rect",
                        f"{estensione.x},{estensione.y},{estensione.width},{estensione.height}",
                    ],
                    check=True,
                    env=ambiente,
                )
                print(f"window picture: {destinazione}")

            if a.foto:
                fotografa(a.foto)

            def premi(nome):
                trovati = [c for c in lettore.pulsanti() if c[1] == nome and c[3]]
                if len(trovati) != 1:
                    fallisci(f"one shown button {nome!r} expected\n{lettore.descrivi()}")
                trovati[0][4].queryAction().doAction(0)

            if a.foto_cartina or a.foto_parlante:
                # A station with a region, selected in the table; then its map.
                tabella = [c[4] for c in lettore.controlli() if c[0] in ("tree", "table")][0]
                celle = tabella.queryTable()
                righe = [celle.getAccessibleAt(r, 1).name for r in range(celle.nRows)]
                celle.addRowSelection(righe.index("I2TEWZ-L"))
                premi(
                    "Visualizza la cartina con l'indicazione della regione relativa "
                    "all'Utente selezionato"
                )
                lettore.attendi(
                    lambda: [
                        c
                        for c in lettore.controlli()
                        if c[1] == "Cartina d'Italia con la regione Lombardia" and c[3]
                    ],
                    10,
                    "the map of Lombardy",
                )
                if a.foto_cartina:
                    fotografa(a.foto_cartina)
                premi("Chiudi la finestra con la cartina regionale")

            if a.foto_parlante:
                # A user talking on the conference, as EchoLink reports it.
                comando("rx on")
                comando(
                    'text "*PORTEL*\\rConferenza Portel\\r\\r->QQ1ABC Mario\\rQQ2DEF Lucia'
                    '\\rQQ0DEM Demo\\r*VESTORA* (QQ9XYZ-R Monte)\\r"'
                )
                lettore.attendi(
                    lambda: {"QQ1ABC su Conf. *PORTEL*", "Operatore: Mario Bellini"}
                    <= {c[1].strip() for c in lettore.etichette() if c[3]},
                    10,
                    "the talking station and its operator",
                )
                fotografa(a.foto_parlante)

            # EchoLink closes: the stop message, in full, line breaks as shown.
            comando("closing 3000")
            lettore.attendi(
                lambda: STOP_CHIUSO in {c[1] for c in lettore.etichette() if c[3]},
                10,
                "the stop message of EchoLink's closing",
            )
        except AssertionError:
            with open(errori, errors="replace") as f:
                sys.stderr.write("program's standard error:\n" + f.read())
            raise
        print(
            "read through AT-SPI: title, status line, hint, counters, table, names, focus, "
            "stop message"
        )
        return 0
    finally:
        for p in reversed(figli):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if server is not None:
            server.shutdown()
            server.server_close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as errore:
        print(f"FAIL: {errore}", file=sys.stderr)
        sys.exit(1)
