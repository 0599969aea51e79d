// Plays a composition in step with its video: a frame clock, the frame drawn by the
// composition component, the picture scaled to fill the player's box, and the controls.

import {
  type ComponentType,
  type CSSProperties,
  type ForwardedRef,
  type ReactElement,
  type Ref,
  forwardRef,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { FrameClock, type FrameUpdateDetail } from "./clock";
import { CompositionFrame, type VideoConfig } from "./context";
import { Controls } from "./Controls";
import { RenderHolds } from "./holds";
import "./player.css";

export interface PlayerHandle {
  seekTo(frame: number): void;
  play(): void;
  pause(): void;
  toggle(): void;
  isPlaying(): boolean;
  getCurrentFrame(): number;
  addEventListener(type: "frameupdate", listener: (event: CustomEvent<FrameUpdateDetail>) => void): void;
  addEventListener(type: "play" | "pause", listener: (event: Event) => void): void;
  removeEventListener(type: "frameupdate", listener: (event: CustomEvent<FrameUpdateDetail>) => void): void;
  removeEventListener(type: "play" | "pause", listener: (event: Event) => void): void;
  // Labels of the render holds still open (only tests wait on them).
  pendingHolds(): string[];
}

export interface PlayerProps<P extends object> {
  component: ComponentType<P>;
  inputProps: P;
  durationInFrames: number;
  fps: number;
  compositionWidth: number;
  compositionHeight: number;
  controls?: boolean;
  loop?: boolean;
  style?: CSSProperties;
  className?: string;
}

function useBoxSize(ref: React.RefObject<HTMLElement | null>): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    // To the fraction of a pixel: a rounded-down size leaves a line of the black box showing.
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize({ width: r.width || el.clientWidth, height: r.height || el.clientHeight });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

function PlayerInner<P extends object>(props: PlayerProps<P>, ref: ForwardedRef<PlayerHandle>) {
  const {
    component: Composition,
    inputProps,
    fps,
    compositionWidth,
    compositionHeight,
    controls = false,
    loop = false,
  } = props;
  const durationInFrames = Math.max(1, Math.floor(props.durationInFrames));
  const [clock] = useState(() => new FrameClock());
  const [holds] = useState(() => new RenderHolds());
  const box = useRef<HTMLDivElement>(null);
  const size = useBoxSize(box);

  useLayoutEffect(() => clock.configure({ fps, durationInFrames, loop }), [clock, fps, durationInFrames, loop]);
  useEffect(() => () => clock.dispose(), [clock]);

  // Until the clock hears of a shorter length, no frame past the end is drawn.
  const frame = Math.min(useSyncExternalStore(clock.subscribe, clock.getFrame), durationInFrames - 1);
  const jumped = useSyncExternalStore(clock.subscribe, clock.getJumpedFrame);
  const muted = useSyncExternalStore(clock.subscribe, clock.isMuted);

  useImperativeHandle(
    ref,
    () => ({
      seekTo: (f: number) => clock.seek(f),
      play: () => clock.play(),
      pause: () => clock.pause(),
      toggle: () => clock.toggle(),
      isPlaying: () => clock.isPlaying(),
      getCurrentFrame: () => clock.getFrame(),
      addEventListener: (type: string, listener: (event: never) => void) =>
        clock.events.addEventListener(type, listener as EventListener),
      removeEventListener: (type: string, listener: (event: never) => void) =>
        clock.events.removeEventListener(type, listener as EventListener),
      pendingHolds: () => holds.pending(),
    }),
    [clock, holds],
  );

  const config: VideoConfig = useMemo(
    () => ({ width: compositionWidth, height: compositionHeight, fps, durationInFrames }),
    [compositionWidth, compositionHeight, fps, durationInFrames],
  );

  // Fitted inside the box; a box of the picture's own shape, to within a pixel, is covered
  // instead, its overhang clipped, so that no edge of black shows round the picture.
  const fit = Math.min(size.width / compositionWidth, size.height / compositionHeight);
  const cover = Math.max(size.width / compositionWidth, size.height / compositionHeight);
  const sameShape = Math.max(cover * compositionWidth - size.width, cover * compositionHeight - size.height) <= 1;
  const scale = size.width > 0 && size.height > 0 ? (sameShape ? cover : fit) : 1;
  // Zoomed rather than transformed: the frame is then laid out and painted at the size it is
  // shown, not drawn at the composition's full size and scaled down on every frame. The stage
  // itself is not zoomed, so that its box (clicked, hit-tested) is where it shows.
  const stage: CSSProperties = {
    width: compositionWidth * scale,
    height: compositionHeight * scale,
    left: (size.width - compositionWidth * scale) / 2,
    top: (size.height - compositionHeight * scale) / 2,
  };
  const zoomed: CSSProperties = {
    position: "relative",
    width: compositionWidth,
    height: compositionHeight,
    zoom: scale,
  };

  return (
    <div ref={box} className={["qp-player", props.className].filter(Boolean).join(" ")} style={props.style}>
      <div className="qp-stage" style={stage} onClick={() => controls && clock.toggle()}>
        <div style={zoomed}>
          <CompositionFrame
            frame={frame}
            jumpedFrame={jumped}
            config={config}
            clock={clock}
            holds={holds}
            muted={muted}
          >
            <Composition {...inputProps} />
          </CompositionFrame>
        </div>
      </div>
      {controls && <Controls clock={clock} fps={fps} durationInFrames={durationInFrames} box={box} />}
    </div>
  );
}

export const Player = forwardRef(PlayerInner) as <P extends object>(
  props: PlayerProps<P> & { ref?: Ref<PlayerHandle> },
) => ReactElement;
