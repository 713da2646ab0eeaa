// Glowing dots drifting low across the window, pushed aside by the pointer.
// Decorative only: it sits behind everything and ignores the pointer.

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

    const size = () => {
      const ratio = window.devicePixelRatio || 1;
      width = window.innerWidth;
      height = window.innerHeight;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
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

    let frame = 0;
    const draw = (now: number) => {
      const elapsed = now - mountedAt;
      context.clearRect(0, 0, width, height);
      context.fillStyle = color;
      context.shadowColor = color;
      context.shadowBlur = 15 * (window.devicePixelRatio || 1);
      const shown = Math.floor((MAX_DOTS * progressRef.current) / 100);
      dots.slice(0, shown).forEach((dot) => {
        const fade = Math.min(1, Math.max(0, (elapsed - dot.delay) / FADE_MS));
        if (fade <= 0) return;
        let baseX = dot.targetX;
        let baseY = dot.targetY;
        if (dot.moveFrom) {
          const t = Math.min(1, (now - dot.moveFrom.at) / RELAYOUT_MOVE_MS);
          const eased = easeInOutCubic(t);
          baseX = dot.moveFrom.x + (dot.targetX - dot.moveFrom.x) * eased;
          baseY = dot.moveFrom.y + (dot.targetY - dot.moveFrom.y) * eased;
          if (t >= 1) dot.moveFrom = undefined;
        }
        let goalX = baseX + Math.sin(elapsed * dot.speedX) * dot.amplitudeX;
        let goalY = baseY + Math.cos(elapsed * dot.speedY) * dot.amplitudeY;
        if (pointer) {
          const dx = goalX - pointer.x;
          const dy = goalY - pointer.y;
          const distance = Math.hypot(dx, dy);
          if (distance > 0 && distance < POINTER_RADIUS) {
            const push = MAX_PUSH * (1 - distance / POINTER_RADIUS);
            goalX += (dx / distance) * push;
            goalY += (dy / distance) * push;
          }
        }
        dot.x += (goalX - dot.x) * EASE;
        dot.y += (goalY - dot.y) * EASE;
        context.globalAlpha = 0.8 * fade;
        context.beginPath();
        context.arc(dot.x, dot.y, dot.radius, 0, Math.PI * 2);
        context.fill();
      });
      context.globalAlpha = 1;
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);

    let relayoutTimer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      if (performance.now() - mountedAt < RELAYOUT_GRACE_MS) return;
      clearTimeout(relayoutTimer);
      relayoutTimer = setTimeout(() => {
        size();
        const places = layout(width, height);
        const at = performance.now();
        dots.forEach((dot, index) => {
          const place = places[index] ?? { x: between(-0.1, 1.1) * width, y: between(0.6, 0.95) * height };
          dot.moveFrom = { x: dot.targetX, y: dot.targetY, at };
          dot.targetX = place.x;
          dot.targetY = place.y;
        });
      }, RELAYOUT_DELAY_MS);
    };
    const onPointerMove = (event: PointerEvent) => (pointer = { x: event.clientX, y: event.clientY });
    const onPointerLeave = () => (pointer = null);
    window.addEventListener('resize', onResize);
    window.addEventListener('pointermove', onPointerMove);
    document.addEventListener('pointerleave', onPointerLeave);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(relayoutTimer);
      window.removeEventListener('resize', onResize);
      window.removeEventListener('pointermove', onPointerMove);
      document.removeEventListener('pointerleave', onPointerLeave);
    };
  }, [scheme]);

  return <canvas ref={canvasRef} className="particle-background" aria-hidden="true" />;
}
