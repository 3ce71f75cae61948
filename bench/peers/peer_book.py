"""The peer's order book, with the same rules as the back end's: rows keyed
by position per side (insert and update store, delete or size 0 removes,
every applied record counts), a ladder built by grouping rows on
round(price x 10,000) (level price = first row visited, exchanges largest
size first, stable), best levels first and cut to the depth, and the
order-flow figures advanced once per ladder.
Costs: apply is one dict operation; a ladder is linear in the side's rows
plus sorting its levels."""

import math

INSERT = 0
UPDATE = 1
DELETE = 2

HISTORY = 20
FEWEST_FOR_Z = 5
TICK = 1e-5


class Book:
    def __init__(self):
        self.bids = {}
        self.asks = {}
        self.update_count = 0

    def apply(self, position, operation, bid, price, size, exchange):
        rows = self.bids if bid else self.asks
        if operation != DELETE and size != 0:
            rows[position] = (exchange, price, size)
        else:
            rows.pop(position, None)
        self.update_count += 1

    def best_bid(self):
        return max((row[1] for row in self.bids.values()), default=None)

    def best_ask(self):
        return min((row[1] for row in self.asks.values()), default=None)


def price_key(price):
    """round(price x 10,000), halves away from zero."""
    scaled = price * 10000.0
    return int(math.copysign(math.floor(abs(scaled) + 0.5), scaled))


def aggregate(rows, depth, descending):
    if depth == 0:
        return []
    levels = {}
    for exchange, price, size in rows.values():
        key = price_key(price)
        level = levels.get(key)
        if level is None:
            level = levels[key] = [key, price, 0, []]
        level[2] += size
        level[3].append([exchange, size])
    best = sorted(levels.values(), key=lambda level: level[0], reverse=descending)[:depth]
    return [
        {"price": price, "total_size": total, "exchanges": sorted(exchanges, key=lambda pair: -pair[1])}
        for _, price, total, exchanges in best
    ]


class Metrics:
    def __init__(self):
        self.last_best_bid = None
        self.pressures = []
        self.ticks = []
        self.cumulative_delta = 0.0

    def update(self, bids, asks, best_bid):
        bid_total = sum(level["total_size"] for level in bids)
        ask_total = sum(level["total_size"] for level in asks)
        pressure = bid_total / ask_total if ask_total > 0 else 1.0
        self.pressures.append(pressure)
        if len(self.pressures) > HISTORY:
            self.pressures.pop(0)
        pressure_z = None
        n = len(self.pressures)
        if n >= FEWEST_FOR_Z:
            mean = sum(self.pressures) / n
            deviation = math.sqrt(sum((p - mean) ** 2 for p in self.pressures) / n)
            pressure_z = (pressure - mean) / deviation if deviation > 1e-9 else 0.0
        if bid_total + ask_total > 0:
            self.cumulative_delta += (bid_total - ask_total) / (bid_total + ask_total)
        if best_bid is not None:
            if self.last_best_bid is not None and best_bid > self.last_best_bid + TICK:
                self.ticks.append(1)
            elif self.last_best_bid is not None and best_bid < self.last_best_bid - TICK:
                self.ticks.append(-1)
            if len(self.ticks) > HISTORY:
                self.ticks.pop(0)
            self.last_best_bid = best_bid
        return {
            "pressure": pressure,
            "pressure_z": pressure_z,
            "cumulative_delta": self.cumulative_delta,
            "upticks": self.ticks.count(1),
            "downticks": self.ticks.count(-1),
        }
