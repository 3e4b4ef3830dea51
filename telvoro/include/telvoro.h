/*
 * telvoro.h - Telvoro, the library of the USB card encoder that the desk
 * tools EncoderDemo and CardMaker drive.
 *
 * This build is a stand-in: the encoder is simulated and its card lies in a
 * text file, so the tools can be run and tested without the device.
 *
 * Overview
 * --------
 * - Calls. Eleven functions with C linkage; on 32-bit x86 they use stdcall,
 *   as the device library does. Every function returns an int32 result,
 *   0 on success (see "Results").
 * - Texts are NUL-terminated 8-bit texts (GB2312). Output buffers belong to
 *   the caller: 129 bytes for card-data and version texts, 17 bytes for lock
 *   numbers and check-out times, one byte for a card-type code (written
 *   without a NUL). An output text is emptied when a call fails.
 * - Encoder kind. The first argument of the device functions. Kind 1 is the
 *   USB encoder; initializeUSB(1) opens it, CloseUSB closes it. Device
 *   functions called for a kind that is not open give TELVORO_NOT_OPEN.
 *
 * The card file
 * -------------
 * The card on the encoder is the first line of the file $TELVORO_CARD
 * (default ${XDG_CONFIG_HOME:-$HOME/.config}/telvoro/card.txt; on Windows
 * %APPDATA%\telvoro\card.txt). Without the
 * file no card lies on the encoder. ReadCard returns that line unchanged, so
 * a tester can lay any text on the encoder by writing the file; the writing
 * functions replace the file with the new card-data text (written whole to a
 * temporary file, then renamed over it). A blank card, with unique number
 * 3A9C51E2:
 *
 *   010001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF153A9C51E2FFFFFFFFFF
 *
 * When $TELVORO_TRACE names a file, every call is appended to it as one line,
 * its arguments in order and then its result, for example
 *   GuestCard(1, 65539, 0, 0, 1, 0, "2401011200", "2401021200", "01020A") = 0
 * Texts are quoted; a byte outside printable ASCII, '"' and '\' are written
 * as \xHH. Output arguments are left out.
 *
 * The card-data text
 * ------------------
 * 64 upper-case hexadecimal characters, two per byte of the card. Positions
 * count from 1.
 *
 *   chars  field
 *   -----  -----------------------------------------------------------------
 *    1- 2  encoder kind that read the card, "01"
 *    3- 4  reader status, "00"
 *    5- 6  "01": a card lies on the encoder
 *    7     card-type code, 0-F (see GetCardTypeByCardDataStr); F blank card
 *    8-10  hotel identity, high part H (0-FFF)
 *   11-14  bit 15: the guest may open a deadlocked door; bit 14: reserved 0;
 *          bits 13-0: hotel identity, low part L (0-3FFF)
 *   15-16  card number, 00-0F
 *   17-18  guest generation, 00-FF
 *   19-24  guest card: lock number, six hexadecimal digits; else 000000
 *   25-32  serial number of the card, given at every write; FFFFFFFF blank
 *   33-42  guest card: check-out time YYMMDDHHMM; limit card: serial number
 *          of the barred card, then 00; else 0000000000
 *   43-44  option byte
 *   45-46  check byte: exclusive OR of the bytes of characters 7-44, 47-64
 *   47-54  unique number of the card; a write never changes it
 *   55-64  issue time YYMMDDHHMM; FFFFFFFFFF on a blank card
 *
 * The hotel identity is H * 65536 + L. On a blank card characters 7-44 and
 * 55-64 are all F, apart from the check byte.
 *
 * With no card on the encoder ReadCard gives
 *
 *   010000AAAAAAAA00000000000000000000000000000000000000000000000000
 *
 * A card-data text is valid when it has the form above, characters 5-6 are
 * "01" and its check byte holds.
 */
#ifndef TELVORO_H
#define TELVORO_H

#include <stdint.h>

#if defined(__i386__)
#define TELVORO_CALL __attribute__((stdcall))
#else
#define TELVORO_CALL
#endif

/* On Windows the export table comes from Telvoro.def, undecorated. */
#if defined(TELVORO_BUILDING) && !defined(_WIN32)
#define TELVORO_API __attribute__((visibility("default")))
#else
#define TELVORO_API
#endif

/* Results. */
#define TELVORO_OK 0
#define TELVORO_INVALID_DATA 1   /* card-data text (or the card read) is not valid */
#define TELVORO_NOT_GUEST_CARD 2 /* the card is not a guest card */
#define TELVORO_OTHER_HOTEL 3    /* the card belongs to another hotel identity */
#define TELVORO_BAD_ARGUMENT 4   /* NULL pointer, value out of range, malformed text */
#define TELVORO_NOT_OPEN 5       /* the encoder kind is not open */
#define TELVORO_NO_CARD 6        /* no card lies on the encoder */
#define TELVORO_FILE_ERROR 7     /* the card file could not be read or written */

/* Buffer sizes, NUL included. */
#define TELVORO_TEXT_SIZE 129
#define TELVORO_SHORT_TEXT_SIZE 17

#ifdef __cplusplus
extern "C" {
#endif

/** Opens encoder kind 1. Any other kind gives TELVORO_BAD_ARGUMENT. */
TELVORO_API int32_t TELVORO_CALL initializeUSB(uint8_t encoderKind);

/** Closes the encoder kind; TELVORO_NOT_OPEN when it was not open. */
TELVORO_API int32_t TELVORO_CALL CloseUSB(uint8_t encoderKind);

/** Sounds the buzzer for `length` tens of milliseconds (only traced here). */
TELVORO_API int32_t TELVORO_CALL Buzzer(uint8_t encoderKind, uint16_t length);

/**
 * Reads the card on the encoder.
 * @param[out] cardDataStr 129 bytes: the card file's first line, or the
 *   no-card text when there is no card file.
 * @return 0; TELVORO_FILE_ERROR when the file cannot be read or its first
 *   line is longer than 128 characters or holds a byte outside printable
 *   ASCII.
 */
TELVORO_API int32_t TELVORO_CALL ReadCard(uint8_t encoderKind, char *cardDataStr);

/**
 * Writes a guest card for the lock `LockNo` over the card on the encoder,
 * which must be blank or of the same hotel identity.
 * @param coID hotel identity, H * 65536 + L with H 0-4095 and L 0-16383.
 * @param CardNo 0-15. @param Dai guest generation, 0-255.
 * @param openDeadlock 1 the guest may open a deadlocked door, 0 not.
 * @param bTime,eTime issue and check-out time, YYMMDDHHMM.
 * @param LockNo six hexadecimal digits.
 * @param[out] cardHexStr 129 bytes: the card-data text written.
 * @return 0; TELVORO_BAD_ARGUMENT; TELVORO_NOT_OPEN; TELVORO_NO_CARD;
 *   TELVORO_INVALID_DATA when the card holds no valid text;
 *   TELVORO_OTHER_HOTEL; TELVORO_FILE_ERROR.
 */
TELVORO_API int32_t TELVORO_CALL GuestCard(uint8_t encoderKind, int32_t coID, int32_t CardNo,
                                           int32_t Dai, uint8_t openDeadlock, uint8_t optionByte,
                                           const char *bTime, const char *eTime, const char *LockNo,
                                           char *cardHexStr);

/**
 * Writes a limit card that bars the card whose serial number is the four
 * bytes at `lossCardNo` (in memory order, "6012D291" for 60 12 D2 91).
 * Arguments and results as for GuestCard.
 */
TELVORO_API int32_t TELVORO_CALL LimitCard(uint8_t encoderKind, int32_t coID, int32_t CardNo,
                                           int32_t Dai, const char *bTime,
                                           const uint8_t *lossCardNo, char *cardHexStr);

/**
 * Makes the card on the encoder blank again (its unique number stays).
 * The card must be blank or of hotel identity `coID`.
 * @param[out] cardHexStr 129 bytes: the blank card's text.
 */
TELVORO_API int32_t TELVORO_CALL CardErase(uint8_t encoderKind, int32_t coID, char *cardHexStr);

/**
 * Card-type code of a card-data text, without the encoder.
 * @param[out] cardType one byte: '0'-'9' or 'A'-'F'; no NUL is written.
 * @return 0; TELVORO_INVALID_DATA; TELVORO_BAD_ARGUMENT for NULL.
 */
TELVORO_API int32_t TELVORO_CALL GetCardTypeByCardDataStr(const char *cardDataStr, char *cardType);

/**
 * Lock number of a guest card of hotel identity `coID`.
 * @param[out] LockNo 17 bytes: the six digits of the lock number, then the
 *   guest generation as two hexadecimal digits.
 * @return 0; TELVORO_INVALID_DATA; TELVORO_NOT_GUEST_CARD;
 *   TELVORO_OTHER_HOTEL; TELVORO_BAD_ARGUMENT for NULL.
 */
TELVORO_API int32_t TELVORO_CALL GetGuestLockNoByCardDataStr(int32_t coID, const char *cardDataStr,
                                                             char *LockNo);

/**
 * Check-out time of a guest card of hotel identity `coID`.
 * @param[out] eTime 17 bytes: YYMMDDHHMM. Results as for the lock number.
 */
TELVORO_API int32_t TELVORO_CALL GetGuestETimeByCardDataStr(int32_t coID, const char *cardDataStr,
                                                            char *eTime);

/** Version text of the library (GB2312), 129 bytes. Never touches the encoder. */
TELVORO_API int32_t TELVORO_CALL GetDLLVersion(char *version);

#ifdef __cplusplus
}
#endif

#endif /* TELVORO_H */
