"""The program's own texts and the example run, as the tests expect them
byte for byte: one home for the end-to-end suite and the fault run. Line
ends are "\\n"; a Windows program writes them as CR LF."""

DESCRIPTION = ("\nTento program nacita z textoveho suboru matice A a B\n"
               "a maticu C=A*B vypise na obrazovku a do textoveho suboru.\n\n")
EXAMPLE_INPUT = b"2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n"
EXAMPLE_HEAD = ("Z textoveho suboru sa nacitali 2 matice.\n"
                "\n"
                "A:    1.00    2.00    3.00\n"
                "      4.00    5.00    6.00\n"
                "  \n"
                "B:    1.00    0.00\n"
                "      0.00    1.00\n"
                "      1.00    1.00\n"
                "  \n"
                "Vysledna matica C=A*B je:\n"
                "\n")
EXAMPLE_CONSOLE = EXAMPLE_HEAD + "      4.00    5.00\n     10.00   11.00\n"
EXAMPLE_FILE = EXAMPLE_HEAD + "C:    4.00    5.00\n     10.00   11.00\n  \n"
QUESTION = ("\nVystupny subor VYSLEDOK.TXT uz existuje.\n\n"
            "  1. Chcete prepisat tento subor?\n"
            "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
            "  3. Chcete zadat novy nazov pre vystupny subor?\n\n")
NAME_PROMPT = "\nNapiste novy nazov suboru s maximalne 8 znakmi a bez pripony: "
CANNOT_OPEN = "Subor MATICE.TXT sa nepodarilo otvorit.\n"
NO_PATH = "Nepodarila sa zistit cesta k exe-suboru.\n"
NO_CHOICE = "\nVolba nebola zadana.\n"
NO_NAME = "\nNazov suboru nebol zadany.\n"
HELD_ELSEWHERE = "Subor je otvoreny v inom programe. Zatvorte ho a spustite program znova.\n"
LOCK_WAIT = "Subor VYSLEDOK.TXT prave zapisuje iny program. Cakam...\n"
LOCK_ADVICE = "Ak cakanie nekonci, zatvorte ine okno alebo program, ktory do suboru zapisuje.\n"
TOO_LARGE = "Matica moze mat najviac 20 riadkov a 20 stlpcov.\n"


def bad_item(line):
    return "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku %d.\n" % line


def write_failed(name):
    return "Do vystupneho suboru %s sa nepodarilo zapisat.\n" % name


def lock_wait(name):
    return "Subor %s prave zapisuje iny program. Cakam...\n" % name


def stale_lock(path):
    """The second line of a write failure that a killed run's lock file
    stands in the way of; path as the program shows it."""
    return "Zmazte subor %s, ktory zostal po prerusenom zapise.\n" % path


def lock_name(name):
    """The lock file's name for a report's name in ASCII: FNV-1a over the
    name in capitals, a UTF-16 unit at a time."""
    key = 2166136261
    for letter in name.upper():
        key = ((key ^ ord(letter)) * 16777619) & 0xFFFFFFFF
    return ".matice-%08x.tmp" % key
