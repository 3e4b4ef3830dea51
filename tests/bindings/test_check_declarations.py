"""check-declarations passes on the tree, and catches each kind of drift of
a binding from zomvara.h: one changed copy of one file per row."""

import pathlib
import shutil
import subprocess
import sys

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
CHECK = TOP / "tests/bindings/check-declarations"
FILES = {
    "header": TOP / "interface-library/include/zomvara.h",
    "pascal": TOP / "bindings/delphi/ZOMVARA.pas",
    "csharp": TOP / "bindings/dotnet/Zomvara.cs",
    "python": TOP / "bindings/python/zomvara",
}


def run(**paths):
    options = [f"--{option}={path}" for option, path in paths.items()]
    return subprocess.run([sys.executable, CHECK, *options], capture_output=True, text=True)


def test_the_bindings_agree_with_the_header():
    result = run()
    assert result.returncode == 0, result.stderr
    assert "45 functions" in result.stdout


DRIFTS = [
    # An 8-bit result declared wider: its upper bytes are whatever the register held.
    ("python", '"beep": (c_uint8, [])', '"beep": (c_int32, [])', "ctypes: beep returns c_int"),
    ("pascal", "function beep: Byte;", "function beep: Int32;", "Pascal: beep returns 'Int32'"),
    ("csharp", "public static extern byte beep();", "public static extern int beep();",
     "C#: beep returns 'int'"),
    ("pascal", "function Restore: Byte;", "function Restore: Integer;", "Pascal: Restore returns"),
    # Arguments of another size, or missing.
    ("csharp", "out long cardNumber", "out int cardNumber", "C#: Get_CardNum argument 1 is 'out int'"),
    ("python", "c_uint8, c_double, c_double]", "c_int32, c_double, c_double]",
     "ctypes: MoreCard argument 5 is c_int"),
    ("pascal", "loss: Int32; cardCount: Byte;", "loss: Int32;", "Pascal: MoreCard takes 6 arguments"),
    # The unit's pointer types, which the declarations name.
    ("pascal", "PZvInt64 = ^Int64;", "PZvInt64 = ^Int32;", "Pascal: PZvInt64 is ^Int32; it must be ^Int64"),
    ("pascal", "PZvWideText = ^PWideChar;", "PZvWideText = ^WideString;",
     "Pascal: PZvWideText is ^WideString; it must be ^PWideChar"),
    # Wide strings as the runtime's own string types.
    ("pascal", "function ReadCard(reply: PZvWideText)", "function ReadCard(reply: PWideString)",
     "Pascal: ReadCard argument 1 is 'PWideString'"),
    ("csharp", "ReadCard(out IntPtr reply)", "ReadCard([MarshalAs(UnmanagedType.BStr)] out string reply)",
     "C#: ReadCard argument 1"),
    # Another calling convention, or an export left out.
    ("pascal", "function OpenPort: Int32; cdecl;", "function OpenPort: Int32; stdcall;",
     "not 'cdecl; external ZomvaraLibrary'"),
    ("csharp", "[DllImport(Library, CallingConvention = CallingConvention.Cdecl)]\n"
     "        public static extern int OpenPort();",
     "[DllImport(Library)]\n        public static extern int OpenPort();",
     "without the library and the C convention"),
    ("python", "loaded = ctypes.CDLL(", "loaded = ctypes.WinDLL(", "not CDLL (the C convention)"),
    ("python", '    "zv_SetSocketLog": (None, [SOCKET_LOG, c_void_p]),\n', "",
     "ctypes: zv_SetSocketLog is not declared"),
    # Callback types and codes.
    ("pascal", "TZvMessageHandler = procedure(text: PAnsiChar; caption: PAnsiChar; icon: Integer;",
     "TZvMessageHandler = procedure(text: PAnsiChar; caption: PAnsiChar; icon: Byte;",
     "Pascal: callback TZvMessageHandler"),
    ("python", "CFUNCTYPE(None, c_char_p, c_char_p, c_int, c_void_p)",
     "CFUNCTYPE(None, c_char_p, c_char_p, c_uint8, c_void_p)", "ctypes: callback MESSAGE_HANDLER"),
    ("pascal", "ZV_RC_NEW_CARD = 7;", "ZV_RC_NEW_CARD = 8;", "Pascal: ZV_RC_NEW_CARD is 8"),
    ("csharp", "AlreadyIssued = 9,", "AlreadyIssued = 6,", "C#: Result.AlreadyIssued is 6"),
    ("python", "    NO_ANSWER = 6\n", "", "Python: Reason.NO_ANSWER is None"),
    ("csharp", "        CardLeft = 16,\n", "", "C#: Reason.CardLeft is None"),
    # The header changing under the bindings.
    ("header", "ZV_API uint8_t Restore(void);", "ZV_API int32_t Restore(void);",
     "Pascal: Restore returns 'Byte', zomvara.h's int32_t is 'Int32'"),
]


@pytest.mark.parametrize("which, old, new, message", DRIFTS)
def test_a_drift_is_caught(tmp_path, which, old, new, message):
    source = FILES[which]
    if source.is_dir():
        copy = tmp_path / source.name
        shutil.copytree(source, copy)
        changed = copy / "native.py" if old in (copy / "native.py").read_text() else copy / "__init__.py"
    else:
        copy = changed = tmp_path / source.name
        shutil.copy(source, copy)
    text = changed.read_text()
    assert text.count(old) == 1, f"{old!r} is not once in {changed.name}"
    changed.write_text(text.replace(old, new))

    result = run(**{which: copy})
    assert result.returncode == 1
    assert message in result.stderr
