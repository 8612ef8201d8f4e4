// A virtual clock with timers and animation frames. `advance` runs the timers
// that fall due in order, letting promise chains settle between them, so
// long waits (watchdogs, delays) pass without real time.

export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

export async function settle_all(rounds = 30) {
  for (let i = 0; i < rounds; i++) await settle();
}

export function fake_clock(start = 1_700_000_000_000) {
  let now = start;
  let next_id = 1;
  const timers = new Map();
  const frames = [];
  const clock = {
    now: () => now,
    set_timeout(fn, ms = 0) {
      const id = next_id++;
      timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn });
      return id;
    },
    clear_timeout(id) {
      timers.delete(id);
    },
    pending_timers: () => [...timers.values()].map((timer) => timer.at - now),
    frames: {
      request(fn) {
        frames.push(fn);
      },
    },
    // Runs the animation frames queued so far, `count` times, 16 ms apart.
    async run_frames(count = 1) {
      for (let i = 0; i < count; i++) {
        now += 16;
        const due = frames.splice(0, frames.length);
        for (const fn of due) fn(now);
        await settle_all(3);
      }
    },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await settle_all();
        let earliest = null;
        for (const [id, timer] of timers) {
          if (timer.at <= end && (earliest === null || timer.at < earliest[1].at)) earliest = [id, timer];
        }
        if (!earliest) break;
        timers.delete(earliest[0]);
        now = earliest[1].at;
        earliest[1].fn();
      }
      now = end;
      await settle_all();
    },
  };
  return clock;
}
