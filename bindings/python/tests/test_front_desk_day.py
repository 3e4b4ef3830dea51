"""A front-desk day through the installed package, against the simulated
encoder that tests/bindings/desk-day starts (a blank card 1A2B3C4D on it,
room 101 in the register)."""

import ctypes.util
import datetime
import sys
import threading

import pytest

import zomvara
from zomvara import Icon, Reason, Result, ZomvaraError

REQUEST = {
    "amount": 1, "category": 1, "type": 1, "issueType": 0, "roomNo": "001002003000",
    "beginTime": "2024-05-06 12:30", "endTime": "2024-05-07 12:00", "chainNo": "12345678",
}
CARD_NUMBER = "439041101"  # 0x1A2B3C4D


@pytest.mark.parametrize("moment, value", [
    (datetime.datetime(1899, 12, 30), 0.0),
    (datetime.datetime(2024, 5, 6, 12, 0), 45418.5),
    (datetime.datetime(2024, 5, 7, 18, 0), 45419.75),
    (datetime.datetime(1899, 12, 29, 6, 0), -1.25),
    (datetime.date(2000, 1, 1), 36526.0),
])
def test_ole_dates(moment, value):
    assert zomvara.to_ole_date(moment) == value
    if isinstance(moment, datetime.datetime):
        assert zomvara.from_ole_date(value) == moment


@pytest.mark.parametrize("text, data", [
    ("", b"\x00"),
    ("101", b"\x03101"),
    ("李雷", b"\x04\xc0\xee\xc0\xd7"),
    ("x" * 255, b"\xff" + b"x" * 255),
])
def test_prefixed_texts(text, data):
    assert zomvara.prefixed(text) == data


def test_texts_the_library_cannot_take():
    with pytest.raises(ValueError):
        zomvara.prefixed("x" * 256)
    with pytest.raises(ValueError):
        zomvara.to_gb2312("a\0b")
    with pytest.raises(ValueError):
        zomvara.prefixed("Zoë")
    with pytest.raises(ValueError):
        zomvara.more_card("101", "Li", "desk", 256, datetime.datetime(2024, 5, 6),
                          datetime.datetime(2024, 5, 7))


def test_windows_loads_the_dll_found_on_path(monkeypatch):
    # No Windows Python here: its search of PATH (ctypes.util) stands in.
    monkeypatch.delenv("ZOMVARA_LIBRARY", raising=False)
    monkeypatch.setattr(sys, "platform", "win32")
    monkeypatch.setattr(ctypes.util, "find_library",
                        lambda name: r"C:\desk\ZOMVARA.dll" if name == "ZOMVARA" else None)
    assert zomvara.native.library_name() == r"C:\desk\ZOMVARA.dll"


def test_the_package_is_the_installed_one():
    assert "site-packages" in zomvara.__file__ or sys.prefix == sys.base_prefix


def test_front_desk_day():
    assert zomvara.dll_info() == "KV-ALL-Ver2.0"
    assert zomvara.card_message(Result.OK) == "操作成功"
    assert zomvara.card_message(2) is None
    assert zomvara.init_connect()

    # The day opens: the first open makes the site key.
    zomvara.open_port()
    zomvara.close_port()
    with pytest.raises(ZomvaraError) as blank:
        zomvara.read_card()
    assert blank.value.code == Result.NEW_CARD

    number, image = zomvara.issue_card(REQUEST)
    assert number == CARD_NUMBER
    assert len(image) == 64 and int(image, 16) >= 0
    assert zomvara.read_card() == (
        '{type:1,chainNo:"12345678","001002003","2024-05-06 12:30","2024-05-07 12:00","%s"}'
        % CARD_NUMBER)

    with zomvara.Link() as link:
        assert link.beep()
        assert link.card_number() == "1A2B3C4D"
        assert link.read_card() == ("001002003240506123024050712" "00", "1A2B3C4D")
        assert link.read_data() == "T0|R1-2-3|S0|C1A2B3C4D|D2405061230|O2405071200|L0"
        with pytest.raises(ZomvaraError) as issued:
            link.issue_data("T4|R3")
        assert issued.value.code == Result.ALREADY_ISSUED

    # Without a held link a link-holding export says why.
    with pytest.raises(ZomvaraError) as closed:
        zomvara.Link().read_data()
    assert closed.value.code == Result.DEVICE_FAILED
    assert closed.value.reason == Reason.NO_LINK
    assert zomvara.last_error() == (closed.value.reason, closed.value.reason_text)

    zomvara.cancel_card()
    with pytest.raises(ZomvaraError) as cancelled:
        zomvara.read_card()
    assert cancelled.value.code == Result.NEW_CARD

    # A batch of two cards for room 101; the desk answers each prompt.
    prompts, progress = [], []
    zomvara.set_message_handler(lambda text, caption, icon: prompts.append((text, caption, icon)))
    zomvara.set_progress_callback(lambda kind, current, total: progress.append((kind, current, total)))
    try:
        written = zomvara.more_card("101", "李雷", "前台", 2, datetime.datetime(2024, 5, 6, 14, 0),
                                    datetime.datetime(2024, 5, 8, 12, 0))
    finally:
        zomvara.set_message_handler(None)
        zomvara.set_progress_callback(None)
    assert written == 2
    assert progress and progress[-1] == (zomvara.ProgressKind.BATCH_CARD, 2, 2)
    assert [text for text, _, _ in prompts] == ["共发行2张卡,请放上第1卡片", "共发行2张卡,请放上第2卡片"]
    assert all(caption == "提示" and isinstance(icon, Icon) for _, caption, icon in prompts)
    assert zomvara.read_card() == (
        '{type:1,chainNo:"12345678","001001101","2024-05-06 14:00","2024-05-08 12:00","%s"}'
        % CARD_NUMBER)
    rows = zomvara.native.ctypes.c_int32()
    statement = zomvara.to_gb2312("select * from issue_card_log where own_name = '李雷'")
    assert zomvara.native.lib().Sql_link(statement, zomvara.native.ctypes.byref(rows)) == 1
    assert rows.value == 2

    zomvara.cancel_card()


@pytest.mark.parametrize("rooms", ["101", ["101"], ("101",)])
def test_more_room_takes_a_list_or_its_text(rooms):
    zomvara.set_message_handler(lambda text, caption, icon: None)
    try:
        assert zomvara.more_room(rooms, "李雷", "前台", datetime.datetime(2024, 5, 6, 14, 0),
                                 datetime.datetime(2024, 5, 8, 12, 0)) == 1
    finally:
        zomvara.set_message_handler(None)


def test_a_handler_replaced_during_a_batch():
    # A desk's window thread changes the handler while a batch runs on
    # another: the library may call the handler it took just before.
    prompts = []
    done = threading.Event()

    def replace():
        while not done.is_set():
            zomvara.set_message_handler(lambda text, caption, icon: prompts.append(text))

    zomvara.set_message_handler(lambda text, caption, icon: prompts.append(text))
    replacer = threading.Thread(target=replace)
    replacer.start()
    try:
        written = zomvara.more_card("101", "韩梅梅", "前台", 20, datetime.datetime(2024, 5, 6, 14, 0),
                                    datetime.datetime(2024, 5, 8, 12, 0))
    finally:
        done.set()
        replacer.join()
        zomvara.set_message_handler(None)
    assert written == 20
    assert len(prompts) == 20
    zomvara.cancel_card()
