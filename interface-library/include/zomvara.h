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
 * - Results. Card exports return a result code: 0 success, 1 no card,
 *   2 foreign card, 3 sector refused, 4 device failure (or a link-holding
 *   export without an open link), 5 other encoder, 7 blank card, 9 already
 *   issued, 10 exception (bad argument, impossible date, file or database
 *   error). An 8-bit result is uint8_t; "boolean" exports return 1 or 0.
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
 *   through the handler set with zv_SetMessageHandler.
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
#else
#define ZV_API __declspec(dllimport)
#endif
#else
#define ZV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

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

/** The same as beep. */
ZV_API uint8_t _beep(void);

/* ---------------------------------------------------------------------
 * Batch issuing and the card register
 *
 * The register is the SQLite file ./Darnex.db (tables room and
 * issue_card_log), made with scripts/darnex-db from the project's schema;
 * the library opens it read-write and never creates it. Texts are stored
 * as UTF-8, date-times as local 'YYYY-MM-DD HH:MM:SS'. When another front
 * desk is writing, a statement waits up to 5 seconds before it fails.
 *
 * A batch opens the register (a missing, read-only or foreign file ends it
 * before the link is opened), then the link with OpenPort, and closes the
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
 * being answered is finished first. The link stays as it is, so after a
 * StarStocket and no probe StarStocket returns 4 until ClosePort.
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

/**
 * Receives every message box of the library.
 * @param text, caption GB2312 texts.
 * @param icon 0 none, 1 information, 2 warning, 3 error.
 * The handler returns when the user has acknowledged the message.
 */
typedef void (*zv_message_handler)(const char *text, const char *caption, int icon,
                                   void *context);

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

/**
 * Receives the progress of long card work.
 * @param kind    1: a block of a data card's record walk (ReadRecord);
 *                current is the block number, total the walk bound.
 *                2: a card of a batch issue (MoreCard, MoreRoom); current is
 *                the number of cards handled so far, total the cards asked for.
 * Called on the thread of the running export, while it holds the library
 * lock: the callback must not call back into the library.
 */
typedef void (*zv_progress_callback)(int32_t kind, int32_t current, int32_t total,
                                     void *context);

/** Sets the progress callback; NULL removes it. */
ZV_API void zv_SetProgressCallback(zv_progress_callback callback, void *context);

#ifdef __cplusplus
}
#endif

#endif /* ZOMVARA_H */
