#!/usr/bin/env python3
"""Checks the sample data generator and that www/ holds its default output."""

import importlib.util
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean when run from ctest

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("make_sample_data",
                                               os.path.join(HERE, "make-sample-data.py"))
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)

ARCHIVE_LEN = 102
NODEDB_LEN = 92
DEMO_TALKERS = ("QQ1ABC", "QQ5XYZ-L", "QQ9XYZ-R", "QQ0DEM", "I0TEST", "QQ2DEF")
FIXED_NODES = ("QQ1AB-R", "QQ4ABC-R", "QQ2AC-R", "QQ2ABD-L")
CONFERENCES = ("*VESTORA*", "*PORTEL*", "*MONTARGO*")


def split(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def fields(rec, widths):
    out, pos = [], 0
    for width in widths:
        out.append(rec[pos:pos + width].decode("cp1252").rstrip(" "))
        pos += width
    return out


class RecordLayout(unittest.TestCase):
    def test_fields_are_cut_and_padded(self):
        cases = [
            # (values, widths, expected bytes)
            (("AB", "c"), (4, 3), b"AB  c  "),
            (("ABCDEFGH", "xyz"), (4, 3), b"ABCDxyz"),
            (("", ""), (2, 2), b"    "),
            (("Forlì", "\u2019"), (6, 1), b"Forl\xec \x92"),
            (("Città di Castello (PG)",), (9,), b"Citt\xe0 di "),
        ]
        for values, widths, expected in cases:
            with self.subTest(values=values):
                self.assertEqual(gen.record(values, widths), expected)

    def test_character_outside_the_code_page_is_refused(self):
        with self.assertRaises(UnicodeEncodeError):
            gen.record(("\u0142",), (3,))

    def test_widths_add_up(self):
        self.assertEqual(sum(gen.ARCHIVE_WIDTHS), ARCHIVE_LEN)
        self.assertEqual(sum(gen.NODEDB_WIDTHS), NODEDB_LEN)


class GeneratedFiles(unittest.TestCase):
    def check(self, archive, nodedb, records):
        self.assertEqual(len(archive), records * ARCHIVE_LEN)
        self.assertEqual(len(nodedb) % NODEDB_LEN, 0)
        self.assertGreaterEqual(len(nodedb) // NODEDB_LEN, 300)

        db = {}
        for rec in split(nodedb, NODEDB_LEN):
            call = fields(rec, gen.NODEDB_WIDTHS)[0]
            self.assertNotIn(call, db, "call sign twice in the node database")
            self.assertTrue(call.startswith(("QQ", "I")), call)
            db[call] = rec
        for call in DEMO_TALKERS + FIXED_NODES + ("I9PROV",):
            self.assertIn(call, db)

        calls = []
        for rec in split(archive, ARCHIVE_LEN):
            f = fields(rec, gen.ARCHIVE_WIDTHS)
            calls.append(f[0])
            # Connected stations are described as in the node database.
            self.assertEqual(db.get(f[0]), rec[:NODEDB_LEN], f[0])
        self.assertEqual(len(set(calls)), len(calls))
        return calls, db

    def test_default_output(self):
        archive, nodedb = gen.generate(gen.DEFAULT_SEED, gen.DEFAULT_RECORDS)
        calls, db = self.check(archive, nodedb, gen.DEFAULT_RECORDS)
        self.assertTrue(40 <= len(calls) <= 60)
        for call in DEMO_TALKERS + FIXED_NODES + ("QQ3-RAB", "I8PROV", "I9PROV"):
            self.assertIn(call, calls)

        recs = [fields(r, gen.ARCHIVE_WIDTHS) for r in split(archive, ARCHIVE_LEN)]
        by_call = {r[0]: r for r in recs}
        for talker in DEMO_TALKERS:
            self.assertEqual(by_call[talker][6], "*PORTEL*")
        for conf in CONFERENCES:
            self.assertIn(conf, [r[6] for r in recs])
        self.assertIn("", [r[6] for r in recs])
        self.assertIn("", [r[1] for r in recs])
        self.assertIn("", [r[5] for r in recs])
        self.assertIn("Frascati", [r[5] for r in recs])
        self.assertTrue(any("Postaz" in r[1] for r in recs))
        self.assertTrue(any(r[0].endswith("-L") for r in recs))
        self.assertTrue(any(r[0].endswith("-R") for r in recs))
        self.assertTrue(any(r[2].startswith("Digital") for r in recs))
        self.assertIn("PC User", [r[2] for r in recs])
        self.assertIn("Nicolò Forlì", [r[1] for r in recs])
        self.assertIn("Gianni D\u2019Angelo", [r[1] for r in recs])

        frequencies = {fields(r, gen.NODEDB_WIDTHS)[2] for r in db.values()}
        for special in ("Digipeate", "(frequenz", "Digital C", "-"):
            self.assertIn(special, frequencies)

    def test_same_seed_same_bytes_other_seed_other_stations(self):
        first = gen.generate(11, 45)
        self.assertEqual(first, gen.generate(11, 45))
        self.assertNotEqual(first[0], gen.generate(12, 45)[0])

    def test_record_counts(self):
        for records in (0, 3, 45, 400):
            with self.subTest(records=records):
                archive, nodedb = gen.generate(5, records)
                calls, _ = self.check(archive, nodedb, records)
                if records == 3:
                    # Too few for the fixed stations: the demo talkers come first.
                    self.assertEqual(set(calls), set(DEMO_TALKERS[:3]))

    def test_committed_files_are_the_default_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(gen.main([tmp]), 0)
            for name in ("archiviouc.dat", "dbcvn.dat"):
                with self.subTest(name=name):
                    with open(os.path.join(tmp, "perprogesterni", name), "rb") as f:
                        fresh = f.read()
                    with open(os.path.join(HERE, "www", "perprogesterni", name), "rb") as f:
                        committed = f.read()
                    self.assertEqual(committed, fresh,
                                     "run make-sample-data.py www to refresh the committed copy")


if __name__ == "__main__":
    unittest.main()
