"""ZOMVARA from Python: the exports of the key-card library over ctypes.

`zomvara.native` holds the raw declarations (`native.lib().IssueCard`, ...);
this module the codes as enums and a thin layer over the awkward parts:
GB2312 texts, the length-prefixed texts of the batches, OLE dates, the wide
strings the library hands out, the message handler and a held link.

    import zomvara
    zomvara.init_connect()
    number, image = zomvara.issue_card({"roomNo": "001002003000", ...})
    with zomvara.Link() as link:
        print(link.read_data())
"""

from __future__ import annotations

import ctypes
import datetime
import enum
import json
import threading
from typing import Callable, Iterable, Optional, Tuple, Union

from . import native

__all__ = [
    "Result", "Icon", "Reason", "ProgressKind", "ZomvaraError",
    "to_gb2312", "from_gb2312", "prefixed", "to_ole_date", "from_ole_date", "take_wide_string",
    "card_message", "dll_info", "last_error", "init_connect", "open_port", "close_port",
    "set_device", "set_message_handler", "set_progress_callback", "issue_card", "read_card",
    "cancel_card", "more_card", "more_room", "Link", "native",
]


class Result(enum.IntEnum):
    """Result codes of the card exports (enum zv_result)."""
    OK = 0
    NO_CARD = 1
    FOREIGN_CARD = 2
    AUTH_FAILED = 3
    DEVICE_FAILED = 4
    OTHER_ENCODER = 5
    NEW_CARD = 7
    ALREADY_ISSUED = 9
    EXCEPTION = 10


class Icon(enum.IntEnum):
    """The icon of a message box (enum zv_message_icon)."""
    NONE = 0
    INFORMATION = 1
    WARNING = 2
    ERROR = 3


class Reason(enum.IntEnum):
    """Why the calling thread's last call failed (enum zv_reason)."""
    NONE = 0
    ARGUMENT = 1
    REENTERED = 2
    NO_LINK = 3
    PORT = 4
    PORT_BUSY = 5
    NO_ANSWER = 6
    NO_CARD = 7
    CARD = 8
    SETTINGS = 9
    REGISTRY = 10
    FILE = 11
    DATABASE = 12
    SERVICE = 13
    SYSTEM = 14
    INTERNAL = 15
    CARD_LEFT = 16


class ProgressKind(enum.IntEnum):
    """What a progress report counts (enum zv_progress_kind)."""
    RECORD_BLOCK = 1
    BATCH_CARD = 2


def _code(enum_type, value):
    try:
        return enum_type(value)
    except ValueError:
        return value


def last_error() -> Tuple[Reason, str]:
    """(reason, text) of the calling thread's last failure."""
    text = ctypes.create_string_buffer(512)
    reason = native.lib().zv_GetLastError(text, len(text))
    # An unknown, newer reason counts as internal.
    if reason not in Reason._value2member_map_:
        reason = Reason.INTERNAL
    return Reason(reason), text.value.decode("utf-8", "replace")


class ZomvaraError(Exception):
    """An export that did not succeed: its name, result code and the reason
    zv_GetLastError gave right after it."""

    def __init__(self, export: str, code: int):
        self.export = export
        self.code = _code(Result, code)
        self.reason, self.reason_text = last_error()
        # GetCardMsg clears the thread's last failure: asked only when that
        # says nothing, so that last_error() still tells it after this.
        detail = self.reason_text or (card_message(code) if isinstance(self.code, Result) else None)
        detail = detail or "no reason given"
        super().__init__(f"{export} returned {int(code)}: {detail}")


def _check(export: str, code: int) -> None:
    if code != Result.OK:
        raise ZomvaraError(export, code)


# ---- Texts ------------------------------------------------------------------

# The library's narrow texts are code page 936, of which GB2312 is the core.
_CODEC = "cp936"


def to_gb2312(text: str) -> bytes:
    """A str as the library's NUL-free GB2312 bytes (ctypes adds the NUL)."""
    if "\0" in text:
        raise ValueError("a text for the library cannot hold NUL")
    return text.encode(_CODEC)


def from_gb2312(data: Optional[bytes]) -> Optional[str]:
    """GB2312 bytes from the library as a str; None stays None."""
    return None if data is None else data.decode(_CODEC, "replace")


def prefixed(text: str) -> bytes:
    """A batch text: a length byte, then at most 255 GB2312 bytes."""
    data = to_gb2312(text)
    if len(data) > 255:
        raise ValueError(f"a batch text holds at most 255 bytes, not {len(data)}")
    return bytes([len(data)]) + data


def _wide_request(text: str) -> bytes:
    return text.encode("utf-16-le") + b"\0\0"


def take_wide_string(address: Optional[int]) -> Optional[str]:
    """The text of a wide string the library handed out, which is then freed.

    The layout is the system's: a 4-byte byte count before the first UTF-16LE
    code unit. None or 0 gives None."""
    if not address:
        return None
    try:
        size = ctypes.c_uint32.from_address(address - 4).value
        return ctypes.string_at(address, size).decode("utf-16-le")
    finally:
        native.lib().zv_FreeWideString(address)


# ---- OLE Automation dates ---------------------------------------------------

_OLE_EPOCH = datetime.datetime(1899, 12, 30)


def to_ole_date(moment: Union[datetime.datetime, datetime.date]) -> float:
    """A naive datetime (or date) as an OLE Automation date."""
    if not isinstance(moment, datetime.datetime):
        moment = datetime.datetime.combine(moment, datetime.time())
    delta = moment.replace(tzinfo=None) - _OLE_EPOCH
    days = delta.days
    fraction = (delta.seconds + delta.microseconds / 1e6) / 86400
    # Before the epoch the whole days count down and the time still counts
    # up: 6 a.m. on 29 December 1899 is -1.25.
    return days - fraction if days < 0 and fraction else days + fraction


def from_ole_date(value: float) -> datetime.datetime:
    """An OLE Automation date as a naive datetime, to the millisecond."""
    days = int(value)
    fraction = abs(value - days)
    milliseconds = round(fraction * 86400000)
    return _OLE_EPOCH + datetime.timedelta(days=days, milliseconds=milliseconds)


# ---- Setup and information --------------------------------------------------

def card_message(code: int) -> Optional[str]:
    """The library's text of a result code, or None."""
    return from_gb2312(native.lib().GetCardMsg(int(code)))


def dll_info() -> str:
    buffer = ctypes.create_string_buffer(32)
    _check("GetDLLInfo", native.lib().GetDLLInfo(buffer))
    return buffer.value.decode("ascii")


def init_connect() -> bool:
    """Loads the settings; True when the whole load succeeded."""
    return native.lib().initconnect() == 1


def open_port() -> None:
    """OpenPort: a fresh link with the keys loaded into the encoder."""
    _check("OpenPort", native.lib().OpenPort())


def close_port() -> None:
    native.lib().ClosePort()


def set_device(device: Optional[str]) -> None:
    """The serial device of every later open; None goes back to sys.ini's."""
    _check("zv_SetDevice", native.lib().zv_SetDevice(None if device is None else device.encode()))


# The library may still call the function it took just before a change,
# from another thread or from inside the handler being replaced: so it is
# given one function of each kind, made once and never freed, which calls the
# host's current one.
_callbacks_lock = threading.Lock()
_message_handler: Optional[Callable[[str, str, Icon], None]] = None
_progress_callback: Optional[Callable[[ProgressKind, int, int], None]] = None


def _receive_message(text, caption, icon, _context):
    handler = _message_handler
    # ctypes reports an exception of the handler and returns to the library.
    if handler is not None:
        handler(from_gb2312(text), from_gb2312(caption), _code(Icon, icon))


def _receive_progress(kind, current, total, _context):
    callback = _progress_callback
    if callback is not None:
        callback(_code(ProgressKind, kind), current, total)


_MESSAGE_TRAMPOLINE = native.MESSAGE_HANDLER(_receive_message)
_PROGRESS_TRAMPOLINE = native.PROGRESS_CALLBACK(_receive_progress)


def set_message_handler(handler: Optional[Callable[[str, str, Icon], None]]) -> None:
    """Every message box of the library goes to handler(text, caption, icon),
    texts as str; None restores the library's default."""
    global _message_handler
    with _callbacks_lock:
        _message_handler = handler
        trampoline = native.MESSAGE_HANDLER() if handler is None else _MESSAGE_TRAMPOLINE
        native.lib().zv_SetMessageHandler(trampoline, None)


def set_progress_callback(callback: Optional[Callable[[ProgressKind, int, int], None]]) -> None:
    """callback(kind, current, total) on the running export's thread; None
    removes it. It must not call into the library."""
    global _progress_callback
    with _callbacks_lock:
        _progress_callback = callback
        trampoline = native.PROGRESS_CALLBACK() if callback is None else _PROGRESS_TRAMPOLINE
        native.lib().zv_SetProgressCallback(trampoline, None)


# ---- Cards, each export opening and closing the link ---------------------------

def issue_card(request: Union[str, dict, list]) -> Tuple[str, str]:
    """IssueCard: request is the JSON text, or the object (or array of one)
    it describes. Returns (card number, card image in hexadecimal)."""
    if not isinstance(request, str):
        request = json.dumps(request if isinstance(request, list) else [request])
    number, data = ctypes.c_void_p(), ctypes.c_void_p()
    code = native.lib().IssueCard(_wide_request(request), ctypes.byref(number), ctypes.byref(data))
    # The reason is taken before the strings are freed: every export clears it.
    failure = ZomvaraError("IssueCard", code) if code != Result.OK else None
    number_text, data_text = take_wide_string(number.value), take_wide_string(data.value)
    if failure:
        raise failure
    return number_text, data_text


def read_card() -> str:
    """ReadCard: the card's read reply."""
    reply = ctypes.c_void_p()
    code = native.lib().ReadCard(ctypes.byref(reply))
    failure = ZomvaraError("ReadCard", code) if code != Result.OK else None
    text = take_wide_string(reply.value)
    if failure:
        raise failure
    return text


def cancel_card() -> None:
    _check("CancelCard", native.lib().CancelCard())


def more_card(room: str, guest: str, operator: str, count: int, check_in: datetime.datetime,
              check_out: datetime.datetime, loss: bool = False) -> int:
    """MoreCard: count cards for one room; returns the number written."""
    if not 0 <= count <= 255:
        raise ValueError(f"a batch writes 0 to 255 cards, not {count}")
    return native.lib().MoreCard(prefixed(room), prefixed(guest), prefixed(operator), int(loss),
                                 count, to_ole_date(check_in), to_ole_date(check_out))


def more_room(rooms: Union[str, Iterable[str]], guest: str, operator: str, check_in: datetime.datetime,
              check_out: datetime.datetime, loss: bool = False) -> int:
    """MoreRoom: one card for each room of the list (rooms, or a text of them
    separated by ","); returns the number issued."""
    # A text is the list itself: joined, its characters would be the rooms.
    room_list = rooms if isinstance(rooms, str) else ",".join(rooms)
    return native.lib().MoreRoom(prefixed(room_list), prefixed(guest), prefixed(operator),
                                 int(loss), to_ole_date(check_in), to_ole_date(check_out))


# ---- A held link ------------------------------------------------------------

class Link:
    """The link of pbOpenPort, held for the link-holding exports and closed
    with ClosePort when the with block ends, however it ends."""

    def __enter__(self) -> "Link":
        _check("pbOpenPort", native.lib().pbOpenPort())
        return self

    def __exit__(self, *_exception) -> bool:
        native.lib().ClosePort()
        return False

    def beep(self) -> bool:
        """True when the encoder answered."""
        return native.lib().beep() == 1

    def card_number(self) -> str:
        """GetCardNo: the card's serial number in hexadecimal."""
        buffer = ctypes.create_string_buffer(16)
        _check("GetCardNo", native.lib().GetCardNo(buffer))
        return buffer.value.decode("ascii")

    def read_card(self) -> Tuple[str, str]:
        """pbReadCard: (room-and-times text, serial number in hexadecimal)."""
        room_and_times, number = ctypes.create_string_buffer(32), ctypes.create_string_buffer(16)
        _check("pbReadCard", native.lib().pbReadCard(room_and_times, number))
        return from_gb2312(room_and_times.value), number.value.decode("ascii")

    def read_data(self) -> str:
        """ReadData: the card summary, T<type>|R<place>|..."""
        summary = ctypes.create_string_buffer(64)
        _check("ReadData", native.lib().ReadData(summary))
        return from_gb2312(summary.value)

    def issue_data(self, command: str) -> str:
        """IssueData on a blank card; returns the card's serial number."""
        number = ctypes.create_string_buffer(16)
        _check("IssueData", native.lib().IssueData(to_gb2312(command), number))
        return number.value.decode("ascii")

    def issue_card(self, room_and_times: str, issue_type: bool = False) -> None:
        """IssueCard2: a guest card from a room-and-times text."""
        _check("IssueCard2", native.lib().IssueCard2(to_gb2312(room_and_times), int(issue_type)))
