/* A C host on Windows: <windows.h> and zomvara.h together, the exports
 * through the import library, and the DLL loaded by name as hosts in other
 * languages do (by export name and by ordinal). Exits 0 when all holds. */
#include <windows.h>
/* after windows.h */
#include <oleauto.h>
#include <stdio.h>
#include <string.h>

#include "zomvara.h"

typedef uint8_t (*BeepExport)(void);
typedef int32_t (*DllInfoExport)(char *);

static int failures = 0;

static void Check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "c_host: %s\n", what);
    ++failures;
  }
}

int main(void) {
  char info[32] = {0};
  Check(GetDLLInfo(info) == 0 && strcmp(info, "KV-ALL-Ver2.0") == 0, "GetDLLInfo");
  Check(GetCardMsg(2) == NULL && GetCardMsg(0) != NULL, "GetCardMsg");

  /* IssueCard's strings are BSTRs: the system's own functions take them. */
  const char16_t request[] =
      u"[{\"amount\":1,\"category\":2,\"type\":0,\"issueType\":0,\"roomNo\":\"001002003004\","
      u"\"beginTime\":\"2024-05-06 12:00\",\"endTime\":\"2024-05-07 12:00\",\"chainNo\":\"1\"}]";
  char16_t *number = NULL, *data = NULL;
  Check(IssueCard(request, &number, &data) == 0, "IssueCard");
  Check(number != NULL && SysStringLen((BSTR)number) == 8, "card number BSTR");
  Check(data != NULL && SysStringLen((BSTR)data) == 64, "card data BSTR");
  SysFreeString((BSTR)number);
  SysFreeString((BSTR)data);

  /* No register in this build yet: a batch ends before any card work. */
  const unsigned char rooms[] = {3, '1', '0', '1'}, guest[] = {2, 'L', 'i'}, op[] = {1, 'x'};
  Check(MoreRoom(rooms, guest, op, 0, 45418.5, 45419.5) == 10, "MoreRoom without a register");
  Check(MoreCard(rooms, guest, op, 0, 1, 45418.5, 45419.5) == 0, "MoreCard without a register");

  HMODULE dll = LoadLibraryW(L"ZOMVARA.dll");
  Check(dll != NULL, "LoadLibraryW");
  if (dll != NULL) {
    BeepExport byName = (BeepExport)(void (*)(void))GetProcAddress(dll, "_beep");
    BeepExport byOrdinal = (BeepExport)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(30));
    BeepExport plain = (BeepExport)(void (*)(void))GetProcAddress(dll, "beep");
    DllInfoExport info5 = (DllInfoExport)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(5));
    Check(byName != NULL && byName == byOrdinal && byName == plain, "_beep is beep, ordinal 30");
    /* No link is open: beep answers 0 and touches nothing. */
    Check(byName != NULL && byName() == 0, "_beep without a link");
    Check(info5 != NULL && info5(info) == 0, "GetDLLInfo by ordinal 5");
    FreeLibrary(dll);
  }
  if (failures == 0) printf("c_host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
