#!/usr/bin/env python3
"""Writes the expected bulletin files of tests/bulletins_test.cc.

Each line below is the bulletin definition's printf text, filled in with Python's % operator
on bytes (which follows printf for these conversions); the users, totals and lists are worked
out by hand from the test's users file. A number's field is taken together with the blanks
after it ("%-4d" and 28 blanks as "%-32d", "%-4d  " as "%-6d"), so that a number wider than
its own field keeps the box square; where it fits, the text is the same. Run once and check the output by eye; the test never
takes its expectations from the program's own output.
"""

PAUSE = b"Press [Enter] to continue...\x01\n"
CREDIT = b"Top users lists made by the Quorvint level manager"
DATE = b"Mon Dec 07 09:05:03 2026"
TITLES = [b"TOP CALLERS", b"TOP MESSAGE WRITERS", b"TOP UPLOADERS", b"TOP DOWNLOADERS",
          b"TODAY'S LOTTERY WINNERS"]


def graphics_report(users, up, down, up_kb, down_kb):
    empty = b"            \xBA" + b" " * 52 + b"\xBA\n"
    return (b"\f            \xC9\xCD Quorvint 2.30 " + b"\xCD" * 36 + b"\xBB\n"
            + b"            \xBA        Report for: %-31.31s \xBA\n" % DATE
            + empty
            + b"            \xBA   Number of Users: %-32d\xBA\n" % users
            + empty
            + b"            \xBA     Total Uploads: %-32d\xBA\n" % up
            + b"            \xBA   Total Downloads: %-32d\xBA\n" % down
            + b"            \xBA   Kbytes Uploaded: %-32d\xBA\n" % up_kb
            + b"            \xBA Kbytes Downloaded: %-32d\xBA\n" % down_kb
            + empty
            + b"            \xBA %-51s\xBA\n" % CREDIT
            + b"            \xC8" + b"\xCD" * 52 + b"\xBC\n\n"
            + PAUSE)


def ascii_report(users, up, down, up_kb, down_kb):
    empty = b"            |                                                    |\n"
    return (b"\f            +- Quorvint 2.30 ------------------------------------+\n"
            + b"            |        Report for: %-31.31s |\n" % DATE
            + empty
            + b"            |   Number of Users: %-32d|\n" % users
            + empty
            + b"            |     Total Uploads: %-32d|\n" % up
            + b"            |   Total Downloads: %-32d|\n" % down
            + b"            |   Kbytes Uploaded: %-32d|\n" % up_kb
            + b"            | Kbytes Downloaded: %-32d|\n" % down_kb
            + empty
            + b"            | %-51s|\n" % CREDIT
            + b"            +----------------------------------------------------+\n\n"
            + PAUSE)


def graphics_list(title, rows):
    text = (b"\f            \xC9\xCD Quorvint 2.31 " + b"\xCD" * 28 + b"\xD1" + b"\xCD" * 7 + b"\xBB\n"
            + b"            \xBA %-35.35s        \xB3 Times \xBA\n" % title
            + b"            \xC7" + b"\xC4" * 44 + b"\xC5" + b"\xC4" * 7 + b"\xB6\n")
    for number, (name, value) in enumerate(rows, 1):
        text += b"            \xBA %2d.) %-35.35s   \xB3 %-6d\xBA\n" % (number, name, value)
    return text + b"            \xC8" + b"\xCD" * 44 + b"\xCF" + b"\xCD" * 7 + b"\xBC\n\n" + PAUSE


def ascii_list(title, rows):
    text = (b"\f            +- Quorvint 2.30 ----------------------------+-------+\n"
            + b"            | %-35.35s        | Times |\n" % title
            + b"            +--------------------------------------------+-------+\n")
    for number, (name, value) in enumerate(rows, 1):
        text += b"            | %2d.) %-35.35s   | %-6d|\n" % (number, name, value)
    return text + b"            +--------------------------------------------+-------+\n\n" + PAUSE


def write(name, report, list_box, totals, lists):
    text = report(*totals) + b"".join(list_box(t, rows) for t, rows in zip(TITLES, lists))
    with open(name, "wb") as f:
        f.write(text.replace(b"\n", b"\r\n"))


ANN = b"Ann Archer"
BOB = b"Bob Baker"
CARLA = b"Carla Constance Featherstonehaugh-X"  # 35 characters, the whole name column
DAN = b"Dan Dunn"
JURGEN = b"J\x81rgen \x99hman"  # code page 437 letters

# The small run: five users (see SmallUsersFile in the test), the lottery configured and no
# draw, Bob and Dan holding the lottery level.
SMALL_TOTALS = (5, 3 + 0 - 2 + 0 + 5, 10 + 0 + 10 + 0 + 0, 300 + 0 - 5 + 0 + 32767,
                1000 + 0 + 20 + 0 + 0)
SMALL_LISTS = [
    [(ANN, 120), (BOB, 7), (CARLA, 7), (JURGEN, 1)],  # calls; Bob before Carla, file order
    [(JURGEN, 32767), (CARLA, 40), (ANN, 5)],         # msgs
    [(JURGEN, 5), (ANN, 3)],                          # uploads; Carla's -2 never enters
    [(ANN, 10), (CARLA, 10)],                         # downloads
    [(BOB, 1), (DAN, 1)],                             # holders of the lottery level
]

for variant, report, list_box in (("graphics", graphics_report, graphics_list),
                                  ("ascii", ascii_report, ascii_list)):
    write("small_%s.bbs" % variant, report, list_box, SMALL_TOTALS, SMALL_LISTS)
    write("empty_%s.bbs" % variant, report, list_box, (0, 0, 0, 0, 0), [[]] * 5)
