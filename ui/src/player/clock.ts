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
// Its owner calls attach again when the element has its metadata, can play or has sought,
// so that what the clock held back is applied then.
export interface ClockMedia {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly readyState: number;
  readonly seeking: boolean;
  readonly error: unknown;
  play(): Promise<void> | void;
  pause(): void;
}

// HTMLMediaElement.HAVE_METADATA: from here on the element can be placed.
const HAVE_METADATA = 1;
// A playing video whose time stands still this long has stalled, and is set going again.
const STALL_MS = 1000;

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
  // The frame the clock last jumped to (a seek, a loop, a start again from the end): what
  // was on screen there is shown whole, and only what comes on after it is seen arriving.
  private jumped = 0;
  private playing = false;
  private muted = false;
  private media: ClockMedia | null = null;
  private anchor = { wall: 0, frame: 0 };
  // The video's time when last seen to move, and the wall time of that moment.
  private watch = { time: -1, wall: 0 };
  // The frame the video was last sent to, and the videos seen playing.
  private placed = -1;
  private started = new WeakSet<ClockMedia>();
  private cancelTick: (() => void) | null = null;
  private listeners = new Set<Listener>();

  constructor(private scheduler: Scheduler = browserScheduler) {}

  // React-friendly snapshot readers.
  readonly subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  };
  readonly getFrame = (): number => this.frame;
  readonly getJumpedFrame = (): number => this.jumped;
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
    if (this.frame >= this.lastFrame() && this.timing.durationInFrames > 1) this.jump(0);
    this.playing = true;
    this.anchor = { wall: this.scheduler.now(), frame: this.frame };
    this.watch = { time: -1, wall: this.scheduler.now() };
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
    this.jump(target);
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

  private mediaTime(media: ClockMedia): number {
    const target = (this.frame + 0.5) / this.timing.fps;
    return Number.isFinite(media.duration) ? Math.min(target, media.duration) : target;
  }

  // Puts the video at the middle of the current frame's interval (so that reading it back
  // never lands on the frame before), and plays or pauses it with the clock. A video not yet
  // loaded is left alone until it has its metadata, and until it has played once a play
  // waits for the seek to land: a seek and a play issued together before the web view's
  // pipeline is ready can leave it playing with its time standing still. (Once it has
  // played, a seek from its end lands only when it plays, so the play goes at once.)
  private syncMedia(): void {
    const media = this.media;
    if (!media || media.readyState < HAVE_METADATA) return;
    const inside = this.frame < this.mediaFrames(media);
    const time = this.mediaTime(media);
    // A paused video placed on this frame once stays where it landed.
    const off = Math.abs(media.currentTime - time) > 0.5 / this.timing.fps;
    if (off && (this.playing || this.placed !== this.frame)) {
      this.place(media, time);
      this.placed = this.frame;
    }
    if (this.playing && inside) {
      if (!media.paused || (media.seeking && !this.started.has(media))) return;
      const started = media.play();
      // A play cut short by a pause or a seek is not a refusal.
      if (started && typeof started.catch === "function")
        started.catch((e: unknown) => {
          if ((e as { name?: string } | null)?.name !== "AbortError") this.pause();
        });
    } else if (!media.paused) {
      media.pause();
    }
  }

  private place(media: ClockMedia, time: number): void {
    try {
      media.currentTime = time;
    } catch {
      // Not seekable yet; the next sync puts it in place.
    }
  }

  // While the clock plays inside the video, the video's time must move; when it has stood
  // still too long, stop it, seek it to the clock's frame and play again once it lands.
  private watchMedia(media: ClockMedia, now: number): void {
    // At its last frame a video stands still until it reports its end.
    const atEnd = media.currentTime >= media.duration - 1 / this.timing.fps;
    if (media.ended || atEnd || media.readyState < HAVE_METADATA || this.frame >= this.mediaFrames(media)) {
      this.watch = { time: -1, wall: now };
      return;
    }
    if (media.currentTime !== this.watch.time) {
      this.watch = { time: media.currentTime, wall: now };
      return;
    }
    if (now - this.watch.wall < STALL_MS) return;
    this.watch = { time: -1, wall: now };
    media.pause();
    this.place(media, this.mediaTime(media));
    this.placed = this.frame;
    this.syncMedia();
  }

  private schedule(): void {
    this.cancelTick = this.scheduler.request(() => this.tick());
  }

  private tick(): void {
    this.cancelTick = null;
    if (!this.playing) return;
    const now = this.scheduler.now();
    const media = this.media;
    if (media) this.watchMedia(media, now);
    let next: number;
    const inside = media !== null && !media.ended && this.frame < this.mediaFrames(media);
    if (inside && !media.paused && !media.seeking) {
      this.started.add(media);
      next = Math.floor(media.currentTime * this.timing.fps);
      this.anchor = { wall: now, frame: next };
    } else if (inside && !media.error && (media.seeking || !this.started.has(media))) {
      // Waiting for the video to start or land a seek: the clock waits with it, so that the
      // video is not sent after a frame that has moved on meanwhile.
      next = this.frame;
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

  private jump(frame: number): void {
    const again = frame === this.frame && frame !== this.jumped;
    this.jumped = frame;
    this.setFrame(frame);
    if (again) this.changed();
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
