#!/usr/bin/env python3
"""Known values of the subtractive generator, for the table in tests/core/random_test.cpp.

Written independently of the C++ class, straight from the algorithm as described,
so that the two can check each other.  Only positive seeds: the clock-based path
cannot give fixed values.

    python3 tools/random_known_values.py [seed ...]
"""
import sys

MODULUS = 1000000000
SEED_CONSTANT = 161803398
TABLE_SIZE = 56


class Generator:
    def __init__(self, seed):
        assert seed > 0
        effective = (seed % (1 << 32)) % SEED_CONSTANT
        self.table = [0] * TABLE_SIZE
        u = SEED_CONSTANT - effective
        v = 1
        self.table[55] = u
        for i in range(1, 55):
            j = (21 * i) % 55
            self.table[j] = v
            u, v = v, u - v
            if v < 0:
                v += MODULUS
        for _ in range(4):
            for i in range(1, 55):
                d = self.table[i] - self.table[1 + (i + 30) % 55]
                if d < 0:
                    d += MODULUS
                self.table[i] = d
        self.next_index = 0
        self.lag_index = 31
        self.draw_raw()

    def draw_raw(self):
        self.next_index += 1
        if self.next_index == TABLE_SIZE:
            self.next_index = 0
        self.lag_index += 1
        if self.lag_index == TABLE_SIZE:
            self.lag_index = 0
        d = self.table[self.next_index] - self.table[self.lag_index]
        if d < 0:
            d += MODULUS
        self.table[self.next_index] = d
        return d


def main():
    seeds = [int(s) for s in sys.argv[1:]] or [1, 101, 161803398, 161803399, 2147483647]
    for seed in seeds:
        g = Generator(seed)
        values = ", ".join(str(g.draw_raw()) for _ in range(10))
        print("    {%d, {%s}}," % (seed, values))


if __name__ == "__main__":
    main()
