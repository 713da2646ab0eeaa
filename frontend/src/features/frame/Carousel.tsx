import { Flex, IconButton, Text } from '@radix-ui/themes';
import { ChevronLeftIcon, ChevronRightIcon, PauseIcon, PlayIcon } from '../../ui/icons';
import { useCallback, useEffect, useRef, useState } from 'react';
import { carouselImage, hideBrokenImage, emphasisPieces, type Slide } from './slides';
import { useReducedMotion } from './useReducedMotion';

export const AUTO_ADVANCE_MS = 7000;
export const SLIDE_TRANSITION_MS = 300;
export const TRANSITION_RESTORE_MS = 50;

export interface CarouselProps {
  slides: Slide[];
  autoAdvanceMs?: number;
  // The app's scheme, whose variant of each picture is shown.
  scheme?: 'light' | 'dark';
}

// One slide at a time. The track holds a copy of the last slide before the
// slides and of the first after them, so that stepping past either end
// slides on into the copy and then jumps, unseen, to the real slide.
export function Carousel({ slides, autoAdvanceMs = AUTO_ADVANCE_MS, scheme = 'light' }: CarouselProps) {
  const count = slides.length;
  const [position, setPosition] = useState(1);
  const [animated, setAnimated] = useState(true);
  const [userMoved, setUserMoved] = useState(false);
  const [paused, setPaused] = useState(false);
  const reducedMotion = useReducedMotion();
  const timers = useRef<number[]>([]);
  const positionRef = useRef(position);

  useEffect(() => () => timers.current.forEach((id) => window.clearTimeout(id)), []);

  const later = (ms: number, run: () => void) => {
    timers.current.push(window.setTimeout(run, ms));
  };

  const jumpUnseen = (to: number) => {
    later(SLIDE_TRANSITION_MS, () => {
      // Only if no later step has moved on in the meantime.
      if (positionRef.current >= 1 && positionRef.current <= count) return;
      setAnimated(false);
      positionRef.current = to;
      setPosition(to);
      window.requestAnimationFrame(() => later(TRANSITION_RESTORE_MS, () => setAnimated(true)));
    });
  };

  const moveTo = useCallback((to: number) => {
    positionRef.current = to;
    setPosition(to);
  }, []);

  const step = useCallback(
    (delta: 1 | -1) => {
      // A step while the unseen jump is pending starts from the real slide.
      const current = positionRef.current;
      const from = current > count ? 1 : current < 1 ? count : current;
      const next = from + delta;
      setAnimated(true);
      moveTo(next);
      if (next > count) jumpUnseen(1);
      if (next < 1) jumpUnseen(count);
    },
    [count, moveTo],
  );

  const autoAdvance = !userMoved && !paused && !reducedMotion;
  useEffect(() => {
    if (!autoAdvance) return;
    const timer = window.setInterval(() => step(1), autoAdvanceMs);
    return () => window.clearInterval(timer);
  }, [autoAdvance, autoAdvanceMs, step]);

  const byUser = (action: () => void) => () => {
    setUserMoved(true);
    action();
  };
  const current = position > count ? 1 : position < 1 ? count : position;
  const track = [slides[count - 1]!, ...slides, slides[0]!];

  return (
    <div className="carousel" data-testid="carousel" data-slide={current}>
      <div className="carousel-window">
        <div
          className="carousel-track"
          data-testid="carousel-track"
          style={{
            transform: `translateX(-${position * 100}%)`,
            transition: animated ? `transform ${SLIDE_TRANSITION_MS / 1000}s ease-in-out` : 'none',
          }}
        >
          {track.map((slide, index) => (
            <div
              key={`${index}-${slide.id}`}
              className="carousel-slide"
              aria-hidden={index !== position}
              data-slide-id={slide.id}
            >
              <img
                src={carouselImage(slide.image, scheme)}
                alt=""
                className="carousel-image"
                onError={hideBrokenImage}
              />
              <Text as="div" size="4" weight="bold">
                {slide.title}
                {slide.tip && <span className="carousel-tip">Tip</span>}
              </Text>
              <Text as="p" size="2">
                {emphasisPieces(slide.text, slide.emphasised).map((piece, at) =>
                  piece.emphasised ? <strong key={at}>{piece.text}</strong> : <span key={at}>{piece.text}</span>,
                )}
              </Text>
            </div>
          ))}
        </div>
      </div>
      <Flex align="center" justify="center" gap="3" className="carousel-controls">
        <IconButton variant="soft" aria-label="Previous slide" onClick={byUser(() => step(-1))}>
          <ChevronLeftIcon />
        </IconButton>
        {slides.map((slide, index) => (
          <button
            key={slide.id}
            type="button"
            className={index + 1 === current ? 'carousel-dot carousel-dot-active' : 'carousel-dot'}
            aria-label={`Go to slide ${index + 1}`}
            aria-current={index + 1 === current}
            onClick={byUser(() => {
              setAnimated(true);
              moveTo(index + 1);
            })}
          />
        ))}
        <IconButton variant="soft" aria-label="Next slide" onClick={byUser(() => step(1))}>
          <ChevronRightIcon />
        </IconButton>
        {!reducedMotion && (
          <IconButton
            variant="ghost"
            aria-label={paused ? 'Resume carousel' : 'Pause carousel'}
            onClick={() => setPaused((p) => !p)}
          >
            {paused ? <PlayIcon /> : <PauseIcon />}
          </IconButton>
        )}
      </Flex>
    </div>
  );
}
