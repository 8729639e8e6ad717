#!/usr/bin/env python3
"""Writes the named seed files of the fuzz corpus into corpus/<reader>/.

The seeds are the edges of each format; libFuzzer's own finds are added
beside them by `-merge=1` (see README.md). Running this again rewrites the
named seeds and leaves the merged ones alone.
"""

import os

QUI = os.path.dirname(os.path.abspath(__file__))


def campi(*coppie):
    """Blank-padded fixed-width fields, Windows-1252."""
    out = b""
    for testo, larghezza in coppie:
        b = testo if isinstance(testo, bytes) else testo.encode("cp1252")
        out += b[:larghezza].ljust(larghezza, b" ")
    return out


# Field widths of the two records; the program's own table is core/tracciati.h.
LARGHEZZE_ARCHIVIO = (8, 35, 9, 5, 5, 30, 10)
LARGHEZZE_NODI = LARGHEZZE_ARCHIVIO[:6]


def uc(nom, op="", freq="", tono="", shift="", qth="", conf=""):
    """One 102-byte record of the connected-users archive."""
    r = campi(*zip((nom, op, freq, tono, shift, qth, conf), LARGHEZZE_ARCHIVIO))
    assert len(r) == 102
    return r


def db(nom, op="", freq="", tono="", shift="", qth=""):
    """One 92-byte record of the node database."""
    r = campi(*zip((nom, op, freq, tono, shift, qth), LARGHEZZE_NODI))
    assert len(r) == 92
    return r


def archivio():
    a = uc("QQ0AB", "Mario Rossi", "PC User", "", "", "Roma (RM)", "*VESTORA*")
    b = uc("QQ5AB-L", "Link Monte", "430.125", "88.5", "-1.6", "Palermo (PA)", "*PORTEL*")
    c = uc("QQ7XY-R", "Ponte", "145.600", "-", "-0.6", "Bari (BA)", "*MONTARGO*")
    d = uc("IQ0ZZ", "Niccolò Città", "", "", "", "Forlì (FC)", "")
    return {
        "vuoto": b"",
        "un-byte": b"Q",
        "101-byte": a[:101],
        "102-byte": a,
        "103-byte": a + b"Q",
        "due-record": a + b,
        "tre-conferenze": a + b + c,
        "nominativo-doppio": a + b + uc("QQ0AB", "Altro", conf="*PORTEL*"),
        "nominativo-vuoto": uc("", "Senza nominativo", conf="*VESTORA*") + a,
        "nominativo-pieno": uc("QQ1ABC-L", conf="*VESTORA**") + c,
        "accenti": d + uc(b"\xc0\xe8\x80\x9f\xff", "\xe0\xe8\xec\xf2\xf9", conf="*VESTORA*"),
        "frequenza-tagliata": uc("QQ1XY-L", "Link", "(frequenz", "88.5", "bidir", "Lecco (LC)",
                                 "*VESTORA*") + a,
        "tutti-0xff": b"\xff" * 102,
        "tutti-0x80": bytes(range(0x80, 0x100)) + bytes(range(0x80, 0x80 + 50)),
        "cr-lf": (a[:50] + b"\r\n" + a[52:]) + b"\r\n",
        "zeri": b"\0" * 103,
        "solo-spazi": b" " * 204,
    }


def nodedb():
    a = db("QQ0AB", "Mario Rossi", "PC User", "", "", "Roma (RM)")
    return {
        "vuoto": b"",
        "un-byte": b"Q",
        "91-byte": a[:91],
        "92-byte": a,
        "93-byte": a + b"Q",
        "due-record": a + db("QQ9XYZ-L", "Link", "430.125", "88.5", "-1.6", "Roma (RM)"),
        "frequenza-tagliata": db("QQ1XY-L", "Link", "(frequenza", "", "bidir", "Lecco (LC)") + a,
        "digipeater": db("QQ2XY-R", "Digi", "Digipeater", "-", "bidir", "Como (CO)"),
        "digitale": db("QQ3XY-L", "Nodo", "Digital", "", "", "Pisa (PI)"),
        "trattino": db("QQ4XY-L", "Nodo", "-", "-", "", "Pisa (PI)"),
        "bibanda-1": db("QQ1AB-R", "Ponte", "144.750", "88.5", "-0.6", "Roma (RM)"),
        "bibanda-2": db("QQ4ABC-R", "Ponte", "432.6375", "", "+1.6", "Roma (RM)"),
        "bibanda-3": db("QQ2AC-R", "Ponte", "145.2375", "", "", "Roma (RM)"),
        "dcs": db("QQ2ABD-L", "Link", "430.100", "-", "", "Roma (RM)"),
        "non-conosciuta": db("QQ5XY-L", "Link", "non conos", "", "", "Roma (RM)"),
        "accenti": db(b"\xc0\x80\x9f\xff", "\xe0\xe8\xec", b"\x80", "\xb0", "\xb1", "Forl\xec (FC)"),
        "tutti-0xff": b"\xff" * 92,
        "cr-lf": a[:40] + b"\r\n" + a[42:] + b"\r\n",
        "solo-spazi": b" " * 184,
        # First byte 0x02 picks "one past the last record": the key then comes
        # from the bytes after it.
        "chiave-libera": b"\x02QQ0AB" + b" " * 86,
    }


def testostazione():
    v = b"*VESTORA* (QQ9XYZ-R Ponte)\r"
    return {
        "vuoto": b"",
        "un-byte-cr": b"\r",
        "una-riga-sola": b"->QQ1ABC Mario ",
        "utente": b"*PORTEL*\r->QQ9XYZ-L Mario Rossi\r" + v,
        "senza-blank": b"*PORTEL*\r->QQ9XYZ-L\r" + v,
        "conferenza-collegata": b"*PORTEL*\r->*VESTORA* (QQ9XYZ-R Ponte)\r",
        "due-parole": b"x\r->*VESTORA* (QQ9XYZ-R Monte Cavo)",
        "conference": b"x\r->Conference *PORTEL*\r",
        "qst": b"x\r->QST \r",
        "lf-iniziale": b"x\r\n->QQ1ABC Mario\r",
        "spazio-iniziale": b"x\r-> QQ1\r",
        "asterisco-aperto": b"x\r->*AB CD \r",
        "base": b"*VESTORA* (\r",
        "base-senza-parentesi": b"x\r*VESTORA*\r",
        "cr-lf-misti": b"*PORTEL*\r\n->QQ1AB Mario\r\n\n\r->QQ2CD Anna \n\r\r\n",
        "solo-lf": b"*PORTEL*\n->QQ1AB Mario \n",
        "spazi-finali": b"x\r->QQ1AB      ",
        "accenti-latin1": b"x\r->QQ1AB Niccol\xf2 Citt\xe0 \x80\x9f\xff \r",
        "accenti-utf8": "x\r->QQ1AB Niccolò Città € \r*VESTORA* (QQ1AB Forlì)\r".encode(),
        "utf8-rotto": b"x\r->QQ1AB \xc3 \xe2\x82 \xf0\x9f\x98 \xed\xa0\x80 \r",
        "freccia-sola": b"x\r->\r-> \r->  \r",
        "asterischi": b"x\r->* \r->** \r->*VESTORA* \r->*VESTORA* (\r",
        "molti-blank": b"x\r->" + b"QQ1 " * 64 + b"\r",
    }


def pvmap():
    with open(os.path.join(QUI, "..", "..", "assets", "maps", "pvmap.dat"), "rb") as f:
        vera = f.read()
    base = b"RM M_LAZ\r\nPA M_SIC\r\nPA M_TOS\r\nBA M_PUG\r\n"
    # First byte: bits 0-1 the kind of record, bit 2 absent file, the rest the line.
    return {
        "vuoto": b"",
        "un-byte": b"\x00",
        "tabella-vera": b"\x08" + vera,
        "tabella-vera-assente": b"\x0c" + vera,
        "cr-lf": b"\x08" + base,
        "solo-cr": b"\x10" + base.replace(b"\r\n", b"\r"),
        "solo-lf": b"\x00" + base.replace(b"\r\n", b"\n"),
        "senza-fine-riga": b"\x18" + b"RM M_LAZ\r\nPA M_SIC",
        "lf-doppio": b"\x08" + b"RM M_LAZ\r\n\nPA M_SIC\r\n",
        "righe-corte": b"\x08" + b"R\r\r\nRM\r\nRM \r\n",
        "codice-doppio": b"\x10" + base,
        "estero": b"\x09" + base,
        "senza-provincia": b"\x0a" + base,
        "nessun-record": b"\x0b" + base,
        "accenti": b"\x08" + b"\xc0\xe8 M_\xe0\r\n\x80\x9f M_\xff\r\n",
        "riga-mancante": b"\xf8" + base,
    }


def main():
    for nome, semi in (
        ("archivio", archivio()),
        ("nodedb", nodedb()),
        ("testostazione", testostazione()),
        ("pvmap", pvmap()),
    ):
        cartella = os.path.join(QUI, "corpus", nome)
        os.makedirs(cartella, exist_ok=True)
        for file, dati in semi.items():
            with open(os.path.join(cartella, "seme-" + file), "wb") as f:
                f.write(dati)


if __name__ == "__main__":
    main()
