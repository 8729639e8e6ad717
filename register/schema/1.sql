-- Register file, schema version 1. Times are milliseconds since the Unix
-- epoch (UTC); durations are milliseconds. Texts are stored as UTF-8.

-- The program's own runs: without them, an hour with no rows could mean
-- either a silent network or a monitor that was not running.
CREATE TABLE esecuzioni (
    id INTEGER PRIMARY KEY,
    inizio INTEGER NOT NULL,
    -- Moved forward at every minute tick and at the end, so that a run
    -- killed without warning still ends at its last sign of life.
    fine INTEGER NOT NULL,
    conclusa INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX esecuzioni_fine ON esecuzioni (fine);

-- Stretches of a run in which EchoLink was connected to a network conference.
CREATE TABLE collegamenti (
    id INTEGER PRIMARY KEY,
    esecuzione INTEGER NOT NULL REFERENCES esecuzioni (id) ON DELETE CASCADE,
    conferenza TEXT NOT NULL,
    inizio INTEGER NOT NULL,
    fine INTEGER NOT NULL
);
CREATE INDEX collegamenti_esecuzione ON collegamenti (esecuzione);
CREATE INDEX collegamenti_fine ON collegamenti (fine);

-- One row per transmission, written once it has ended.
CREATE TABLE trasmissioni (
    id INTEGER PRIMARY KEY,
    inizio INTEGER NOT NULL,
    durata INTEGER NOT NULL,
    nominativo TEXT NOT NULL,
    -- 0 user, 1 link or repeater, 2 conference
    tipo INTEGER NOT NULL,
    conferenza TEXT NOT NULL,
    -- What the node database said of the station when it talked.
    operatore TEXT NOT NULL DEFAULT '',
    qth TEXT NOT NULL DEFAULT '',
    frequenza TEXT NOT NULL DEFAULT ''
);
CREATE INDEX trasmissioni_inizio ON trasmissioni (inizio);
CREATE INDEX trasmissioni_nominativo ON trasmissioni (nominativo, inizio);

-- A station's stay on the network, as successive archives showed it.
CREATE TABLE presenze (
    id INTEGER PRIMARY KEY,
    nominativo TEXT NOT NULL,
    primo INTEGER NOT NULL,
    ultimo INTEGER NOT NULL,
    -- 1 while the latest archive read still held the call sign.
    aperta INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX presenze_primo ON presenze (primo);
CREATE INDEX presenze_ultimo ON presenze (ultimo);
CREATE INDEX presenze_nominativo ON presenze (nominativo, primo);
CREATE UNIQUE INDEX presenze_aperte ON presenze (nominativo) WHERE aperta = 1;

-- Call signs the user watches for.
CREATE TABLE osservati (
    nominativo TEXT PRIMARY KEY,
    aggiunto INTEGER NOT NULL
);
