// The onboarding slides' pictures, drawn as plain SVG: no chart library is
// loaded for a welcome tour. Motion stops when the system asks for less.

import { Flex, Select, Text, TextArea } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { useReducedMotion } from '../frame';
import { EXAMPLE_PROMPT, PROMPT_TEMPLATE } from './slides';

export const BUILD_STEP_MS = 1800;

const BARS = [42, 65, 51, 80, 72, 94];
const ACCENT = 'var(--accent-9)';
const SOFT = 'var(--accent-5)';
const GRID = 'var(--gray-6)';

function Axes({ width, height }: { width: number; height: number }) {
  return (
    <g stroke={GRID} strokeWidth="1">
      <line x1="30" y1={height - 20} x2={width - 10} y2={height - 20} />
      <line x1="30" y1="10" x2="30" y2={height - 20} />
    </g>
  );
}

function Bars({
  values,
  width,
  height,
  shown = values.length,
  colours,
}: {
  values: readonly number[];
  width: number;
  height: number;
  shown?: number;
  colours?: readonly string[];
}) {
  const slot = (width - 50) / values.length;
  const top = height - 20;
  return (
    <g>
      {values.slice(0, shown).map((value, i) => {
        const h = ((top - 15) * value) / 100;
        return (
          <rect
            key={i}
            x={40 + i * slot}
            y={top - h}
            width={slot * 0.6}
            height={h}
            rx="3"
            fill={colours?.[i % colours.length] ?? ACCENT}
          />
        );
      })}
    </g>
  );
}

// A chart that draws itself: axes, then one bar per step, then the trend.
export function BuildingChart({ stepMs = BUILD_STEP_MS }: { stepMs?: number }) {
  const reduced = useReducedMotion();
  // Axes and the first bar from the start, one more bar per step, then the trend.
  const last = BARS.length;
  const [step, setStep] = useState(reduced ? last : 0);
  useEffect(() => {
    if (reduced) {
      setStep(last);
      return;
    }
    const timer = setInterval(() => setStep((s) => (s >= last ? 0 : s + 1)), stepMs);
    return () => clearInterval(timer);
  }, [reduced, stepMs, last]);
  const width = 420;
  const height = 240;
  const slot = (width - 50) / BARS.length;
  const trend = BARS.map((v, i) => `${40 + i * slot + slot * 0.3},${height - 20 - ((height - 35) * v) / 100 - 8}`).join(
    ' ',
  );
  return (
    <svg
      viewBox={`0 0 ${width} ${height}`}
      width="100%"
      role="img"
      aria-label="A chart building itself"
      data-step={step}
    >
      <Axes width={width} height={height} />
      <Bars values={BARS} width={width} height={height} shown={Math.min(BARS.length, step + 1)} />
      {step >= last && <polyline points={trend} fill="none" stroke="var(--orange-9)" strokeWidth="3" />}
    </svg>
  );
}

function Mini({ kind }: { kind: number }) {
  const w = 160;
  const h = 90;
  switch (kind) {
    case 0:
      return <Bars values={[40, 70, 55, 90]} width={w} height={h} />;
    case 1:
      return <polyline points="35,60 60,45 85,50 110,30 140,25" fill="none" stroke={ACCENT} strokeWidth="3" />;
    case 2:
      return (
        <g fill={ACCENT}>
          {[
            [45, 60],
            [60, 50],
            [80, 48],
            [95, 35],
            [120, 30],
            [135, 22],
          ].map(([x, y], i) => (
            <circle key={i} cx={x} cy={y} r="4" />
          ))}
        </g>
      );
    case 3:
      return (
        <g transform="translate(80 45)">
          <circle r="30" fill={SOFT} />
          <path d="M0 0 L0 -30 A30 30 0 0 1 28 10 Z" fill={ACCENT} />
        </g>
      );
    case 4:
      return (
        <g>
          {[0, 1, 2, 3].flatMap((r) =>
            [0, 1, 2, 3].map((c) => (
              <rect
                key={`${r}${c}`}
                x={45 + c * 20}
                y={10 + r * 17}
                width="19"
                height="16"
                fill={ACCENT}
                opacity={0.2 + ((r + c) % 4) * 0.2}
              />
            )),
          )}
        </g>
      );
    case 5:
      return (
        <g stroke={ACCENT} strokeWidth="2" fill={SOFT}>
          <rect x="45" y="25" width="25" height="35" />
          <rect x="95" y="18" width="25" height="30" />
          <line x1="57" y1="12" x2="57" y2="70" />
          <line x1="107" y1="8" x2="107" y2="60" />
        </g>
      );
    case 6:
      return (
        <g stroke="var(--color-panel-solid)" strokeWidth="2">
          <rect x="30" y="8" width="70" height="70" fill={ACCENT} />
          <rect x="100" y="8" width="40" height="40" fill={SOFT} />
          <rect x="100" y="48" width="40" height="30" fill="var(--accent-7)" />
        </g>
      );
    default:
      return (
        <g>
          <path d="M30 70 Q60 20 90 50 T140 30" fill="none" stroke={GRID} strokeWidth="8" opacity="0.5" />
          {[
            [50, 45, 5],
            [90, 50, 9],
            [125, 35, 6],
          ].map(([x, y, r], i) => (
            <circle key={i} cx={x} cy={y} r={r} fill={ACCENT} opacity="0.8" />
          ))}
        </g>
      );
  }
}

export function ChartGallery({ prompts }: { prompts: readonly string[] }) {
  return (
    <div className="onboarding-gallery">
      {prompts.map((prompt, i) => (
        <figure key={prompt} className="onboarding-gallery-item">
          <svg viewBox="0 0 160 90" width="100%" aria-hidden="true">
            {i !== 0 && <Axes width={160} height={90} />}
            <Mini kind={i} />
          </svg>
          <figcaption>
            <Text size="1">{prompt}</Text>
          </figcaption>
        </figure>
      ))}
    </div>
  );
}

const PORTFOLIOS = {
  mixed: { label: 'Stocks and bonds', risk: 10, expected: 9.5, x: 150, y: 70 },
  stocks: { label: 'Stocks only', risk: 16, expected: 11, x: 230, y: 45 },
  bonds: { label: 'Bonds only', risk: 5, expected: 4.5, x: 80, y: 140 },
} as const;

type Portfolio = keyof typeof PORTFOLIOS;

export function PortfolioDemo() {
  const [choice, setChoice] = useState<Portfolio>('mixed');
  const point = PORTFOLIOS[choice];
  return (
    <Flex direction="column" gap="3" className="onboarding-portfolio">
      <Text weight="bold">Efficient Frontier</Text>
      <Flex align="center" gap="2">
        <Text size="2">Select assets</Text>
        <Select.Root value={choice} onValueChange={(value) => setChoice(value as Portfolio)}>
          <Select.Trigger aria-label="Select assets" />
          <Select.Content>
            {Object.entries(PORTFOLIOS).map(([value, { label }]) => (
              <Select.Item key={value} value={value}>
                {label}
              </Select.Item>
            ))}
          </Select.Content>
        </Select.Root>
      </Flex>
      <svg viewBox="0 0 300 180" width="100%" aria-hidden="true">
        <Axes width={300} height={180} />
        <path d="M60 160 Q90 60 270 30" fill="none" stroke={SOFT} strokeWidth="4" />
        <circle cx={point.x} cy={point.y} r="8" fill={ACCENT} />
      </svg>
      <Flex gap="4">
        <Text size="2">Risk: {point.risk}%</Text>
        <Text size="2">Expected return: {point.expected}%</Text>
      </Flex>
    </Flex>
  );
}

export function SideBySideCharts() {
  return (
    <Flex gap="3" className="onboarding-side-by-side">
      {[
        [55, 75, 40, 88],
        [30, 45, 70, 60],
      ].map((values, i) => (
        <svg key={i} viewBox="0 0 200 150" width="50%" aria-hidden="true">
          <Axes width={200} height={150} />
          <Bars values={values} width={200} height={150} colours={i === 0 ? [ACCENT] : ['var(--orange-9)']} />
        </svg>
      ))}
    </Flex>
  );
}

export function DetailedPrompt() {
  return (
    <div className="onboarding-detailed">
      <TextArea readOnly value={PROMPT_TEMPLATE} rows={9} aria-label="Prompt template" size="1" />
      <TextArea readOnly value={EXAMPLE_PROMPT} rows={9} aria-label="Example prompt" size="1" />
      <div className="onboarding-detailed-chart">
        <Flex gap="3">
          <Text size="1">Year: 2024</Text>
          <Text size="1">Categories: All</Text>
        </Flex>
        <svg viewBox="0 0 260 140" width="100%" aria-hidden="true">
          <text x="4" y="12" fontSize="10" fill="currentColor">
            Revenue ($)
          </text>
          <Axes width={260} height={140} />
          <Bars values={[92, 74, 58, 41]} width={260} height={140} colours={['#3b82f6', '#8b5cf6', '#ec4899']} />
        </svg>
      </div>
    </div>
  );
}
