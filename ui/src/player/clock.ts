// The player's frame clock. While a video plays it is the time master and the frame is read
// from it; without one (or once it has ended before the composition does) the clock runs on
// the wall clock. Seeking moves the clock and the video together.

export interface ClockTiming {
  fps: number;
  durationInFrames: number;
  loop: boolean;
}

export interface FrameUpdateDetail {
  frame: number;
}

type Listener = () => void;

// The part of a media element the clock drives (a real video element, or a stand-in in tests).
export interface ClockMedia {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

// Schedules one tick; the returned function cancels it.
interface Scheduler {
  now(): number;
  request(fn: () => void): () => void;
}

// Just past a 60 Hz display's frame, so a working animation frame always comes first.
const FALLBACK_TICK_MS = 20;

// The next animation frame, or a timer where the web view throttles animation frames (an
// unfocused or off-screen window), so the frame clock keeps its rate either way.
const browserScheduler: Scheduler = {
  now: () => performance.now(),
  request: (fn) => {
    let pending = true;
    const run = () => {
      if (!pending) return;
      pending = false;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      fn();
    };
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, FALLBACK_TICK_MS);
    return () => {
      pending = false;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  },
};

export class FrameClock {
  readonly events = new EventTarget();
  private timing: ClockTiming = { fps: 30, durationInFrames: 1, loop: false };
  private frame = 0;
  private playing = false;
  private muted = false;
  private media: ClockMedia | null = null;
  private anchor = { wall: 0, frame: 0 };
  private cancelTick: (() => void) | null = null;
  private listeners = new Set<Listener>();

  constructor(private scheduler: Scheduler = browserScheduler) {}

  // React-friendly snapshot readers.
  readonly subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  };
  readonly getFrame = (): number => this.frame;
  readonly isPlaying = (): boolean => this.playing;
  readonly isMuted = (): boolean => this.muted;

  configure(timing: ClockTiming): void {
    this.timing = { ...timing, durationInFrames: Math.max(1, Math.floor(timing.durationInFrames)) };
    if (this.frame > this.lastFrame()) this.seek(this.lastFrame());
  }

  attach(media: ClockMedia): void {
    this.media = media;
    this.syncMedia();
  }

  detach(media: ClockMedia): void {
    if (this.media !== media) return;
    this.media = null;
    this.anchor = { wall: this.scheduler.now(), frame: this.frame };
  }

  play(): void {
    if (this.playing) return;
    if (this.frame >= this.lastFrame() && this.timing.durationInFrames > 1) this.setFrame(0);
    this.playing = true;
    this.anchor = { wall: this.scheduler.now(), frame: this.frame };
    this.syncMedia();
    this.changed("play");
    this.schedule();
  }

  pause(): void {
    if (!this.playing) return;
    this.playing = false;
    this.cancelTick?.();
    this.cancelTick = null;
    this.media?.pause();
    this.changed("pause");
  }

  toggle(): void {
    if (this.playing) this.pause();
    else this.play();
  }

  seek(frame: number): void {
    const target = Math.min(this.lastFrame(), Math.max(0, Math.floor(Number.isFinite(frame) ? frame : 0)));
    this.anchor = { wall: this.scheduler.now(), frame: target };
    this.setFrame(target);
    this.syncMedia();
  }

  setMuted(muted: boolean): void {
    // The video takes it from the composition context, with the composition's own setting.
    this.muted = muted;
    this.changed();
  }

  dispose(): void {
    this.pause();
    this.media = null;
  }

  private lastFrame(): number {
    return this.timing.durationInFrames - 1;
  }

  private mediaFrames(media: ClockMedia): number {
    return Number.isFinite(media.duration) ? Math.floor(media.duration * this.timing.fps) : Infinity;
  }

  // Puts the video at the middle of the current frame's interval (so that reading it back
  // never lands on the frame before), and plays or pauses it with the clock.
  private syncMedia(): void {
    const media = this.media;
    if (!media) return;
    const inside = this.frame < this.mediaFrames(media);
    const target = (this.frame + 0.5) / this.timing.fps;
    const time = Number.isFinite(media.duration) ? Math.min(target, media.duration) : target;
    if (Math.abs(media.currentTime - time) > 0.5 / this.timing.fps || !this.playing) {
      try {
        media.currentTime = time;
      } catch {
        // Not seekable before its metadata; the next sync puts it in place.
      }
    }
    if (this.playing && inside) {
      const started = media.play();
      if (started && typeof started.catch === "function") started.catch(() => this.pause());
    } else if (!media.paused) {
      media.pause();
    }
  }

  private schedule(): void {
    this.cancelTick = this.scheduler.request(() => this.tick());
  }

  private tick(): void {
    this.cancelTick = null;
    if (!this.playing) return;
    const now = this.scheduler.now();
    const media = this.media;
    let next: number;
    if (media && !media.paused && !media.ended && this.frame < this.mediaFrames(media)) {
      next = Math.floor(media.currentTime * this.timing.fps);
      this.anchor = { wall: now, frame: next };
    } else {
      next = this.anchor.frame + Math.floor(((now - this.anchor.wall) / 1000) * this.timing.fps);
    }
    if (next > this.lastFrame()) {
      if (this.timing.loop) {
        this.seek(0);
      } else {
        this.setFrame(this.lastFrame());
        this.pause();
        return;
      }
    } else if (next !== this.frame) {
      this.setFrame(next);
    }
    this.schedule();
  }

  private setFrame(frame: number): void {
    if (frame === this.frame) return;
    this.frame = frame;
    this.listeners.forEach((l) => l());
    this.events.dispatchEvent(new CustomEvent<FrameUpdateDetail>("frameupdate", { detail: { frame } }));
  }

  private changed(event?: "play" | "pause"): void {
    this.listeners.forEach((l) => l());
    if (event) this.events.dispatchEvent(new Event(event));
  }
}
