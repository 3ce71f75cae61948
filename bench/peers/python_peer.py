#!/usr/bin/python3
"""A Python client doing the back end's ingest work, as a yardstick: it
subscribes to a flooding tessival-relay-sim as the viewer does, decodes every
text frame with json.loads, applies each depth change to its book
(peer_book.py), and every 100 ms, when the book changed, builds the depth-50
ladder with the order-flow figures and serialises it as the "depth-update"
payload would be. Trades become "trade-update" payload texts, volume and
contract details are kept, "Ping" gets its pong. At the flood's closing
{"type":"flood_done"} it prints the depth records applied per second.

    /usr/bin/python3 bench/peers/python_peer.py --port PORT [--symbol FLOOD] [--depth 50] [--json]

Runs on Debian's python3 with python3-websockets (scripts/install-deps)."""

import argparse
import asyncio
import json
import sys
import time

import websockets

from peer_book import DELETE, INSERT, UPDATE, Book, Metrics, aggregate

INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1


def is_integer(value):
    return type(value) is int and INT64_MIN <= value <= INT64_MAX


def is_number(value):
    return type(value) in (int, float)


def is_string(value):
    return type(value) is str


def low_32(value):
    """The low 32 bits as a signed integer."""
    return ((value & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000


def operation_of(value):
    low = low_32(value)
    return low if low in (INSERT, DELETE) else UPDATE


class Peer:
    def __init__(self, depth):
        self.depth = depth
        self.book = Book()
        self.metrics = Metrics()
        self.dirty = False
        self.first_applied = None
        self.cpu_at_first = None
        self.total_volume = 0.0
        self.vwap = 0.0
        self.company = None
        self.trades = 0
        self.events = 0
        self.payload_bytes = 0

    def apply(self, position, operation, bid, price, size, exchange):
        if self.first_applied is None:
            self.first_applied = time.perf_counter()
            self.cpu_at_first = time.process_time()
        self.book.apply(position, operation, bid, price, size, exchange)
        self.dirty = True

    def on_depth(self, m):
        position, operation, side = m.get("position"), m.get("operation"), m.get("side")
        price, size, exchange = m.get("price"), m.get("size"), m.get("exchange")
        if not (is_integer(position) and is_integer(operation) and is_string(side) and is_number(price)
                and is_integer(size)):
            return
        self.apply(low_32(position), operation_of(operation), side == "bid", float(price), size,
                   exchange if is_string(exchange) else "")

    def on_snapshot(self, m):
        for name, bid_array in (("bids", True), ("asks", False)):
            levels = m.get(name)
            if type(levels) is not list:
                continue
            for level in levels:
                level = level if type(level) is dict else {}
                position, side = level.get("position"), level.get("side")
                price, size, exchange = level.get("price"), level.get("size"), level.get("exchange")
                self.apply(low_32(position) if is_integer(position) else 0, INSERT,
                           side == "bid" if is_string(side) else bid_array,
                           float(price) if is_number(price) else 0.0,
                           size if is_integer(size) else 0,
                           exchange if is_string(exchange) else "")

    def on_trade(self, m):
        trade_time, price, size, exchange = m.get("time"), m.get("price"), m.get("size"), m.get("exchange")
        if not (is_string(trade_time) and is_number(price) and is_integer(size)):
            return
        text = json.dumps({"time": trade_time, "price": float(price), "size": size,
                           "exchange": exchange if is_string(exchange) else ""})
        self.trades += 1
        self.payload_bytes += len(text)

    def on_volume(self, m):
        total_volume, vwap = m.get("total_volume"), m.get("vwap")
        if not (is_number(total_volume) and is_number(vwap)):
            return
        if total_volume > 0:
            self.total_volume = float(total_volume)
        if vwap > 0:
            self.vwap = float(vwap)

    def on_contract(self, m):
        fields = (m.get("long_name"), m.get("industry"), m.get("category"))
        if all(is_string(field) for field in fields):
            self.company = fields

    def emit_ladder(self):
        """One "depth-update" payload, built and serialised as the back end does at each tick."""
        bids = aggregate(self.book.bids, self.depth, True)
        asks = aggregate(self.book.asks, self.depth, False)
        best_bid, best_ask = self.book.best_bid(), self.book.best_ask()
        figures = self.metrics.update(bids, asks, best_bid)
        payload = {
            "bids": bids, "asks": asks,
            "spread": best_ask - best_bid if best_bid is not None and best_ask is not None else None,
            "best_bid": best_bid, "best_ask": best_ask, "update_count": self.book.update_count, **figures,
            "total_volume": self.total_volume, "vwap": self.vwap,
        }
        text = json.dumps(payload, separators=(",", ":"))
        self.events += 1
        self.payload_bytes += len(text)
        return payload


async def tick(peer):
    while True:
        await asyncio.sleep(0.1)
        if peer.dirty:
            peer.emit_ladder()
            peer.dirty = False


async def run(options):
    peer = Peer(options.depth)
    url = f"ws://{options.host}:{options.port}{options.path}"
    # As the viewer connects: no compression offered, no client pings.
    async with websockets.connect(url, compression=None, ping_interval=None, max_size=None) as socket:
        await socket.send(json.dumps({"action": "subscribe", "symbol": options.symbol}, separators=(",", ":")))
        ticker = asyncio.create_task(tick(peer))
        flood_count = None
        handlers = {"depth": peer.on_depth, "trade": peer.on_trade, "rt_volume": peer.on_volume,
                    "snapshot": peer.on_snapshot, "contract_info": peer.on_contract}
        async for frame in socket:
            if type(frame) is not str:
                continue
            try:
                message = json.loads(frame)
            except ValueError:
                continue
            if type(message) is not dict:
                continue
            kind = message.get("type")
            handler = handlers.get(kind) if type(kind) is str else None
            if handler is not None:
                handler(message)
            elif kind == "Ping":
                await socket.send('{"action":"pong"}')
            elif kind == "flood_done":
                flood_count = message.get("depth_frames")
                break
        ended = time.perf_counter()
        cpu_at_end = time.process_time()
        ticker.cancel()
    seconds = ended - peer.first_applied if peer.first_applied is not None else 0.0
    applied = peer.book.update_count
    last = peer.emit_ladder()
    return {"client": "python", "parser": "json.loads", "ws": "websockets " + websockets.__version__,
            "applied": applied, "flood_depth_frames": flood_count, "seconds": seconds,
            "rate": applied / seconds if seconds > 0 else 0.0,
            "cpu_seconds": cpu_at_end - peer.cpu_at_first if peer.cpu_at_first is not None else 0.0,
            "depth_update_events": peer.events,
            "trades": peer.trades,
            "last_depth_update": {"bids": last["bids"], "asks": last["asks"], "update_count": last["update_count"]}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=30083)
    parser.add_argument("--path", default="/api/ws/l2")
    parser.add_argument("--symbol", default="FLOOD")
    parser.add_argument("--depth", type=int, default=50)
    parser.add_argument("--json", action="store_true", help="print the result as one JSON object")
    options = parser.parse_args()
    try:
        result = asyncio.run(run(options))
    except (OSError, websockets.exceptions.WebSocketException) as error:
        print(f"python peer: {error}", file=sys.stderr)
        return 1
    if result["flood_depth_frames"] is None:
        print("python peer: the connection ended before the flood's end", file=sys.stderr)
        return 1
    if options.json:
        print(json.dumps(result))
    else:
        print(f"python peer (websockets + json.loads): applied {result['applied']} depth records in "
              f"{result['seconds']:.3f} s: {result['rate']:.0f} msg/s "
              f"({result['depth_update_events']} depth-update payloads, {result['trades']} trades)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
