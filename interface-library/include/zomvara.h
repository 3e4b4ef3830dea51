/*
 * zomvara.h - the interface library of the ZOMVARA hotel key-card system.
 *
 * Front-desk software loads libzomvara.so to issue, read and cancel the
 * contactless key cards of door locks on a serial card encoder.
 *
 * Overview
 * --------
 * - Names. The host-facing exports keep their historical names and mixed
 *   styles (IssueCard, pbOpenPort, Get_CardNum, _beep). Extras of this build
 *   start with zv_. Nothing else is exported.
 * - Results. Card exports return a result code (enum zv_result): 0 success,
 *   1 no card, 2 foreign card, 3 sector refused, 4 device failure (or a
 *   link-holding export without an open link), 5 other encoder, 7 blank card,
 *   9 already issued, 10 exception (bad argument, impossible date, file or
 *   database error). An 8-bit result is uint8_t; "boolean" exports return 1 or 0.
 *   GetCardMsg gives the text of a code.
 * - Memory. Output texts go into buffers of the caller, which must be large
 *   enough (each export states the size it needs); the library never frees
 *   them. Wide strings handed to the host are freed with zv_FreeWideString.
 *   Texts of GetCardMsg are constants of the library. A NULL pointer where the
 *   library needs the caller's memory gives the export's failure result.
 * - Texts. Narrow texts are GB2312 (code page 936), NUL-terminated. Wide
 *   strings are UTF-16LE with a 4-byte length prefix before the pointer.
 * - Files. sys.ini, card.ini and GetCardInfo.ini live in the current
 *   directory; SetCard.ini and ic.ini in $ZOMVARA_SYSTEM_DIR (default
 *   /etc/zomvara); the site key in the file $ZOMVARA_REGISTRY (default
 *   ~/.config/zomvara/registry.ini).
 * - Threads. Every export holds one library-wide lock for its whole run, so
 *   calls from several threads are served one at a time. Message boxes go
 *   through the handler set with zv_SetMessageHandler. An export called on
 *   a thread that is already inside one (from a message handler or the
 *   progress callback) returns its failure result at once and does nothing.
 *   GetCardMsg, zv_GetLastError, zv_FreeWideString, zv_SetMessageHandler
 *   and zv_SetProgressCallback take no lock and work there; the other zv_
 *   extras (zv_SetDevice, zv_SetSocketAddress, zv_SetSocketLog, ...) take
 *   the lock as every export does.
 * - Failures. zv_GetLastError tells why the calling thread's last call
 *   failed: a reason number and a text naming the file or device and the
 *   system's error. ZOMVARA_DEBUG=1 traces every export call on standard
 *   error.
 */
#ifndef ZOMVARA_H
#define ZOMVARA_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#if defined(ZV_BUILDING_LIBRARY)
#define ZV_API __declspec(dllexport)
#elif defined(ZV_STATIC)
#define ZV_API /* the library's objects linked in, as its own tests do */
#else
#define ZV_API __declspec(dllimport)
#endif
#else
#define ZV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * The result codes of the card exports, returned as int32_t or uint8_t.
 * There are no codes 6 and 8.
 */
enum zv_result {
  ZV_RC_OK = 0,             /* success */
  ZV_RC_NO_CARD = 1,        /* no card on the encoder, or it did not answer the card request */
  ZV_RC_FOREIGN_CARD = 2,   /* not a card of this installation */
  ZV_RC_AUTH_FAILED = 3,    /* the card's sector refused the key */
  ZV_RC_DEVICE_FAILED = 4,  /* the link failed or is not open, or the encoder failed */
  ZV_RC_OTHER_ENCODER = 5,  /* a card of another encoder; StarStocket: the service did not start */
  ZV_RC_NEW_CARD = 7,       /* a blank card */
  ZV_RC_ALREADY_ISSUED = 9, /* the card already holds data */
  ZV_RC_EXCEPTION = 10      /* a bad argument, an impossible date, a file or database error */
};

/*
 * The 18 card types: the index into the card-type table (sections 0-17 of
 * SetCard.ini) and the high four bits of image byte 1, so that only 0-15
 * can be told apart on a card. Hosts name a type by its number (IssueData's
 * T field, ReadData's T). A type without a rule of its own is made by its
 * table entry alone and is named by its number.
 */
enum zv_card_type {
  ZV_CARD_GUEST = 0, /* building, floor, room and sub-room */
  ZV_CARD_TYPE_1 = 1,
  ZV_CARD_TYPE_2 = 2,
  ZV_CARD_FLOOR = 3,    /* building and floor */
  ZV_CARD_CLEANER = 4,  /* the cleaner number, in byte 17 */
  ZV_CARD_BUILDING = 5, /* building */
  ZV_CARD_TYPE_6 = 6,
  ZV_CARD_TYPE_7 = 7,
  ZV_CARD_TIME_SEGMENT = 8, /* with byte 2 = 16 eight times of day; IssueData lays bytes 13-15 */
  ZV_CARD_TYPE_9 = 9,
  ZV_CARD_WEEKDAY = 10, /* the check-out year is 2000 + the check-in weekday; byte 28 = 1 */
  ZV_CARD_TYPE_11 = 11,
  ZV_CARD_SITE_KEY = 12,     /* the site key in bytes 18-23; its trailer keeps the transport key */
  ZV_CARD_SWITCH = 13,       /* IssueData's room text "0" or "1" switches its entry's card_type */
  ZV_CARD_ROOM_CLEANER = 14, /* building, floor, room and the cleaner number in byte 16 */
  ZV_CARD_CLEANER_TIME = 15, /* the cleaner number in byte 17, stored as type 8 */
  ZV_CARD_HEADER_F0 = 16,    /* image byte 1 is F0 whatever the table says */
  ZV_CARD_TYPE_17 = 17,
  ZV_CARD_TYPE_COUNT = 18
};

/* ---------------------------------------------------------------------
 * Setup and information
 * ------------------------------------------------------------------- */

/**
 * Text of a result code.
 * @param[in] code A result code.
 * @return The GB2312 text for 0, 1, 4, 7, 9 and 10; NULL for every other
 *         value. The text is a constant of the library: do not free it.
 */
ZV_API const char *GetCardMsg(int32_t code);

/**
 * Identifies the library.
 * @param[out] buffer At least 14 bytes; receives "KV-ALL-Ver2.0".
 * @return 0; 10 when buffer is NULL.
 */
ZV_API int32_t GetDLLInfo(char *buffer);

/**
 * Records the host's connection type and path in ./card.ini (section "sys",
 * keys "conn_type" and "path"), then loads the settings as initconnect does.
 * @param[in] connType Written as a decimal integer.
 * @param[in] path     Written as it is. Must not be NULL.
 * @return 1 when card.ini was written and the whole settings load succeeded;
 *         0 otherwise.
 */
ZV_API uint8_t init(int32_t connType, const char *path);

/**
 * Loads the settings: ./sys.ini, then ic.ini, then SetCard.ini.
 * @return 1 when the whole load succeeded; 0 when a step failed (a
 *         "checkout_time" that is not a time, an unreadable file). Values
 *         read before the failing step are kept; later ones keep their
 *         previous values.
 */
ZV_API uint8_t initconnect(void);

/**
 * Writes "com" = port into ./card.ini for other programs. The library's own
 * port stays the one of sys.ini.
 * @return 1; 0 when card.ini cannot be written.
 */
ZV_API uint8_t InitPort(int32_t port);

/**
 * Writes the database login into ./sys.ini, section "sys": "Password",
 * "User ID", "Data Source" and "Workstation". sys.ini is made readable by
 * its owner only, since it then holds a password.
 * @param[in] server, user, password Must not be NULL, nor hold line breaks.
 * @return 1; 0 on a NULL argument or when sys.ini cannot be written.
 */
ZV_API uint8_t setserver(const char *server, const char *user, const char *password);

/**
 * Selects the card-reader driver for the host: writes "dll" = name + "DLL"
 * into ./sys.ini and copies ./<name>DLL/<name>DLL.DLL over ./ICDLL.dll (a
 * missing source leaves ICDLL.dll unchanged and still returns 1).
 * @param[in] name A plain name: not empty, no '/', '\\' or "..".
 * @return 1; 0 for NULL or any other name (nothing is written), or when
 *         sys.ini cannot be written.
 */
ZV_API uint8_t SetCard(const char *name);

/* ---------------------------------------------------------------------
 * Link
 *
 * The encoder sits on the serial port of sys.ini's "com" (device: key
 * COM<n> of section [ports] in ./sys.ini, else /dev/ttyS<n-1>), held
 * exclusively while the link is open. Every open asks the encoder for its
 * identity (no answer within about a second leaves identity 0 and the open
 * goes on) and loads the installation's site key from the registry values
 * Class\10..13, or, when one of them is missing or empty, makes a new one
 * from the system's random source and stores it in Class\10..14 and in
 * sys.ini (sys_sqcode1..4, sys_codecheck). A failed open always leaves the
 * link closed and the port free.
 * ------------------------------------------------------------------- */

/**
 * Opens the link for one piece of card work: reloads the settings (a failed
 * load is ignored; the values it had stay), opens the port, identifies the
 * encoder, loads or makes the site key, and loads the transport key A and
 * the system key B of the card sector into the encoder. A link that is
 * already open is closed first and opened afresh.
 * @return 0 when the link is open; 4 when the port is missing, busy or
 *         port 0, or a registry value Class\10..13 is not a decimal number,
 *         or the registry or sys.ini cannot be written.
 */
ZV_API int32_t OpenPort(void);

/**
 * Opens the link and leaves it open for the link-holding exports. Uses the
 * settings as last loaded (call init or initconnect first); loads no keys
 * into the encoder.
 * @return 0 when the link is open; 4 when a link is already open (it stays
 *         open and usable), or for any failure OpenPort reports as 4.
 */
ZV_API int32_t pbOpenPort(void);

/**
 * Closes the port and releases the link. Does nothing when no link is open;
 * a failure while closing is not reported, and the link ends closed anyway.
 */
ZV_API void ClosePort(void);

/**
 * Sounds the encoder's buzzer on the open link.
 * @return 1 when the encoder answered within about a second; 0 when it did
 *         not, when the port failed, or when no link is open.
 */
ZV_API uint8_t beep(void);

#if !defined(_WIN32)
/**
 * The same as beep. On Windows the C library declares its own _beep in
 * <stdlib.h>, so the name is not declared there: hosts call beep (ZOMVARA.dll
 * still exports _beep, at ordinal 30, for hosts that load it by name).
 */
ZV_API uint8_t _beep(void);
#endif

/* ---------------------------------------------------------------------
 * Reading cards
 *
 * Every read selects the card on the encoder, proves it belongs to this
 * installation and encoder, and reads its image. The codes a read reports:
 * 0 a card of this system, 1 no card, 2 foreign card, 3 sector refused,
 * 4 link or encoder failure, 5 card of another encoder, 7 blank card.
 *
 * Open-work-close exports (ReadCard, GetCardInfo, Get_CardNum) open the link
 * with OpenPort themselves (settings reloaded from disk) and close it with
 * ClosePort before they return, on every path. Link-holding exports
 * (ReadCard2, pbReadCard, GetCardNo) work on the link opened with pbOpenPort
 * and leave it open; without an open link they return 4 and touch nothing.
 *
 * Date text: 10 digits yymmddhhnn (2-digit year of 2000-2099). Room-and-times
 * text: 29 characters, building, floor and room as 3 zero-filled digits
 * each, then check-in and check-out as date texts.
 * ------------------------------------------------------------------- */

/**
 * Reads the card and hands the host its read reply:
 * {type:1,chainNo:"<chainNo>","<room digits>","yyyy-mm-dd HH:mm",
 * "yyyy-mm-dd HH:mm","<card number in decimal>"}, with chainNo the setting
 * "chainNo" of sys.ini (default 12345678). Open-work-close.
 * @param[out] reply Set to NULL first; on code 0 receives the reply as a
 *             wide string the host frees with zv_FreeWideString. May be NULL:
 *             the card is read and nothing is stored.
 * @return The read's code (0 with the reply stored; 7 for a blank card, no
 *         reply); the code of OpenPort when the link cannot be opened; 10
 *         when the card holds an impossible date or another failure occurs.
 */
ZV_API int32_t ReadCard(char16_t **reply);

/**
 * Reads the card and points the host at its texts. Link-holding.
 * @param[out] roomAndTimes  On code 0, set to the room-and-times text (29
 *             characters). Must not be NULL.
 * @param[out] cardNumberHex On codes 0 and 7, set to the serial number as
 *             8 upper-case hexadecimal digits. Must not be NULL.
 * The texts belong to the library: their addresses stay valid while it is
 * loaded, their contents until the next ReadCard2. Copy them at once.
 * @return The read's code; nothing is stored on codes other than 0 and 7;
 *         4 without an open link; 10 when a pointer is NULL, the card holds
 *         an impossible date, or another failure occurs.
 */
ZV_API uint8_t ReadCard2(const char **roomAndTimes, const char **cardNumberHex);

/**
 * Reads the card into the host's buffers. Link-holding.
 * @param[out] roomAndTimes  At least 30 bytes; on code 0 receives the
 *             room-and-times text. Must not be NULL.
 * @param[out] cardNumberHex At least 9 bytes; on codes 0 and 7 receives the
 *             serial number as 8 upper-case hexadecimal digits. Must not be
 *             NULL.
 * @return The read's code; 4 without an open link, for a NULL buffer, or
 *         after any failure (a card with an impossible date), which first
 *         shows "读卡错误" through the message handler (caption "提示", icon
 *         ZV_ICON_ERROR); buffers are not written then.
 */
ZV_API int32_t pbReadCard(char *roomAndTimes, char *cardNumberHex);

/**
 * Reads the card into ./GetCardInfo.ini, section "info": "Card_type" (the
 * card_name of the card's type in SetCard.ini), "RoomNo" (building-floor-room
 * without leading zeros, e.g. 12-3-105), "Check_in" and "Check_out" (date
 * texts) and "Card_Number" (decimal); other sections and keys of the file
 * stay. The file is written only on code 0, and then the encoder beeps.
 * Open-work-close, with waits of 300 ms after the open and around the beep.
 * @return The read's code; the code of OpenPort when the link cannot be
 *         opened; 10 when the card holds an impossible date or the file
 *         cannot be written.
 */
ZV_API int32_t GetCardInfo(void);

/**
 * Reads the card's serial number. Link-holding.
 * @param[out] cardNumberHex At least 9 bytes; receives the serial number in
 *             upper-case hexadecimal, at least 4 digits, on every read code.
 *             With no card it is the last card read since the link was
 *             opened (0000 if none). Must not be NULL.
 * @return The read's code; 4 without an open link; 10 for NULL or a failure.
 */
ZV_API uint8_t GetCardNo(char *cardNumberHex);

/**
 * Reads the card's serial number as a number, and beeps on success.
 * Open-work-close, with 300 ms waits after the open and around the beep.
 * @param[out] cardNumber Receives the serial number (0-4294967295) on code
 *             0, and 0 on any other read code. Must not be NULL.
 * @return The read's code; the code of OpenPort when the link cannot be
 *         opened (nothing stored); 10 for NULL or a failure.
 */
ZV_API uint8_t Get_CardNum(int64_t *cardNumber);

/**
 * Fills a buffer with a fixed text, so that a host can test how it passes
 * buffers: 1464 letters 'f' and a NUL. No card work.
 * @param[out] buffer At least 1465 bytes; NULL writes nothing.
 * @return 4, always.
 */
ZV_API uint8_t testpchar(char *buffer);

/* ---------------------------------------------------------------------
 * Issuing cards
 *
 * Only a blank card or a card of this system is written (IssueCard and
 * IssueData write blank cards only). A write adds the site key and the
 * check byte, writes the card's sector with the site key as key A, and
 * beeps. Write codes: 0 written, 1 no card or trailer refused, 3 sector
 * refused, 4 the trailer write got no answer.
 * ------------------------------------------------------------------- */

/**
 * Issues a guest card from a JSON request: an array whose first element is
 * an object with all of "amount", "category", "type", "issueType" (numbers),
 * "roomNo", "beginTime", "endTime" and "chainNo" (texts). "category" and
 * "issueType" must be integers, "roomNo", "beginTime" and "endTime" texts.
 * "roomNo" is four groups of 3 characters (building, floor, room, sub-room;
 * blanks around the digits allowed; the fourth group may be shorter but not
 * empty); each number is stored in one byte. "beginTime" and "endTime" are
 * read by position as yyyy-mm-dd HH:mm (what follows is ignored). "issueType"
 * 1 sets the issue-type flag.
 * Category 2 only builds the image (no encoder, the settings as last
 * loaded): cardDataHex receives its 32 bytes as 64 upper-case hexadecimal
 * digits, each byte combined by exclusive-or with the mask image_mask of
 * sys.ini [keys] (default 0x3C; bytes 30-32 are 0 before the mask), and
 * cardNumberText 8 upper-case hexadecimal digits of a random number below
 * 999999999. Any other category writes the request onto a blank card
 * (open-work-close): cardNumberText receives the card's serial number in
 * decimal and cardDataHex the 64 digits of the image as written.
 * @param[in]  request        NUL-terminated UTF-16 JSON text. Must not be NULL.
 * @param[out] cardNumberText Set to NULL first; may be NULL (nothing stored).
 * @param[out] cardDataHex    Set to NULL first; may be NULL (nothing stored).
 * Both results are wide strings the host frees with zv_FreeWideString.
 * @return 0 for an image built, or for a card written; 9 for a card that
 *         already holds this system's data, which is not written (nothing
 *         stored); the read's other codes and the write's codes; the code of
 *         OpenPort; 10
 *         for a NULL request, a text that is not such a request (a missing
 *         key, a group or time that is not a number, an impossible date) or
 *         any other failure.
 */
ZV_API int32_t IssueCard(const char16_t *request, char16_t **cardNumberText,
                         char16_t **cardDataHex);

/**
 * Issues a guest card on a blank card or a card of this system: building,
 * floor and room from characters 1-9 of the room-and-times text, check-in and
 * check-out from 10-29, status 33, sub-room 0. Bytes of the image that a
 * guest card does not use keep what the card held. The write is tried up to
 * 4 times. Link-holding.
 * @param[in] roomAndTimes  Room-and-times text (characters after the 255th
 *            are not looked at). Must not be NULL.
 * @param[in] issueTypeFlag 1 sets the issue-type flag; other values do not.
 * @return The last write's code; the read's code for any card but a blank
 *         one or one of this system (nothing written); 4 without an open
 *         link or for NULL; 4 also for a text that does not convert or an
 *         impossible date, after "写卡错误,请检查输入参数是否正确" is shown
 *         (caption "提示", icon ZV_ICON_ERROR).
 */
ZV_API int32_t IssueCard2(const char *roomAndTimes, uint8_t issueTypeFlag);

/**
 * Issues a card of any type on a blank card from a command of fields
 * separated by "|". A field that begins with T, R, S, D, O or L (either
 * case) sets a value: the field without surrounding blanks, less its first
 * letter; other fields are ignored, a later field overrides an earlier one.
 * T card type 0-17 (decimal), R room text, S sub-room, D check-in, O
 * check-out (date texts; without them the engine's earlier values are
 * written), L 1 for the issue-type flag. Room text by type: 0 b-f-r (blanks
 * around the numbers allowed), 3 b-f (likewise), 4 the cleaner number, 5 the
 * building, 8 three numbers for image bytes 13-15, 13 "0" or "1" (changes
 * the card_type of SetCard.ini entry 13 in memory to 1 or 0 until the next
 * settings load), 14 b-f-r, 15 the cleaner number (stored as a type-8
 * card); other types take none. Type 10 writes the check-in weekday (Monday
 * 1 to Sunday 7) as the check-out year 2000 + weekday, 1 January, 00:00.
 * Link-holding.
 * @param[in]  command       Must not be NULL.
 * @param[out] cardNumberHex At least 9 bytes; receives the serial number as
 *             8 upper-case hexadecimal digits after the read, whatever follows.
 *             Must not be NULL.
 * @return The write's code; 9 for any card that is not blank, or no card
 *         (nothing written); 4 without an open link; 10, with nothing
 *         written, for a NULL argument, a type outside 0-17, a value that
 *         does not convert, a room text with too few pieces, and, after a
 *         message (caption "提示", icon ZV_ICON_WARNING), for "buildno is
 *         empty!" (type 3 or 14 with an empty first piece, type 5 with no room
 *         text), "floor is empty!" (type 3 or 14 with an empty later piece)
 *         and "clean is not exist!" (type 4 with no room text).
 */
ZV_API int32_t IssueData(const char *command, char *cardNumberHex);

/* ---------------------------------------------------------------------
 * Cancelling cards, lock data and the site key
 * ------------------------------------------------------------------- */

/**
 * Erases a card of this system, so that it reads as blank afterwards, and
 * beeps. Open-work-close, with waits of 200 ms before and 100 ms after the
 * erase.
 * @return The erase's write code; the read's code for any other card (a
 *         blank card gives 7, a foreign one 2; nothing written); the code of
 *         OpenPort; 10 for a failure.
 */
ZV_API int32_t CancelCard(void);

/**
 * Describes the card in one text: T<type>|R<place>|S<sub-room>|C<serial
 * number, upper-case hexadecimal, at least 4 digits>|D<check-in>|O<check-out>
 * |L<issue-type flag 0 or 1>, e.g. T0|R1-2-3|S0|C9ABCDEF0|D2405061230|
 * O2405071200|L0. The place is building-floor-room without leading zeros,
 * only the cleaner number for types 4 and 15. A type-8 card with building 0
 * and a cleaner number is reported as type 15. Link-holding.
 * @param[out] cardSummary At least 59 bytes; written only on code 0. Must
 *             not be NULL.
 * @return The read's code; 4 without an open link; 10 for NULL, a card with
 *         an impossible date, or a failure.
 */
ZV_API int32_t ReadData(char *cardSummary);

/**
 * Reads the lock records of a data card (walking its blocks up to the bound
 * in image byte 27, and no further than the card's last block as its select
 * answer gives it) as 20 upper-case hexadecimal digits per record, and
 * beeps on success. Link-holding.
 * @param[out] recordsText At least 4241 bytes. Must not be NULL.
 * @return The code of the last sector authentication of the walk (0 or 1),
 *         or the read's code when no block was walked; 4 without an open
 *         link or when a record holds an impossible date (buffer untouched);
 *         10 for NULL or a failure.
 */
ZV_API int32_t ReadRecord(char *recordsText);

/**
 * Starts the data collector Quarvel.exe from the folder of the running
 * program's executable, with no arguments and no shell, and does not wait
 * for it. Children it started that have ended are reaped at the next call.
 * @return 0, also when the program is missing or cannot start; 10 after an
 *         internal failure, which also closes the link.
 */
ZV_API int32_t ReadLock(void);

/**
 * Restores the installation's site key from a site-key card (card type 12,
 * image byte 1 0xC0): image bytes 18-21 become the key in the open link, the
 * registry (Class\10..14) and sys.ini. Any card of this system, a site-key
 * card included, beeps. Link-holding.
 * @return 0 for a site-key card or another card of this system; otherwise
 *         the read's code (1 no card, 7 blank, ...) with the key unchanged,
 *         except that an image with byte 1 0xC0 still held from an earlier
 *         read is restored and gives 0; 4 without an open link; 10 when the
 *         key cannot be stored (the link's key may already be replaced).
 */
ZV_API uint8_t Restore(void);

/* ---------------------------------------------------------------------
 * Batch issuing and the card register
 *
 * The register is the SQLite file ./Darnex.db (tables room and
 * issue_card_log), made with `zomvara db create` from the project's schema;
 * the library opens it read-write and never creates it. Texts are stored
 * as UTF-8, date-times as local 'YYYY-MM-DD HH:MM:SS'. When another front
 * desk is writing, a statement waits up to 5 seconds before it fails.
 *
 * A batch opens the register (a missing, read-only or foreign file, or one
 * another desk keeps locked past the wait, ends it before the link is
 * opened), then the link with OpenPort, and closes the
 * link with ClosePort before it returns, on every path. Before each card it
 * shows, through the message handler (caption "提示"), a prompt to put the
 * next card on the encoder. Blank cards, cards of this system and foreign
 * cards are written; a card that cannot be read shows a failure message and
 * is skipped; a card whose write fails is skipped silently. For every card
 * written, in one transaction: the valid record of the card's previous
 * content is cancelled (GC_ISCANCEL, time, operator) and its room counted
 * down (room_empty at 0), a new valid record (GC_AVAILABLE) is inserted and
 * the room counted up (room_used). A batch that ends early keeps every
 * earlier card's bookkeeping whole.
 *
 * Texts are length-prefixed: a length byte (0-255), then that many GB2312
 * characters, no NUL needed. Dates are OLE Automation dates (days since
 * 30 December 1899, the fraction the time of day) of the years 100-9999.
 * ------------------------------------------------------------------- */

/**
 * Writes several guest cards for one room.
 * Prompts "共发行<n>张卡,请放上第<i>卡片"; a card that cannot be read shows
 * "第<i>卡片发行错误，现继续发行".
 * @param[in] roomNo       Room number, as room_no of table room. Must not be NULL.
 * @param[in] ownName      Guest name for the register. Must not be NULL.
 * @param[in] operatorName Operator name for the register. Must not be NULL.
 * @param[in] loss         Not 0: cards replace lost ones; the room's losttime
 *                         becomes now, image byte 19 is 1 and yn_loss = loss.
 * @param[in] cardCount    Cards to write, 0-255.
 * @param[in] checkIn, checkOut Written to every card and record.
 * @return The number of cards written; 0 when an argument is NULL, a date is
 *         not a date, the register cannot be used, the link cannot be
 *         opened, the room has no row (the batch ends at the first card read,
 *         before it is written), or a database or other error ends the batch.
 */
ZV_API int32_t MoreCard(const unsigned char *roomNo, const unsigned char *ownName,
                        const unsigned char *operatorName, int32_t loss, uint8_t cardCount,
                        double checkIn, double checkOut);

/**
 * Writes one guest card for each room of a list.
 * Prompts "共发行<n>间房,请放上第<i>卡片发行<room>房卡"; a card that cannot be
 * read, or a room with no row, shows "<room>房卡发行错误，现继续发行另一房间卡!"
 * and the batch goes on with the next room.
 * @param[in] roomList Room numbers separated by ","; each entry is trimmed of
 *                     blanks. Every piece before a comma is an entry, even an
 *                     empty one; what follows the last comma is one only when
 *                     not empty ("101,102," has two). Must not be NULL.
 * @param ownName, operatorName, loss, checkIn, checkOut As for MoreCard.
 * @return The number of rooms issued; the code of OpenPort (4) when the link
 *         cannot be opened; 10 when an argument is NULL, a date is not a
 *         date, the register cannot be used, or an error ends the batch.
 */
ZV_API int32_t MoreRoom(const unsigned char *roomList, const unsigned char *ownName,
                        const unsigned char *operatorName, int32_t loss, double checkIn,
                        double checkOut);

/**
 * Runs one select on the register (./Darnex.db), as the batch runs its room
 * lookup. Exported with the C calling convention.
 * @param[in]  statement One GB2312 statement that returns rows and changes
 *                       nothing; parameters are not bound. Must not be NULL.
 * @param[out] rows      Receives the number of rows found (0 on failure); may
 *                       be NULL.
 * @return 1 when the statement ran; 0 for NULL, a missing or unusable
 *         register, a statement the database rejects, more than one
 *         statement, or one that changes the register.
 */
ZV_API uint8_t Sql_link(const char *statement, int32_t *rows);

/**
 * Runs one statement that changes the register (./Darnex.db). Exported with
 * the C calling convention.
 * @param[in]  statement One GB2312 statement; parameters are not bound.
 *                       Must not be NULL.
 * @param[out] rows      Receives the number of rows changed (0 on failure);
 *                       may be NULL.
 * @return 1 when the statement ran; 0 for NULL, a missing or unusable
 *         register, a statement the database rejects, or more than one
 *         statement.
 */
ZV_API uint8_t Sql_Exec(const char *statement, int32_t *rows);

/* ---------------------------------------------------------------------
 * Socket service
 *
 * A TCP server inside the library for other programs. It listens on every
 * IPv4 address, or on the address given as "address" in section [socket]
 * of ./sys.ini (an IPv4 or IPv6 literal; 127.0.0.1 keeps the service to this
 * machine). It has no login: any peer that reaches the port can send a
 * probe, which closes the link. It serves on a thread of its own and
 * answers each request while holding the library-wide lock, so a request
 * that arrives during an export is answered when the export has returned.
 *
 * One read is one request: whatever has arrived on the connection and was
 * not read before, with characters 0-32 trimmed from both ends. A reply is
 * the bare bytes below, with no terminator; the connection stays open for
 * the next request.
 * - "?": "OK"; then the link is opened and closed (OpenPort, ClosePort), so
 *   afterwards no link is open.
 * - Starting with "E": "|T|R|N|C|D189912300000|O189912300000|Q0".
 * - Starting with "I" or "G": the request is split at every '|'; each later
 *   field is trimmed, its first character is its tag and the rest its
 *   value. "0A" when a "T" value is not a decimal integer (optional minus,
 *   digits, 32-bit range), else "00". Only the first 256 fields are looked
 *   at.
 * - Anything else, the empty request and lower-case letters included: "00".
 * Bounds: a request of more than 65536 bytes is answered "0A" and its
 * connection closed. At most 64 connections are open at once; one more is
 * closed as soon as it is accepted.
 * A host that exits or unloads the library without StopStocket has the
 * service stopped then.
 * ------------------------------------------------------------------- */

/**
 * Reloads the settings, opens the link as pbOpenPort does and starts the
 * service.
 * @param[in] port TCP port to listen on, 0 to 65535; 0 lets the system
 *            choose one (zv_GetSocketPort tells which).
 * @return 0 when the service runs with the link open;
 *         4 when a link is already open: nothing is started;
 *         5 when a service already runs (even with the link closed by a
 *           probe; call StopStocket first): nothing changes;
 *         5 when the link cannot be opened: no link is open;
 *         5 when the server cannot listen (port taken or out of range, an
 *           address that is no IP literal): the link stays open; call
 *           ClosePort before trying again.
 */
ZV_API int32_t StarStocket(int32_t port);

/**
 * Stops the service: stops listening and closes every connection; a request
 * being answered is finished first. Called from a message handler (inside
 * another export, whose lock that request waits for) it does nothing and
 * returns 1. The link stays as it is, so after a StarStocket and no probe
 * StarStocket returns 4 until ClosePort.
 * @return 0; 1 when no service runs.
 */
ZV_API int32_t StopStocket(void);

/** The TCP port the service listens on; -1 when no service runs. */
ZV_API int32_t zv_GetSocketPort(void);

/* ---------------------------------------------------------------------
 * Extras of this build (zv_)
 * ------------------------------------------------------------------- */

/** Frees a wide string that the library handed to the host. NULL is ignored. */
ZV_API void zv_FreeWideString(char16_t *text);

/** The icon of a message box: the icon argument of zv_message_handler. */
enum zv_message_icon {
  ZV_ICON_NONE = 0,        /* no icon */
  ZV_ICON_INFORMATION = 1, /* information */
  ZV_ICON_WARNING = 2,     /* warning */
  ZV_ICON_ERROR = 3        /* error */
};

/**
 * Receives every message box of the library.
 * @param text, caption GB2312 texts.
 * @param icon A value of enum zv_message_icon.
 * The handler returns when the user has acknowledged the message.
 */
typedef void (*zv_message_handler)(const char *text, const char *caption, int icon, void *context);

/**
 * Sets the message handler; NULL restores the default, which writes the text
 * in UTF-8 to standard error and, when the process has a controlling
 * terminal, waits for Enter on it.
 */
ZV_API void zv_SetMessageHandler(zv_message_handler handler, void *context);

/**
 * The settings as last loaded, as a JSON object in UTF-8 (the database
 * password is shown as "***" when set).
 * @param[out] buffer Receives the text and its NUL when size allows; may be
 *             NULL to ask for the size.
 * @param[in]  size   Bytes available in buffer.
 * @return The bytes needed, NUL included; -1 on failure.
 */
ZV_API int32_t zv_GetSettingsJson(char *buffer, int32_t size);

/** What a progress report counts: the kind argument of zv_progress_callback. */
enum zv_progress_kind {
  ZV_PROGRESS_RECORD_BLOCK = 1, /* ReadRecord: current the block walked, total the walk bound
                                   (no further than the card's last block) */
  ZV_PROGRESS_BATCH_CARD = 2    /* MoreCard, MoreRoom: current the cards handled, total asked */
};

/**
 * Receives the progress of long card work.
 * @param kind    A value of enum zv_progress_kind: a block of a data card's
 *                record walk, or a card of a batch issue.
 * Called on the thread of the running export, while it holds the library
 * lock: the callback must not call back into the library.
 */
typedef void (*zv_progress_callback)(int32_t kind, int32_t current, int32_t total, void *context);

/** Sets the progress callback; NULL removes it. */
ZV_API void zv_SetProgressCallback(zv_progress_callback callback, void *context);

/**
 * Why the calling thread's last call failed: the reason numbers of
 * zv_GetLastError. New reasons may be added; treat an unknown one as
 * ZV_REASON_INTERNAL.
 */
enum zv_reason {
  ZV_REASON_NONE = 0,      /* nothing failed */
  ZV_REASON_ARGUMENT = 1,  /* an argument is NULL or does not convert (number, date, request) */
  ZV_REASON_REENTERED = 2, /* called on a thread that is inside an export already (from a
                              message handler or progress callback): nothing was done */
  ZV_REASON_NO_LINK = 3,   /* no link is open for a link-holding export, or one is open
                              already for pbOpenPort or StarStocket */
  ZV_REASON_PORT = 4,      /* the serial port cannot be opened, set up, written, read or closed,
                              or the port number names no device */
  ZV_REASON_PORT_BUSY = 5, /* the serial port is held by another program */
  ZV_REASON_NO_ANSWER = 6, /* the encoder did not answer a request within its wait */
  ZV_REASON_NO_CARD = 7,   /* the encoder answered that there is no card on it */
  ZV_REASON_CARD = 8,      /* the card holds data that do not convert (an impossible date), or
                              holds data where a blank card is needed */
  ZV_REASON_SETTINGS = 9,  /* a settings file cannot be read or written, or holds a value that
                              is not usable */
  ZV_REASON_REGISTRY = 10, /* the registry of the site key cannot be read or written, or holds a
                              value that is not a number */
  ZV_REASON_FILE = 11,     /* another file cannot be read, written or copied */
  ZV_REASON_DATABASE = 12, /* the card register cannot be opened, or refused a statement */
  ZV_REASON_SERVICE = 13,  /* the socket service cannot listen, or is not in the state asked */
  ZV_REASON_SYSTEM = 14,   /* the system refused: no memory, no random bytes, no program start */
  ZV_REASON_INTERNAL = 15, /* anything else */
  ZV_REASON_CARD_LEFT = 16 /* a write failed and its undo could not put the card back: the card
                              may open doors; find it and cancel it */
};

/**
 * The calling thread's last failure. Every export except this one clears it
 * when it starts; an export that fails (or reports no card, or an encoder
 * that did not answer) leaves its reason and a text that names what failed,
 * the path and the system's error, for example
 * "serial port /dev/ttyUSB7: No such file or directory". After a success it
 * may still hold a note of the call, such as an encoder that did not answer
 * the identify request of an open that went on. Takes no lock.
 * @param[out] buffer Receives the text in UTF-8 with its NUL, cut to fit;
 *             may be NULL.
 * @param[in]  size   Bytes available in buffer.
 * @return The reason, a value of enum zv_reason; 0 when nothing failed.
 *
 * With ZOMVARA_DEBUG=1 in the environment every export call is traced on
 * standard error, one line with its result and its failure text; any other
 * value but 0 names a file the lines are appended to. Passwords are shown
 * as "***".
 */
ZV_API int32_t zv_GetLastError(char *buffer, int32_t size);

/**
 * The serial device of every later open of this process (OpenPort,
 * pbOpenPort, the open-work-close exports, StarStocket), instead of the one
 * sys.ini's port number names. sys.ini is not changed.
 * @param[in] device A device path, e.g. "/dev/ttyUSB1"; NULL or "" goes back
 *            to sys.ini's port.
 * @return 0; 10 when called from inside an export.
 */
ZV_API int32_t zv_SetDevice(const char *device);

/**
 * Asks whether the encoder is on a device: opens it on a link of its own
 * (exclusively, as every open), sends the identify request and closes it.
 * Neither the library's link nor the site key is touched.
 * @param[in]  device   A device path. Must not be NULL.
 * @param[out] identity Receives the encoder's identity byte when it answered;
 *             may be NULL.
 * @return 0 the encoder answered; 1 the device gave no answer (reason
 *         ZV_REASON_NO_ANSWER); 4 the device cannot be opened (missing, held by
 *         another program, not a serial port: zv_GetLastError says which);
 *         10 for NULL.
 */
ZV_API int32_t zv_ProbeDevice(const char *device, uint8_t *identity);

/**
 * Whether the last open of this process made a new site key, because the
 * registry held none: a desk that should share a hotel's key then needs
 * Restore with the hotel's site-key card.
 * @param[out] registryPath Receives where the key is kept (UTF-8): the
 *             registry file's path, or HKEY_CURRENT_USER on Windows, and
 *             its NUL when size allows; may be NULL.
 * @param[in]  size Bytes available in registryPath.
 * @return 1 made, 0 loaded (or no open yet); -1 when called from inside an
 *         export.
 */
ZV_API int32_t zv_GetNewSiteKey(char *registryPath, int32_t size);

/**
 * The address the socket service of this process listens on from the next
 * StarStocket, instead of sys.ini's [socket] address.
 * @param[in] address An IPv4 or IPv6 literal; NULL or "" goes back to sys.ini
 *            (and its default, every IPv4 address).
 * @return 0; 10 when called from inside an export.
 */
ZV_API int32_t zv_SetSocketAddress(const char *address);

/**
 * The address the running socket service listens on, e.g. "127.0.0.1".
 * @param[out] buffer Receives the text and its NUL when size allows; may be NULL.
 * @return The bytes needed, NUL included; -1 without a service.
 */
ZV_API int32_t zv_GetSocketAddress(char *buffer, int32_t size);

/**
 * Receives every request the socket service answers, with its reply, on one
 * of the service's threads: a probe that opens the link while it holds the
 * library lock; a probe answered by another one's run, and any other
 * request, without it. The receiver must not call back into the library; an
 * export it calls anyway does nothing and returns its failure result.
 */
typedef void (*zv_socket_log)(const char *request, const char *reply, void *context);

/** Sets the receiver of zv_socket_log; NULL removes it. */
ZV_API void zv_SetSocketLog(zv_socket_log log, void *context);

#ifdef __cplusplus
}
#endif

#endif /* ZOMVARA_H */
