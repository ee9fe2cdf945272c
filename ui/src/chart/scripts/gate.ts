// One batch of script runs in flight per chart. Triggers that fire meanwhile ask for one
// more run with the newest inputs; results are drawn unless a structural change (which
// clears every slot) happened after their batch started. A newer batch never starves an
// older one of its results, so indicators keep updating under a fast live feed.
export class BatchGate<T> {
  private inFlight = false;
  private again = false;
  private version = 0;
  private structural = true;
  private disposed = false;

  constructor(
    /** `current()` tells, while the batch runs, whether its results will still be drawn. */
    private run: (structural: boolean, current: () => boolean) => Promise<T | null>,
    private apply: (result: T, structural: boolean) => void,
  ) {}

  request(structural: boolean): void {
    if (this.disposed) return;
    if (structural) {
      this.version++;
      this.structural = true;
    }
    if (this.inFlight) {
      this.again = true;
      return;
    }
    void this.start();
  }

  dispose(): void {
    this.disposed = true;
  }

  private async start(): Promise<void> {
    this.inFlight = true;
    this.again = false;
    const version = this.version;
    const structural = this.structural;
    this.structural = false;
    let result: T | null;
    try {
      result = await this.run(structural, () => !this.disposed && version === this.version);
    } catch {
      result = null;
    }
    this.inFlight = false;
    if (this.disposed) return;
    if (result !== null && version === this.version) this.apply(result, structural);
    else if (result === null && structural) this.structural = true;
    if (this.again) void this.start();
  }
}
