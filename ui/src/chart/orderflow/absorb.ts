// "Absorb": unusually large aggressive trades as bubbles, and price levels where heavy
// aggressive volume traded into the quote and the level held anyway. Pure state machines:
// the view feeds them trades and quotes and draws what they answer.
import type { FlowQuote, FlowTrade } from './feed';

/** A fixed-capacity list that overwrites its oldest element when full. */
export class Ring {
  private readonly items: number[] = [];
  private next = 0;
  constructor(readonly capacity: number) {}
  push(x: number): void {
    if (this.items.length < this.capacity) this.items.push(x);
    else this.items[this.next] = x;
    this.next = (this.next + 1) % this.capacity;
  }
  get size(): number {
    return this.items.length;
  }
  /** Element at ceil(p × n) − 1 of the sorted copy, kept inside the list; 0 when empty. */
  percentile(p: number): number {
    const n = this.items.length;
    if (n === 0) return 0;
    const sorted = [...this.items].sort((a, b) => a - b);
    const i = Math.min(n - 1, Math.max(0, Math.ceil(p * n) - 1));
    return sorted[i];
  }
}

/** "0", "950", "12.3K", "250K", "1.5M", "2.0B". */
export function notionalText(v: number): string {
  if (!Number.isFinite(v) || v < 0) return '0';
  if (v < 1000) return String(Math.round(v));
  if (v < 1_000_000) {
    const k = v / 1000;
    return k >= 100 ? `${Math.round(k)}K` : `${k.toFixed(1)}K`;
  }
  if (v < 1e9) return `${(v / 1e6).toFixed(1)}M`;
  return `${(v / 1e9).toFixed(1)}B`;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export interface Bubble {
  id: number;
  /** Unix milliseconds. */
  time: number;
  price: number;
  radius: number;
  fill: string;
  ring?: string;
  label?: string;
  side: 'buy' | 'sell';
  block: boolean;
}

interface Block extends Bubble {
  minute: number;
  notional: number;
  ratio: number;
}

export const PLAIN_CAP = 200;
export const BLOCK_CAP = 60;

export interface BubbleChange {
  /** Bubbles new or moved: draw (again) under their id. */
  put: Bubble[];
  /** Ids to remove. */
  removed: number[];
}

/** The bubble side of "Absorb": plain and block bubbles with their caps. */
export class Bubbles {
  private readonly sizes = new Ring(500);
  private readonly plain: Bubble[] = [];
  private readonly blocks: Block[] = [];
  private seq = 0;

  trade(t: FlowTrade): BubbleChange {
    const none: BubbleChange = { put: [], removed: [] };
    this.sizes.push(t.qty);
    if (this.sizes.size < 50) return none;
    const q = this.sizes.percentile(0.95);
    if (q <= 0 || t.qty < q) return none;
    const buy = t.side === 'buy';
    if (t.qty >= 4 * q) {
      const notional = t.qty * t.price;
      const minute = Math.floor(t.time / 60_000);
      const ratio = t.qty / (4 * q);
      const same = this.blocks.find(
        (b) => b.minute === minute && b.side === t.side && Math.abs(b.price - t.price) / t.price <= 0.0025,
      );
      if (same) {
        const total = same.notional + notional;
        same.price = (same.price * same.notional + t.price * notional) / total;
        same.notional = total;
        same.ratio += ratio;
        same.time = minute * 60_000 + 30_000;
        same.radius = clamp(9 + 5 * Math.sqrt(same.ratio), 11, 30);
        same.label = notionalText(total);
        return { put: [same], removed: [] };
      }
      const b: Block = {
        id: ++this.seq,
        time: t.time,
        price: t.price,
        radius: clamp(9 + 5 * Math.sqrt(ratio), 11, 30),
        fill: buy ? 'rgba(38,166,154,0.30)' : 'rgba(239,83,80,0.30)',
        ring: buy ? '#26a69a' : '#ef5350',
        label: notionalText(notional),
        side: t.side,
        block: true,
        minute,
        notional,
        ratio,
      };
      this.blocks.push(b);
      const removed = this.blocks.length > BLOCK_CAP ? this.blocks.splice(0, this.blocks.length - BLOCK_CAP) : [];
      return { put: [b], removed: removed.map((r) => r.id) };
    }
    const b: Bubble = {
      id: ++this.seq,
      time: t.time,
      price: t.price,
      radius: clamp(4 * Math.sqrt(t.qty / q), 3, 16),
      fill: buy ? 'rgba(38,166,154,0.45)' : 'rgba(239,83,80,0.45)',
      side: t.side,
      block: false,
    };
    this.plain.push(b);
    const removed = this.plain.length > PLAIN_CAP ? this.plain.splice(0, this.plain.length - PLAIN_CAP) : [];
    return { put: [b], removed: removed.map((r) => r.id) };
  }

  counts(): { plain: number; block: number } {
    return { plain: this.plain.length, block: this.blocks.length };
  }
}

export interface Absorption {
  time: number;
  price: number;
  side: 'bid' | 'ask';
  volume: number;
  duration: number;
}

interface Level {
  price: number;
  startTime: number | null;
  lastTime: number;
  vol: number;
  startSize: number;
  lastSize: number;
  minSize: number;
}

const openLevel = (price: number, size: number): Level => ({
  price,
  startTime: null,
  lastTime: 0,
  vol: 0,
  startSize: size,
  lastSize: size,
  minSize: size,
});

/** Levels where heavy aggressive volume traded in, the quote moved away and the level held. */
export class AbsorptionDetector {
  private readonly levelVols = new Ring(200);
  private readonly tradeSizes = new Ring(500);
  private recent: Array<{ price: number; time: number }> = [];
  private readonly queue: Absorption[] = [];
  private quote: FlowQuote | null = null;
  private bid: Level | null = null;
  private ask: Level | null = null;

  constructor(private readonly tick: number) {}

  private snap(p: number): number {
    const t = this.tick > 0 ? this.tick : 0.01;
    return Number((Math.round(p / t) * t).toFixed(10));
  }

  quoteIn(q: FlowQuote): void {
    this.quote = q;
    const b = this.snap(q.bid);
    const a = this.snap(q.ask);
    if (this.bid && this.bid.price === b) {
      this.bid.lastSize = q.bidSize;
      this.bid.minSize = Math.min(this.bid.minSize, q.bidSize);
    }
    if (this.ask && this.ask.price === a) {
      this.ask.lastSize = q.askSize;
      this.ask.minSize = Math.min(this.ask.minSize, q.askSize);
    }
  }

  /** Feeds one trade; answers the oldest absorption found so far, if any. */
  trade(t: FlowTrade): Absorption | null {
    const q = this.quote;
    if (!q) return null;
    this.tradeSizes.push(t.qty);
    const bid = this.snap(q.bid);
    if (!this.bid) this.bid = openLevel(bid, q.bidSize);
    else if (this.bid.price !== bid) {
      this.finish(this.bid, 'bid', bid > this.bid.price);
      this.bid = openLevel(bid, q.bidSize);
    }
    const ask = this.snap(q.ask);
    if (!this.ask) this.ask = openLevel(ask, q.askSize);
    else if (this.ask.price !== ask) {
      this.finish(this.ask, 'ask', ask < this.ask.price);
      this.ask = openLevel(ask, q.askSize);
    }
    const price = this.snap(t.price);
    const hit =
      t.side === 'sell' && price <= this.bid.price
        ? this.bid
        : t.side === 'buy' && price >= this.ask.price
          ? this.ask
          : null;
    if (hit) {
      hit.vol += t.qty;
      hit.lastTime = t.time;
      if (hit.startTime === null) hit.startTime = t.time;
    }
    return this.queue.shift() ?? null;
  }

  private finish(l: Level, side: 'bid' | 'ask', moved: boolean): void {
    if (l.vol === 0) return;
    this.levelVols.push(l.vol);
    if (this.levelVols.size < 30) return;
    const threshold = Math.max(this.levelVols.percentile(0.9), 25 * this.tradeSizes.percentile(0.5));
    const duration = l.lastTime - (l.startTime ?? l.lastTime);
    const held = l.startSize > 0 ? l.lastSize >= 0.25 * l.startSize : l.lastSize > 0;
    this.recent = this.recent.filter((r) => l.lastTime - r.time <= 60_000);
    const t = this.tick > 0 ? this.tick : 0.01;
    const near = this.recent.some((r) => Math.abs(r.price - l.price) <= 2 * t + 1e-9);
    if (l.vol < threshold || duration < 3000 || !moved || !held || near) return;
    this.recent.push({ price: l.price, time: l.lastTime });
    this.queue.push({ time: l.lastTime, price: l.price, side, volume: l.vol, duration });
  }
}

export const ABSORB_CAP = 50;

/** Radius and fill of absorption marks: sized against the median of the last 50 before. */
export class AbsorbMarks {
  private readonly volumes: number[] = [];
  mark(a: Absorption): { radius: number; fill: string } {
    const prior = this.volumes.slice(-50);
    let m = a.volume;
    if (prior.length > 0) {
      const sorted = [...prior].sort((x, y) => x - y);
      m = sorted[Math.max(0, Math.ceil(0.5 * sorted.length) - 1)];
    }
    this.volumes.push(a.volume);
    if (this.volumes.length > 50) this.volumes.shift();
    const radius = clamp(4 * Math.sqrt(a.volume / (m > 0 ? m : a.volume)), 4, 14);
    return { radius, fill: a.side === 'bid' ? 'rgba(38,166,154,0.40)' : 'rgba(239,83,80,0.40)' };
  }
}
