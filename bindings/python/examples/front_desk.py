"""An example host: issues a guest card, reads it back, holds the link for
a look at the card, and cancels it. Run it in the desk's folder (sys.ini
naming the encoder's port), with a blank card on the encoder."""

import zomvara


def main():
    zomvara.init_connect()
    zomvara.set_message_handler(lambda text, caption, icon: print(f"[{caption}] {text}"))
    number, _image = zomvara.issue_card({
        "amount": 1, "category": 1, "type": 1, "issueType": 0, "roomNo": "001002003000",
        "beginTime": "2024-05-06 12:30", "endTime": "2024-05-07 12:00", "chainNo": "12345678",
    })
    print("issued card", number)
    print("read:", zomvara.read_card())
    with zomvara.Link() as link:
        print("summary:", link.read_data())
    zomvara.cancel_card()
    try:
        zomvara.read_card()
    except zomvara.ZomvaraError as failure:
        print("after cancelling:", failure.code.name, "-", zomvara.card_message(failure.code))


if __name__ == "__main__":
    main()
