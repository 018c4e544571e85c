#!/usr/bin/python3
"""The shapes of bench/deferreds.cpp, run by Python Twisted's Deferred, DeferredList and DeferredSemaphore.

Reads one request a line from stdin, "<shape> <runs>", runs the shape that many times and answers with one
line: the processor seconds one run took (the batch's thread time over its runs) and the shape's output,
which the benchmark compares with its own. An empty line or end of input ends it. Exits with status 2 and a message on stderr
when Twisted cannot be imported.
"""
import sys
import time

try:
    from twisted.internet.defer import Deferred, DeferredList, DeferredSemaphore
except ImportError as error:
    print("Python Twisted cannot be imported: %s" % error, file=sys.stderr)
    sys.exit(2)

DEPTH = 100000
LIST_MEMBERS = 1000
SEMAPHORE_WAITERS = 10000


def add_one(value):
    return value + 1


def ten_callbacks():
    d = Deferred()
    for _ in range(10):
        d.addCallback(add_one)
    d.callback(0)
    return str(d.result)


def wide():
    d = Deferred()
    for _ in range(DEPTH):
        d.addCallback(add_one)
    d.callback(0)
    return str(d.result)


def nested():
    chain = [Deferred() for _ in range(DEPTH)]
    for i in range(DEPTH - 1):
        chain[i].addCallback(lambda _, following=chain[i + 1]: following)
    chain[-1].addCallback(lambda value: value * 2)
    for d in chain:
        d.callback(21)
    return str(chain[0].result)


def deferred_list():
    members = [Deferred() for _ in range(LIST_MEMBERS)]
    joined = DeferredList(members)
    for i, d in enumerate(members):
        d.callback(i)
    pairs = joined.result
    return "%d %d %d" % (len(pairs), sum(1 for ok, _ in pairs if ok), sum(value for _, value in pairs))


def semaphore():
    # One token: the first job runs at once, the other SEMAPHORE_WAITERS wait; finishing each job's work
    # hands the token to the next waiter.
    semaphore = DeferredSemaphore(1)
    work = [Deferred() for _ in range(SEMAPHORE_WAITERS + 1)]
    finished = []
    for i, d in enumerate(work):
        semaphore.run(lambda d=d: d).addCallback(finished.append)
    waiting = len(semaphore.waiting)
    for i, d in enumerate(work):
        d.callback(i)
    in_order = all(value == i for i, value in enumerate(finished))
    return "%d %d %d %d" % (waiting, len(finished), int(in_order), semaphore.tokens)


SHAPES = {
    "ten_callbacks": ten_callbacks,
    "wide": wide,
    "nested": nested,
    "deferred_list": deferred_list,
    "semaphore": semaphore,
}


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            break
        run, runs = SHAPES[words[0]], int(words[1])
        output = ""
        start = time.thread_time()
        for _ in range(runs):
            output = run()
        seconds = (time.thread_time() - start) / runs
        print("%.9f %s" % (seconds, output), flush=True)


if __name__ == "__main__":
    main()
