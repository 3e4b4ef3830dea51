-- The register of a Windows installation: the Access file Darnex.mdb with
-- the tables and columns its desks have always used. `zomvara db create
-- --connection STRING` runs these statements, one at a time, on an empty
-- Access file (Access runs one statement per call).
CREATE TABLE room (
  room_no          TEXT(50) NOT NULL PRIMARY KEY,
  building_id      INTEGER NOT NULL,
  floor            INTEGER NOT NULL,
  room_no_id       INTEGER NOT NULL,
  max_num          INTEGER,
  losttime         DATETIME,
  card_num         INTEGER NOT NULL DEFAULT 0,
  room_status_code TEXT(50) NOT NULL DEFAULT 'room_empty'
);
CREATE TABLE issue_card_log (
  card_hard_no      TEXT(10),
  publish_datetime  DATETIME,
  publish_operator  TEXT(50),
  card_status_code  TEXT(50),
  checkin_datetime  DATETIME,
  checkout_datetime DATETIME,
  own_name          TEXT(100),
  card_type         TEXT(10),
  card_type_name    TEXT(50),
  room_no           TEXT(50),
  yn_loss           INTEGER,
  card_date_hex     TEXT(64),
  cancel_datetime   DATETIME,
  cancel_operator   TEXT(50)
);
CREATE INDEX issue_card_log_card ON issue_card_log (card_date_hex, card_status_code);
