#!/usr/bin/env python3
"""Writes made-up files laid out as the network's web server publishes them.

    make-sample-data.py [--seed N] [--records N] OUTDIR

creates OUTDIR/perprogesterni/archiviouc.dat (the stations connected to the
conferences) and OUTDIR/perprogesterni/dbcvn.dat (the node database). Both
are fixed-width Windows-1252 records with no separators; every field is
left-aligned, blank-padded and cut to its width.

Every call sign is made up: either "QQ" (no country uses it) or an Italian
prefix with a four-letter suffix, which no licence carries. The same seed
always gives the same bytes.
"""

import argparse
import os
import random
import sys

# Nominativo, Operatore, Frequenza, Tono, Shift, QTH, Conferenza: the same
# table as the program's core/tracciati.h.
ARCHIVE_WIDTHS = (8, 35, 9, 5, 5, 30, 10)
# The node database has the same fields without the conference.
NODEDB_WIDTHS = ARCHIVE_WIDTHS[:6]

DEFAULT_SEED = 2023
DEFAULT_RECORDS = 50
NODEDB_MIN_RECORDS = 300

VESTORA = "*VESTORA*"
PORTEL = "*PORTEL*"
MONTARGO = "*MONTARGO*"
CONFERENCES = ((VESTORA, 5), (PORTEL, 3), (MONTARGO, 2))

PC_USER = "PC User"

# Call area digit and the prefixes a private station would use there.
REGIONS = {
    "lazio": ("0", ("I", "IK", "IZ", "IW", "IU")),
    "umbria": ("0", ("I", "IK", "IZ", "IW")),
    "sardegna": ("0", ("IS", "IM")),
    "piemonte": ("1", ("I", "IK", "IZ", "IW", "IU")),
    "liguria": ("1", ("I", "IK", "IZ", "IW")),
    "aosta": ("1", ("IX",)),
    "lombardia": ("2", ("I", "IK", "IZ", "IW", "IU")),
    "veneto": ("3", ("I", "IK", "IZ", "IW")),
    "trentino": ("3", ("IN",)),
    "friuli": ("3", ("IV",)),
    "emilia": ("4", ("I", "IK", "IZ", "IW", "IU")),
    "toscana": ("5", ("I", "IK", "IZ", "IW", "IU")),
    "marche": ("6", ("I", "IK", "IZ", "IW")),
    "abruzzo": ("6", ("I", "IK", "IZ")),
    "puglia": ("7", ("I", "IK", "IZ", "IW")),
    "basilicata": ("7", ("I", "IK", "IZ")),
    "campania": ("8", ("I", "IK", "IZ", "IW", "IU")),
    "calabria": ("8", ("I", "IK", "IZ", "IW")),
    "molise": ("8", ("I", "IZ")),
    "sicilia": ("9", ("IT", "IW")),
}

# (QTH, region). Old province codes (CI, FO, OT, VS, OG, PS) still show up
# in entries nobody has edited for years.
PLACES = (
    ("Roma (RM)", "lazio"), ("Anzio (RM)", "lazio"), ("Velletri (RM)", "lazio"),
    ("Viterbo (VT)", "lazio"), ("Latina (LT)", "lazio"), ("Frosinone (FR)", "lazio"),
    ("Rieti (RI)", "lazio"), ("Perugia (PG)", "umbria"), ("Foligno (PG)", "umbria"),
    ("Città di Castello (PG)", "umbria"), ("Terni (TR)", "umbria"), ("Gubbio (PG)", "umbria"),
    ("Cagliari (CA)", "sardegna"), ("Sassari (SS)", "sardegna"), ("Nuoro (NU)", "sardegna"),
    ("Oristano (OR)", "sardegna"), ("Carbonia (CI)", "sardegna"), ("Iglesias (CI)", "sardegna"),
    ("Olbia (OT)", "sardegna"), ("Tortolì (OG)", "sardegna"), ("Villacidro (SU)", "sardegna"),
    ("Torino (TO)", "piemonte"), ("Cuneo (CN)", "piemonte"), ("Asti (AT)", "piemonte"),
    ("Alessandria (AL)", "piemonte"), ("Novara (NO)", "piemonte"), ("Biella (BI)", "piemonte"),
    ("Verbania (VB)", "piemonte"), ("Genova (GE)", "liguria"), ("La Spezia (SP)", "liguria"),
    ("Savona (SV)", "liguria"), ("Sanremo (IM)", "liguria"), ("Aosta (AO)", "aosta"),
    ("Milano (MI)", "lombardia"), ("Bergamo (BG)", "lombardia"), ("Brescia (BS)", "lombardia"),
    ("Cantù (CO)", "lombardia"), ("Varese (VA)", "lombardia"), ("Pavia (PV)", "lombardia"),
    ("Cremona (CR)", "lombardia"), ("Mantova (MN)", "lombardia"), ("Monza (MB)", "lombardia"),
    ("Sondrio (SO)", "lombardia"), ("Venezia (VE)", "veneto"), ("Padova (PD)", "veneto"),
    ("Verona (VR)", "veneto"), ("Vicenza (VI)", "veneto"), ("Treviso (TV)", "veneto"),
    ("Belluno (BL)", "veneto"), ("Rovigo (RO)", "veneto"), ("Trento (TN)", "trentino"),
    ("Merano (BZ)", "trentino"), ("Udine (UD)", "friuli"), ("Trieste (TS)", "friuli"),
    ("Pordenone (PN)", "friuli"), ("Bologna (BO)", "emilia"), ("Modena (MO)", "emilia"),
    ("Parma (PR)", "emilia"), ("Reggio Emilia (RE)", "emilia"), ("Ferrara (FE)", "emilia"),
    ("Ravenna (RA)", "emilia"), ("Forlì (FO)", "emilia"), ("Cesena (FC)", "emilia"),
    ("Rimini (RN)", "emilia"), ("Piacenza (PC)", "emilia"), ("Firenze (FI)", "toscana"),
    ("Pisa (PI)", "toscana"), ("Livorno (LI)", "toscana"), ("Lucca (LU)", "toscana"),
    ("Siena (SI)", "toscana"), ("Arezzo (AR)", "toscana"), ("Grosseto (GR)", "toscana"),
    ("Prato (PO)", "toscana"), ("Massa (MS)", "toscana"), ("Ancona (AN)", "marche"),
    ("Pesaro (PS)", "marche"), ("Macerata (MC)", "marche"), ("Ascoli Piceno (AP)", "marche"),
    ("Fermo (FM)", "marche"), ("L'Aquila (AQ)", "abruzzo"), ("Pescara (PE)", "abruzzo"),
    ("Chieti (CH)", "abruzzo"), ("Teramo (TE)", "abruzzo"), ("Campobasso (CB)", "molise"),
    ("Isernia (IS)", "molise"), ("Bari (BA)", "puglia"), ("Lecce (LE)", "puglia"),
    ("Taranto (TA)", "puglia"), ("Brindisi (BR)", "puglia"), ("Foggia (FG)", "puglia"),
    ("Andria (BT)", "puglia"), ("Potenza (PZ)", "basilicata"), ("Matera (MT)", "basilicata"),
    ("Napoli (NA)", "campania"), ("Portici (NA)", "campania"), ("Salerno (SA)", "campania"),
    ("Caserta (CE)", "campania"), ("Avellino (AV)", "campania"),
    ("Sant'Agata de' Goti (BN)", "campania"), ("Reggio Calabria (RC)", "calabria"),
    ("Cosenza (CS)", "calabria"), ("Catanzaro (CZ)", "calabria"), ("Crotone (KR)", "calabria"),
    ("Vibo Valentia (VV)", "calabria"), ("Palermo (PA)", "sicilia"), ("Cefalù (PA)", "sicilia"),
    ("Catania (CT)", "sicilia"), ("Acireale (CT)", "sicilia"), ("Messina (ME)", "sicilia"),
    ("Siracusa (SR)", "sicilia"), ("Ragusa (RG)", "sicilia"), ("Trapani (TP)", "sicilia"),
    ("Agrigento (AG)", "sicilia"), ("Caltanissetta (CL)", "sicilia"), ("Enna (EN)", "sicilia"),
)

# (site, QTH, region) for links and repeaters on high ground.
SITES = (
    ("Monte Cavo", "Rocca di Papa (RM)", "lazio"),
    ("Monte Terminillo", "Monte Terminillo (RI)", "lazio"),
    ("Monte Subasio", "Assisi (PG)", "umbria"),
    ("Monte Limbara", "Tempio Pausania (OT)", "sardegna"),
    ("Monte Linas", "Villacidro (VS)", "sardegna"),
    ("Monte Ortobene", "Nuoro (NU)", "sardegna"),
    ("Monte Beigua", "Sassello (SV)", "liguria"),
    ("Colle della Maddalena", "Torino (TO)", "piemonte"),
    ("Monte Penice", "Bobbio (PC)", "emilia"),
    ("Monte Cimone", "Sestola (MO)", "emilia"),
    ("Monte Grappa", "Bassano del Grappa (VI)", "veneto"),
    ("Monte Serra", "Monte Serra (PI)", "toscana"),
    ("Monte Amiata", "Abbadia San Salvatore (SI)", "toscana"),
    ("Monte Conero", "Sirolo (AN)", "marche"),
    ("Gran Sasso", "Assergi (AQ)", "abruzzo"),
    ("Monte Sant'Angelo", "Monte Sant'Angelo (FG)", "puglia"),
    ("Monte Vulture", "Rionero in Vulture (PZ)", "basilicata"),
    ("Monte Faito", "Vico Equense (NA)", "campania"),
    ("Monte Scuro", "Celico (CS)", "calabria"),
    ("Monte Pellegrino", "Palermo (PA)", "sicilia"),
    ("Monte Soro", "Cesarò (ME)", "sicilia"),
    ("Monte Erice", "Erice (TP)", "sicilia"),
    ("Etna sud", "Zafferana Etnea (CT)", "sicilia"),
)

FIRST_NAMES = (
    "Marco", "Luca", "Giuseppe", "Giovanni", "Antonio", "Francesco", "Andrea", "Paolo",
    "Stefano", "Roberto", "Alessandro", "Massimo", "Fabio", "Claudio", "Giorgio", "Salvatore",
    "Vincenzo", "Carlo", "Franco", "Maurizio", "Sergio", "Enzo", "Gianni", "Pietro", "Riccardo",
    "Davide", "Simone", "Daniele", "Emanuele", "Matteo", "Niccolò", "Nicolò", "Anna", "Maria",
    "Laura", "Giulia", "Francesca", "Elena", "Paola", "Silvia", "Rosaria", "Efisio", "Gavino",
    "Domenico", "Rocco", "Cosimo", "Ilario", "Gian Maria", "Pier Luigi",
)
SURNAMES = (
    "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci", "Marino",
    "Greco", "Bruno", "Gallo", "Conti", "De Luca", "Mancini", "Costa", "Giordano", "Rizzo",
    "Lombardi", "Moretti", "Barbieri", "Fontana", "Santoro", "Mariani", "Rinaldi", "Caruso",
    "Galli", "Martini", "Leone", "Longo", "Gentile", "Vitale", "Serra", "Coppola", "De Santis",
    "D'Angelo", "Marchetti", "Parisi", "Villa", "Fabbri", "Sala", "Porcu", "Pittau", "Casadei",
    "Zanon", "Brambilla", "Cantù", "Lucà", "Mazzà", "Pellè", "Forlì", "Dell'Orto",
    "Della Valle", "Lo Presti", "Scarpellini Baldacchini",
)

CTCSS = (
    "67.0", "71.9", "77.0", "79.7", "82.5", "85.4", "88.5", "94.8", "103.5", "110.9",
    "118.8", "123.0", "136.5", "151.4", "162.2",
)

# Frequency texts the server cuts to nine characters.
DIGITAL_MODES = ("Digital C4FM", "Digital DMR", "Digital D-STAR", "Digital")
UNKNOWN_FREQUENCY = "(frequenza non indicata)"

KIND_WEIGHTS = (("user", 55), ("link", 20), ("repeater", 17), ("digital", 6), ("odd", 2))


class Station:
    def __init__(self, call, operator, frequency, tone, shift, qth, conference=""):
        self.call = call
        self.operator = operator
        self.frequency = frequency
        self.tone = tone
        self.shift = shift
        self.qth = qth
        self.conference = conference

    def fields(self):
        return (self.call, self.operator, self.frequency, self.tone, self.shift, self.qth)


def record(values, widths):
    """One record: each field cut to its width and blank-padded."""
    text = "".join(value[:width].ljust(width) for value, width in zip(values, widths))
    data = text.encode("cp1252")  # strict: a character outside the code page is a bug here
    if len(data) != sum(widths):
        raise AssertionError(f"record of {len(data)} bytes: {text!r}")
    return data


def archive_record(station):
    return record(station.fields() + (station.conference,), ARCHIVE_WIDTHS)


def nodedb_record(station):
    return record(station.fields(), NODEDB_WIDTHS)


def fixed_stations():
    """Stations present whatever the seed; the demo and the manual checks rely on them.

    In order of importance: with fewer archive records than these, the archive
    keeps the first ones. All of them are always in the node database.
    """
    s = Station
    return [
        # Talkers of tools/scenarios/demo-portel.scn, connected to *PORTEL*.
        s("QQ1ABC", "Mario Bellini", PC_USER, "", "", "Torino (TO)", PORTEL),
        s("QQ5XYZ-L", "Gruppo Radio Monte Serra", "145.2875", "94.8", "", "Monte Serra (PI)",
          PORTEL),
        s("QQ9XYZ-R", "Postazione fissa Monte Soro", "145.7375", "123.0", "-0.6",
          "Cesarò (ME)", PORTEL),
        s("QQ0DEM", "Niccolò Fabbri", PC_USER, "", "", "Città di Castello (PG)", PORTEL),
        s("I0TEST", "Franco Orsini", PC_USER, "", "", "Roma (RM)", PORTEL),
        s("QQ2DEF", "Lucia Mazzà", PC_USER, "", "", "Cantù (CO)", PORTEL),
        # Heard on *PORTEL* through the linked base conference.
        s("I9PROV", "Giovanni Lo Presti", PC_USER, "", "", "Cefalù (PA)", VESTORA),
        # The three dual-band repeaters and the link the program knows by name.
        s("QQ1AB-R", "Radio Club Savona", "145.6250", "71.9", "-0.6", "Sassello (SV)", VESTORA),
        s("QQ4ABC-R", "Postazione fissa Monte Cimone", "430.1500", "1750", "+1.6",
          "Sestola (MO)", VESTORA),
        s("QQ2AC-R", "Gruppo Radio Valtellina", "145.7000", "-", "-0.6", "Sondrio (SO)",
          MONTARGO),
        s("QQ2ABD-L", "Carlo Sala", "433.5000", "-", "bidir", "Lecco (LC)", VESTORA),
        # Edges. A typographic apostrophe exists in Windows-1252 but not in Latin-1.
        s("I8PROV", "Gianni D\u2019Angelo", PC_USER, "", "", "Sant'Agata de' Goti (BN)", VESTORA),
        s("QQ3-RAB", "Paolo Zanon", PC_USER, "", "", "Padova (PD)", VESTORA),
        s("QQ7EO", "", PC_USER, "", "", "Bari (BA)", VESTORA),
        s("QQ6NQ-L", "Stefano Marchetti", "145.3375", "-", "", "", MONTARGO),
        s("QQ0NB", "Luca Conti", PC_USER, "", "", "Frascati", VESTORA),
        s("IS0CARB", "Efisio Porcu", PC_USER, "", "", "Carbonia (CI)", MONTARGO),
        s("I4FORL-L", "Nicolò Forlì", "144.9750", "-", "", "Forlì (FO)", PORTEL),
        s("I0CAVO-R", "Postazione fissa Monte Cavo - Associazione Radio Castelli", "145.6750",
          "1750", "-0.6", "Rocca di Papa (RM)", VESTORA),
        s("IK4PERS", "Pier Luigi Scarpellini Baldacchini di Persiceto", PC_USER, "-", "",
          "San Giovanni in Persiceto (BO)", MONTARGO),
        s("QQ8TST", "Rocco Lucà", "Digital DMR", "-", "", "Reggio Calabria (RC)", PORTEL),
        s("QQ8BL", "Vincenzo Esposito", PC_USER, "", "", "Napoli (NA)", ""),
        s("QQ6OT", "Anna Pellè", PC_USER, "", "", "Pescara (PE)", "*ALTRANET*"),
    ]


def nodedb_only_stations():
    """Node database entries that never show up connected."""
    s = Station
    return [
        s("QQ3DG-L", "Gruppo APRS Colli Euganei", "Digipeater", "-", "", "Teolo (PD)"),
        s("QQ1UNK-R", "Postazione fissa Monte Musinè", UNKNOWN_FREQUENCY, "", "",
          "Caselette (TO)"),
        # 31 characters: the server keeps "(LU" and loses the closing bracket.
        s("I5GARF-R", "Gruppo Radio Garfagnana", "145.6125", "88.5", "-0.6",
          "Castelnuovo di Garfagnana (LU)"),
        s("QQ5DASH", "Giulia Mazzà", "-", "-", "", "Siena (SI)"),
    ]


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.used = set()

    def weighted(self, pairs):
        values = [value for value, _ in pairs]
        weights = [weight for _, weight in pairs]
        return self.rng.choices(values, weights)[0]

    def letters(self, n):
        return "".join(self.rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(n))

    def call(self, region, suffix):
        """A free made-up call sign for a station in region; suffix is "", "-L" or "-R"."""
        digit, prefixes = REGIONS[region]
        while True:
            if self.rng.random() < 0.45:
                # Italian-looking, but no licence has a four-letter suffix. Nodes keep
                # the one-letter prefix so that the "-L"/"-R" still fits in 8 characters.
                prefix = self.rng.choice(prefixes) if not suffix else "I"
                call = f"{prefix}{digit}{self.letters(4)}{suffix}"
            else:
                call = f"QQ{digit}{self.letters(self.rng.choice((1, 2, 2, 3, 3, 3)))}{suffix}"
            if len(call) <= 8 and call not in self.used:
                self.used.add(call)
                return call

    def name(self):
        return f"{self.rng.choice(FIRST_NAMES)} {self.rng.choice(SURNAMES)}"

    def place(self):
        return self.rng.choice(PLACES)

    def channel(self, low, high, step=0.0125):
        steps = round((high - low) / step)
        return f"{low + step * self.rng.randint(0, steps):.4f}"

    def node_operator(self, site, qth):
        town = qth.split(" (")[0]
        return self.weighted((
            (self.name(), 4),
            (f"Radio Club {town}", 2),
            (f"Gruppo Radio {site}", 2),
            (f"Postazione fissa {site}", 2),
            (f"{self.name()} - {site}", 1),
        ))

    def node_place(self):
        if self.rng.random() < 0.5:
            site, qth, region = self.rng.choice(SITES)
        else:
            qth, region = self.place()
            site = qth.split(" (")[0]
        return site, qth, region

    def user(self):
        qth, region = self.place()
        tone = "-" if self.rng.random() < 0.1 else ""
        return Station(self.call(region, ""), self.name(), PC_USER, tone, "", qth)

    def link(self):
        site, qth, region = self.node_place()
        if self.rng.random() < 0.7:
            frequency = self.channel(144.9, 145.5875)
        else:
            frequency = self.channel(433.0, 434.5)
        tone = self.rng.choice(CTCSS + ("-", "-"))
        shift = self.rng.choice(("", "", "bidir", "bidir"))
        return Station(self.call(region, "-L"), self.node_operator(site, qth), frequency, tone,
                       shift, qth)

    def repeater(self):
        site, qth, region = self.node_place()
        frequency, shift = self.weighted((
            ((self.channel(145.6, 145.7875), "-0.6"), 10),
            ((self.channel(430.0125, 430.3875), "+1.6"), 3),
            ((self.channel(430.0125, 430.3875), "+5"), 1),
            ((self.channel(433.0, 433.4), "-1.6"), 2),
            ((self.channel(438.65, 439.425), "-7.6"), 2),
            ((self.channel(29.62, 29.68, 0.01)[:-2], "-0.1"), 1),
        ))
        tone = self.rng.choice(CTCSS + ("1750", "1750", "-"))
        return Station(self.call(region, "-R"), self.node_operator(site, qth), frequency, tone,
                       shift, qth)

    def digital(self):
        site, qth, region = self.node_place()
        return Station(self.call(region, self.rng.choice(("-L", "-R"))),
                       self.node_operator(site, qth), self.rng.choice(DIGITAL_MODES), "-", "",
                       qth)

    def odd(self):
        station = self.link()
        station.frequency = self.rng.choice((UNKNOWN_FREQUENCY, "-"))
        station.tone = station.shift = ""
        return station

    def station(self):
        return getattr(self, self.weighted(KIND_WEIGHTS))()


def generate(seed, records):
    """Returns (archive bytes, node database bytes)."""
    gen = Generator(seed)
    fixed = fixed_stations()
    extra = nodedb_only_stations()
    gen.used.update(st.call for st in fixed + extra)

    connected = fixed[:records]
    while len(connected) < records:
        station = gen.station()
        station.conference = gen.weighted(CONFERENCES)
        connected.append(station)
    gen.rng.shuffle(connected)

    nodes = list(connected) + fixed[records:] + extra
    while len(nodes) < max(NODEDB_MIN_RECORDS, records + 150):
        nodes.append(gen.station())
    nodes.sort(key=lambda st: st.call)

    archive = b"".join(archive_record(st) for st in connected)
    nodedb = b"".join(nodedb_record(st) for st in nodes)
    return archive, nodedb


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED,
                        help=f"random seed (default {DEFAULT_SEED})")
    parser.add_argument("--records", type=int, default=DEFAULT_RECORDS,
                        help=f"stations in the archive (default {DEFAULT_RECORDS})")
    parser.add_argument("outdir", help="folder served as the server root")
    args = parser.parse_args(argv)
    if args.records < 0:
        parser.error("--records must not be negative")

    archive, nodedb = generate(args.seed, args.records)
    folder = os.path.join(args.outdir, "perprogesterni")
    os.makedirs(folder, exist_ok=True)
    for name, data in (("archiviouc.dat", archive), ("dbcvn.dat", nodedb)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print(f"{folder}: {len(archive) // 102} stations connected, "
          f"{len(nodedb) // 92} in the node database")
    return 0


if __name__ == "__main__":
    sys.exit(main())
