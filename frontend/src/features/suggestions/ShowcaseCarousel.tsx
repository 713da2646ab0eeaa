// The showcase prompts one at a time: rotating every few seconds unless the
// pointer rests on them, the user paused them or the system asks for less
// motion.

import { Button, Card, Flex, IconButton, Text } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { PauseIcon, PlayIcon } from '../../ui/icons';
import { useReducedMotion } from '../frame';
import { NewChartGateTooltip, type NewChartGateView } from '../workspace';
import { nextSlide, showcaseImage, type ShowcaseEntry } from './showcase';
import type { SuggestionState } from './suggestionRules';

export const SHOWCASE_ROTATE_MS = 5000;

export interface ShowcaseCarouselProps {
  entries: readonly ShowcaseEntry[];
  scheme: 'light' | 'dark';
  gate: NewChartGateView;
  stateOf: (entry: ShowcaseEntry) => SuggestionState;
  onGenerate: (entry: ShowcaseEntry) => void;
  onView: (entry: ShowcaseEntry, componentKey: string) => void;
  rotateMs?: number;
}

export function actionLabel(state: SuggestionState, suffix = ''): string {
  if (state.state === 'generating') return `Generating...${suffix}`;
  if (state.state === 'completed') return 'View';
  if (state.state === 'error') return 'Try again';
  return 'Generate';
}

export function ShowcaseCarousel({
  entries,
  scheme,
  gate,
  stateOf,
  onGenerate,
  onView,
  rotateMs = SHOWCASE_ROTATE_MS,
}: ShowcaseCarouselProps) {
  const [current, setCurrent] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [paused, setPaused] = useState(false);
  const reducedMotion = useReducedMotion();
  const rotating = !hovered && !paused && !reducedMotion && entries.length > 1;

  useEffect(() => {
    if (!rotating) return;
    const timer = window.setInterval(() => setCurrent((at) => nextSlide(at, entries.length)), rotateMs);
    return () => window.clearInterval(timer);
  }, [rotating, rotateMs, entries.length]);

  const entry = entries[current];
  if (!entry) return null;
  const state = stateOf(entry);
  const label = actionLabel(state);
  const act = () => {
    if (state.state === 'completed') onView(entry, state.componentKey);
    else if (state.state !== 'generating') onGenerate(entry);
  };

  return (
    <Card
      className="showcase-carousel"
      data-testid="showcase-carousel"
      data-slide={current + 1}
      aria-roledescription="carousel"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <Flex gap="5" align="center" className="showcase-slide" aria-live={rotating ? 'off' : 'polite'}>
        <img className="showcase-image" src={showcaseImage(entry.image, scheme)} alt="" />
        <Flex direction="column" gap="2" className="showcase-text">
          <Text size="5" weight="bold">
            {entry.title}
          </Text>
          <Text size="2" color="gray">
            {entry.description}
          </Text>
          <Flex>
            <NewChartGateTooltip gate={gate} hint={label}>
              <Button disabled={gate.prevented || state.state === 'generating'} onClick={act}>
                {label}
              </Button>
            </NewChartGateTooltip>
          </Flex>
        </Flex>
      </Flex>
      <Flex align="center" justify="center" gap="2" mt="3">
        {entries.map((e, index) => (
          <button
            key={e.id}
            type="button"
            className={index === current ? 'showcase-dot showcase-dot-active' : 'showcase-dot'}
            aria-label={`Go to slide ${index + 1}`}
            aria-current={index === current}
            onClick={() => setCurrent(index)}
          />
        ))}
        {!reducedMotion && (
          <IconButton
            size="1"
            variant="ghost"
            aria-label={paused ? 'Resume carousel' : 'Pause carousel'}
            onClick={() => setPaused((p) => !p)}
          >
            {paused ? <PlayIcon /> : <PauseIcon />}
          </IconButton>
        )}
      </Flex>
    </Card>
  );
}
