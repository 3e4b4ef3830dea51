-- The register of rooms and issued cards on PostgreSQL, shared by several
-- front desks. `zomvara db create --connection STRING` runs this text on an
-- empty database (docs/register.md sets one up from nothing).
--
-- Date-times are local times without a zone, to the second: the library
-- binds them as timestamps and reads them back as 'YYYY-MM-DD HH:MM:SS'.
-- Status codes are the texts of ic.ini [code].

CREATE TABLE room (
  room_no          text     NOT NULL PRIMARY KEY,
  building_id      smallint NOT NULL CHECK (building_id BETWEEN 0 AND 255),
  floor            smallint NOT NULL CHECK (floor BETWEEN 0 AND 255),
  room_no_id       smallint NOT NULL CHECK (room_no_id BETWEEN 0 AND 255),
  max_num          integer,
  losttime         timestamp(0) without time zone,
  card_num         integer  NOT NULL DEFAULT 0,
  room_status_code text     NOT NULL DEFAULT 'room_empty'
);

-- One row per issued card; log_id keeps the order in which they went out.
CREATE TABLE issue_card_log (
  log_id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  card_hard_no      text,
  publish_datetime  timestamp(0) without time zone,
  publish_operator  text,
  card_status_code  text,
  checkin_datetime  timestamp(0) without time zone,
  checkout_datetime timestamp(0) without time zone,
  own_name          text,
  card_type         text,
  card_type_name    text,
  room_no           text,
  yn_loss           integer,
  card_date_hex     text,
  cancel_datetime   timestamp(0) without time zone,
  cancel_operator   text
);

-- A batch looks every written card up by its previous content and state;
-- the desk lists a room's cards.
CREATE INDEX issue_card_log_card ON issue_card_log (card_date_hex, card_status_code);
CREATE INDEX issue_card_log_room ON issue_card_log (room_no);
