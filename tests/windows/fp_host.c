/* A host that runs with floating-point exceptions unmasked, as Delphi hosts
 * do: invalid operation, overflow and division by zero raise an exception in
 * the host instead of giving NaN or infinity. It calls the exports with
 * dates no register can hold (NaN, infinity, 1e300), issues, reads and
 * cancels a card on COM3, and (as Delphi) runs a batch of one card on the
 * register that ./sys.ini names (room 101); each call must give its
 * documented result,
 * the message handler and the progress callback must run with the host's
 * state, and the host's x87 control word, SSE MXCSR and flags must be as
 * they were.
 *
 *   zv_fp_host [delphi]   the calls; "delphi" sets Delphi's own x87 control
 *                         word $1332 and MXCSR $1900 instead of Windows'
 *                         default with the three exceptions unmasked
 *   zv_fp_host probe      only an unmasked 0/0: exits 0 when it faulted (as
 *                         on hardware), 2 when it gave NaN
 * Exits 0 when all holds. COM3 must hold a blank card of this installation;
 * it is blank again at the end. */
#include <windows.h>
/* after windows.h */
#include <math.h>
#include <oleauto.h>
#include <stdio.h>
#include <string.h>

#include "zomvara.h"

/* x87 masks: invalid 0x01, division by zero 0x04, overflow 0x08; MXCSR's
 * masks are the same bits shifted by 7. */
#define X87_UNMASKED (0x01 | 0x04 | 0x08)
#define SSE_UNMASKED (X87_UNMASKED << 7)

static unsigned short hostControl;
static unsigned int hostMxcsr;
static int failures = 0;

static unsigned short X87Control(void) {
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

static unsigned short X87Status(void) {
  unsigned short sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

static unsigned int Mxcsr(void) {
  unsigned int m;
  __asm__ __volatile__("stmxcsr %0" : "=m"(m));
  return m;
}

/* The host's state, with no flag raised. */
static void LoadHostState(void) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(hostControl));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(hostMxcsr));
}

static int HostStateHolds(void) {
  return X87Control() == hostControl && (X87Status() & 0x3F) == 0 && Mxcsr() == hostMxcsr;
}

static void Check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "fp_host: %s\n", what);
    ++failures;
  }
}

/* One call: from the host's state, its result, then the state after it. */
#define CALL(expr, expected)                                                              \
  do {                                                                                    \
    LoadHostState();                                                                      \
    const long got_ = (long)(expr);                                                       \
    const unsigned short cw_ = X87Control(), sw_ = X87Status();                           \
    const unsigned int mx_ = Mxcsr();                                                     \
    if (got_ != (long)(expected))                                                         \
      fprintf(stderr, "fp_host: %s gave %ld, not %ld\n", #expr, got_, (long)(expected)),  \
          ++failures;                                                                     \
    if (cw_ != hostControl || (sw_ & 0x3F) != 0 || mx_ != hostMxcsr)                      \
      fprintf(stderr,                                                                     \
              "fp_host: after %s the x87 control word is %04x (status %04x), MXCSR %08x;" \
              " the host had %04x, %08x\n",                                               \
              #expr, cw_, sw_, mx_, hostControl, hostMxcsr),                              \
          ++failures;                                                                     \
  } while (0)

/* The library's message boxes come here: the host's own code, so its own
 * state. */
static int messages = 0;
static void OnMessage(const char *text, const char *caption, int icon, void *context) {
  (void)text, (void)caption, (void)icon, (void)context;
  ++messages;
  Check(HostStateHolds(), "the message handler ran without the host's floating-point state");
}

static int progress = 0;
static void OnProgress(int32_t kind, int32_t current, int32_t total, void *context) {
  (void)kind, (void)current, (void)total, (void)context;
  ++progress;
  Check(HostStateHolds(), "the progress callback ran without the host's floating-point state");
}

static LONG CALLBACK OnFault(EXCEPTION_POINTERS *info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_FLT_INVALID_OPERATION || code == STATUS_FLOAT_MULTIPLE_TRAPS ||
      code == EXCEPTION_FLT_DIVIDE_BY_ZERO || code == EXCEPTION_FLT_OVERFLOW) {
    printf("fp_host: the unmasked 0/0 faulted (exception %08lx)\n", (unsigned long)code);
    fflush(stdout);
    ExitProcess(0);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

static int Probe(void) {
  AddVectoredExceptionHandler(1, OnFault);
  volatile double zero = 0.0;
  LoadHostState();
  volatile double nan = zero / zero;
  /* x87 faults are raised at the next x87 instruction. */
  __asm__ __volatile__("fwait");
  (void)nan;
  printf("fp_host: the unmasked 0/0 gave NaN without a fault\n");
  return 2;
}

int main(int argc, char **argv) {
  const int delphi = argc > 1 && strcmp(argv[1], "delphi") == 0;
  /* Windows' defaults (x87 0x027F, MXCSR 0x1F80) with the three unmasked, or
   * Delphi's. */
  hostControl = delphi ? 0x1332 : (unsigned short)(0x027F & ~X87_UNMASKED);
  hostMxcsr = delphi ? 0x1900 : (0x1F80u & ~(unsigned)SSE_UNMASKED);
  /* As the unit keeps them: the x87 reads its reserved bit 6 as 1. */
  LoadHostState();
  hostControl = X87Control();
  if (argc > 1 && strcmp(argv[1], "probe") == 0) return Probe();

  zv_SetMessageHandler(OnMessage, NULL);
  zv_SetProgressCallback(OnProgress, NULL);
  const unsigned char room[] = {3, '1', '0', '1'}, guest[] = {2, 'L', 'i'}, op[] = {1, 'x'};
  const double good = 45418.5, bad[] = {NAN, INFINITY, -INFINITY, 1e300};
  for (int i = 0; i < 4; ++i) {
    CALL(MoreCard(room, guest, op, 0, 1, bad[i], good), 0);
    CALL(MoreCard(room, guest, op, 0, 1, good, bad[i]), 0);
    CALL(MoreRoom(room, guest, op, 0, bad[i], good), 10);
    CALL(MoreRoom(room, guest, op, 0, good, bad[i]), 10);
  }
  Check(messages == 0 && progress == 0, "a batch refused for its dates called the host");

  char text[64] = {0}, number[16] = {0};
  /* Failure paths: no link open, then a date no card holds. */
  CALL(pbReadCard(text, number), 4);
  CALL(IssueCard2("00100200324050612002405071200", 0), 4);
  CALL(pbOpenPort(), 0);
  CALL(IssueCard2("00100200324023012002405071200", 0), 4);
  Check(messages == 1, "IssueCard2's message for an impossible date");
  CALL(IssueCard2("00100200324050612002405071200", 0), 0);
  CALL(pbReadCard(text, number), 0);
  Check(strcmp(text, "00100200324050612002405071200") == 0, "the card read back");
  LoadHostState();
  ClosePort();
  Check(HostStateHolds(), "ClosePort changed the host's floating-point state");

  char16_t *reply = NULL;
  CALL(ReadCard(&reply), 0);
  zv_FreeWideString(reply);
  CALL(CancelCard(), 0);
  CALL(ReadCard(&reply), 7);
  CALL(CancelCard(), 7);

  /* The prompt, and the progress before and after the card. A batch waits
   * most of a second on the encoder: once is enough. */
  if (delphi) {
    messages = 0;
    CALL(MoreCard(room, guest, op, 0, 1, good, good + 1), 1);
    Check(messages >= 1, "the batch's prompt");
    Check(progress >= 2, "the batch's progress before and after its card");
    CALL(CancelCard(), 0);
    CALL(ReadCard(&reply), 7);
  }

  if (failures == 0)
    printf("fp_host: all checks passed (x87 %04x, MXCSR %08x)\n", hostControl, hostMxcsr);
  return failures == 0 ? 0 : 1;
}
