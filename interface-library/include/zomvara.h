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
