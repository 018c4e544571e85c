#!/usr/bin/python3
"""The chains of bench/deferreds.cpp, run by Python Twisted's Deferred.

Prints one line per chain: its name and the seconds one run takes (the best of several timed batches).
Exits with status 2 and a message on stderr when Twisted cannot be imported.
"""
import sys
import time

try:
    from twisted.internet.defer import Deferred
except ImportError as error:
    print("Python Twisted cannot be imported: %s" % error, file=sys.stderr)
    sys.exit(2)

DEPTH = 100000


def add_one(value):
    return value + 1


def ten_callbacks():
    d = Deferred()
    for _ in range(10):
        d.addCallback(add_one)
    d.callback(0)
    assert d.result == 10


def wide():
    d = Deferred()
    for _ in range(DEPTH):
        d.addCallback(add_one)
    d.callback(0)
    assert d.result == DEPTH


def nested():
    chain = [Deferred() for _ in range(DEPTH)]
    for i in range(DEPTH - 1):
        chain[i].addCallback(lambda _, following=chain[i + 1]: following)
    chain[-1].addCallback(lambda value: value * 2)
    for d in chain:
        d.callback(21)
    assert chain[0].result == 42


def best_seconds_per_run(run, batch, batches):
    best = None
    for _ in range(batches):
        start = time.perf_counter()
        for _ in range(batch):
            run()
        elapsed = (time.perf_counter() - start) / batch
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    quick = "--quick" in sys.argv
    chains = [
        ("ten_callbacks", ten_callbacks, 2000 if quick else 20000, 3 if quick else 5),
        ("wide", wide, 1, 2 if quick else 5),
        ("nested", nested, 1, 2 if quick else 5),
    ]
    for name, run, batch, batches in chains:
        print("%s %.9f" % (name, best_seconds_per_run(run, batch, batches)))


if __name__ == "__main__":
    main()
