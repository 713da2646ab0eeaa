// Glowing dots drifting low across the window, pushed aside by the pointer.
// Decorative only: it sits behind everything and ignores the pointer.
//
// It must cost next to nothing while the user waits: a web view without GPU
// compositing spends tens of milliseconds of a core on every frame, however
// little changed. So frames come at a low rate, and only while something
// happens (the dots fading in, moving to a new layout, meeting the pointer);
// then the dots rest where they are until the next such thing. The canvas
// covers only the band the dots live in; each dot's glow is drawn once into
// a sprite (a shadow blur per dot per frame kept a core busy); nothing is
// drawn while the page is hidden or the window has no focus; and with
// reduced motion the dots stand still.

import { useEffect, useRef } from 'react';

const MAX_DOTS = 60;
const LAYOUT_TRIES = 3000;
const MIN_DISTANCE = 70;
const FADE_MS = 2000;
const MAX_DELAY_MS = 15000;
const POINTER_RADIUS = 234;
const MAX_PUSH = 22.5;
const EASE = 0.08;
const RELAYOUT_GRACE_MS = 1000;
const RELAYOUT_DELAY_MS = 100;
const RELAYOUT_MOVE_MS = 8000;
const COLORS = { light: '#4400ee0f', dark: '#8354fe36' };
const GLOW_BLUR = 15;
// The drift is slow: a dozen frames a second look the same as sixty.
export const PARTICLE_FRAME_MS = 80;
// How long the dots drift on after the pointer last moved.
export const PARTICLE_POINTER_LIVELY_MS = 3000;
// The band of the window the dots can reach: from above their highest place
// (60% of the height) by the glow, the drift and the pointer's push.
const BAND_MARGIN = GLOW_BLUR * 2 + 16 + 6 + MAX_PUSH;
const EASE_FRAME_MS = 1000 / 60;
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

// Share of dots and their radius range, from the largest down.
const RADIUS_BANDS: [number, number, number][] = [
  [0.05, 14, 16],
  [0.1, 10, 14],
  [0.1, 7, 10],
  [0.15, 4, 7],
  [0.25, 2.5, 4.5],
  [0.2, 1.5, 3],
  [0.15, 0.8, 2],
];

interface Dot {
  x: number;
  y: number;
  targetX: number;
  targetY: number;
  radius: number;
  delay: number;
  speedX: number;
  speedY: number;
  amplitudeX: number;
  amplitudeY: number;
  moveFrom?: { x: number; y: number; at: number };
  sprite?: HTMLCanvasElement | null;
}

const between = (low: number, high: number) => low + Math.random() * (high - low);

function radiusFor(index: number): number {
  let share = 0;
  for (const [part, low, high] of RADIUS_BANDS) {
    share += part;
    if (index < share * MAX_DOTS) return between(low, high);
  }
  return between(0.8, 2);
}

function layout(width: number, height: number): { x: number; y: number }[] {
  const places: { x: number; y: number }[] = [];
  const clusters = 2 + Math.floor(Math.random() * 2);
  for (let c = 0; c < clusters; c++) {
    const cx = between(0.15, 0.85) * width;
    const cy = between(0.6, 0.95) * height;
    const members = 4 + Math.floor(Math.random() * 5);
    for (let m = 0; m < members && places.length < MAX_DOTS; m++) {
      const angle = Math.random() * Math.PI * 2;
      const distance = between(20, 60);
      places.push({ x: cx + Math.cos(angle) * distance, y: cy + Math.sin(angle) * distance });
    }
  }
  for (let tries = 0; places.length < MAX_DOTS && tries < LAYOUT_TRIES; tries++) {
    const x = between(-0.1, 1.1) * width;
    const y = between(0.6, 0.95) * height;
    if (places.every((p) => Math.hypot(p.x - x, p.y - y) >= MIN_DISTANCE)) places.push({ x, y });
  }
  return places;
}

const easeInOutCubic = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

// One dot with its glow, in device pixels; null where no canvas can be made.
function glowSprite(radius: number, color: string, ratio: number): HTMLCanvasElement | null {
  const margin = GLOW_BLUR * 2;
  const size = Math.ceil((radius + margin) * 2 * ratio);
  const sprite = document.createElement('canvas');
  sprite.width = size;
  sprite.height = size;
  const context = sprite.getContext('2d');
  if (!context) return null;
  context.fillStyle = color;
  context.shadowColor = color;
  context.shadowBlur = GLOW_BLUR * ratio;
  context.beginPath();
  context.arc(size / 2, size / 2, radius * ratio, 0, Math.PI * 2);
  context.fill();
  return sprite;
}

const prefersReducedMotion = () => !!window.matchMedia?.(REDUCED_MOTION).matches;

export function ParticleBackground({ scheme, progress = 100 }: { scheme: keyof typeof COLORS; progress?: number }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const progressRef = useRef(progress);
  progressRef.current = progress;

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext('2d');
    if (!canvas || !context) return;
    const color = COLORS[scheme];
    const mountedAt = performance.now();
    let width = window.innerWidth;
    let height = window.innerHeight;
    let pointer: { x: number; y: number } | null = null;

    let bandTop = 0;
    const size = () => {
      const ratio = window.devicePixelRatio || 1;
      width = window.innerWidth;
      height = window.innerHeight;
      bandTop = Math.max(0, Math.floor(height * 0.6 - BAND_MARGIN));
      canvas.style.top = `${bandTop}px`;
      canvas.style.height = `${height - bandTop}px`;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round((height - bandTop) * ratio);
      // Drawn in window coordinates.
      context.setTransform(ratio, 0, 0, ratio, 0, -bandTop * ratio);
    };
    size();

    const dots: Dot[] = layout(width, height).map((place, index) => ({
      ...place,
      targetX: place.x,
      targetY: place.y,
      radius: radiusFor(index),
      delay: Math.random() * MAX_DELAY_MS,
      speedX: between(0.0002, 0.0005),
      speedY: between(0.0001, 0.0005),
      amplitudeX: between(2, 6),
      amplitudeY: between(1.5, 4.5),
    }));

    const ratio = () => window.devicePixelRatio || 1;
    let spriteRatio = ratio();
    const makeSprites = () => {
      spriteRatio = ratio();
      for (const dot of dots) dot.sprite = glowSprite(dot.radius, color, spriteRatio);
    };
    makeSprites();

    let lastFrame: number | null = null;
    const draw = (now: number) => {
      const elapsed = now - mountedAt;
      // The easing toward the target is 8% per sixtieth of a second, whatever
      // the frame rate.
      const ease = 1 - (1 - EASE) ** ((lastFrame === null ? EASE_FRAME_MS : now - lastFrame) / EASE_FRAME_MS);
      lastFrame = now;
      if (spriteRatio !== ratio()) makeSprites();
      context.clearRect(0, bandTop, width, height - bandTop);
      const shown = Math.floor((MAX_DOTS * progressRef.current) / 100);
      dots.slice(0, shown).forEach((dot) => {
        const fade = still ? 1 : Math.min(1, Math.max(0, (elapsed - dot.delay) / FADE_MS));
        if (fade <= 0) return;
        let baseX = dot.targetX;
        let baseY = dot.targetY;
        if (dot.moveFrom) {
          const t = still ? 1 : Math.min(1, (now - dot.moveFrom.at) / RELAYOUT_MOVE_MS);
          const eased = easeInOutCubic(t);
          baseX = dot.moveFrom.x + (dot.targetX - dot.moveFrom.x) * eased;
          baseY = dot.moveFrom.y + (dot.targetY - dot.moveFrom.y) * eased;
          if (t >= 1) dot.moveFrom = undefined;
        }
        let goalX = still ? baseX : baseX + Math.sin(elapsed * dot.speedX) * dot.amplitudeX;
        let goalY = still ? baseY : baseY + Math.cos(elapsed * dot.speedY) * dot.amplitudeY;
        if (pointer && !still) {
          const dx = goalX - pointer.x;
          const dy = goalY - pointer.y;
          const distance = Math.hypot(dx, dy);
          if (distance > 0 && distance < POINTER_RADIUS) {
            const push = MAX_PUSH * (1 - distance / POINTER_RADIUS);
            goalX += (dx / distance) * push;
            goalY += (dy / distance) * push;
          }
        }
        dot.x = still ? goalX : dot.x + (goalX - dot.x) * ease;
        dot.y = still ? goalY : dot.y + (goalY - dot.y) * ease;
        if (!dot.sprite) return;
        const half = dot.sprite.width / spriteRatio / 2;
        context.globalAlpha = 0.8 * fade;
        context.drawImage(dot.sprite, dot.x - half, dot.y - half, half * 2, half * 2);
      });
      context.globalAlpha = 1;
    };

    // One frame at a time, FRAME_MS apart, only while someone can see it.
    let still = prefersReducedMotion();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame: number | undefined;
    const visible = () => document.visibilityState !== 'hidden' && document.hasFocus();
    const stop = () => {
      clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
      timer = frame = undefined;
    };
    let pointerAt = -Infinity;
    // Something moves faster than the drift: a fade, a move, the pointer.
    const lively = (now: number) =>
      now - mountedAt < MAX_DELAY_MS + FADE_MS ||
      now - pointerAt < PARTICLE_POINTER_LIVELY_MS ||
      dots.some((dot) => dot.moveFrom !== undefined);
    const schedule = () => {
      if (timer !== undefined || frame !== undefined || still || !visible()) return;
      // At rest: the picture stays as it is, at no cost.
      if (!lively(performance.now())) return;
      timer = setTimeout(() => {
        timer = undefined;
        frame = requestAnimationFrame((now) => {
          frame = undefined;
          draw(now);
          schedule();
        });
      }, PARTICLE_FRAME_MS);
    };
    // A still picture still needs drawing: once now, and after each change.
    const drawStill = () => requestAnimationFrame((now) => draw(now));
    const onVisibility = () => (visible() ? (still ? drawStill() : schedule()) : stop());
    const motion = window.matchMedia?.(REDUCED_MOTION);
    const onMotion = () => {
      still = prefersReducedMotion();
      stop();
      if (still) drawStill();
      else schedule();
    };
    motion?.addEventListener?.('change', onMotion);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', onVisibility);
    window.addEventListener('blur', onVisibility);
    if (still) drawStill();
    else {
      frame = requestAnimationFrame((now) => {
        frame = undefined;
        draw(now);
        schedule();
      });
    }

    let relayoutTimer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      if (performance.now() - mountedAt < RELAYOUT_GRACE_MS) return;
      clearTimeout(relayoutTimer);
      relayoutTimer = setTimeout(() => {
        size();
        if (still) drawStill();
        const places = layout(width, height);
        const at = performance.now();
        dots.forEach((dot, index) => {
          const place = places[index] ?? { x: between(-0.1, 1.1) * width, y: between(0.6, 0.95) * height };
          dot.moveFrom = { x: dot.targetX, y: dot.targetY, at };
          dot.targetX = place.x;
          dot.targetY = place.y;
        });
        schedule();
      }, RELAYOUT_DELAY_MS);
    };
    const onPointerMove = (event: PointerEvent) => {
      pointer = { x: event.clientX, y: event.clientY };
      pointerAt = performance.now();
      schedule();
    };
    const onPointerLeave = () => (pointer = null);
    window.addEventListener('resize', onResize);
    window.addEventListener('pointermove', onPointerMove);
    document.addEventListener('pointerleave', onPointerLeave);
    return () => {
      stop();
      motion?.removeEventListener?.('change', onMotion);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', onVisibility);
      window.removeEventListener('blur', onVisibility);
      clearTimeout(relayoutTimer);
      window.removeEventListener('resize', onResize);
      window.removeEventListener('pointermove', onPointerMove);
      document.removeEventListener('pointerleave', onPointerLeave);
    };
  }, [scheme]);

  return <canvas ref={canvasRef} className="particle-background" aria-hidden="true" />;
}
