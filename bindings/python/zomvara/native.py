"""The library's exports as ctypes declarations, one row per function of
zomvara.h, in the header's order.

`lib()` loads the library on first use: $ZOMVARA_LIBRARY when set, else
ZOMVARA.dll on Windows (the first one on PATH) and libzomvara.so.2
elsewhere. Every row of DECLARATIONS is set on it (restype, argtypes), so a
call with a wrong argument type fails in Python, not in the library.

ctypes.c_wchar is 4 bytes on Linux, so no wide type appears here: the
request of IssueCard is UTF-16LE bytes (c_char_p) and the wide strings the
library hands out are plain addresses (c_void_p), read by
zomvara.take_wide_string.
"""

import ctypes
import ctypes.util
import os
import sys
from ctypes import POINTER, c_char_p, c_double, c_int, c_int32, c_int64, c_uint8, c_void_p

# void (*)(const char *text, const char *caption, int icon, void *context)
MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, c_char_p, c_char_p, c_int, c_void_p)
# void (*)(int32_t kind, int32_t current, int32_t total, void *context)
PROGRESS_CALLBACK = ctypes.CFUNCTYPE(None, c_int32, c_int32, c_int32, c_void_p)
# void (*)(const char *request, const char *reply, void *context)
SOCKET_LOG = ctypes.CFUNCTYPE(None, c_char_p, c_char_p, c_void_p)

CALLBACKS = {
    "zv_message_handler": MESSAGE_HANDLER,
    "zv_progress_callback": PROGRESS_CALLBACK,
    "zv_socket_log": SOCKET_LOG,
}

# name: (result type, [argument types]). 8-bit results are c_uint8: the
# library sets the low byte of the return register only.
DECLARATIONS = {
    "GetCardMsg": (c_char_p, [c_int32]),
    "GetDLLInfo": (c_int32, [c_char_p]),
    "init": (c_uint8, [c_int32, c_char_p]),
    "initconnect": (c_uint8, []),
    "InitPort": (c_uint8, [c_int32]),
    "setserver": (c_uint8, [c_char_p, c_char_p, c_char_p]),
    "SetCard": (c_uint8, [c_char_p]),
    "OpenPort": (c_int32, []),
    "pbOpenPort": (c_int32, []),
    "ClosePort": (None, []),
    "beep": (c_uint8, []),
    "_beep": (c_uint8, []),
    "ReadCard": (c_int32, [POINTER(c_void_p)]),
    "ReadCard2": (c_uint8, [POINTER(c_char_p), POINTER(c_char_p)]),
    "pbReadCard": (c_int32, [c_char_p, c_char_p]),
    "GetCardInfo": (c_int32, []),
    "GetCardNo": (c_uint8, [c_char_p]),
    "Get_CardNum": (c_uint8, [POINTER(c_int64)]),
    "testpchar": (c_uint8, [c_char_p]),
    "IssueCard": (c_int32, [c_char_p, POINTER(c_void_p), POINTER(c_void_p)]),
    "IssueCard2": (c_int32, [c_char_p, c_uint8]),
    "IssueData": (c_int32, [c_char_p, c_char_p]),
    "CancelCard": (c_int32, []),
    "ReadData": (c_int32, [c_char_p]),
    "ReadRecord": (c_int32, [c_char_p]),
    "ReadLock": (c_int32, []),
    "Restore": (c_uint8, []),
    "MoreCard": (c_int32, [c_char_p, c_char_p, c_char_p, c_int32, c_uint8, c_double, c_double]),
    "MoreRoom": (c_int32, [c_char_p, c_char_p, c_char_p, c_int32, c_double, c_double]),
    "Sql_link": (c_uint8, [c_char_p, POINTER(c_int32)]),
    "Sql_Exec": (c_uint8, [c_char_p, POINTER(c_int32)]),
    "StarStocket": (c_int32, [c_int32]),
    "StopStocket": (c_int32, []),
    "zv_GetSocketPort": (c_int32, []),
    "zv_FreeWideString": (None, [c_void_p]),
    "zv_SetMessageHandler": (None, [MESSAGE_HANDLER, c_void_p]),
    "zv_GetSettingsJson": (c_int32, [c_char_p, c_int32]),
    "zv_SetProgressCallback": (None, [PROGRESS_CALLBACK, c_void_p]),
    "zv_GetLastError": (c_int32, [c_char_p, c_int32]),
    "zv_SetDevice": (c_int32, [c_char_p]),
    "zv_ProbeDevice": (c_int32, [c_char_p, POINTER(c_uint8)]),
    "zv_GetNewSiteKey": (c_int32, [c_char_p, c_int32]),
    "zv_SetSocketAddress": (c_int32, [c_char_p]),
    "zv_GetSocketAddress": (c_int32, [c_char_p, c_int32]),
    "zv_SetSocketLog": (None, [SOCKET_LOG, c_void_p]),
}


def library_name():
    """The file the library is loaded from."""
    configured = os.environ.get("ZOMVARA_LIBRARY")
    if configured:
        return configured
    if sys.platform == "win32":
        # Python on Windows loads a bare DLL name from its own folder and the
        # system's only, not from PATH: find_library searches PATH.
        return ctypes.util.find_library("ZOMVARA") or "ZOMVARA.dll"
    return "libzomvara.so.2"


_lib = None


def lib():
    """The loaded library, every export declared."""
    global _lib
    if _lib is None:
        loaded = ctypes.CDLL(library_name())
        for name, (result, arguments) in DECLARATIONS.items():
            function = getattr(loaded, name)
            function.restype = result
            function.argtypes = arguments
        _lib = loaded
    return _lib
