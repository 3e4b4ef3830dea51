-- The register of rooms and issued cards: Darnex.db, in the host's current
-- directory. `zomvara db create` makes a new file from this text; the
-- library only opens an existing one.
--
-- Texts are UTF-8 (the library converts from and to the GB2312 of its
-- hosts). Date-times are local times written 'YYYY-MM-DD HH:MM:SS', the form
-- SQLite's date and time functions read; the checks keep anything else out.
-- Status codes are the texts of ic.ini [code]; the defaults below are the
-- codes' own names, as ic.ini gives them when it has no value.

PRAGMA user_version = 1;

-- Write-ahead log: desks reading never hold up a desk writing, and a card's
-- bookkeeping costs one append instead of several syncs of the file. The
-- library commits with synchronous=NORMAL on such a file: the register stays
-- whole on a power cut, which may undo the last few cards' bookkeeping.
PRAGMA journal_mode = WAL;

BEGIN;

-- One row per room. building_id, floor and room_no_id are single bytes on
-- the card.
CREATE TABLE room (
  room_no          TEXT    NOT NULL PRIMARY KEY,
  building_id      INTEGER NOT NULL CHECK (typeof(building_id) = 'integer'
                                           AND building_id BETWEEN 0 AND 255),
  floor            INTEGER NOT NULL CHECK (typeof(floor) = 'integer'
                                           AND floor BETWEEN 0 AND 255),
  room_no_id       INTEGER NOT NULL CHECK (typeof(room_no_id) = 'integer'
                                           AND room_no_id BETWEEN 0 AND 255),
  max_num          INTEGER CHECK (max_num IS NULL OR typeof(max_num) = 'integer'),
  losttime         TEXT    CHECK (losttime IS NULL OR datetime(losttime) IS NOT NULL),
  card_num         INTEGER NOT NULL DEFAULT 0 CHECK (typeof(card_num) = 'integer'),
  room_status_code TEXT    NOT NULL DEFAULT 'room_empty'
);

-- One row per issued card. card_date_hex is the card's image as 64
-- upper-case hexadecimal digits: a later read of the card gives the same
-- text, which finds the record again.
CREATE TABLE issue_card_log (
  card_hard_no      TEXT,
  publish_datetime  TEXT    CHECK (publish_datetime IS NULL
                                   OR datetime(publish_datetime) IS NOT NULL),
  publish_operator  TEXT,
  card_status_code  TEXT,
  checkin_datetime  TEXT    CHECK (checkin_datetime IS NULL
                                   OR datetime(checkin_datetime) IS NOT NULL),
  checkout_datetime TEXT    CHECK (checkout_datetime IS NULL
                                   OR datetime(checkout_datetime) IS NOT NULL),
  own_name          TEXT,
  card_type         TEXT,
  card_type_name    TEXT,
  room_no           TEXT,
  yn_loss           INTEGER,
  card_date_hex     TEXT,
  cancel_datetime   TEXT    CHECK (cancel_datetime IS NULL
                                   OR datetime(cancel_datetime) IS NOT NULL),
  cancel_operator   TEXT
);

-- A batch looks every written card up by its previous content and state.
CREATE INDEX issue_card_log_card ON issue_card_log (card_date_hex, card_status_code);

COMMIT;
